#pragma once
// The Linux side of "tray.show" and "tray.hide": a StatusNotifierItem at "/StatusNotifierItem" and its
// dbusmenu menu at "/MenuBar" on the shared session connection, under the bus name
// "org.kde.StatusNotifierItem-<pid>-1", registered with the desktop's StatusNotifierWatcher.
// registerTrayBindings (row 13 of the table) is declared in BindingTable.h.

#include <string>

namespace cv {

struct CVTrayItemState;

// Icon name and icon theme path of a "tray.show" icon text.
struct CVTrayIconLookup {
    std::string name;
    std::string themePath;
    bool operator==(const CVTrayIconLookup&) const = default;
};

// An absolute path that names a file, or a relative one found under the asset root (a leading
// "assets/" stands for the root), gives the file's name up to its last dot and its folder; anything
// else is a theme icon name with no theme path. Nothing is looked up in the working directory.
CVTrayIconLookup resolveTrayIcon(const std::string& icon, const std::string& assetRoot);

// Call time-outs of the service, in milliseconds. The watcher registration is never awaited.
struct CVTrayServiceTimeouts {
    int watcherMs = 5000;
    // RequestName and ReleaseName on the bus.
    int busMs = 25000;
};
void setTrayServiceTimeouts(CVTrayServiceTimeouts timeouts);

// "org.kde.StatusNotifierItem-<pid>-1".
std::string trayBusName();
// The exported item's state; none before the first "tray.show".
const CVTrayItemState* trayItemState();
// Drops the item state, so the next show starts at revision 1 again (tests; only while not exported).
void forgetTrayItemStateForTesting();

} // namespace cv
