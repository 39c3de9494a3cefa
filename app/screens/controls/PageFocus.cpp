/*
 * Two helpers that page code runs against its view context. One looks for the context's page key
 * among the pages of its navigator, so late work can tell whether it still has a page; the other
 * searches the render tree for a usable text field and gives it the keyboard.
 */
#include "app/screens/controls/PageFocus.h"

#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include <gtk/gtk.h>

namespace kestrine {

namespace {

bool isEditableText(GtkWidget* widget)
{
    // gtk_widget_is_sensitive also takes the ancestors into account, so a field inside a disabled
    // group is passed over.
    if (GTK_IS_ENTRY(widget))
        return gtk_editable_get_editable(GTK_EDITABLE(widget)) && gtk_widget_is_sensitive(widget);
    if (GTK_IS_TEXT_VIEW(widget))
        return gtk_text_view_get_editable(GTK_TEXT_VIEW(widget)) && gtk_widget_is_sensitive(widget);
    return false;
}

GtkWidget* firstTextField(cv::ui::ViewContext& context)
{
    if (auto* node = dynamic_cast<cv::ui::WidgetNode*>(context.renderNode()))
        if (isEditableText(node->widget()))
            return node->widget();
    GtkWidget* found = nullptr;
    // The callback can't end the visit, so the check on found keeps the first match and skips the
    // later siblings.
    context.visitChildren([&](cv::ui::ViewContext& child) {
        if (!found)
            found = firstTextField(child);
    });
    return found;
}

} // namespace

bool stillShown(cv::ui::ViewContext& context)
{
    if (!context.mounted())
        return false;
    std::string key = cv::ui::pageKeyOf(context);
    cv::ui::CVRouter* router = key.empty() ? nullptr : cv::ui::navigatorOf(context);
    // Without a key or a navigator there is no stack to look in, and being mounted is enough.
    if (!router)
        return true;
    for (const auto& entry : router->pages())
        if (entry.page.key == key)
            return true;
    return false;
}

bool focusFirstTextField(cv::ui::ViewContext& context)
{
    GtkWidget* field = firstTextField(context);
    if (!field)
        return false;
    gtk_widget_grab_focus(field);
    return true;
}

} // namespace kestrine
