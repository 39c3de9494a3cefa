/* The yardstick of the client's home page: what that page costs when it is written straight in GTK 3
 * widgets. A title bar (the app's name, the search field, three icon buttons and the linked List and
 * Grid toggles), the pinned card with its row, the "MY PROFILES" heading and a card of rows, each row
 * two labels and a switch; the client's font and a few lines of CSS.
 *
 *   plain-page [--exit-when-ready] [--rows N]
 *
 * N rows are built (default 8: what a 720x600 window shows). With --exit-when-ready it quits once its
 * first frame was painted, as the client's flag does. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char page_css[] =
    "window { background-color: #f2f2f7; font-family: Manrope; font-size: 15px; }\n"
    ".title { font-size: 18px; font-weight: 600; }\n"
    ".card { background-color: #ffffff; border-radius: 12px; margin: 0 16px; }\n"
    ".row { padding: 14px 16px; border-bottom: 1px solid #e0e0e0; }\n"
    ".name { font-size: 16px; }\n"
    ".pinned .name { font-size: 22px; }\n"
    ".status { color: #666666; }\n"
    ".active { color: #1a9e2e; }\n"
    ".heading { font-size: 11px; color: #555555; margin: 16px 16px 6px 16px; }\n"
    "entry { border-radius: 8px; background-color: #e4e4ea; min-width: 220px; }\n";

static gboolean leave(gpointer unused)
{
    (void)unused;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

/* The first frame was painted: quit from the loop, once the frame's own work is done. */
static void painted(GdkFrameClock* clock, gpointer unused)
{
    (void)unused;
    g_signal_handlers_disconnect_by_func(clock, painted, NULL);
    g_idle_add(leave, NULL);
}

static void watch_first_frame(GtkWidget* window, gpointer unused)
{
    (void)unused;
    g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(painted), NULL);
}

static void add_class(GtkWidget* widget, const char* name)
{
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), name);
}

static GtkWidget* text(const char* words, const char* class_name)
{
    GtkWidget* widget = gtk_label_new(words);
    gtk_label_set_xalign(GTK_LABEL(widget), 0.0f);
    add_class(widget, class_name);
    return widget;
}

/* A profile's row: its name over its state, and the switch at the end. */
static GtkWidget* profile_row(const char* name, const char* state, gboolean connected)
{
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    add_class(row, "row");
    GtkWidget* lines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_container_add(GTK_CONTAINER(lines), text(name, "name"));
    gtk_container_add(GTK_CONTAINER(lines), text(state, connected ? "active" : "status"));
    gtk_box_pack_start(GTK_BOX(row), lines, TRUE, TRUE, 0);
    GtkWidget* toggle = gtk_switch_new();
    gtk_switch_set_active(GTK_SWITCH(toggle), connected);
    gtk_widget_set_valign(toggle, GTK_ALIGN_CENTER);
    gtk_box_pack_end(GTK_BOX(row), toggle, FALSE, FALSE, 0);
    return row;
}

static GtkWidget* title_bar(void)
{
    static const char* const icons[] = { "computer-symbolic", "list-add-symbolic", "emblem-system-symbolic" };
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_container_set_border_width(GTK_CONTAINER(bar), 8);
    gtk_box_pack_start(GTK_BOX(bar), text("Corvane VPN", "title"), FALSE, FALSE, 4);
    GtkWidget* search = gtk_search_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(search), "Search name or server");
    gtk_box_pack_start(GTK_BOX(bar), search, TRUE, TRUE, 0);
    for (size_t i = 0; i < G_N_ELEMENTS(icons); ++i) {
        GtkWidget* button = gtk_button_new_from_icon_name(icons[i], GTK_ICON_SIZE_LARGE_TOOLBAR);
        gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
        gtk_box_pack_start(GTK_BOX(bar), button, FALSE, FALSE, 0);
    }
    GtkWidget* layouts = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    add_class(layouts, "linked");
    gtk_container_add(GTK_CONTAINER(layouts), gtk_toggle_button_new_with_label("List"));
    gtk_container_add(GTK_CONTAINER(layouts), gtk_toggle_button_new_with_label("Grid"));
    gtk_box_pack_start(GTK_BOX(bar), layouts, FALSE, FALSE, 0);
    return bar;
}

static GtkWidget* profile_list(int rows)
{
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);

    GtkWidget* pinned = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    add_class(pinned, "card");
    add_class(pinned, "pinned");
    gtk_container_add(GTK_CONTAINER(pinned), profile_row("Berlin", "48.3 MB 2.1 MB 12:34", TRUE));
    gtk_box_pack_start(GTK_BOX(column), pinned, FALSE, FALSE, 8);

    gtk_box_pack_start(GTK_BOX(column), text("MY PROFILES", "heading"), FALSE, FALSE, 0);

    GtkWidget* card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    add_class(card, "card");
    for (int i = 1; i <= rows; ++i) {
        char name[24];
        snprintf(name, sizeof name, "wg-%04d", i);
        gtk_container_add(GTK_CONTAINER(card), profile_row(name, "Inactive", FALSE));
    }
    gtk_box_pack_start(GTK_BOX(column), card, FALSE, FALSE, 0);

    GtkWidget* scroller = gtk_scrolled_window_new(NULL, NULL);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(scroller), column);
    return scroller;
}

int main(int argc, char** argv)
{
    gboolean exit_when_ready = FALSE;
    int rows = 8;
    gtk_init(&argc, &argv);
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--exit-when-ready") == 0) {
            exit_when_ready = TRUE;
        } else if (strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
            rows = atoi(argv[++i]);
        } else {
            fprintf(stderr, "usage: plain-page [--exit-when-ready] [--rows N]\n");
            return 2;
        }
    }

    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, page_css, -1, NULL);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Corvane VPN");
    gtk_window_set_default_size(GTK_WINDOW(window), 720, 600);
    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(page), title_bar(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(page), profile_list(rows), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), page);

    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    if (exit_when_ready)
        g_signal_connect(window, "map", G_CALLBACK(watch_first_frame), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
