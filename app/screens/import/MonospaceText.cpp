/*
 * Walks the GTK widgets below its child after the frame that follows initState and gives each text
 * view found a style provider with the monospace font. The child itself is passed through build
 * unchanged. The walk is started from initState alone, so text views that appear below it later
 * are not visited.
 */
#include "app/screens/import/MonospaceText.h"

#include "corvane_ui/kit/gtk/GtkHost.h"

#include <gtk/gtk.h>

#include <vector>

namespace kestrine {

using namespace cv::ui;

namespace {

void collectTextViews(GtkWidget* widget, std::vector<GtkWidget*>& out)
{
    if (GTK_IS_TEXT_VIEW(widget))
        out.push_back(widget);
    // A GtkTextView is itself a container, so the walk also goes on into a view it has just
    // collected.
    if (!GTK_IS_CONTAINER(widget))
        return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l; l = l->next)
        collectTextViews(GTK_WIDGET(l->data), out);
    // The caller owns the list but not the widgets in it, so only the list is freed.
    g_list_free(children);
}

class MonospaceTextState final : public ViewState<MonospaceText> {
public:
    void initState() override
    {
        context().afterFrame([this] {
            if (!mounted())
                return;
            // A render node without a widget of its own leaves nothing to walk.
            auto* node = dynamic_cast<WidgetNode*>(context().renderNode());
            if (!node)
                return;
            std::vector<GtkWidget*> views;
            collectTextViews(node->widget(), views);
            for (GtkWidget* view : views) {
                GtkCssProvider* provider = gtk_css_provider_new();
                gtk_css_provider_load_from_data(provider, "textview { font-family: monospace; font-size: 13px; }", -1, nullptr);
                // A provider added to a style context applies to that widget only and is not
                // inherited by its children, so each view needs the call. User priority lets it
                // win over the theme's and the application's font.
                gtk_style_context_add_provider(gtk_widget_get_style_context(view), GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_USER);
                // The style context holds its own reference; this drops the one from
                // gtk_css_provider_new.
                g_object_unref(provider);
            }
        });
    }
    ViewRef build(ViewContext&) override { return view().child(); }
};

} // namespace

std::unique_ptr<ViewStateBase> MonospaceText::createState() const { return std::make_unique<MonospaceTextState>(); }

} // namespace kestrine
