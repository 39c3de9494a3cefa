#pragma once
// The media tools run on the GLib main loop of the process's default context.

#include "corvane_core/support/Task.h"

#include <glib.h>

#include <functional>

namespace cv::tools {

inline void iterateUntil(const std::function<bool()>& done)
{
    while (!done())
        g_main_context_iteration(nullptr, TRUE);
}

template<typename T>
T waitFor(Task<T> task)
{
    iterateUntil([&] { return task.isDone(); });
    return task.result();
}

} // namespace cv::tools
