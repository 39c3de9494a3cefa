#pragma once
// Global shortcuts: passive key grabs held by the worker, the platform methods "shortcuts.register" and
// "shortcuts.unregister", and the CVGlobalShortcuts facade with its callbacks and pressed stream.

#include "corvane_core/support/Broadcast.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"
#include "corvane_ui/desktop/ShortcutProtocol.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cv {

struct CVGlobalShortcut {
    std::string id;
    std::string accelerator;
};

class CVGlobalShortcuts {
public:
    // Parses the accelerator, calls "shortcuts.register" with its label text and keeps the callback.
    // A false answer fails with "Native shortcuts binding rejected register.".
    static Task<void> registerShortcut(CVGlobalShortcut shortcut, std::function<void()> callback);
    // Drops the callback and calls "shortcuts.unregister"; false fails with "… rejected unregister.".
    static Task<void> unregisterShortcut(std::string id);
    // One id per press of a shortcut that has a callback.
    static Broadcast<std::string>& pressed();
    // Runs the id's callback and announces the press; false when the id has no callback.
    static bool press(const std::string& id);
    static void resetForTesting();
};

// A grab the worker confirmed.
struct ShortcutGrab {
    std::uint32_t keycode = 0;
    std::uint32_t mask = 0;
};

// What a request to the worker answers.
struct ShortcutAnswer {
    bool ok = false;
    std::uint32_t keycode = 0;
    std::uint32_t mask = 0;
    std::string error;
};

// The main-thread side of the platform methods.
class ShortcutGrabs {
public:
    static ShortcutGrabs& instance();

    // The worker to start with the first request (tests inject a fake); by default the XCB worker.
    void setWorkerFactory(ShortcutWorkerFactory factory);
    // How long a request waits for its reply (default 5 s).
    void setReplyTimeout(Duration timeout);

    Task<Value> registerMethod(Value argument);
    Task<Value> unregisterMethod(Value argument);
    // Sends the request with a fresh number and waits for its reply, at most the timeout ("the X server
    // did not answer"). After the worker died, answers its reason at once.
    Task<ShortcutAnswer> send(ShortcutRequest request);
    // A reply from the worker, on the loop thread.
    void receive(ShortcutReply reply);

    // The held grabs in the order they were taken.
    const std::vector<std::pair<std::string, ShortcutGrab>>& held() const { return m_held; }
    std::size_t pendingCount() const;
    bool workerStarted() const { return static_cast<bool>(m_worker); }
    // Stops and joins the worker (the orderly shutdown).
    void shutdown();
    static void resetForTesting();

    struct State;
    ShortcutGrabs();
    ~ShortcutGrabs();

private:
    // Releases the id's grab when it holds one; answers true.
    Task<Value> unregisterHeld(std::string id);

    std::vector<std::pair<std::string, ShortcutGrab>> m_held;
    std::unique_ptr<ShortcutWorkerLink> m_worker;
    std::shared_ptr<State> m_state;
};

} // namespace cv
