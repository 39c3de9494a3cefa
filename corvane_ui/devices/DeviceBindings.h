#pragma once
// The device services registration: once per process it puts the device methods into the registry,
// before any desktop library is probed, so they work without a display.

#include "corvane_ui/devices/DeviceArguments.h"

#include <functional>
#include <string>

namespace cv {

// Where the device methods look: the USB sysfs directory and the device directory (USB nodes under
// DEV/bus/usb, serial ports DEV/tty* and DEV/serial/, by-id links in DEV/serial/by-id).
struct CVDeviceRoots {
    std::string usbSysfs = "/sys/bus/usb/devices";
    std::string devDirectory = "/dev";
};
// Set before the registration (the developer tool's fixture options); the defaults otherwise.
void setDeviceRoots(CVDeviceRoots roots);
const CVDeviceRoots& deviceRoots();

// In order: the desktop's association and login-item registrations (given by the binding table),
// the Linux system-information provider and the health methods, the serial methods, the USB list
// and the USB transfer methods, Bluetooth, NFC, and the hold handler when none is set.
// Later calls do nothing.
void registerDeviceBindings(const std::function<void()>& desktopRegistrations = {},
    const BindingRegistrar& registrar = defaultBindingRegistrar());

// Forgets the once flag, the roots and every device slot, closing open ports and handles (tests).
void resetDeviceBindingsForTesting();

} // namespace cv
