#pragma once
// The messages between the main thread and the global-shortcut worker, which owns its own X
// connection. Every request carries a number; its reply carries the same number.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace cv {

struct ShortcutGrabRequest {
    std::uint64_t request = 0;
    std::string id;
    std::string keysym;
    std::uint32_t mask = 0;
};
struct ShortcutUngrabRequest {
    std::uint64_t request = 0;
    std::string id;
    std::uint32_t keycode = 0;
    std::uint32_t mask = 0;
};
struct ShortcutStopRequest { };
using ShortcutRequest = std::variant<ShortcutGrabRequest, ShortcutUngrabRequest, ShortcutStopRequest>;

// The answer to a grab: ok with the keycode and the requested mask, or the error text.
struct ShortcutGrabbed {
    std::uint64_t request = 0;
    std::string id;
    bool ok = false;
    std::uint32_t keycode = 0;
    std::uint32_t mask = 0;
    std::string error;
};
struct ShortcutUngrabbed {
    std::uint64_t request = 0;
    std::string id;
};
// A key press on a grabbed combination: the keycode and the X modifier state.
struct ShortcutKeyPressed {
    std::uint32_t keycode = 0;
    std::uint32_t state = 0;
};
// The worker could not start (or lost its connection) and has ended.
struct ShortcutWorkerDead {
    std::string reason;
};
using ShortcutReply = std::variant<ShortcutGrabbed, ShortcutUngrabbed, ShortcutKeyPressed, ShortcutWorkerDead>;

// Replies as the main thread receives them (on the loop, through the scheduler).
using ShortcutReplySink = std::function<void(ShortcutReply)>;

// The worker seen from the main thread.
class ShortcutWorkerLink {
public:
    virtual ~ShortcutWorkerLink() = default;
    // Queues a request; the worker answers it in arrival order.
    virtual void send(ShortcutRequest request) = 0;
    // Sends "stop" and waits for the worker to end.
    virtual void stop() = 0;
};
using ShortcutWorkerFactory = std::function<std::unique_ptr<ShortcutWorkerLink>(ShortcutReplySink)>;

// The worker thread "corvane-shortcuts" over its own XCB connection to DISPLAY.
std::unique_ptr<ShortcutWorkerLink> startShortcutGrabWorker(ShortcutReplySink sink);

} // namespace cv
