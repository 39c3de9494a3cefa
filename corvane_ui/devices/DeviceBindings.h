#pragma once
// The device services registration: once per process it puts the device methods into the registry,
// before any desktop library is probed, so they work without a display.

#include "corvane_ui/devices/DeviceArguments.h"

#include <functional>

namespace cv {

// In order: the desktop's association and login-item registrations (given by the binding table),
// the Linux system-information provider, the health methods, and the hold handler when none is set.
// Later calls do nothing.
void registerDeviceBindings(const std::function<void()>& desktopRegistrations = {},
    const BindingRegistrar& registrar = defaultBindingRegistrar());

// Forgets the once flag and every device slot (tests).
void resetDeviceBindingsForTesting();

} // namespace cv
