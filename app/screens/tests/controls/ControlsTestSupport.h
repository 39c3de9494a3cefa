#pragma once
// What the form-control tests share: views that hand out their context or build from a function,
// widget walks, and pointer drags sent to a widget's own input window.

#include "corvane_ui/kit/core/View.h"
#include "corvane_ui/kit/gtk/ViewTester.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace kestrine::testing {

// Builds with a function of its context (the page's builder, as a page would run it).
class BuildWith final : public cv::ui::StatelessView {
public:
    explicit BuildWith(std::function<cv::ui::ViewRef(cv::ui::ViewContext&)> build) : m_build(std::move(build)) { }
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override { return m_build(context); }

private:
    std::function<cv::ui::ViewRef(cv::ui::ViewContext&)> m_build;
};

inline void collectWidgets(GtkWidget* widget, const std::function<bool(GtkWidget*)>& match, std::vector<GtkWidget*>& out)
{
    if (match(widget))
        out.push_back(widget);
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* it = children; it; it = it->next)
            collectWidgets(GTK_WIDGET(it->data), match, out);
        g_list_free(children);
    }
}

// Widgets below (and at) the root whose name starts with the prefix.
inline std::vector<GtkWidget*> widgetsNamed(GtkWidget* root, const std::string& prefix)
{
    std::vector<GtkWidget*> found;
    collectWidgets(root, [&](GtkWidget* w) { return std::string(gtk_widget_get_name(w)).rfind(prefix, 0) == 0; }, found);
    return found;
}

inline GtkWidget* firstOfType(GtkWidget* root, GType type)
{
    std::vector<GtkWidget*> found;
    collectWidgets(root, [&](GtkWidget* w) { return G_TYPE_CHECK_INSTANCE_TYPE(w, type); }, found);
    return found.empty() ? nullptr : found.front();
}

// The texts of every label below the root, in tree order.
inline std::vector<std::string> labelTexts(GtkWidget* root)
{
    std::vector<GtkWidget*> labels;
    collectWidgets(root, [](GtkWidget* w) { return GTK_IS_LABEL(w) && gtk_widget_get_mapped(w); }, labels);
    std::vector<std::string> texts;
    for (GtkWidget* label : labels)
        texts.emplace_back(gtk_label_get_text(GTK_LABEL(label)));
    return texts;
}

// The levels of the headings below the root (the ATK "level" attribute), in tree order.
std::vector<int> headingLevelsBelow(GtkWidget* root);

// A horizontal pointer drag on a widget that has an input window of its own (an event box): from
// `startX` (from the widget's right edge when negative) by `dx`, in `steps` motions over `durationMs`.
void dragHorizontally(cv::ui::ViewTester& tester, GtkWidget* widget, double startX, double dx, int steps, int durationMs);

} // namespace kestrine::testing
