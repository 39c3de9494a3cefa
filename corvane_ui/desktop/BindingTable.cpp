/*
 * Brings the platform methods of the desktop into the binding registry by walking an ordered list
 * of steps against one DesktopContext. The device, media and font steps run first and need no
 * display; the probe then picks between the console kiosk and the rows of a constant table. Each
 * step leaves its name in the context before it runs, so the record shows how far a run came.
 */
#include "corvane_ui/desktop/BindingTable.h"

#include "corvane_ui/desktop/WindowVisibility.h"

#include <array>

namespace cv {

namespace {

// Plain function pointers keep the row a literal type, so the whole table can be constexpr.
struct DesktopRow {
    const char* step;
    void (*registerRow)(DesktopContext&);
    bool (*condition)(DesktopContext&);
};

bool always(DesktopContext&) { return true; }
bool withSessionBus(DesktopContext& context) { return context.capabilities().sessionBus; }
// registerTrayBindings returns a bool, which the void pointer of a row cannot take; this wrapper
// drops the answer.
void registerTrayRow(DesktopContext& context) { registerTrayBindings(context); }

// Rows 4 to 15, registered in this order once the desktop is there.
constexpr std::array<DesktopRow, 12> kDesktopRows { {
    { "clipboard", registerClipboardBindings, always },
    { "screen and notifications", registerScreenAndNotificationBindings, always },
    { "window methods", registerWindowMethodBindings, always },
    { "shortcuts", registerGlobalShortcutBindings, always },
    { "desktop kiosk", registerDesktopKioskBindings, always },
    { "menu bar", registerMenuBarBindings, always },
    { "printing", registerPrintingBindings, always },
    { "dialogs", registerDialogBindings, always },
    { "drag and drop", registerDragDropBindings, always },
    { "tray", registerTrayRow, withSessionBus },
    { "window visibility", registerWindowVisibilityBindings, always },
    { "deep links and permissions", registerDeepLinkAndPermissionBindings, always },
} };

} // namespace

bool loadLinuxNativeBindings(DesktopContext& context)
{
    // The flag is set after the last row, so a run that threw midway or ended in the console
    // branch starts again from the devices.
    if (context.done)
        return true;
    DesktopRegistrar recorded = [&context](const std::string& name, NativeBindingHandler handler) {
        context.registerMethod(name, std::move(handler));
    };
    context.steps.push_back("devices");
    // The call runs on a local copy, so assigning the hook meanwhile cannot destroy the running
    // function.
    auto devices = context.hooks.registerDeviceBindings;
    devices(recorded);
    context.steps.push_back("media");
    auto media = context.hooks.registerMediaBindings;
    media();
    context.steps.push_back("fonts");
    registerFontBindings(context);

    if (!context.capabilities().gtkReady) {
        context.steps.push_back("console kiosk");
        registerKioskBindings(context);
        return false;
    }
    for (auto& row : kDesktopRows) {
        // A row passed over here leaves no entry in steps: without a session bus "drag and drop"
        // is followed by "window visibility".
        if (!row.condition(context))
            continue;
        context.steps.push_back(row.step);
        row.registerRow(context);
    }
    context.done = true;
    return true;
}

void registerDeepLinkAndPermissionBindings(DesktopContext& context)
{
    // Reading does not consume the link; repeated calls answer the same text, or null when none
    // was set.
    context.registerMethodSync("deepLinks.initial", [](Value) -> Value {
        auto& link = initialDeepLink();
        return link ? Value(*link) : Value(nullptr);
    });
    // One handler for both names; it reads the hook at the call, so a later hook takes effect.
    auto permission = [](Value argument) -> Value {
        auto granted = desktopContext().hooks.permissionGranted;
        return granted(argument);
    };
    context.registerMethodSync("permissions.isGranted", permission);
    context.registerMethodSync("permissions.request", permission);
}

} // namespace cv
