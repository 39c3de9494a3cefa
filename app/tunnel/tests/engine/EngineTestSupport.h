#pragma once
// Shared pieces of the engine binding's tests: the built libraries, scoped environment and working
// directory, temporary folders and the failure text of a finished task.

#include "app/tunnel/tests/support/TestFiles.h"
#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Task.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace kestrine::testing {

using cv::testing::ScopedEnv;

class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const std::filesystem::path& directory) : m_old(std::filesystem::current_path())
    {
        std::filesystem::current_path(directory);
    }
    ~ScopedWorkingDirectory() { std::filesystem::current_path(m_old); }

private:
    std::filesystem::path m_old;
};

inline std::string readFixture(const std::string& name)
{
    std::ifstream stream(std::string(ENGINE_FIXTURES) + "/" + name, std::ios::binary);
    if (!stream)
        throw std::runtime_error("missing fixture " + name);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The value of a task that finished without suspending.
template<typename T>
T valueOf(cv::Task<T> task)
{
    EXPECT_TRUE(task.isDone());
    return task.result();
}

// The text form of the failure of a task that finished without suspending; empty when it succeeded.
template<typename T>
std::string failureOf(cv::Task<T> task)
{
    EXPECT_TRUE(task.isDone());
    try {
        task.result();
    } catch (const std::exception& error) {
        return cv::errorText(error);
    }
    return {};
}

template<typename Error, typename T>
bool failsWith(cv::Task<T> task)
{
    try {
        task.result();
    } catch (const Error&) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace kestrine::testing
