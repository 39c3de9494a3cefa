/*
 * Makes a GtkSpinner that is already turning when its node is handed over; later updates touch
 * nothing but the size, so the same widget keeps spinning.
 */
#include "app/screens/profile/ProgressRing.h"

#include "corvane_ui/kit/gtk/GtkHost.h"

#include <gtk/gtk.h>

namespace kestrine {

using namespace cv::ui;

std::unique_ptr<RenderNode> ProgressRing::createRenderNode(RenderHost&) const
{
    GtkWidget* spinner = gtk_spinner_new();
    gtk_widget_set_size_request(spinner, m_size, m_size);
    gtk_widget_set_halign(spinner, GTK_ALIGN_CENTER);
    // A size request is only a minimum, so centring keeps the parent from stretching the ring.
    gtk_widget_set_valign(spinner, GTK_ALIGN_CENTER);
    gtk_spinner_start(GTK_SPINNER(spinner));
    if (AtkObject* accessible = gtk_widget_get_accessible(spinner))
        atk_object_set_name(accessible, "Loading");
    return std::make_unique<WidgetNode>(spinner);
}

void ProgressRing::updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const
{
    gtk_widget_set_size_request(WidgetNode::of(node).widget(), m_size, m_size);
}

} // namespace kestrine
