#include "corvane_ui/desktop/setup/DesktopSetup.h"

#include "corvane_ui/media/capture/MediaRegistration.h"

namespace cv {

DesktopHooks applicationDesktopHooks()
{
    DesktopHooks hooks;
    // registerDeviceBindings and registerMediaBindings keep their defaults until the device and media
    // layers land; they set them here (their CMakeLists link them into corvane_ui_desktop_setup).
    // The media registration runs later, once, after the first frame; the hook only schedules it.
    hooks.registerMediaBindings = [] { return scheduleMediaBindings(); };
    return withDesktopDefaults(std::move(hooks));
}

} // namespace cv
