#pragma once
// The widget-test harness: mounts a view in a real, mapped GtkWindow (under Xvfb), runs frames by
// hand on the virtual scheduler and finds widgets by view key. Pointer input goes through the X
// server (XTest): the pointer moves to the pixel a person would aim at (the middle of the first line
// of the widget's first visible text, else the middle of the widget), so the window under that pixel
// gets the events, as with a real mouse; the wheel too. Keys are synthesised GDK events.
//
//     ViewTester tester({400, 300});
//     tester.mount(view);
//     tester.tap("connect");
//     tester.pump();
//     EXPECT_EQ(tester.focused(), tester.find("field"));

#include "corvane_ui/kit/core/BuildOwner.h"
#include "corvane_ui/kit/core/Geometry.h"
#include "corvane_ui/kit/gtk/RootHost.h"
#include "corvane_ui/kit/gtk/Semantics.h"

#include "corvane_core/support/Scheduler.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cv::ui {

// A frame clock whose frames the harness runs itself.
class ManualFrameClock final : public FrameClock {
public:
    void setClient(FrameClient* client) override { m_client = client; }
    void requestFrame() override { m_requested = true; }
    bool takeRequest() { return std::exchange(m_requested, false); }
    bool requested() const { return m_requested; }

private:
    FrameClient* m_client = nullptr;
    bool m_requested = false;
};

class ViewTester {
public:
    // Initialises GTK once per process (a StateError without a display).
    explicit ViewTester(Size size = { 800, 600 });
    ~ViewTester();
    ViewTester(const ViewTester&) = delete;
    ViewTester& operator=(const ViewTester&) = delete;

    void mount(ViewRef view);
    // One frame: the build phase, GTK's pending work and layout, the after-frame callbacks, then
    // whatever the virtual scheduler has due now.
    void pump();
    // Frames until no more are asked for (at most 100).
    void settle();
    // Moves the virtual clock on and settles.
    void advance(Duration delta);
    // Resizes the toplevel, waits for the X server to apply it and settles.
    void resize(Size size);

    // The widget whose name is the key (the view key of its render view), or nullptr.
    GtkWidget* find(const std::string& key) const;
    GtkWidget* require(const std::string& key) const;
    GtkWidget* focused() const;
    GdkRectangle allocation(const std::string& key) const;
    AtkObject* atk(const std::string& key) const;

    // Pointer moves and clicks through the X server. `press`, `hover` and `tapAt` scroll the widget
    // into view and move the pointer to it first; `release` of a drag releases wherever the pointer
    // is after `dragTo`.
    void tap(const std::string& key);
    void secondaryTap(const std::string& key);
    void press(const std::string& key, guint button = GDK_BUTTON_PRIMARY);
    void release(const std::string& key, guint button = GDK_BUTTON_PRIMARY);
    void hover(const std::string& key);
    // A click at a point of the widget (its own coordinates), such as a barrier's edge beside a dialog.
    void tapAt(const std::string& key, int x, int y, guint button = GDK_BUTTON_PRIMARY);
    // Moves the pointer just outside the widget's top-left corner (off the window when that is).
    void unhover(const std::string& key);
    // With a button held: moves the pointer in steps to the aim point of another widget.
    void dragTo(const std::string& key);
    // The pixel the pointer goes to for the widget, in root coordinates.
    Offset aimPoint(const std::string& key) const;
    // Real pointer input at a point of the root window.
    void movePointer(Offset root);
    void pointerButton(guint button, bool down);
    // Moves the pointer off the window (the harness does so when it is made).
    void parkPointer();
    // How long pointer input may take to come back from the X server (a StateError after it).
    void setInputDeadline(Duration deadline) { m_inputDeadline = deadline; }
    // Wheel clicks over the middle of the widget: |dy| of them (at least one), downwards for dy > 0.
    void scroll(const std::string& key, double dy);
    // A key press (and, unless held, its release) sent to the window.
    void sendKey(guint keyval, GdkModifierType state = GdkModifierType(0), bool hold = false);
    void releaseKey(guint keyval, GdkModifierType state = GdkModifierType(0));
    void typeText(const std::string& text);

    // What assistive technology is told about the mounted content (see Semantics.h).
    SemanticsNode semanticsSnapshot() const;

    // The window drawn into a new image surface (the caller destroys it).
    cairo_surface_t* screenshot() const;

    GtkWindow* window() const { return m_window; }
    RootHost& root() { return *m_root; }
    BuildOwner& owner() { return m_owner; }
    VirtualScheduler& clock() { return *m_clock; }

private:
    void iterate();
    // Waits for the X server to deliver what the fake input caused, and handles it.
    void syncInput();
    bool waitFor(const std::function<bool()>& done);
    static gboolean onPropertyNotify(GtkWidget* widget, GdkEventProperty* event, gpointer self);
    void scrollIntoView(GtkWidget* widget);
    void waitUntilViewable();
    void releaseHeldButtons();
    void sendKeyEvent(GdkEventType type, guint keyval, GdkModifierType state);

    ScopedVirtualScheduler m_clock;
    std::shared_ptr<ManualFrameClock> m_frames = std::make_shared<ManualFrameClock>();
    BuildOwner m_owner { m_frames };
    GtkWindow* m_window = nullptr;
    std::unique_ptr<RootHost> m_root;
    guint32 m_eventTime = 1000;
    bool m_dragging = false;
    long m_syncSent = 0;
    long m_syncSeen = 0;
    Duration m_inputDeadline = std::chrono::seconds(5);
};

// Appends the widget and every descendant of the given type, in tree order.
void collectWidgetsOfType(GtkWidget* widget, GType type, std::vector<GtkWidget*>& out);

} // namespace cv::ui
