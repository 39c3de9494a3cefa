#pragma once
// Small helpers the widget tests of several folders share: a widget's input window, the app log's
// warnings, a route's page without a transition.

#include "app/model/AppGlobals.h"
#include "app/model/AppLog.h"

#include "corvane_ui/navigation/core/Router.h"

#include <gtk/gtk.h>

#include <string>
#include <utility>

namespace kestrine::testing {

// The window that takes a widget's pointer events: its own, or the child window of its parent's
// window that it owns; null when there is none.
inline GdkWindow* inputWindowOf(GtkWidget* widget)
{
    GdkWindow* parent = gtk_widget_get_window(widget);
    if (gtk_widget_get_has_window(widget))
        return parent;
    for (GList* it = gdk_window_peek_children(parent); it; it = it->next) {
        gpointer owner = nullptr;
        gdk_window_get_user_data(GDK_WINDOW(it->data), &owner);
        if (owner == widget)
            return GDK_WINDOW(it->data);
    }
    return nullptr;
}

// How many warnings of the app log contain the part.
inline int warningsContaining(const std::string& part)
{
    int count = 0;
    for (const auto& entry : globalInstance<AppLog>()->entries)
        if (entry.level == "warning" && entry.message.find(part) != std::string::npos)
            ++count;
    return count;
}

// The route's page showing the view, with no transition.
inline cv::ui::RoutePage plainPage(const cv::ui::RouteState& state, cv::ui::ViewRef view)
{
    return cv::ui::RoutePage { state.pageKey, std::move(view), cv::ui::PageTransition::none() };
}

} // namespace kestrine::testing
