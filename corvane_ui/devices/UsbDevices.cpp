/*
 * Lists USB devices from sysfs and performs open, claim, bulk transfer and close on usbfs nodes
 * for the registered device methods. A listing supplies the bus and address that open turns into a
 * node path; open answers a handle number, and claim, read, write and close find the descriptor by
 * that number in one process-wide table. System calls go through deviceSyscalls(), and a failed
 * open, claim or transfer becomes a StateError worded by usbErrorText. The entry stays in the
 * table until close removes it, so each successful open needs a close.
 */
#include "corvane_ui/devices/UsbDevices.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/TextTrim.h"
#include "corvane_ui/devices/DeviceFiles.h"
#include "corvane_ui/devices/DeviceSyscalls.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <map>

// An ioctl number includes the size of its argument, so the build stops where the kernel
// structures have another layout than the calls below expect.
static_assert(USBDEVFS_BULK == 0xC0185502 && USBDEVFS_CLAIMINTERFACE == 0x8004550F
    && USBDEVFS_RELEASEINTERFACE == 0x80045510);

namespace cv {

namespace {

// Callers get numbers from this table instead of descriptors. The kernel reuses descriptors, but
// these numbers only grow, so a stale one is reported as not open and cannot reach another device.
struct HandleTable {
    std::map<std::int64_t, CVUsbHandle> open;
    std::int64_t next = 1;
};

HandleTable& handles()
{
    static HandleTable table;
    return table;
}

// An attribute file's trimmed content; none when missing, empty or unreadable.
std::optional<std::string> attribute(const std::string& entry, const char* name)
{
    // One unreadable attribute must not end the whole listing, so the error becomes none, just
    // like a missing file.
    try {
        auto content = readDeviceFile(entry + "/" + name, false, 64 * 1024);
        if (!content)
            return std::nullopt;
        std::string text = trimmedText(*content);
        if (text.empty())
            return std::nullopt;
        return text;
    } catch (const StateError&) {
        return std::nullopt;
    }
}

// The whole text must be digits of the base, without a prefix: in base 16 "1d6b" gives 7531, while
// "0x1d6b" gives none because parsing stops at the x.
std::optional<std::int64_t> parseInteger(const std::optional<std::string>& text, int base)
{
    if (!text)
        return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value, base);
    if (ec != std::errc() || end != text->data() + text->size())
        return std::nullopt;
    return value;
}

// Reads errno, so it must directly follow the failed call, before anything else can change it.
[[noreturn]] void failOn(const std::string& path) { throw StateError(usbErrorText(errno, path)); }

// The reference stays valid while other handles are opened or closed, since map entries do not
// move, but not after this handle is closed. Number 0, the fallback for the handle argument, is
// never issued because numbering starts at 1.
CVUsbHandle& usbHandleOf(std::int64_t number)
{
    auto it = handles().open.find(number);
    if (it == handles().open.end())
        throw StateError("USB handle " + std::to_string(number)
            + " is not open. It was closed, or the device was unplugged and the handle released with it.");
    return it->second;
}

std::int64_t boundedUsbArgument(const Value& arguments, const char* key, std::int64_t fallback, std::int64_t low,
    std::int64_t high)
{
    std::int64_t value = readIntArgument(arguments, key, fallback);
    // Both limits are allowed values. Checking the 64-bit value here is what lets callers narrow
    // it to 32 bits without a negative or huge number wrapping into range.
    if (value < low || value > high)
        throw ArgumentError("Must be from " + std::to_string(low) + " to " + std::to_string(high), key,
            std::to_string(value));
    return value;
}

// Blocks until the transfer ends or times out, so the buffer needs to live only for the call.
// Answers the number of bytes moved, which can be below the length asked for.
std::int64_t bulk(CVUsbHandle& handle, std::uint32_t endpoint, void* data, std::uint32_t length, std::uint32_t timeoutMs)
{
    usbdevfs_bulktransfer transfer {};
    transfer.ep = endpoint;
    transfer.len = length;
    transfer.timeout = timeoutMs;
    transfer.data = data;
    int result = deviceSyscalls().ioctl(handle.fd, USBDEVFS_BULK, &transfer);
    if (result < 0)
        failOn(handle.path);
    return result;
}

Value openDevice(const Value& arguments, const std::string& devDirectory)
{
    std::string path = usbDevicePath(readIntArgument(arguments, "bus", 0), readIntArgument(arguments, "address", 0),
        devDirectory);
    // Transfers and claims need the node open for writing too, even when the caller only wants to
    // read.
    int fd = deviceSyscalls().open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        failOn(path);
    // Taken only after a successful open, so a failed one uses up no number.
    std::int64_t number = handles().next++;
    handles().open[number] = CVUsbHandle { fd, path, {} };
    return number;
}

Value claimInterface(const Value& arguments)
{
    CVUsbHandle& handle = usbHandleOf(readIntArgument(arguments, "handle", 0));
    auto number = static_cast<std::uint32_t>(readIntArgument(arguments, "interface", 0));
    if (deviceSyscalls().ioctl(handle.fd, USBDEVFS_CLAIMINTERFACE, &number) < 0)
        failOn(handle.path);
    // Recorded only once the kernel has granted the claim, so close releases just what this handle
    // holds. Being a set, it keeps a repeated claim once.
    handle.claimedInterfaces.insert(number);
    return true;
}

Value writeBulk(const Value& arguments)
{
    CVUsbHandle& handle = usbHandleOf(readIntArgument(arguments, "handle", 0));
    std::int64_t endpoint = boundedUsbArgument(arguments, "endpoint", 0, 0, 255);
    // The lower limit is 1 because usbfs takes a timeout of 0 as waiting without end.
    std::int64_t timeoutMs = boundedUsbArgument(arguments, "timeoutMs", 1000, 1, kMaxUsbTimeoutMs);
    // The top bit of an endpoint address gives the direction: 0x81 has it and is refused, 0x01
    // goes through. The check comes before the bytes are read, so a wrong endpoint is reported
    // first.
    if (endpoint & 0x80) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned>(endpoint));
        throw StateError(std::string("Endpoint ") + hex + " is an IN endpoint; a write needs an OUT endpoint.");
    }
    Bytes bytes = readBytesArgument(arguments, "bytes");
    if (bytes.size() > static_cast<std::size_t>(kMaxUsbTransferBytes))
        throw ArgumentError("Must be at most " + std::to_string(kMaxUsbTransferBytes) + " bytes", "bytes",
            std::to_string(bytes.size()));
    // An empty list goes out as a transfer of length 0 with no data pointer.
    return bulk(handle, static_cast<std::uint32_t>(endpoint), bytes.empty() ? nullptr : bytes.data(),
        static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(timeoutMs));
}

