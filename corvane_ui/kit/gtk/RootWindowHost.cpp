#include "corvane_ui/kit/gtk/RootWindowHost.h"

#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/GtkFrameClock.h"
#include "corvane_ui/kit/gtk/MainWindow.h"
#include "corvane_ui/kit/gtk/Text.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Firewall.h"

#include <utility>

namespace cv::ui {

namespace {

std::uintptr_t rootWindowId(GtkWidget* widget) { return reinterpret_cast<std::uintptr_t>(widget); }

} // namespace

RootWindowView::RootWindowView(const std::string& title, int width, int height) : m_window(gtk_window_new(GTK_WINDOW_TOPLEVEL))
{
    g_object_add_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    gtk_window_set_title(GTK_WINDOW(m_window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(m_window), width, height);
    m_owner = std::make_unique<BuildOwner>(std::make_shared<GdkFrameClockSource>(m_window));
    m_host = std::make_unique<RootHost>(GTK_WINDOW(m_window), *m_owner);
}

RootWindowView::~RootWindowView()
{
    m_kept.clear();
    m_host.reset();
    m_owner.reset();
    if (!m_window)
        return;
    g_object_remove_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    gtk_widget_destroy(m_window);
}

void RootWindowView::keep(std::shared_ptr<void> object) { m_kept.push_back(std::move(object)); }

std::shared_ptr<RootWindowView> makeFallbackWindowView()
{
    auto view = std::make_shared<RootWindowView>("", 480, 320);
    RootHost& host = view->host();
    host.setTheme(std::make_shared<const ThemeData>(frameworkTheme(host.displaySettings().platformBrightness)));
    host.setView(makeView<CVBox>(makeView<CVText>(kFallbackText)));
    return view;
}

RootWindowHost& RootWindowHost::instance()
{
    // Never destroyed: windows may still be torn down while the process exits.
    static RootWindowHost* host = new RootWindowHost();
    return *host;
}

RootWindowHost::RootWindowHost()
    : m_tracker([this](CVPlatformLifecycleState state) { notify(state); })
{
}

void RootWindowHost::fillHooks(CVRunHooks& hooks)
{
    hooks.toolkitName = "GTK";
    hooks.platformName = "linux";
    hooks.initToolkit = [] {
        if (!gtk_init_check(nullptr, nullptr))
            throw StateError("GTK cannot open a display.");
    };
    hooks.attachRootView = [this](std::shared_ptr<CVRootView> view) { attach(std::move(view)); };
    hooks.buildFallbackView = []() -> std::shared_ptr<CVRootView> { return makeFallbackWindowView(); };
    hooks.afterNextFrame = [this](std::function<void()> callback) { afterNextFrame(std::move(callback)); };
    hooks.addLifecycleObserver = [this](CVPlatformLifecycleListener observer) { addLifecycleObserver(std::move(observer)); };
}

void RootWindowHost::attach(std::shared_ptr<CVRootView> view)
{
    auto root = std::dynamic_pointer_cast<RootWindowView>(std::move(view));
    if (!root || !root->window())
        throw StateError("The GTK host attaches only a root view that holds a window.");

    // The new window is shown before the old one goes, so the app is never seen without a window.
    auto previous = std::exchange(m_root, std::move(root));
    m_window = m_root->window();
    ++m_rootGeneration;
    m_frameBooked = false;
    watchWindow(m_window);
    // The new window is the main window before the old one is destroyed, so the old one's end is not
    // taken for the application's.
    setMainWindow(GTK_WINDOW(m_window));
    // The views are built before the window is shown, so GTK realizes and styles the whole page in
    // one pass. Built into a shown window, each widget's style was computed when the page was first
    // measured and again when the widget was realized: close to twice the CSS work.
    guardToolkitCallback("building the first frame", [this] { m_root->owner().buildPending(); });
    // GTK gives a window shown without a focus widget its first control. The views decide: a page's
    // own keyboard target or a field that asked for the focus, as when they came after the window.
    bool focusAsked = gtk_window_get_focus(GTK_WINDOW(m_window)) != nullptr;
    gtk_widget_show_all(m_window);
    if (!focusAsked)
        gtk_window_set_focus(GTK_WINDOW(m_window), nullptr);
    // GTK maps the window at once, but its "map-event" only comes with the X server's answer, after
    // the old window is gone: counted as shown now, the replacement gives no hidden in between.
    if (gtk_widget_get_mapped(m_window))
        m_tracker.windowEvent(rootWindowId(m_window), CVWindowEvent::mapped);
    if (!m_frameCallbacks.empty())
        requestFrame();
    previous.reset();
}

void RootWindowHost::afterNextFrame(std::function<void()> callback)
{
    m_frameCallbacks.push_back(std::move(callback));
    requestFrame();
}

void RootWindowHost::requestFrame()
{
    // Without a root window the callbacks wait for the next one attached.
    if (!m_root || !m_window)
        return;
    if (!m_frameBooked) {
        m_frameBooked = true;
        m_root->owner().addAfterFrame([this, generation = m_rootGeneration] { runFrameCallbacks(generation); });
    }
    m_root->owner().requestFrame();
    // A frame that is drawn, even when nothing in the views changed.
    gtk_widget_queue_draw(m_window);
}

void RootWindowHost::runFrameCallbacks(std::uint64_t generation)
{
    // A frame of a root that was replaced since: the callbacks wait for the new root's.
    if (generation != m_rootGeneration)
        return;
    m_frameBooked = false;
    // A root window destroyed since: they wait for the next one attached.
    if (!m_window)
        return;
    auto callbacks = std::exchange(m_frameCallbacks, {});
    for (auto& callback : callbacks)
        guardCallback(callback);
}

void RootWindowHost::addLifecycleObserver(CVPlatformLifecycleListener observer) { m_observers.push_back(std::move(observer)); }

void RootWindowHost::shutdown() { m_tracker.applicationShutdown(); }

void RootWindowHost::notify(CVPlatformLifecycleState state)
{
    auto observers = m_observers;
    for (auto& observer : observers)
        guardCallback([&] { observer(state); });
}

void RootWindowHost::watchWindow(GtkWidget* window)
{
    g_signal_connect(window, "map-event", G_CALLBACK(&RootWindowHost::onWindowEvent<CVWindowEvent::mapped>), this);
    g_signal_connect(window, "unmap-event", G_CALLBACK(&RootWindowHost::onWindowEvent<CVWindowEvent::unmapped>), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(&RootWindowHost::onWindowState), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(&RootWindowHost::onWindowEvent<CVWindowEvent::focusIn>), this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(&RootWindowHost::onWindowEvent<CVWindowEvent::focusOut>), this);
    g_signal_connect(window, "destroy", G_CALLBACK(&RootWindowHost::onDestroy), this);
}

template<CVWindowEvent kind>
gboolean RootWindowHost::onWindowEvent(GtkWidget* widget, GdkEvent*, gpointer self)
{
    guardCallback([&] { static_cast<RootWindowHost*>(self)->m_tracker.windowEvent(rootWindowId(widget), kind); });
    return FALSE;
}

gboolean RootWindowHost::onWindowState(GtkWidget* widget, GdkEventWindowState* event, gpointer self)
{
    guardCallback([&] {
        if (!(event->changed_mask & GDK_WINDOW_STATE_ICONIFIED))
            return;
        bool iconified = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
        static_cast<RootWindowHost*>(self)->m_tracker.windowEvent(
            rootWindowId(widget), iconified ? CVWindowEvent::iconified : CVWindowEvent::deiconified);
    });
    return FALSE;
}

void RootWindowHost::onDestroy(GtkWidget* widget, gpointer self)
{
    guardCallback([&] {
        auto* host = static_cast<RootWindowHost*>(self);
        host->m_tracker.windowEvent(rootWindowId(widget), CVWindowEvent::destroyed);
        if (host->m_window == widget)
            host->m_window = nullptr;
    });
}

} // namespace cv::ui
