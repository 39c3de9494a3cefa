/*
 * Keeps one GTK window as the application's root and turns its signals into two outputs: window
 * events go to a lifecycle tracker whose states are passed to the registered observers, and the
 * frame clock's after-paint signal runs callbacks queued for the next frame. Attaching a new
 * window moves the clock connection over; callbacks queued while no clock is connected wait for
 * the next one. While m_clock is set, m_window is set too, so frame requests test only the clock.
 */
#include "app/GtkShell.h"

#include "app/FallbackWindow.h"
#include "corvane_ui/kit/gtk/MainWindow.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Firewall.h"

#include <cstdint>
#include <utility>

namespace kestrine {

GtkRootView::GtkRootView(GtkWidget* window, std::shared_ptr<void> content) : m_window(window), m_content(std::move(content))
{
    // GLib sets m_window to null if the window is destroyed from elsewhere, which spares the
    // destructor a second destroy. The address of this member is registered, so the object has to
    // stay where it is.
    g_object_add_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
}

GtkRootView::~GtkRootView()
{
    m_content.reset();
    if (!m_window)
        return;
    g_object_remove_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    gtk_widget_destroy(m_window);
}

GtkShell& GtkShell::instance()
{
    // Never destroyed: windows may still be torn down while the process exits.
    static GtkShell* shell = new GtkShell();
    return *shell;
}

GtkShell::GtkShell()
    : m_tracker([this](cv::CVPlatformLifecycleState state) { notify(state); })
{
}

void GtkShell::fillHooks(cv::CVRunHooks& hooks)
{
    hooks.toolkitName = "GTK";
    hooks.platformName = "linux";
    hooks.initToolkit = [] {
        // gtk_init would end the process here; the check form returns false, and the failure
        // becomes an exception.
        if (!gtk_init_check(nullptr, nullptr))
            throw cv::StateError("GTK cannot open a display.");
    };
    hooks.attachRootView = [this](std::shared_ptr<cv::CVRootView> view) { attach(std::move(view)); };
    hooks.buildFallbackView = [] { return makeFallbackView(); };
    hooks.afterNextFrame = [this](std::function<void()> callback) { afterNextFrame(std::move(callback)); };
    hooks.addLifecycleObserver = [this](cv::CVPlatformLifecycleListener observer) { addLifecycleObserver(std::move(observer)); };
}

GtkWidget* GtkShell::rootWindow() const { return m_window; }

void GtkShell::attach(std::shared_ptr<cv::CVRootView> view)
{
    // A null view fails this test as well. It comes before the shell changes anything, so a
    // refused view leaves the current window in place.
    auto* root = dynamic_cast<GtkRootView*>(view.get());
    if (!root || !root->window())
        throw cv::StateError("The GTK shell attaches only a root view that holds a window.");
    disconnectFrameClock();

    // The new window is shown before the old one goes, so the app is never seen without a window.
    auto previous = std::exchange(m_root, std::move(view));
    m_window = root->window();
    watchWindow(m_window);
    // An already realized window won't emit realize for this attach, so its clock is connected
    // now; otherwise onRealize does it.
    if (gtk_widget_get_realized(m_window))
        connectFrameClock();
    // The new window is the main window before the old one is destroyed, so the old one's end is not
    // taken for the application's.
    cv::ui::setMainWindow(GTK_WINDOW(m_window));
    gtk_widget_show_all(m_window);
    // If this drops the last reference, the old window's destroy signal arrives with m_window
    // already pointing to the new one, so onDestroy leaves the new window's clock alone.
    previous.reset();
}

void GtkShell::watchWindow(GtkWidget* window)
{
    g_signal_connect(window, "realize", G_CALLBACK(onRealize), this);
    g_signal_connect(window, "map-event", G_CALLBACK(onMap), this);
    g_signal_connect(window, "unmap-event", G_CALLBACK(onUnmap), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(onWindowState), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(onFocusIn), this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(onFocusOut), this);
    g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), this);
}

