#pragma once
// Platform lifecycle notifications made from window and application events, for a toolkit that has
// none of its own (GTK 3). Display-free: the toolkit adapter feeds it the events of its windows.
//
//   a window shown (mapped and not iconified), de-iconified or focused   → resumed
//   focus lost while one of the windows is still shown                   → inactive
//   the last shown window hidden, iconified or destroyed                 → hidden
//   application shutdown                                                 → detached (then nothing)
//
// A notification is given only when it differs from the previous one. Nothing gives paused.

#include "corvane_core/run/RunHooks.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace cv {

enum class CVWindowEvent { mapped, unmapped, iconified, deiconified, focusIn, focusOut, destroyed };

class WindowLifecycleTracker {
public:
    explicit WindowLifecycleTracker(CVPlatformLifecycleListener notify);

    // window: any identity of the window (its pointer).
    void windowEvent(std::uintptr_t window, CVWindowEvent event);
    void applicationShutdown();

    std::optional<CVPlatformLifecycleState> last() const { return m_last; }

private:
    struct WindowState {
        bool mapped = false;
        bool iconified = false;
        bool focused = false;
        bool shown() const { return mapped && !iconified; }
    };
    bool anyShown() const;
    bool anyFocused() const;
    void notify(CVPlatformLifecycleState state);

    CVPlatformLifecycleListener m_notify;
    std::map<std::uintptr_t, WindowState> m_windows;
    std::optional<CVPlatformLifecycleState> m_last;
    bool m_shutDown = false;
};

} // namespace cv
