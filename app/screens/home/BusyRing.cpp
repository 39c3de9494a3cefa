#include "app/screens/home/BusyRing.h"

#include "corvane_ui/kit/gtk/GtkHost.h"

#include <gtk/gtk.h>

namespace kestrine {

namespace {

void applyBusyRing(GtkWidget* spinner, int size, const std::string& label)
{
    gtk_widget_set_size_request(spinner, size, size);
    gtk_widget_set_halign(spinner, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(spinner, GTK_ALIGN_CENTER);
    gtk_spinner_start(GTK_SPINNER(spinner));
    if (AtkObject* accessible = gtk_widget_get_accessible(spinner))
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
    auto node = std::make_unique<cv::ui::WidgetNode>(gtk_spinner_new());
    applyBusyRing(node->widget(), m_size, m_label);
    return node;
}

void BusyRing::updateRenderNode(cv::ui::RenderNode& node, const cv::ui::RenderView&, cv::ui::RenderHost&) const
{
    applyBusyRing(cv::ui::WidgetNode::of(node).widget(), m_size, m_label);
}

} // namespace kestrine
