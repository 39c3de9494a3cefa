#include "corvane_ui/devices/DeviceBindings.h"

#include "corvane_ui/devices/DeviceHealth.h"
#include "corvane_ui/devices/Permissions.h"
#include "corvane_ui/devices/SystemInfo.h"

namespace cv {

namespace {

bool& registered()
{
    static bool flag = false;
    return flag;
}

} // namespace

void registerDeviceBindings(const std::function<void()>& desktopRegistrations, const BindingRegistrar& registrar)
{
    if (registered())
        return;
    if (desktopRegistrations)
        desktopRegistrations();
    installSystemInfo(std::make_shared<CVLinuxSystemInfo>());
    registerDeviceHealth(registrar);
    if (!holdHandler())
        setHoldHandler(holdAtDiagnostics);
    registered() = true;
}

void resetDeviceBindingsForTesting()
{
    registered() = false;
    resetSystemSlotsForTesting();
    resetDeviceHealthForTesting();
    resetPermissionsForTesting();
}

} // namespace cv