Value readBulk(const Value& arguments)
{
    CVUsbHandle& handle = usbHandleOf(readIntArgument(arguments, "handle", 0));
    std::int64_t endpoint = boundedUsbArgument(arguments, "endpoint", 0, 0, 255);
    std::int64_t max = boundedUsbArgument(arguments, "max", 512, 0, kMaxUsbTransferBytes);
    std::int64_t timeoutMs = boundedUsbArgument(arguments, "timeoutMs", 1000, 1, kMaxUsbTimeoutMs);
    Bytes buffer(static_cast<std::size_t>(max), 0);
    // Sets the direction bit for the caller, so 1 and 129 (0x81) both read from endpoint 0x81.
    std::int64_t received = bulk(handle, static_cast<std::uint32_t>(endpoint | 0x80),
        buffer.empty() ? nullptr : buffer.data(), static_cast<std::uint32_t>(max), static_cast<std::uint32_t>(timeoutMs));
    // A device may send less than was asked for. With max 512 and 64 bytes received the answer has
    // 64 bytes, without the zeros behind them. The clamp keeps the new size within the buffer.
    buffer.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(received, 0, max)));
    return bytesValue(std::move(buffer));
}

Value closeDevice(const Value& arguments)
{
    auto it = handles().open.find(readIntArgument(arguments, "handle", 0));
    // Closing an unknown or already closed number succeeds, so callers can close twice.
    if (it == handles().open.end())
        return true;
    // Moved out before the erase, which destroys the entry while its descriptor and claims are
    // still needed below.
    CVUsbHandle handle = std::move(it->second);
    handles().open.erase(it);
    for (std::uint32_t number : handle.claimedInterfaces) {
        // The call takes a pointer to a changeable number and set elements are constant, hence the
        // copy. The result is ignored: the release can fail when the device is gone, and closing
        // the descriptor gives up its claims anyway. Releasing has to come first because it needs
        // the open descriptor.
        std::uint32_t argument = number;
        deviceSyscalls().ioctl(handle.fd, USBDEVFS_RELEASEINTERFACE, &argument);
    }
    deviceSyscalls().close(handle.fd);
    return true;
}

} // namespace

Value CVUsbDeviceInfo::toValue() const
{
    Value map = Value::object();
    map["path"] = path;
    map["vendorId"] = vendorId;
    map["productId"] = productId;
    // From here on a field without a value is left out of the map altogether, so readers must test
    // for the key.
    if (manufacturer)
        map["manufacturer"] = *manufacturer;
    if (product)
        map["product"] = *product;
    if (serial)
        map["serial"] = *serial;
    if (bus)
        map["bus"] = *bus;
    if (address)
        map["address"] = *address;
    return map;
}

