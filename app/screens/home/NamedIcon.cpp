#include "app/screens/home/NamedIcon.h"

#include "corvane_ui/kit/gtk/GtkHost.h"

#include <gtk/gtk.h>

namespace kestrine {

namespace {

void applyNamedIcon(GtkWidget* image, const std::string& name, int size, const std::optional<cv::ui::Color>& color,
    const std::optional<std::string>& label)
{
    gtk_image_set_from_icon_name(GTK_IMAGE(image), name.c_str(), GTK_ICON_SIZE_BUTTON);
    gtk_image_set_pixel_size(GTK_IMAGE(image), size);
    if (AtkObject* accessible = gtk_widget_get_accessible(image))
        atk_object_set_name(accessible, label ? label->c_str() : "");
    auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(image), "cv-named-icon-color"));
    if (!color && !provider)
        return;
    if (!provider) {
        provider = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(image), GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_USER);
        g_object_set_data_full(G_OBJECT(image), "cv-named-icon-color", provider, g_object_unref);
    }
    std::string css = color ? "image { color: " + color->css() + "; }" : "";
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
}

} // namespace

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
    applyNamedIcon(node->widget(), m_iconName, m_size, m_color, m_label);
    return node;
}

void NamedIcon::updateRenderNode(cv::ui::RenderNode& node, const cv::ui::RenderView&, cv::ui::RenderHost&) const
{
    applyNamedIcon(cv::ui::WidgetNode::of(node).widget(), m_iconName, m_size, m_color, m_label);
}

} // namespace kestrine
