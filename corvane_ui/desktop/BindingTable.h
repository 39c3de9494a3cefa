#pragma once
// The Linux binding table: every desktop platform method the start-up registers, in order.

#include "corvane_ui/desktop/DesktopContext.h"

namespace cv {

// Runs the table once per process: the device registrations, the media set-up and the fonts; without
// a desktop (no display) the console kiosk, answering false (a later call tries again); otherwise the
// desktop rows in table order, answering true (at once on every later call).
bool loadLinuxNativeBindings(DesktopContext& context = desktopContext());

// The rows of the table. Each row's registration lives with its methods; the rows still to be built
// register nothing yet (DesktopRows.cpp).
void registerFontBindings(DesktopContext& context);           // row 2
void registerKioskBindings(DesktopContext& context);          // row 3, console variant
void registerClipboardBindings(DesktopContext& context);      // row 4
void registerScreenAndNotificationBindings(DesktopContext& context); // row 5
void registerWindowMethodBindings(DesktopContext& context);   // row 6
void registerGlobalShortcutBindings(DesktopContext& context); // row 7
void registerDesktopKioskBindings(DesktopContext& context);   // row 8
void registerMenuBarBindings(DesktopContext& context);        // row 9
void registerPrintingBindings(DesktopContext& context);       // row 10
void registerDialogBindings(DesktopContext& context);         // row 11
void registerDragDropBindings(DesktopContext& context);       // row 12
// Row 13: "tray.show" and "tray.hide" when the probe found a session bus address; false otherwise (TrayService.h).
bool registerTrayBindings(DesktopContext& context);
// Row 14 is registerWindowVisibilityBindings (WindowVisibility.h).
void registerDeepLinkAndPermissionBindings(DesktopContext& context); // row 15

} // namespace cv
