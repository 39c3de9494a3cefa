/*
 * Keeps one process-wide table of key handlers and offers an event to them until one answers true.
 * A subscription holds just the handler's id and looks the table up again on cancel.
 */
#include "corvane_ui/kit/core/GlobalKeyHandlers.h"

#include <cstdint>
#include <map>

namespace cv::ui {

namespace {

struct GlobalKeyHandlers {
    std::map<std::uint64_t, std::function<bool(const KeyEvent&)>> handlers;
    std::uint64_t next = 0;
};

GlobalKeyHandlers& globalKeyHandlers()
{
    static GlobalKeyHandlers table;
    return table;
}

} // namespace

Subscription addGlobalHardwareKeyHandler(std::function<bool(const KeyEvent&)> handler)
{
    auto& table = globalKeyHandlers();
    // Ids rise and the map is sorted by them, which gives registration order.
    auto id = ++table.next;
    table.handlers.emplace(id, std::move(handler));
    return Subscription([id] { globalKeyHandlers().handlers.erase(id); });
}

bool runGlobalHardwareKeyHandlers(const KeyEvent& event)
{
    auto& table = globalKeyHandlers();
    // A handler may add or remove handlers; those removed meanwhile are skipped.
    auto handlers = table.handlers;
    // The loop walks the copy, so a handler added during this event first runs for the next one.
    for (auto& [id, handler] : handlers) {
        if (!table.handlers.count(id))
            continue;
        if (handler(event))
            return true;
    }
    return false;
}

std::size_t globalHardwareKeyHandlerCount() { return globalKeyHandlers().handlers.size(); }

} // namespace cv::ui
