#pragma once
// The GTK side of the boot (see corvane_core/run/README.md): the application's root window, the
// after-frame callbacks on its frames, and the platform lifecycle notifications made from the events
// of its root windows. The hooks of the boot's toolkit members come from here.

#include "corvane_ui/kit/core/BuildOwner.h"
#include "corvane_ui/kit/gtk/RootHost.h"

#include "corvane_core/run/RunHooks.h"
#include "corvane_core/run/WindowLifecycleTracker.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cv::ui {

// A root view that is one top-level window (not yet shown) with a RootHost over a build owner whose
// frames come from the window's GdkFrameClock. The view owns the window and destroys it when dropped;
// the objects it keeps go first, then the host and the owner.
class RootWindowView final : public CVRootView {
public:
    RootWindowView(const std::string& title, int width, int height);
    ~RootWindowView() override;
    RootWindowView(const RootWindowView&) = delete;
    RootWindowView& operator=(const RootWindowView&) = delete;

    // The window; none once it was destroyed.
    GtkWidget* window() const { return m_window; }
    BuildOwner& owner() const { return *m_owner; }
    RootHost& host() const { return *m_host; }
    // Keeps an object that belongs with the window's views (a theme installer over the host).
    void keep(std::shared_ptr<void> object);

private:
    GtkWidget* m_window;
    std::unique_ptr<BuildOwner> m_owner;
    std::unique_ptr<RootHost> m_host;
    std::vector<std::shared_ptr<void>> m_kept;
};

inline constexpr const char* kFallbackText = "Unable to start the application.";

// The window shown when the boot fails: an empty title and, on the framework theme of the desktop's
// brightness, one CVBox holding the one text kFallbackText. Not yet shown.
std::shared_ptr<RootWindowView> makeFallbackWindowView();

class RootWindowHost {
public:
    // The process's host; gtk_init must have run before a window is attached.
    static RootWindowHost& instance();

    // Fills the toolkit members of the boot's hooks: toolkit init, attach, fallback, after-frame,
    // lifecycle observers.
    void fillHooks(CVRunHooks& hooks);

    // Shows the view's window in place of the previous root window, which is destroyed afterwards
    // (the new one is the main window first, so the old one's end is not the application's).
    void attach(std::shared_ptr<CVRootView> view);
    // The root window; none before the first attach and once it was destroyed.
    GtkWidget* rootWindow() const { return m_window; }

    // Runs the callback once after the root window's next frame is drawn; with no root window, after
    // the first frame of the next one attached. Callbacks of one frame run in registration order.
    void afterNextFrame(std::function<void()> callback);

    void addLifecycleObserver(CVPlatformLifecycleListener observer);
    // The application shuts down: the observers are told detached, and nothing after it.
    void shutdown();

private:
    RootWindowHost();
    void requestFrame();
    void runFrameCallbacks(std::uint64_t generation);
    void notify(CVPlatformLifecycleState state);
    void watchWindow(GtkWidget* window);

    // A window event that the tracker takes as it comes (mapped, unmapped, focus in and out).
    template<CVWindowEvent kind>
    static gboolean onWindowEvent(GtkWidget* widget, GdkEvent* event, gpointer self);
    static gboolean onWindowState(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
    static void onDestroy(GtkWidget* widget, gpointer self);

    std::shared_ptr<RootWindowView> m_root;
    GtkWidget* m_window = nullptr;
    std::vector<std::function<void()>> m_frameCallbacks;
    // The callbacks' turn is booked among the root's after-frame callbacks; a new root starts afresh.
    bool m_frameBooked = false;
    std::uint64_t m_rootGeneration = 0;
    std::vector<CVPlatformLifecycleListener> m_observers;
    WindowLifecycleTracker m_tracker;
};

} // namespace cv::ui
