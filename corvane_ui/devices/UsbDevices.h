#pragma once
// USB through the kernel's usbfs nodes: the device listing from sysfs, and open, claim, bulk
// transfers and close on /dev/bus/usb nodes. Failures are StateErrors with full sentences.

#include "corvane_ui/devices/DeviceArguments.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cv {

struct CVUsbDeviceInfo {
    std::string path; // the sysfs entry's name: "1-1.2", "usb1"
    std::int64_t vendorId = 0;
    std::int64_t productId = 0;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serial;
    std::optional<std::int64_t> bus;
    std::optional<std::int64_t> address;

    Value toValue() const;
};

struct CVUsbHandle {
    int fd = -1;
    std::string path;
    std::set<std::uint32_t> claimedInterfaces;
};

inline constexpr const char* kDefaultUsbSysfsDirectory = "/sys/bus/usb/devices";
inline constexpr std::int64_t kMaxUsbTimeoutMs = 60000;
inline constexpr std::int64_t kMaxUsbTransferBytes = 1024 * 1024;

// The devices under the sysfs directory, sorted by path; interfaces and entries without ids skipped.
// Never fails: a missing or unreadable directory gives an empty list.
std::vector<CVUsbDeviceInfo> listUsbDevices(const std::string& sysfsDirectory = kDefaultUsbSysfsDirectory);

// DEV/bus/usb/BBB/AAA with three-digit decimal numbers.
std::string usbDevicePath(std::int64_t bus, std::int64_t address, const std::string& devDirectory = "/dev");
std::string usbErrorText(int error, const std::string& path);

// "device.usb.devices" over the sysfs directory.
void registerUsbDeviceList(const BindingRegistrar& registrar = defaultBindingRegistrar(),
    std::string sysfsDirectory = kDefaultUsbSysfsDirectory);
// "device.usb.open", "device.usb.claim", "device.usb.write", "device.usb.read", "device.usb.close";
// nodes are looked for under devDirectory.
void registerUsbBindings(const BindingRegistrar& registrar = defaultBindingRegistrar(), std::string devDirectory = "/dev");

// Closes every open handle and restarts the numbering at 1 (tests).
void resetUsbHandlesForTesting();

} // namespace cv
