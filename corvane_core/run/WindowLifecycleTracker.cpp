/*
 * Folds the events of many windows into one application-wide state. Each event first updates the
 * flags kept for its window id; those flags, for that window or across all of them, then decide
 * what is passed to notify.
 */
#include "corvane_core/run/WindowLifecycleTracker.h"

#include "corvane_core/support/Firewall.h"

namespace cv {

WindowLifecycleTracker::WindowLifecycleTracker(CVPlatformLifecycleListener notify) : m_notify(std::move(notify)) { }

bool WindowLifecycleTracker::anyShown() const
{
    for (auto& [_, window] : m_windows)
        if (window.shown())
            return true;
    return false;
}

bool WindowLifecycleTracker::anyFocused() const
{
    // A window can be iconified before its focusOut arrives, so the focus flag counts only while
    // the window is shown.
    for (auto& [_, window] : m_windows)
        if (window.focused && window.shown())
            return true;
    return false;
}

void WindowLifecycleTracker::notify(CVPlatformLifecycleState state)
{
    if (m_last == state)
        return;
    // Stored before the listener runs, so last() already answers the new state inside it.
    m_last = state;
    if (m_notify)
        guardCallback([&] { m_notify(state); });
}

void WindowLifecycleTracker::windowEvent(std::uintptr_t id, CVWindowEvent event)
{
    if (m_shutDown)
        return;
    // The first event for an id creates its record, unmapped and unfocused; a focusIn before
    // mapped is remembered but gives nothing.
    auto& window = m_windows[id];
    switch (event) {
    case CVWindowEvent::mapped:
    case CVWindowEvent::deiconified:
        if (event == CVWindowEvent::mapped)
            window.mapped = true;
        else
            window.iconified = false;
        if (window.shown())
            notify(CVPlatformLifecycleState::resumed);
        return;
    case CVWindowEvent::focusIn:
        window.focused = true;
        if (window.shown())
            notify(CVPlatformLifecycleState::resumed);
        return;
    case CVWindowEvent::focusOut:
        window.focused = false;
        // If focus moves from A to B and focusOut(A) comes first, this gives inactive, then
        // focusIn(B) resumed. If focusIn(B) comes first, nothing is given here.
        if (anyShown() && !anyFocused())
            notify(CVPlatformLifecycleState::inactive);
        return;
    case CVWindowEvent::unmapped:
    case CVWindowEvent::iconified:
    case CVWindowEvent::destroyed:
        if (event == CVWindowEvent::unmapped)
            window.mapped = false;
        else if (event == CVWindowEvent::iconified)
            window.iconified = true;
        else
            m_windows.erase(id);
        // Checked after the erase, or a destroyed window would still count as shown.
        if (!anyShown())
            notify(CVPlatformLifecycleState::hidden);
        return;
    }
}

void WindowLifecycleTracker::applicationShutdown()
{
    if (m_shutDown)
        return;
    notify(CVPlatformLifecycleState::detached);
    m_shutDown = true;
}

} // namespace cv
