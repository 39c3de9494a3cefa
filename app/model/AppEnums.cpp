/*
 * Maps each tray icon to its picture path; a value outside the enumeration falls past the switch
 * to the inactive picture.
 */
#include "app/model/AppEnums.h"

namespace kestrine {

std::string_view trayIconPath(TrayIcon icon)
{
    switch (icon) {
    case TrayIcon::activeLight:
        return "assets/tray/menu_active_light.png";
    case TrayIcon::inactiveLight:
        return "assets/tray/menu_inactive_light.png";
    case TrayIcon::pendingLight:
        return "assets/tray/menu_pending_light.png";
    }
    return "assets/tray/menu_inactive_light.png";
}

} // namespace kestrine
