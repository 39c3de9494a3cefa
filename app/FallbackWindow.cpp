#include "app/FallbackWindow.h"

namespace kestrine {

GtkWidget* makeFallbackWindow()
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "");
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 320);
    // Plain text, never markup.
    GtkWidget* label = gtk_label_new(kFallbackText);
    gtk_container_add(GTK_CONTAINER(window), label);
    return window;
}

} // namespace kestrine
