#include "corvane_ui/desktop/setup/DesktopSetup.h"

#include "corvane_ui/media/box/BackgroundVideo.h"
#include "corvane_ui/media/capture/MediaRegistration.h"
#include "corvane_ui/devices/DeviceBindings.h"

namespace cv {

DesktopHooks applicationDesktopHooks()
{
    DesktopHooks hooks;
    // The device registrations run what the table's hook runs by default (the association and
    // login-item registrations) as their first step. The media registration loads nothing at start:
    // GStreamer and its probes wait until something plays or asks for them.
    hooks.registerDeviceBindings = [](const DesktopRegistrar& registrar) {
        auto desktopDefault = withDesktopDefaults({}).registerDeviceBindings;
        registerDeviceBindings([&] { desktopDefault(registrar); }, registrar);
    };
    // The permission methods keep the table's rule (isKnownPermission): a known name counts as
    // granted whatever hardware is present.
    hooks.registerMediaBindings = [] { return deferMediaBindings(); };
    // Box styles that name a video play it behind their content.
    installBackgroundVideo();
    return withDesktopDefaults(std::move(hooks));
}

} // namespace cv
