#pragma once
// Runs a task on the virtual scheduler until nothing is left to do, and returns its result.

#include "corvane_core/support/Task.h"
#include "corvane_core/support/Scheduler.h"

namespace cv::testing {

template<typename T>
T run(Task<T> task, VirtualScheduler& loop)
{
    loop.runUntilIdle();
    return task.result();
}

} // namespace cv::testing
