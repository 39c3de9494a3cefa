#pragma once
// A temporary directory, saved environment variables and task helpers for the storage tests.

#include "corvane_core/support/Task.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace cv::test {

class TemporaryDirectory {
public:
    TemporaryDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "cv-storage-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TemporaryDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& part) const { return m_path + "/" + part; }

private:
    std::string m_path;
};

// Sets variables for a test and puts the old values back.
class ScopedEnvironment {
public:
    ~ScopedEnvironment()
    {
        for (auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    void set(const std::string& name, std::optional<std::string> value)
    {
        if (!m_saved.count(name)) {
            const char* old = std::getenv(name.c_str());
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

template<typename T>
T finish(Task<T>& task, VirtualScheduler& loop)
{
    loop.runUntilIdle();
    return task.result();
}

inline void finish(Task<void>& task, VirtualScheduler& loop)
{
    loop.runUntilIdle();
    task.result();
}

// The text form of the task's failure, "no failure" when it succeeded.
template<typename T>
std::string failureText(Task<T>& task, VirtualScheduler& loop)
{
    loop.runUntilIdle();
    try {
        task.result();
    } catch (const std::exception& e) {
        return errorText(e);
    }
    return "no failure";
}

} // namespace cv::test
