#pragma once
// Uncaught errors of worker threads. A thread of ours that is not a runOnWorker call (whose failure
// goes to its awaiter) hands what escapes it to the loop, where the registered listeners get it as
// the list [error text, stack text]. Without a listener the error is printed to stderr.

#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/Value.h"

#include <exception>
#include <functional>

namespace cv {

using WorkerErrorListener = std::function<void(const Value& message)>;

// Loop thread only. Answers the remover (idempotent).
std::function<void()> addWorkerErrorListener(WorkerErrorListener listener);

// Any thread: posts [errorText(error), stack] to the loop. The stack is the one the error carries,
// else the one where this is called (capture form, see StackFrames.h).
void postWorkerError(std::exception_ptr error, Scheduler& loop = scheduler()) noexcept;

// Runs a worker thread's body and posts anything it throws; never throws.
template<typename F>
void guardWorkerBody(Scheduler& loop, F&& fn) noexcept
{
    try {
        fn();
    } catch (...) {
        postWorkerError(std::current_exception(), loop);
    }
}

} // namespace cv
