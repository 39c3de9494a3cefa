#pragma once
// The GTK 3 side of the boot: the root window, after-frame callbacks on its frame clock, and the
// platform lifecycle notifications made from window events (see corvane_core/run/README.md).

#include "corvane_core/run/RunHooks.h"
#include "corvane_core/run/WindowLifecycleTracker.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <vector>

namespace kestrine {

// A root view that is one top-level window. The view owns the window and destroys it when dropped;
// `content` (what builds and hosts the window's views) is released first.
class GtkRootView : public cv::CVRootView {
public:
    explicit GtkRootView(GtkWidget* window, std::shared_ptr<void> content = nullptr);
    ~GtkRootView() override;
    GtkRootView(const GtkRootView&) = delete;
    GtkRootView& operator=(const GtkRootView&) = delete;
    GtkWidget* window() const { return m_window; }

private:
    GtkWidget* m_window;
    std::shared_ptr<void> m_content;
};

class GtkShell {
public:
    // The process's shell; gtk_init must have run.
    static GtkShell& instance();

    // Fills the toolkit members of the hooks (attach, fallback, after-frame, lifecycle observers).
    void fillHooks(cv::CVRunHooks& hooks);

    // Shows the view's window in place of the previous root window.
    void attach(std::shared_ptr<cv::CVRootView> view);
    GtkWidget* rootWindow() const;

    // Runs the callback once after the root window's next frame (the first one to come when no root
    // window is shown yet).
    void afterNextFrame(std::function<void()> callback);

    void addLifecycleObserver(cv::CVPlatformLifecycleListener observer);
    // The application shuts down: observers get detached.
    void shutdown();

private:
    GtkShell();
    void watchWindow(GtkWidget* window);
    void connectFrameClock();
    // Disconnects the after-paint handler and drops the held clock.
    void disconnectFrameClock();
    void runFrameCallbacks();
    void notify(cv::CVPlatformLifecycleState state);

    static void onRealize(GtkWidget* widget, gpointer self);
    static void onAfterPaint(GdkFrameClock* clock, gpointer self);
    static gboolean onMap(GtkWidget* widget, GdkEvent* event, gpointer self);
    static gboolean onUnmap(GtkWidget* widget, GdkEvent* event, gpointer self);
    static gboolean onWindowState(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
    static gboolean onFocusIn(GtkWidget* widget, GdkEvent* event, gpointer self);
    static gboolean onFocusOut(GtkWidget* widget, GdkEvent* event, gpointer self);
    static void onDestroy(GtkWidget* widget, gpointer self);

    std::shared_ptr<cv::CVRootView> m_root;
    GtkWidget* m_window = nullptr;
    GdkFrameClock* m_clock = nullptr;
    gulong m_afterPaint = 0;
    std::vector<std::function<void()>> m_frameCallbacks;
    std::vector<cv::CVPlatformLifecycleListener> m_observers;
    cv::WindowLifecycleTracker m_tracker;
};

} // namespace kestrine
