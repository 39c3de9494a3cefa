/*
 * Gives callers small numbers in place of file descriptors and keeps the pairs in one process-wide
 * table. Opening checks the path, opens the node, confirms that it is a terminal and sets the line
 * before a number is handed out; writing and reading look that number up, and closing removes it.
 * Waiting for input happens in poll, since the descriptors are non-blocking. The bindings at the
 * end unpack the arguments and call these steps.
 */
#include "corvane_ui/devices/SerialPorts.h"

#include "corvane_core/support/Errors.h"
#include "corvane_ui/devices/DeviceFiles.h"
#include "corvane_ui/devices/DeviceSyscalls.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace cv {

namespace {

// Both the speed lookup and the list of rates in the error message come from this table, so a rate
// added here appears in both.
constexpr std::array<std::pair<std::int64_t, unsigned>, 11> kSpeeds { { { 1200, B1200 }, { 2400, B2400 },
    { 4800, B4800 }, { 9600, B9600 }, { 19200, B19200 }, { 38400, B38400 }, { 57600, B57600 }, { 115200, B115200 },
    { 230400, B230400 }, { 460800, B460800 }, { 921600, B921600 } } };

// The table owns the descriptors it holds. Numbers only count up, so the number of a closed port
// does not come to mean a port opened later, until a reset starts again at 1.
struct PortTable {
    std::map<std::int64_t, int> open;
    std::int64_t next = 1;
};

PortTable& ports()
{
    static PortTable table;
    return table;
}

[[noreturn]] void fail(const std::string& sentence, int error)
{
    throw StateError(sentence + serialErrorText(error) + ".");
}

int lookUp(std::int64_t number)
{
    auto it = ports().open.find(number);
    if (it == ports().open.end())
        throw StateError("Serial port " + std::to_string(number) + " is not open.");
    return it->second;
}

// Both ends of the range are allowed: with a high of 60000, 0 and 60000 pass while -1 and 60001
// throw.
std::int64_t boundedArgument(const Value& arguments, const char* key, std::int64_t fallback, std::int64_t high)
{
    std::int64_t value = readIntArgument(arguments, key, fallback);
    if (value < 0 || value > high)
        throw ArgumentError("Must be from 0 to " + std::to_string(high), key, std::to_string(value));
    return value;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// An absolute path without empty, "." or ".." segments.
bool isPlainAbsolutePath(const std::string& path)
{
    if (path.size() < 2 || path[0] != '/')
        return false;
    std::size_t start = 1;
    // The condition includes start == size so that a trailing slash is caught. In "/dev/", of size
    // 5, the segment "dev" ends at 4, start becomes 5, and the last segment is empty, so the path
    // is refused.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// DEV/tty<name> or anything under DEV/serial/, and a character device after links are followed.
bool isSerialPortPath(const std::string& path, const std::string& devDirectory)
{
    // This must come before the prefix test: "/dev/serial/../sda" starts with "/dev/serial/" yet
    // names a node outside it.
    if (!isPlainAbsolutePath(path))
        return false;
    // The root directory already ends in a slash, and adding another would make a prefix that no
    // plain path has.
    std::string prefix = devDirectory == "/" ? "/" : devDirectory + "/";
    if (!startsWith(path, prefix))
        return false;
    std::string rest = path.substr(prefix.size());
    bool named = rest.find('/') == std::string::npos && startsWith(rest, "tty");
    bool underSerial = startsWith(rest, "serial/") && rest.size() > 7;
    if (!named && !underSerial)
        return false;
    // stat follows links, so a by-id link is judged by the node it points to. This proves only a
    // character device; openPort tests for a terminal once the node is open.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

[[noreturn]] void refuse(const std::string& path)
{
    throw StateError("Only serial ports can be opened: " + (path.empty() ? std::string("(no path)") : path)
        + " is not a terminal device named /dev/tty* or under /dev/serial/.");
}

// Starts from the current settings, changes a copy and applies it last, so an unsupported speed
// throws before the line is touched.
void configure(int fd, std::int64_t baud)
{
    termios settings {};
    if (::tcgetattr(fd, &settings) != 0)
        fail("Reading the line settings failed: ", errno);
    ::cfmakeraw(&settings);
    // With both values at 0 a read returns at once with whatever has arrived, and readPort does
    // its waiting in poll.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    // CLOCAL makes the line ignore the modem control signals, so a device that raises no carrier
    // still works. CREAD turns the receiver on.
    settings.c_cflag |= CLOCAL | CREAD;
    auto speed = serialSpeedConstant(baud);
    if (!speed) {
        std::string rates;
        for (auto& [rate, _] : kSpeeds)
            rates += (rates.empty() ? "" : ", ") + std::to_string(rate);
        throw StateError("A serial speed of " + std::to_string(baud)
            + " is not one the kernel has a constant for; it accepts " + rates + ".");
    }
    if (::cfsetispeed(&settings, *speed) != 0 || ::cfsetospeed(&settings, *speed) != 0)
        fail("Setting the speed to " + std::to_string(baud) + " failed: ", errno);
    if (::tcsetattr(fd, TCSANOW, &settings) != 0)
        fail("Applying the line settings failed: ", errno);
}

Value openPort(const Value& arguments, const CVSerialDirectories& directories)
{
    std::string path = readTextArgument(arguments, "path");
    std::int64_t baud = readIntArgument(arguments, "baud", 9600);
    if (!isSerialPortPath(path, directories.devices))
        refuse(path);
    // O_NOCTTY keeps the port from becoming the process's controlling terminal, O_NONBLOCK keeps
    // open from waiting for a carrier, and O_CLOEXEC keeps the descriptor out of programs started
    // later.
    int fd = deviceSyscalls().open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fail("Opening the serial port " + path + " failed: ", errno);
    // Until the table holds the descriptor nothing else would close it, and both steps in this
    // block can throw. A baud of 12345, for example, opens the node, fails in configure and is
    // closed here.
    try {
        if (!::isatty(fd))
            refuse(path);
        configure(fd, baud);
    } catch (...) {
        deviceSyscalls().close(fd);
        throw;
    }
    // A number is used up only by a successful open.
    std::int64_t number = ports().next++;
    ports().open[number] = fd;
    return number;
}

// Returns the count the system took, which can be less than was given because the descriptor is
// non-blocking; the caller must send the rest. Empty input answers 0 without a system call, but
// the handle must still be open.
Value writePort(const Value& arguments)
{
    int fd = lookUp(readRequiredIntArgument(arguments, "handle"));
    Bytes bytes = readBytesArgument(arguments, "bytes");
    if (bytes.empty())
        return 0;
    ssize_t written = deviceSyscalls().write(fd, bytes.data(), bytes.size());
    if (written < 0)
        fail("Writing to the serial port failed: ", errno);
    return static_cast<std::int64_t>(written);
}

// Waits until the port is ready or the time is up, then returns what a single successful read
// delivers, up to max bytes. It does not wait to fill max. A timeout gives empty bytes, not an
// error.
Value readPort(const Value& arguments)
{
    int fd = lookUp(readRequiredIntArgument(arguments, "handle"));
    std::int64_t max = boundedArgument(arguments, "max", 4096, kMaxSerialReadBytes);
    std::int64_t timeoutMs = boundedArgument(arguments, "timeoutMs", 1000, kMaxSerialTimeoutMs);
    auto started = std::chrono::steady_clock::now();
    while (true) {
        // The remaining time is worked out again on each pass, so a signal does not restart the
        // full wait. With a timeout of 1000 and an interruption after 300 ms, the next poll waits
        // 700. A timeout of 0 returns before any poll.
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::int64_t remaining = timeoutMs - elapsed.count();
        if (remaining < 1)
            return bytesValue({});
        pollfd wait { fd, POLLIN, 0 };
        // The cast cannot overflow, because the timeout is at most kMaxSerialTimeoutMs.
        int ready = deviceSyscalls().poll(&wait, 1, static_cast<int>(remaining));
        // poll also reports a hang-up or an error as ready; the read below then finds out which it
        // was.
        if (ready > 0)
            break;
        if (ready == 0)
            return bytesValue({});
        if (errno != EINTR)
            fail("Waiting on the serial port failed: ", errno);
    }
    Bytes buffer(static_cast<std::size_t>(max));
    while (true) {
        ssize_t n = deviceSyscalls().read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            buffer.resize(static_cast<std::size_t>(n));
            return bytesValue(std::move(buffer));
        }
        if (n == 0)
            return bytesValue({});
        if (errno == EINTR)
            continue;
        // Being ready does not guarantee data, since another reader may have taken it. The call
        // then answers empty and does not wait again.
        if (errno == EAGAIN)
            return bytesValue({});
        fail("Reading from the serial port failed: ", errno);
    }
}

// A number that is not open also answers true, so closing twice is no error. The descriptor is
// copied first because erasing the entry invalidates the iterator.
Value closePort(const Value& arguments)
{
    auto it = ports().open.find(readRequiredIntArgument(arguments, "handle"));
    if (it != ports().open.end()) {
        int fd = it->second;
        ports().open.erase(it);
        deviceSyscalls().close(fd);
    }
    return true;
}

} // namespace

std::vector<CVSerialPortInfo> listSerialPorts(const CVSerialDirectories& directories)
{
    std::vector<CVSerialPortInfo> out;
    // If the by-id directory can be listed, its result is final even when it is empty; the device
    // nodes are searched only when the listing fails.
    if (auto links = listDirectoryNames(directories.byId)) {
        for (const std::string& name : *links) {
            std::string entry = directories.byId + "/" + name;
            char resolved[PATH_MAX];
            // A link whose target cannot be resolved is still listed, under its own path.
            std::string path = ::realpath(entry.c_str(), resolved) ? std::string(resolved) : entry;
            out.push_back({ path, name });
        }
        return out;
    }
    if (auto nodes = listDirectoryNames(directories.devices))
        for (const std::string& name : *nodes)
            if (startsWith(name, "ttyUSB") || startsWith(name, "ttyACM"))
                out.push_back({ directories.devices + "/" + name, name });
    return out;
}

std::optional<unsigned> serialSpeedConstant(std::int64_t baud)
{
    for (auto& [rate, constant] : kSpeeds)
        if (rate == baud)
            return constant;
    return std::nullopt;
}

std::string serialErrorText(int error)
{
    // The text is copied into a string on return, since strerror may reuse its buffer. Without a
    // text, error 5 reads "errno 5".
    const char* text = std::strerror(error);
    if (!text || !*text)
        return "errno " + std::to_string(error);
    return text;
}

void registerSerialBindings(const BindingRegistrar& registrar, CVSerialDirectories directories)
{
    // The directories are captured by value because the registered functions outlive this call.
    addDeviceMethod(registrar, "device.serial.ports", [directories](Value) {
        Value list = Value::array();
        for (const CVSerialPortInfo& port : listSerialPorts(directories))
            list.push_back(Value { { "path", port.path }, { "name", port.name } });
        return list;
    });
    addDeviceMethod(registrar, "device.serial.open",
        [directories](Value argument) { return openPort(deviceArgumentMap(argument), directories); });
    addDeviceMethod(registrar, "device.serial.write", [](Value argument) { return writePort(deviceArgumentMap(argument)); });
    addDeviceMethod(registrar, "device.serial.read", [](Value argument) { return readPort(deviceArgumentMap(argument)); });
    addDeviceMethod(registrar, "device.serial.close", [](Value argument) { return closePort(deviceArgumentMap(argument)); });
}

void resetSerialPortsForTesting()
{
    // The table holds plain integers, so replacing it would not close them.
    for (auto& [_, fd] : ports().open)
        deviceSyscalls().close(fd);
    ports() = PortTable();
}

} // namespace cv
