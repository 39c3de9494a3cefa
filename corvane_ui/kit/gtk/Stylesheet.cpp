/*
 * Keeps one CSS provider per screen, stored on the screen itself, and reloads it with each newly
 * generated stylesheet while gathering the parse errors.
 */
#include "corvane_ui/kit/gtk/Stylesheet.h"

#include "corvane_ui/kit/core/StockStylesheet.h"

namespace cv::ui {

namespace {

void onParsingError(GtkCssProvider*, GtkCssSection* section, GError* error, gpointer data)
{
    auto* errors = static_cast<std::string*>(data);
    *errors += "line " + std::to_string(gtk_css_section_get_start_line(section) + 1) + ": " + error->message + "\n";
}

} // namespace

std::string installStockStylesheet(GdkScreen* screen, const ThemeData& theme)
{
    auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(screen), "cv-stock-stylesheet"));
    if (!provider) {
        provider = gtk_css_provider_new();
        gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        // The screen data takes over the reference from gtk_css_provider_new, so there is no unref
        // here.
        g_object_set_data_full(G_OBJECT(screen), "cv-stock-stylesheet", provider, g_object_unref);
    }
    std::string errors;
    // The handler writes to a local string, so it must be disconnected before returning; parsing
    // runs inside the load call.
    gulong handler = g_signal_connect(provider, "parsing-error", G_CALLBACK(onParsingError), &errors);
    std::string css = stockWidgetCss(theme);
    gtk_css_provider_load_from_data(provider, css.c_str(), gssize(css.size()), nullptr);
    g_signal_handler_disconnect(provider, handler);
    return errors;
}

} // namespace cv::ui
