#include "corvane_ui/desktop/setup/DesktopSetup.h"

#include "corvane_ui/devices/DeviceBindings.h"
#include "corvane_ui/devices/Permissions.h"

namespace cv {

DesktopHooks applicationDesktopHooks()
{
    DesktopHooks hooks;
    // The device registrations run what the table's hook runs by default (the association and
    // login-item registrations) as their first step. registerMediaBindings keeps its default until the
    // media layer sets it here (each layer's CMakeLists links it into corvane_ui_desktop_setup).
    hooks.registerDeviceBindings = [](const DesktopRegistrar& registrar) {
        auto desktopDefault = withDesktopDefaults({}).registerDeviceBindings;
        registerDeviceBindings([&] { desktopDefault(registrar); }, registrar);
    };
    hooks.permissionGranted = devicePermissionHandler;
    return withDesktopDefaults(std::move(hooks));
}

} // namespace cv
