/*
 * Turns requests for a frame into one beginFrame and one endFrame call on the client. A realised
 * widget's frame clock drives the two halves through its signals; otherwise a single idle callback
 * runs both in a row. Requests made before the frame starts collapse into one, through m_requested
 * on the clock path and m_idle on the other. All of it relies on GLib's main loop.
 */
#include "corvane_ui/kit/gtk/GtkFrameClock.h"

#include "corvane_ui/kit/core/ToolkitErrors.h"

namespace cv::ui {

namespace {

Clock::time_point frameTimeOf(GdkFrameClock* clock)
{
    // GDK frame times are g_get_monotonic_time() microseconds, the steady clock's own base.
    return Clock::time_point(std::chrono::microseconds(gdk_frame_clock_get_frame_time(clock)));
}

} // namespace

GdkFrameClockSource::GdkFrameClockSource(GtkWidget* widget) : m_widget(widget)
{
    // GLib sets m_widget to null when the widget is finalised, so later checks of it are enough to
    // avoid a dead pointer.
    g_object_add_weak_pointer(G_OBJECT(m_widget), reinterpret_cast<gpointer*>(&m_widget));
}

GdkFrameClockSource::~GdkFrameClockSource()
{
    detach();
    // The idle carries a pointer to this object and must not fire after it is gone.
    if (m_idle)
        g_source_remove(m_idle);
    if (m_widget)
        g_object_remove_weak_pointer(G_OBJECT(m_widget), reinterpret_cast<gpointer*>(&m_widget));
}

void GdkFrameClockSource::setClient(FrameClient* client)
{
    m_client = client;
}

void GdkFrameClockSource::requestFrame()
{
    GdkFrameClock* clock = m_widget && gtk_widget_get_realized(m_widget) ? gtk_widget_get_frame_clock(m_widget) : nullptr;
    if (clock) {
        // A widget can get a different clock when it is realised again, so the handlers move along
        // with it.
        if (clock != m_clock)
            attach(clock);
        m_requested = true;
        gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_UPDATE);
        return;
    }
    if (!m_idle)
        m_idle = g_idle_add_full(G_PRIORITY_HIGH_IDLE, &GdkFrameClockSource::onIdle, this, nullptr);
}

void GdkFrameClockSource::attach(GdkFrameClock* clock)
{
    detach();
    // The reference keeps the old clock valid for the comparison in requestFrame and for detach.
    m_clock = GDK_FRAME_CLOCK(g_object_ref(clock));
    m_updateHandler = g_signal_connect(clock, "update", G_CALLBACK(&GdkFrameClockSource::onUpdate), this);
    m_afterPaintHandler = g_signal_connect(clock, "after-paint", G_CALLBACK(&GdkFrameClockSource::onAfterPaint), this);
}

void GdkFrameClockSource::detach()
{
    if (!m_clock)
        return;
    // A window that is destroyed disposes its frame clock, which drops every handler.
    if (g_signal_handler_is_connected(m_clock, m_updateHandler))
        g_signal_handler_disconnect(m_clock, m_updateHandler);
    if (g_signal_handler_is_connected(m_clock, m_afterPaintHandler))
        g_signal_handler_disconnect(m_clock, m_afterPaintHandler);
    g_object_unref(m_clock);
    m_clock = nullptr;
}

void GdkFrameClockSource::onUpdate(GdkFrameClock* clock, gpointer data)
{
    auto* self = static_cast<GdkFrameClockSource*>(data);
    // The clock also ticks for other users, such as animations; those updates are skipped.
    if (!self->m_requested || !self->m_client)
        return;
    // Cleared before the client runs, so a request made inside beginFrame counts for the next
    // frame.
    self->m_requested = false;
    self->m_inFrame = true;
    guardToolkitCallback("beginning a frame", [&] { self->m_client->beginFrame(frameTimeOf(clock)); });
}

void GdkFrameClockSource::onAfterPaint(GdkFrameClock*, gpointer data)
{
    auto* self = static_cast<GdkFrameClockSource*>(data);
    // Ends only a frame that onUpdate began, which keeps the calls in pairs.
    if (!self->m_inFrame || !self->m_client)
        return;
    self->m_inFrame = false;
    guardToolkitCallback("ending a frame", [&] { self->m_client->endFrame(); });
}

gboolean GdkFrameClockSource::onIdle(gpointer data)
{
    auto* self = static_cast<GdkFrameClockSource*>(data);
    // This source ends on return, so the id is dropped first; a request from within the callbacks
    // can then add a new idle.
    self->m_idle = 0;
    // The widget was realised since the frame was asked for: the frame is drawn on its clock, so
    // the after-frame callbacks run after a paint.
    if (self->m_widget && gtk_widget_get_realized(self->m_widget) && gtk_widget_get_frame_clock(self->m_widget)) {
        self->requestFrame();
        return G_SOURCE_REMOVE;
    }
    if (self->m_client) {
        // Same microsecond time base as the clock path, so times stay comparable when the source
        // switches over.
        auto now = Clock::time_point(std::chrono::microseconds(g_get_monotonic_time()));
        guardToolkitCallback("beginning a frame", [&] { self->m_client->beginFrame(now); });
        guardToolkitCallback("ending a frame", [&] { self->m_client->endFrame(); });
    }
    return G_SOURCE_REMOVE;
}

} // namespace cv::ui
