#include "corvane_ui/desktop/setup/DesktopSetup.h"

namespace cv {

DesktopHooks applicationDesktopHooks()
{
    DesktopHooks hooks;
    // registerDeviceBindings and registerMediaBindings keep their defaults until the device and media
    // layers land; they set them here (their CMakeLists link them into corvane_ui_desktop_setup).
    return withDesktopDefaults(std::move(hooks));
}

} // namespace cv
