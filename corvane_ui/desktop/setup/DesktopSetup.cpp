#include "corvane_ui/desktop/setup/DesktopSetup.h"

#include "corvane_ui/devices/DeviceBindings.h"
#include "corvane_ui/devices/Permissions.h"
#include "corvane_ui/media/capture/MediaRegistration.h"

namespace cv {

DesktopHooks applicationDesktopHooks()
{
    DesktopHooks hooks;
    // The device registrations run what the table's hook runs by default (the association and
    // login-item registrations) as their first step (each layer's CMakeLists links it into
    // corvane_ui_desktop_setup).
    hooks.registerDeviceBindings = [](const DesktopRegistrar& registrar) {
        auto desktopDefault = withDesktopDefaults({}).registerDeviceBindings;
        registerDeviceBindings([&] { desktopDefault(registrar); }, registrar);
    };
    hooks.permissionGranted = devicePermissionHandler;
    // The media registration runs later, once, after the first frame; the hook only schedules it.
    hooks.registerMediaBindings = [] { return scheduleMediaBindings(); };
    return withDesktopDefaults(std::move(hooks));
}

} // namespace cv
