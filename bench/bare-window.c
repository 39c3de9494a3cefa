/* The yardstick of the client's start-up and memory: a bare GTK 3 window with a title, a label and a
 * switch, what any GTK client costs. With --exit-when-ready it quits after its first frame is drawn. */
#include <gtk/gtk.h>
#include <string.h>

static gboolean quit_soon(gpointer data)
{
    (void)data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

static void after_paint(GdkFrameClock* clock, gpointer data)
{
    (void)data;
    g_signal_handlers_disconnect_by_func(clock, after_paint, NULL);
    g_idle_add(quit_soon, NULL);
}

static void mapped(GtkWidget* window, gpointer data)
{
    (void)data;
    g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(after_paint), NULL);
}

int main(int argc, char** argv)
{
    gboolean exit_when_ready = argc > 1 && strcmp(argv[1], "--exit-when-ready") == 0;
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare window");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("A label"));
    gtk_container_add(GTK_CONTAINER(box), gtk_switch_new());
    gtk_container_add(GTK_CONTAINER(window), box);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    if (exit_when_ready)
        g_signal_connect(window, "map", G_CALLBACK(mapped), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
