/*
 * Keeps the process's uncaught-error handler in one static slot, at first the stderr printer, and
 * passes each reported failure to it.
 */
#include "corvane_core/support/Firewall.h"

#include "corvane_core/support/Errors.h"

#include <cstdio>

namespace cv {

namespace {

void printToStderr(std::exception_ptr error)
{
    std::fprintf(stderr, "Uncaught error: %s\n", errorText(error).c_str());
}

UncaughtErrorHandler& handlerSlot()
{
    static UncaughtErrorHandler handler = printToStderr;
    return handler;
}

} // namespace

UncaughtErrorHandler setUncaughtErrorHandler(UncaughtErrorHandler handler)
{
    auto previous = std::move(handlerSlot());
    // An empty handler puts the stderr printer back, since calling an empty std::function would
    // throw.
    handlerSlot() = handler ? std::move(handler) : UncaughtErrorHandler(printToStderr);
    return previous;
}

void reportUncaughtError(std::exception_ptr error) noexcept
{
    try {
        // Calling a copy keeps the running handler alive if it installs another one.
        auto handler = handlerSlot();
        handler(error);
    } catch (...) {
        std::fprintf(stderr, "Uncaught error handler failed: %s\n", errorText(std::current_exception()).c_str());
    }
}

} // namespace cv
