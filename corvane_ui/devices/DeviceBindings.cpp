/*
 * Puts the device methods into the registrar once per process, in a fixed order, and can undo that
 * for tests. The directories are read from the shared roots during registration, so setDeviceRoots
 * has to come first. The reset restores the flag and the roots together, after which a new
 * registration runs in full.
 */
#include "corvane_ui/devices/DeviceBindings.h"

#include "corvane_ui/devices/Bluetooth.h"
#include "corvane_ui/devices/DeviceHealth.h"
#include "corvane_ui/devices/Nfc.h"
#include "corvane_ui/devices/SerialPorts.h"
#include "corvane_ui/devices/SystemInfo.h"
#include "corvane_ui/devices/UsbDevices.h"

namespace cv {

namespace {

bool& registered()
{
    static bool flag = false;
    return flag;
}

CVDeviceRoots& roots()
{
    static CVDeviceRoots value;
    return value;
}

} // namespace

void setDeviceRoots(CVDeviceRoots value) { roots() = std::move(value); }

const CVDeviceRoots& deviceRoots() { return roots(); }

void registerDeviceBindings(const std::function<void()>& desktopRegistrations, const BindingRegistrar& registrar)
{
    if (registered())
        return;
    if (desktopRegistrations)
        desktopRegistrations();
    installSystemInfo(std::make_shared<CVLinuxSystemInfo>());
    registerDeviceHealth(registrar);
    const CVDeviceRoots& where = roots();
    registerSerialBindings(registrar, { where.devDirectory + "/serial/by-id", where.devDirectory });
    registerUsbDeviceList(registrar, where.usbSysfs);
    registerUsbBindings(registrar, where.devDirectory);
    registerBluetoothBindings(registrar);
    registerNfcBindings(registrar);
    // A handler set earlier is kept. armWatchdog calls the hold handler when it finds a restart
    // loop.
    if (!holdHandler())
        setHoldHandler(holdAtDiagnostics);
    // Set last: if a registration above throws, the flag stays false and a later call goes through
    // the whole list again.
    registered() = true;
}

void resetDeviceBindingsForTesting()
{
    registered() = false;
    roots() = CVDeviceRoots();
    resetSerialPortsForTesting();
    resetUsbHandlesForTesting();
    resetSystemSlotsForTesting();
    resetDeviceHealthForTesting();
    resetBluetoothForTesting();
    resetNfcForTesting();
}

} // namespace cv
