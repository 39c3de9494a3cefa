// cv-drag-source: a small GTK window that offers a drag, for the real drop test.
//
//   cv-drag-source (--uris LIST | --text TEXT) [--at X Y]
//
// The whole window is the drag source; it offers "text/uri-list" (--uris, the list as given) or text.
// It prints "ready" once mapped, "failed <result>" when the drop fails and "end" when the drag ends.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string g_uris;
std::string g_text;
bool g_offersUris = false;

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void onDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer)
{
    if (g_offersUris)
        gtk_selection_data_set(data, gdk_atom_intern_static_string("text/uri-list"), 8, reinterpret_cast<const guchar*>(g_uris.data()),
            static_cast<gint>(g_uris.size()));
    else
        gtk_selection_data_set_text(data, g_text.c_str(), -1);
}

gboolean onDragFailed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer)
{
    std::printf("failed %d\n", static_cast<int>(result));
    std::fflush(stdout);
    return FALSE;
}

void onDragEnd(GtkWidget*, GdkDragContext*, gpointer) { say("end"); }

gboolean onMapped(GtkWidget*, GdkEvent*, gpointer)
{
    say("ready");
    return FALSE;
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    int x = 0;
    int y = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--uris") && i + 1 < argc) {
            g_uris = argv[++i];
            g_offersUris = true;
        } else if (!std::strcmp(argv[i], "--text") && i + 1 < argc) {
            g_text = argv[++i];
        } else if (!std::strcmp(argv[i], "--at") && i + 2 < argc) {
            x = std::atoi(argv[++i]);
            y = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: cv-drag-source (--uris LIST | --text TEXT) [--at X Y]\n");
            return 2;
        }
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "cv-drag-source");
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    gtk_window_move(GTK_WINDOW(window), x, y);
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    if (g_offersUris)
        gtk_target_list_add(targets, gdk_atom_intern_static_string("text/uri-list"), 0, 0);
    else
        gtk_target_list_add_text_targets(targets, 0);
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_set_target_list(area, targets);
    gtk_target_list_unref(targets);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(onDataGet), nullptr);
    g_signal_connect(area, "drag-failed", G_CALLBACK(onDragFailed), nullptr);
    g_signal_connect(area, "drag-end", G_CALLBACK(onDragEnd), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(onMapped), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
