/*
 * Routes failures to one process-wide hook, or to stderr when none is installed. The exception
 * overload gathers a stack and passes a full record to the details overload, which makes the
 * delivery. Both swallow whatever goes wrong on the way, since an exception leaving a noexcept
 * function would end the process.
 */
#include "corvane_ui/kit/core/ToolkitErrors.h"

#include "corvane_core/support/Errors.h"

#include <cstdio>
#include <utility>

namespace cv::ui {

namespace {

ToolkitErrorHook& installedHook()
{
    static ToolkitErrorHook hook;
    return hook;
}

} // namespace

std::string ToolkitErrorDetails::text() const
{
    return error ? errorText(error) : std::string("unknown error");
}

// The caller gets the old hook back and can call it from the new one or restore it later.
ToolkitErrorHook setToolkitErrorHook(ToolkitErrorHook hook)
{
    return std::exchange(installedHook(), std::move(hook));
}

void reportToolkitError(const ToolkitErrorDetails& details) noexcept
{
    try {
        // Calls a copy, so a hook that installs another one while running does not destroy itself.
        auto hook = installedHook();
        if (hook) {
            hook(details);
            return;
        }
        std::fprintf(stderr, "[%s] %s: %s\n", details.library.c_str(), details.context.c_str(), details.text().c_str());
    } catch (...) {
        std::fprintf(stderr, "[view layer] the toolkit error hook failed\n");
    }
}

void reportToolkitError(std::exception_ptr error, std::string context) noexcept
{
    try {
        ToolkitErrorDetails details;
        details.error = error;
        details.context = std::move(context);
        // Rethrowing is the way to see the type behind an exception_ptr. Other exception types and
        // a null error leave the stack empty, and it is then captured here.
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const std::exception& e) {
            details.stack = errorStack(e);
        } catch (...) {
        }
        if (details.stack.empty())
            details.stack = captureStackText(2);
        reportToolkitError(details);
    } catch (...) {
        std::fprintf(stderr, "[view layer] could not report an error\n");
    }
}

} // namespace cv::ui
