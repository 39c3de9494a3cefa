/*
 * Turns an exception caught on a worker thread into a text and stack pair and posts it to the
 * loop, where deliver passes it to the listeners in the order they registered. The listener table
 * has no lock, so it relies on being touched on the loop thread alone.
 */
#include "corvane_core/support/WorkerErrors.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Firewall.h"

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace cv {

namespace {

struct Listeners {
    std::uint64_t next = 0;
    std::vector<std::pair<std::uint64_t, WorkerErrorListener>> entries;
};

Listeners& listeners()
{
    static Listeners state;
    return state;
}

void deliver(const Value& message)
{
    // Works on a copy, so a listener may add or remove listeners while it runs; one removed midway
    // still gets this message.
    auto current = listeners().entries;
    if (current.empty()) {
        std::fprintf(stderr, "Uncaught worker error: %s\n", message.at(0).get_ref<const std::string&>().c_str());
        return;
    }
    for (auto& entry : current)
        guardCallback([&] { entry.second(message); });
}

} // namespace

std::function<void()> addWorkerErrorListener(WorkerErrorListener listener)
{
    auto id = ++listeners().next;
    listeners().entries.emplace_back(id, std::move(listener));
    return [id] {
        auto& entries = listeners().entries;
        std::erase_if(entries, [id](const auto& entry) { return entry.first == id; });
    };
}

void postWorkerError(std::exception_ptr error, Scheduler& loop) noexcept
{
    try {
        std::string text = errorText(error);
        std::string stack;
        try {
            // Rethrowing a null exception_ptr is undefined, hence the test. A null or non-std
            // error leaves the stack empty, so the current one is captured below.
            if (error)
                std::rethrow_exception(error);
        } catch (const std::exception& e) {
            stack = errorStack(e);
        } catch (...) {
        }
        if (stack.empty())
            stack = captureStackText(2);
        Value message = Value::array({ text, stack });
        loop.postFromThread([message] { deliver(message); });
    } catch (...) {
        std::fprintf(stderr, "Uncaught worker error could not be posted\n");
    }
}

} // namespace cv
