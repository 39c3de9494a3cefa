#pragma once
// A temporary directory, saved environment variables and task helpers for the storage tests.

#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_core/support/Task.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace cv::test {

using cv::testing::TemporaryDirectory;

using cv::testing::ScopedEnvironment;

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
