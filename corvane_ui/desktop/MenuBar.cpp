/*
 * Puts a GTK menu bar above the main window's content and reports activated leaves by id.
 * setApplicationMenu finds or creates the box around the content, builds the items recursively and
 * places the bar; each leaf enters the shared id map as it is built. An activation looks its
 * widget up in that map and emits the id if it is accepted. The state is one static object used
 * without locking, so calls belong on the GTK thread.
 */
#include "corvane_ui/desktop/MenuBar.h"

#include "corvane_core/support/Firewall.h"
#include "corvane_ui/desktop/Args.h"
#include "corvane_ui/desktop/BindingTable.h"

#include <gtk/gtk.h>

namespace cv {

namespace {

struct MenuBarState {
    // Weak pointers: cleared when GTK destroys the widgets.
    GtkWidget* box = nullptr;
    GtkWidget* bar = nullptr;
    std::map<GtkWidget*, std::string> ids;
    std::set<std::string> accepted;
    Broadcast<std::string> selections;
};

MenuBarState& menuBarState()
{
    static MenuBarState state;
    return state;
}

void trackWeakly(GtkWidget* widget, GtkWidget** slot)
{
    // The old registration has to go first: otherwise destroying the old widget would null the
    // slot while it points to the new one. GTK keeps the slot's address, so the slot must outlive
    // the widget, as the static state does.
    if (*slot)
        g_object_remove_weak_pointer(G_OBJECT(*slot), reinterpret_cast<gpointer*>(slot));
    *slot = widget;
    if (widget)
        g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(slot));
}

void forgetLeaf(gpointer, GObject* item) { menuBarState().ids.erase(reinterpret_cast<GtkWidget*>(item)); }

void onLeafActivate(GtkMenuItem* item, gpointer)
{
    guardCallback([&] { menuBarItemActivated(GTK_WIDGET(item)); });
}

} // namespace

GtkWidget* buildMenuBarItem(const Value& item)
{
    GtkWidget* widget = gtk_menu_item_new_with_label(sanitizeUtf8(textOr(item, "label")).c_str());
    if (!notExactlyFalse(item, "enabled"))
        gtk_widget_set_sensitive(widget, FALSE);
    Value children = listOr(item, "children");
    // An item with children gets no handler, and an id in its map is ignored; only leaves report.
    if (!children.empty()) {
        GtkWidget* menu = gtk_menu_new();
        for (auto& child : children)
            if (child.is_object())
                gtk_menu_shell_append(GTK_MENU_SHELL(menu), buildMenuBarItem(child));
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), menu);
        return widget;
    }
    // Leaves, disabled ones too, are recorded and connected.
    menuBarState().ids[widget] = textOr(item, "id");
    g_object_weak_ref(G_OBJECT(widget), forgetLeaf, nullptr);
    g_signal_connect(widget, "activate", G_CALLBACK(onLeafActivate), nullptr);
    return widget;
}

bool setApplicationMenu(const Value& items)
{
    GtkWindow* window = findToplevelWindow();
    if (!window)
        return false;
    auto& state = menuBarState();
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    GtkWidget* box = nullptr;
    // The null test matters: in an empty window child and state.box can both be null and would
    // compare equal.
    if (child && child == state.box) {
        // Ours: only the bar changes.
        box = child;
        if (GtkWidget* old = state.bar)
            gtk_widget_destroy(old);
        // Cleared before the new items are built, because buildMenuBarItem fills the same map.
        state.ids.clear();
    } else {
        box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        if (child) {
            // The window holds the content's only reference (a RootHost's overlay included).
            g_object_ref(child);
            // A widget has one parent and a GtkBin one child, so the content leaves the window
            // before it enters the box, and before the box takes its place.
            gtk_container_remove(GTK_CONTAINER(window), child);
            gtk_container_add(GTK_CONTAINER(box), child);
            gtk_widget_set_vexpand(child, TRUE);
            g_object_unref(child);
        }
        gtk_container_add(GTK_CONTAINER(window), box);
        trackWeakly(box, &state.box);
    }
    GtkWidget* bar = gtk_menu_bar_new();
    for (auto& item : items)
        if (item.is_object())
            gtk_menu_shell_append(GTK_MENU_SHELL(bar), buildMenuBarItem(item));
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, TRUE, 0);
    // Packing appends, so on the first call the bar lands behind the content and is moved to
    // position 0.
    gtk_box_reorder_child(GTK_BOX(box), bar, 0);
    // The content keeps its own visibility (the views hide widgets of theirs); only ours are shown.
    gtk_widget_show_all(bar);
    gtk_widget_show(box);
    trackWeakly(bar, &state.bar);
    return true;
}

void menuBarItemActivated(GtkWidget* item)
{
    auto& state = menuBarState();
    auto found = state.ids.find(item);
    if (found == state.ids.end() || !state.accepted.count(found->second))
        return;
    // Copied because a listener may set a new menu, which destroys this leaf and erases the map
    // entry that found points to.
    std::string id = found->second;
    state.selections.emit(id);
}

const std::map<GtkWidget*, std::string>& menuBarItemIds() { return menuBarState().ids; }
const std::set<std::string>& acceptedMenuIds() { return menuBarState().accepted; }
void setAcceptedMenuIdsForTesting(std::set<std::string> ids) { menuBarState().accepted = std::move(ids); }
Broadcast<std::string>& menuSelections() { return menuBarState().selections; }
GtkWidget* currentMenuBar() { return menuBarState().bar; }
GtkWidget* menuBarBox() { return menuBarState().box; }

void registerMenuBarBindings(DesktopContext& context)
{
    context.registerMethodSync("menus.setApplicationMenu", [](Value argument) -> Value {
        return setApplicationMenu(listOr(argMap(argument), "items"));
    });
}

} // namespace cv
