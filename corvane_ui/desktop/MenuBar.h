#pragma once
// "menus.setApplicationMenu": a GTK menu bar at the top of the main window. The first call wraps the
// window's content into a vertical box of ours below the bar; later calls swap the bar in that box.
// A leaf's activation reports its id to the menu selections, for accepted ids only.

#include "corvane_core/support/Broadcast.h"
#include "corvane_core/support/Value.h"

#include <map>
#include <set>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace cv {

// Places a bar of the item maps in the main window; false without a main window.
bool setApplicationMenu(const Value& items);
// One item of an item map: a submenu for a non-empty "children" list, else a leaf whose id is
// recorded and whose "activate" reports it. "enabled" exactly false makes it insensitive.
GtkWidget* buildMenuBarItem(const Value& item);
// The "activate" handler of every leaf: an accepted id goes to the menu selections.
void menuBarItemActivated(GtkWidget* item);

// The leaves of the current bar and their ids; an item is forgotten when it is destroyed.
const std::map<GtkWidget*, std::string>& menuBarItemIds();
// The ids the menu selections accept (empty in this system; tests fill them).
const std::set<std::string>& acceptedMenuIds();
void setAcceptedMenuIdsForTesting(std::set<std::string> ids);
// The ids of activated, accepted leaves.
Broadcast<std::string>& menuSelections();

// The bar placed by the last call and the box of ours that holds it, while they exist.
GtkWidget* currentMenuBar();
GtkWidget* menuBarBox();

} // namespace cv
