#pragma once
// What the desktop layer knows about its process: the capability probe, the X display, the hooks of the
// subsystems it calls, and the record of the platform methods the binding table registered, in order.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/Broadcast.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;
struct _XDisplay;

namespace cv {

// What the desktop offers this process, probed once on the UI thread (tests inject it).
struct DesktopCapabilities {
    // gtk_init_check succeeded: there is a display.
    bool gtkReady = false;
    // GDK's display is an X11 display (X11-only methods answer "unsupported" otherwise).
    bool x11 = false;
    // DBUS_SESSION_BUS_ADDRESS is set and not blank (the tray rows).
    bool sessionBus = false;
};

// Reads the capabilities of the running process; gtk_init_check must have been tried.
DesktopCapabilities probeDesktopCapabilities();

using DesktopRegistrar = std::function<void(const std::string& name, NativeBindingHandler handler)>;

// The subsystems the table runs or the desktop layer calls, with harmless defaults until they land.
struct DesktopHooks {
    // Row 1: the device, association and launch-at-login registrations. Default: once per process,
    // the association and launch-at-login methods.
    std::function<void(const DesktopRegistrar&)> registerDeviceBindings;
    // The media set-up; it registers no method. Default: answers false.
    std::function<bool()> registerMediaBindings;
    // The one handler of "permissions.isGranted" and "permissions.request". Default: isKnownPermission.
    std::function<bool(const Value&)> permissionGranted;
    // The application's orderly quit. Default: quits GTK's main loop when one runs.
    std::function<void()> shutdown;
};

// Fills the empty members with their defaults.
DesktopHooks withDesktopDefaults(DesktopHooks hooks);

class DesktopContext {
public:
    // The probe: the injected one, else computed at the first call and kept.
    const DesktopCapabilities& capabilities();
    void injectCapabilities(DesktopCapabilities capabilities) { m_capabilities = capabilities; }

    // GDK's X display, when the display is an X11 one.
    _XDisplay* xDisplay() const;

    DesktopHooks hooks = withDesktopDefaults({});
    // Where the table's methods go. Default: cv::registerNativeBinding.
    DesktopRegistrar registrar;

    // Registers through the registrar and records the name.
    void registerMethod(const std::string& name, NativeBindingHandler handler);
    void registerMethodSync(const std::string& name, NativeBindingSyncHandler handler);
    // Every name the table registered, in registration order (a name registered again appears again).
    const std::vector<std::string>& registered() const { return m_registered; }

    // The table's steps in the order they ran ("devices", "media", "fonts", "console kiosk", "clipboard", …).
    std::vector<std::string> steps;
    // Set once a run of the table registered the desktop methods.
    bool done = false;
    // Steps of the desktop layer run before the shutdown hook (the clipboard's store).
    std::vector<std::function<void()>> shutdownSteps;
    // The shutdown hook ran (it runs once per process).
    bool shutdownRan = false;
    bool shutdownStepsRan = false;
    // Keeps every new main window hooked (installDesktopHooks).
    Subscription mainWindowHooking;

    // A fresh context in place of the process's (tests).
    static void resetForTesting();

private:
    std::optional<DesktopCapabilities> m_capabilities;
    std::vector<std::string> m_registered;
};

// The process's desktop context.
DesktopContext& desktopContext();

// The one main-window lookup: the window registered with cv::ui::setMainWindow, else the first
// GTK_WINDOW_TOPLEVEL window that is transient for no other; none without either.
GtkWindow* findToplevelWindow();
inline GtkWindow* firstToplevelWindow() { return findToplevelWindow(); }

// The text of the first launch argument that was a deep link, set by the single-instance claim.
std::optional<std::string>& initialDeepLink();

} // namespace cv
