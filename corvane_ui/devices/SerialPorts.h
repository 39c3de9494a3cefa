#pragma once
// Serial ports as raw 8-bit lines: the listing, and open, write, read and close on terminal devices
// only. Failures are StateErrors with full sentences ending in the system's error text.

#include "corvane_ui/devices/DeviceArguments.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cv {

struct CVSerialPortInfo {
    std::string path;
    std::string name;
};

inline constexpr std::int64_t kMaxSerialReadBytes = 65536;
inline constexpr std::int64_t kMaxSerialTimeoutMs = 60000;

// Where the ports are: the by-id links and the device directory.
struct CVSerialDirectories {
    std::string byId = "/dev/serial/by-id";
    std::string devices = "/dev";
};

// The by-id links resolved to their targets; without that directory, the device directory's
// ttyUSB* and ttyACM* nodes.
std::vector<CVSerialPortInfo> listSerialPorts(const CVSerialDirectories& directories = {});

// The kernel's speed constant for one of the eleven rates it has one for.
std::optional<unsigned> serialSpeedConstant(std::int64_t baud);
std::string serialErrorText(int error);

// "device.serial.ports", "device.serial.open", "device.serial.write", "device.serial.read",
// "device.serial.close". Only terminal devices named DEV/tty* or under DEV/serial/ can be opened.
void registerSerialBindings(const BindingRegistrar& registrar = defaultBindingRegistrar(),
    CVSerialDirectories directories = {});

// Closes every open port and restarts the numbering at 1 (tests).
void resetSerialPortsForTesting();

} // namespace cv