void GtkShell::connectFrameClock()
{
    GdkFrameClock* clock = gtk_widget_get_frame_clock(m_window);
    // There is no clock until the window is realized. Meeting the same clock again must not add a
    // second handler.
    if (!clock || clock == m_clock)
        return;
    disconnectFrameClock();
    // Held, so the handler can still be disconnected after the window's unrealize freed its own.
    m_clock = GDK_FRAME_CLOCK(g_object_ref(clock));
    m_afterPaint = g_signal_connect(clock, "after-paint", G_CALLBACK(onAfterPaint), this);
    // Callbacks queued before there was a clock haven't requested a frame yet, and an idle window
    // might not draw one by itself.
    if (!m_frameCallbacks.empty()) {
        gdk_frame_clock_request_phase(m_clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
        gtk_widget_queue_draw(m_window);
    }
}

void GtkShell::disconnectFrameClock()
{
    if (m_clock) {
        if (m_afterPaint && g_signal_handler_is_connected(m_clock, m_afterPaint))
            g_signal_handler_disconnect(m_clock, m_afterPaint);
        g_object_unref(m_clock);
    }
    m_clock = nullptr;
    m_afterPaint = 0;
}

void GtkShell::afterNextFrame(std::function<void()> callback)
{
    m_frameCallbacks.push_back(std::move(callback));
    if (m_clock) {
        gdk_frame_clock_request_phase(m_clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
        gtk_widget_queue_draw(m_window);
    }
}

void GtkShell::runFrameCallbacks()
{
    // The list is emptied before the calls: a callback that queues itself again lands in the new
    // list and waits for the next frame, and the loop doesn't walk a vector that is growing.
    auto callbacks = std::exchange(m_frameCallbacks, {});
    for (auto& callback : callbacks)
        cv::guardCallback(callback);
}

void GtkShell::addLifecycleObserver(cv::CVPlatformLifecycleListener observer) { m_observers.push_back(std::move(observer)); }

void GtkShell::shutdown() { m_tracker.applicationShutdown(); }

void GtkShell::notify(cv::CVPlatformLifecycleState state)
{
    // A copy, so an observer added during the calls can't invalidate the loop; it hears from the
    // next state on.
    auto observers = m_observers;
    for (auto& observer : observers)
        cv::guardCallback([&] { observer(state); });
}

namespace {

std::uintptr_t windowId(GtkWidget* widget) { return reinterpret_cast<std::uintptr_t>(widget); }

} // namespace

void GtkShell::onRealize(GtkWidget*, gpointer self)
{
    cv::guardCallback([&] { static_cast<GtkShell*>(self)->connectFrameClock(); });
}

void GtkShell::onAfterPaint(GdkFrameClock*, gpointer self)
{
    cv::guardCallback([&] { static_cast<GtkShell*>(self)->runFrameCallbacks(); });
}

gboolean GtkShell::onMap(GtkWidget* widget, GdkEvent*, gpointer self)
{
    cv::guardCallback([&] { static_cast<GtkShell*>(self)->m_tracker.windowEvent(windowId(widget), cv::CVWindowEvent::mapped); });
    return FALSE;
}

gboolean GtkShell::onUnmap(GtkWidget* widget, GdkEvent*, gpointer self)
{
    cv::guardCallback([&] { static_cast<GtkShell*>(self)->m_tracker.windowEvent(windowId(widget), cv::CVWindowEvent::unmapped); });
    return FALSE;
}

gboolean GtkShell::onWindowState(GtkWidget* widget, GdkEventWindowState* event, gpointer self)
{
    cv::guardCallback([&] {
        // This event also reports changes such as maximizing; without this test the tracker would
        // be told deiconified for a window that was never minimized.
        if (!(event->changed_mask & GDK_WINDOW_STATE_ICONIFIED))
            return;
        bool iconified = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
        static_cast<GtkShell*>(self)->m_tracker.windowEvent(
            windowId(widget), iconified ? cv::CVWindowEvent::iconified : cv::CVWindowEvent::deiconified);
    });
    return FALSE;
}

gboolean GtkShell::onFocusIn(GtkWidget* widget, GdkEvent*, gpointer self)
{
    cv::guardCallback([&] { static_cast<GtkShell*>(self)->m_tracker.windowEvent(windowId(widget), cv::CVWindowEvent::focusIn); });
    return FALSE;
}

gboolean GtkShell::onFocusOut(GtkWidget* widget, GdkEvent*, gpointer self)
{
    cv::guardCallback([&] { static_cast<GtkShell*>(self)->m_tracker.windowEvent(windowId(widget), cv::CVWindowEvent::focusOut); });
    return FALSE;
}

void GtkShell::onDestroy(GtkWidget* widget, gpointer self)
{
    cv::guardCallback([&] {
        auto* shell = static_cast<GtkShell*>(self);
        shell->m_tracker.windowEvent(windowId(widget), cv::CVWindowEvent::destroyed);
        // The tracker hears of a replaced window's end too, but only the current root clears the
        // shell. After that, afterNextFrame just queues until another window is attached.
        if (shell->m_window == widget) {
            shell->disconnectFrameClock();
            shell->m_window = nullptr;
        }
    });
}

} // namespace kestrine
