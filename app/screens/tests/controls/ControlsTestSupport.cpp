/*
 * Builds GDK pointer events by hand and passes them to GTK's main dispatcher, so a widget goes
 * through press, motions and release as if a mouse had dragged it. The speed of a drag exists only
 * in the event timestamps: the function does not wait between events, it just pumps the tester
 * after each one. A counter kept across calls gives successive drags increasing start times.
 */
#include "app/screens/tests/controls/ControlsTestSupport.h"
#include "app/screens/tests/support/WidgetTestSupport.h"

#include <gtest/gtest.h>

namespace kestrine::testing {

namespace {

// The first call gives 501000 and the next 502000, since the counter is raised before it is
// returned.
guint32 nextTime()
{
    static guint32 time = 500000;
    return time += 1000;
}

} // namespace

void dragHorizontally(cv::ui::ViewTester& tester, GtkWidget* widget, double startX, double dx, int steps, int durationMs)
{
    GdkWindow* window = inputWindowOf(widget);
    ASSERT_TRUE(window) << "the widget has no input window";
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    // A negative start counts back from the right edge: -6 on a 300 wide widget is x = 294.
    double x = startX < 0 ? allocation.width + startX : startX;
    double y = allocation.height / 2.0;
    guint32 time = nextTime();

    auto send = [&](GdkEventType type, double at, guint32 when) {
        GdkEvent* event = gdk_event_new(type);
        if (type == GDK_MOTION_NOTIFY) {
            // The event owns this reference; gdk_event_free drops it, so the widget's window
            // survives.
            event->motion.window = GDK_WINDOW(g_object_ref(window));
            event->motion.send_event = TRUE;
            event->motion.time = when;
            event->motion.x = at;
            event->motion.y = y;
            event->motion.state = GDK_BUTTON1_MASK;
        } else {
            event->button.window = GDK_WINDOW(g_object_ref(window));
            event->button.send_event = TRUE;
            event->button.time = when;
            event->button.x = at;
            event->button.y = y;
            event->button.button = 1;
            // GDK reports the button state from just before the event, so only the release carries
            // the mask.
            event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
        }
        gdk_event_set_device(event, pointer);
        gtk_main_do_event(event);
        gdk_event_free(event);
        tester.pump();
    };

    send(GDK_BUTTON_PRESS, x, time);
    // Starts at 1 because the press already stands at x. The last motion lands on x + dx at the
    // full duration, the same point and time as the release.
    for (int i = 1; i <= steps; ++i)
        send(GDK_MOTION_NOTIFY, x + dx * i / steps, time + guint32(durationMs * i / steps));
    send(GDK_BUTTON_RELEASE, x + dx, time + guint32(durationMs));
}

} // namespace kestrine::testing
