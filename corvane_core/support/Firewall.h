#pragma once
// The exception firewall: no C++ exception crosses a C frame (GLib sources, signal handlers, D-Bus
// handlers, callbacks of loaded libraries). Failures go to the process's uncaught-error handler.

#include <exception>
#include <functional>

namespace cv {

using UncaughtErrorHandler = std::function<void(std::exception_ptr)>;

// Replaces the handler and answers the previous one. The default prints the error to stderr.
UncaughtErrorHandler setUncaughtErrorHandler(UncaughtErrorHandler handler);
// Hands a failure to the handler; a handler that throws is reported to stderr, never rethrown.
void reportUncaughtError(std::exception_ptr error) noexcept;

// Runs fn and reports anything it throws; never throws.
template<typename F>
void guardCallback(F&& fn) noexcept
{
    try {
        fn();
    } catch (...) {
        reportUncaughtError(std::current_exception());
    }
}

// Runs fn and answers its result, or fallback when it throws (reported).
template<typename R, typename F>
R guardCallbackOr(R fallback, F&& fn) noexcept
{
    try {
        return fn();
    } catch (...) {
        reportUncaughtError(std::current_exception());
        return fallback;
    }
}

} // namespace cv
