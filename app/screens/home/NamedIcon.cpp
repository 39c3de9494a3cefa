/*
 * Shows an icon theme's image as a GtkImage and keeps it in step with the view: creation and
 * update make the same two calls, so a rebuild with another name, size, label or colour restyles
 * the existing widget instead of replacing it.
 */
#include "app/screens/home/NamedIcon.h"

#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/Primitives.h"

#include <gtk/gtk.h>

namespace kestrine {

NamedIcon::NamedIcon(std::string iconName, int size, std::optional<cv::ui::Color> color, std::optional<std::string> label)
    : m_iconName(std::move(iconName))
    , m_size(size)
    , m_color(color)
    , m_label(std::move(label))
{
}

std::unique_ptr<cv::ui::RenderNode> NamedIcon::createRenderNode(cv::ui::RenderHost&) const
{
    auto node = std::make_unique<cv::ui::WidgetNode>(gtk_image_new());
    cv::ui::applyThemeIcon(node->widget(), m_iconName, m_size, m_label);
    cv::ui::applyIconColor(node->widget(), m_color);
    return node;
}

void NamedIcon::updateRenderNode(cv::ui::RenderNode& node, const cv::ui::RenderView&, cv::ui::RenderHost&) const
{
    GtkWidget* image = cv::ui::WidgetNode::of(node).widget();
    cv::ui::applyThemeIcon(image, m_iconName, m_size, m_label);
    cv::ui::applyIconColor(image, m_color);
}

} // namespace kestrine
