/*
 * Draws a turning ring on a plain GTK drawing area. A tick callback works out the current turn
 * from the frame clock and queues a redraw, and the draw handler reads that turn from state
 * attached to the widget. The view itself only creates the widget and applies size and label, so
 * an update leaves the animation running.
 */
#include "app/screens/home/BusyRing.h"

#include "corvane_ui/kit/gtk/GtkHost.h"

#include <gtk/gtk.h>

#include <cmath>

namespace kestrine {

namespace {

// One turn of the ring a second, on the widget's frame clock.
constexpr double kTurnMicroseconds = 1e6;

struct RingState {
    guint tick = 0;
    double turn = 0;
};

// Creates the state on first use and attaches it to the widget, which deletes it when it is
// finalized. The tick and draw callbacks thus share it without an owner of their own.
RingState& ringState(GtkWidget* ring)
{
    auto* state = static_cast<RingState*>(g_object_get_data(G_OBJECT(ring), "kestrine-busy-ring"));
    if (!state) {
        state = new RingState;
        g_object_set_data_full(G_OBJECT(ring), "kestrine-busy-ring", state, [](gpointer data) { delete static_cast<RingState*>(data); });
    }
    return *state;
}

gboolean advanceRing(GtkWidget* ring, GdkFrameClock* clock, gpointer)
{
    double now = double(gdk_frame_clock_get_frame_time(clock));
    // Taken from the clock's time rather than counted by frames, so dropped frames don't slow the
    // ring. A frame time of 12,250,000 gives 12.25 and leaves 0.25, a quarter turn.
    ringState(ring).turn = std::fmod(now / kTurnMicroseconds, 1.0);
    gtk_widget_queue_draw(ring);
    return G_SOURCE_CONTINUE;
}

// Three quarters of a circle in the text colour, turning: drawn here rather than by GtkSpinner,
// whose theme picture is an SVG that would load the SVG renderer for one ring.
gboolean drawRing(GtkWidget* ring, cairo_t* cr, gpointer)
{
    int width = gtk_widget_get_allocated_width(ring);
    int height = gtk_widget_get_allocated_height(ring);
    double side = std::min(width, height);
    // A tenth of the side, but at least 2: a side of 48 gives a line of 5 and a radius of 21.5.
    // Taking the line off the side keeps the whole stroke inside the widget.
    double line = std::max(2.0, std::round(side / 10));
    double radius = (side - line) / 2;
    // A side of 2 or less leaves no room for a circle.
    if (radius <= 0)
        return FALSE;
    GdkRGBA color {};
    GtkStyleContext* style = gtk_widget_get_style_context(ring);
    gtk_style_context_get_color(style, gtk_style_context_get_state(style), &color);
    // Cairo's angle 0 points right, so a quarter circle is taken off to start at the top when turn
    // is 0.
    double start = ringState(ring).turn * 2 * M_PI - M_PI / 2;
    cairo_set_line_width(cr, line);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // A full circle at a fifth of the opacity goes first, as the track under the moving arc.
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha * 0.2);
    cairo_arc(cr, width / 2.0, height / 2.0, radius, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    cairo_arc(cr, width / 2.0, height / 2.0, radius, start, start + 1.5 * M_PI);
    cairo_stroke(cr);
    return FALSE;
}

GtkWidget* newBusyRing()
{
    GtkWidget* ring = gtk_drawing_area_new();
    g_signal_connect(ring, "draw", G_CALLBACK(drawRing), nullptr);
    ringState(ring).tick = gtk_widget_add_tick_callback(ring, advanceRing, nullptr, nullptr);
    if (AtkObject* accessible = gtk_widget_get_accessible(ring))
        atk_object_set_role(accessible, ATK_ROLE_ANIMATION);
    return ring;
}

// Runs at creation and on each update, so it only sets properties and connects nothing. Centring
// keeps the ring at its requested size when the parent offers more room.
void applyBusyRing(GtkWidget* ring, int size, const std::string& label)
{
    gtk_widget_set_size_request(ring, size, size);
    gtk_widget_set_halign(ring, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(ring, GTK_ALIGN_CENTER);
    if (AtkObject* accessible = gtk_widget_get_accessible(ring))
        atk_object_set_name(accessible, label.c_str());
}

} // namespace

BusyRing::BusyRing(int size, std::string label, std::optional<cv::ui::ViewKey> key)
    : RenderView(std::move(key))
    , m_size(size)
    , m_label(std::move(label))
{
}

std::unique_ptr<cv::ui::RenderNode> BusyRing::createRenderNode(cv::ui::RenderHost&) const
{
    auto node = std::make_unique<cv::ui::WidgetNode>(newBusyRing());
    applyBusyRing(node->widget(), m_size, m_label);
    return node;
}

void BusyRing::updateRenderNode(cv::ui::RenderNode& node, const cv::ui::RenderView&, cv::ui::RenderHost&) const
{
    applyBusyRing(cv::ui::WidgetNode::of(node).widget(), m_size, m_label);
}

} // namespace kestrine