std::vector<CVUsbDeviceInfo> listUsbDevices(const std::string& sysfsDirectory)
{
    std::vector<CVUsbDeviceInfo> devices;
    auto names = listDirectoryNames(sysfsDirectory);
    if (!names)
        return devices;
    std::vector<std::string> entries;
    for (const std::string& name : *names)
        entries.push_back(sysfsDirectory + "/" + name);
    // Compares the names as text, not as numbers, so "1-10" comes before "1-2".
    std::sort(entries.begin(), entries.end());
    for (const std::string& entry : entries) {
        std::string name = entry.substr(entry.rfind('/') + 1);
        // A colon marks an interface of a device, as in "1-1.2:1.0", and not a device of its own.
        if (name.find(':') != std::string::npos)
            continue;
        auto vendor = parseInteger(attribute(entry, "idVendor"), 16);
        auto product = parseInteger(attribute(entry, "idProduct"), 16);
        if (!vendor || !product)
            continue;
        CVUsbDeviceInfo info;
        info.path = name;
        info.vendorId = *vendor;
        info.productId = *product;
        info.manufacturer = attribute(entry, "manufacturer");
        info.product = attribute(entry, "product");
        info.serial = attribute(entry, "serial");
        // Bus and device numbers are decimal, unlike the hexadecimal ids above. A device that
        // lacks them is still listed, but cannot be opened from its entry alone.
        info.bus = parseInteger(attribute(entry, "busnum"), 10);
        info.address = parseInteger(attribute(entry, "devnum"), 10);
        devices.push_back(std::move(info));
    }
    return devices;
}

std::string usbDevicePath(std::int64_t bus, std::int64_t address, const std::string& devDirectory)
{
    char numbers[64];
    // Pads to three digits, so bus 1 and address 5 give "001/005"; longer numbers are not cut. Two
    // 64-bit numbers with their signs, the slash and the terminator need at most 42 of the 64
    // bytes.
    std::snprintf(numbers, sizeof numbers, "%03lld/%03lld", static_cast<long long>(bus), static_cast<long long>(address));
    return devDirectory + "/bus/usb/" + numbers;
}

// Takes the error number as an argument, so the text does not depend on errno still being intact.
// Open, claim and transfers share it, and the path is always the node's.
std::string usbErrorText(int error, const std::string& path)
{
    switch (error) {
    case ENOENT:
    // ENOENT comes from opening a node that does not exist, ENODEV from using a descriptor whose
    // device has left.
    case ENODEV:
        return "There is no device at " + path
            + " any more. It has been unplugged, or it re-enumerated and is at a different address now.";
    case EACCES:
        return "No permission to open " + path
            + ". The device node belongs to root, and this is a udev rule nobody has written yet rather than a fault "
              "in the application: give the device to a group the application is in.";
    case EBUSY:
        return "A kernel driver already holds that interface on " + path
            + " -- usbhid for anything that looks like a keyboard, usb-storage for anything that looks like a disk. "
              "It has to be detached; retrying will not take it.";
    case EPIPE:
        return "The device stalled the endpoint on " + path
            + ". That is the device refusing the request rather than the transfer failing: the request itself is one "
              "it does not support.";
    case ETIMEDOUT:
        return "The device at " + path + " did not answer in time. It may answer the next request; this is not a "
                                         "device that has gone.";
    default:
        return "The transfer on " + path + " failed (errno " + std::to_string(error) + ").";
    }
}

void registerUsbDeviceList(const BindingRegistrar& registrar, std::string sysfsDirectory)
{
    // The directory is captured by value because the method runs long after this function has
    // returned. Each call scans the directory again, so plugged and unplugged devices show up
    // without any notice.
    addDeviceMethod(registrar, "device.usb.devices", [sysfsDirectory](Value) {
        Value list = Value::array();
        for (const CVUsbDeviceInfo& device : listUsbDevices(sysfsDirectory))
            list.push_back(device.toValue());
        return list;
    });
}

void registerUsbBindings(const BindingRegistrar& registrar, std::string devDirectory)
{
    // Only open needs the directory; the other methods reach the device through the handle number.
    addDeviceMethod(registrar, "device.usb.open",
        [devDirectory](Value argument) { return openDevice(deviceArgumentMap(argument), devDirectory); });
    addDeviceMethod(registrar, "device.usb.claim", [](Value argument) { return claimInterface(deviceArgumentMap(argument)); });
    addDeviceMethod(registrar, "device.usb.write", [](Value argument) { return writeBulk(deviceArgumentMap(argument)); });
    addDeviceMethod(registrar, "device.usb.read", [](Value argument) { return readBulk(deviceArgumentMap(argument)); });
    addDeviceMethod(registrar, "device.usb.close", [](Value argument) { return closeDevice(deviceArgumentMap(argument)); });
}

void resetUsbHandlesForTesting()
{
    // The descriptors must be closed before the table is replaced, since it holds the only record
    // of them. Interfaces are not released one by one; closing gives them up.
    for (auto& [_, handle] : handles().open)
        deviceSyscalls().close(handle.fd);
    handles() = HandleTable();
}

} // namespace cv
