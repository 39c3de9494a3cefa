/*
 * Tests the serial bindings on a pseudo-terminal, so that opening, line settings, reads and writes
 * run on a real terminal without hardware. The slave end appears as ttyUSB0 in a temporary device
 * directory, and the test uses the master end as the attached device. Calls go through the
 * registered methods by name, and the handle that open returns is passed to the later ones. System
 * calls pass through a counting wrapper, which tells a path refused by its name from one refused
 * after opening. A separate test covers the listing of ports with plain files.
 */
#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_ui/devices/DeviceSyscalls.h"
#include "corvane_ui/devices/SerialPorts.h"
#include "corvane_ui/devices/tests/support/DeviceCalls.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <set>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace cv {
namespace {

namespace fs = std::filesystem;

// The set includes the descriptor of the directory scan itself, which takes the lowest free
// number. Two calls with the same descriptors open therefore give equal sets, and that equality is
// how the tests detect one left behind.
std::set<int> openDescriptors()
{
    std::set<int> out;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        out.insert(std::stoi(entry.path().filename().string()));
    return out;
}

// The real calls, with the opens counted.
class CountingSyscalls : public CVDeviceSyscalls {
public:
    // Counts attempts, including those that fail. Tests set it back to 0 before the step they
    // measure.
    int opens = 0;
    int open(const char* path, int flags) override
    {
        ++opens;
        return CVDeviceSyscalls::open(path, flags);
    }
};

using testing::callDeviceMethod;
using testing::deviceMethodFailure;

class SerialTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NativeBindingRegistry::instance().clearForTesting();
        // Comes before any port is opened, so that the count covers every open made by a test.
        setDeviceSyscallsForTesting(m_syscalls);
        // The master end belongs to the test; data written to it arrives at the opened port, and
        // the other way round.
        ASSERT_EQ(::openpty(&m_master, &m_slave, m_slaveName, nullptr, nullptr), 0);
        // The pseudo-terminal has a name of its own elsewhere, so a link gives it a name and
        // directory that the bindings accept.
        fs::create_symlink(m_slaveName, m_dev / "ttyUSB0");
        registerSerialBindings(defaultBindingRegistrar(), { m_dev / "serial/by-id", m_dev.path() });
    }
    void TearDown() override
    {
        // Handle numbers start again at 1 after this, which the tests that expect 1 or 2 rely on.
        resetSerialPortsForTesting();
        setDeviceSyscallsForTesting(nullptr);
        NativeBindingRegistry::instance().clearForTesting();
        ::close(m_master);
        ::close(m_slave);
    }
    std::int64_t openPort(Value extra = Value::object())
    {
        extra["path"] = m_dev / "ttyUSB0";
        return callDeviceMethod("device.serial.open", extra).get<std::int64_t>();
    }
    std::string masterReceives()
    {
        char buffer[64];
        // The master end blocks, so this may be called only after a write that sent at least one
        // byte.
        ssize_t n = ::read(m_master, buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

    std::shared_ptr<CountingSyscalls> m_syscalls = std::make_shared<CountingSyscalls>();
    testing::TemporaryDirectory m_dev { "cv-serial-dev" };
    int m_master = -1;
    int m_slave = -1;
    char m_slaveName[256] {};
};

TEST_F(SerialTest, ReadsWhatArrivedInPiecesOfMax)
{
    std::int64_t handle = openPort();
    EXPECT_EQ(handle, 1);
    ASSERT_EQ(::write(m_master, "0123456789", 10), 10);
    // The limit of 4 takes the first four bytes and leaves the other six queued for the next read.
    Value first = callDeviceMethod("device.serial.read", { { "handle", handle }, { "max", 4 } });
    EXPECT_EQ(first, bytesValue(Bytes { '0', '1', '2', '3' }));
    // Returns the six bytes at hand and does not wait for 4096.
    Value rest = callDeviceMethod("device.serial.read", { { "handle", handle }, { "max", 4096 } });
    EXPECT_EQ(rest, bytesValue(Bytes { '4', '5', '6', '7', '8', '9' }));
}

TEST_F(SerialTest, ReadTimeLimits)
{
    std::int64_t handle = openPort();
    auto started = std::chrono::steady_clock::now();
    // A limit of 0 asks for what is there now; an empty result is an answer and not a failure.
    EXPECT_EQ(callDeviceMethod("device.serial.read", { { "handle", handle }, { "timeoutMs", 0 } }), bytesValue({}));
    auto waited = std::chrono::steady_clock::now() - started;
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(callDeviceMethod("device.serial.read", { { "handle", handle }, { "timeoutMs", 200 } }), bytesValue({}));
    // One millisecond less than the limit leaves room for rounding in the wait.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(199));
    EXPECT_LT(waited, std::chrono::milliseconds(150));
}

TEST_F(SerialTest, WritesReachTheOtherEnd)
{
    std::int64_t handle = openPort({ { "baud", 115200 } });
    EXPECT_EQ(callDeviceMethod("device.serial.write", { { "handle", handle }, { "bytes", { 104, 105 } } }), 2);
    EXPECT_EQ(masterReceives(), "hi");
    // An empty list and a missing one both write nothing and answer 0.
    EXPECT_EQ(callDeviceMethod("device.serial.write", { { "handle", handle }, { "bytes", Value::array() } }), 0);
    EXPECT_EQ(callDeviceMethod("device.serial.write", { { "handle", handle } }), 0);

    // What a read answers (bytes) can be written as it is.
    EXPECT_EQ(callDeviceMethod("device.serial.write", { { "handle", handle }, { "bytes", bytesValue({ 'o', 'k', 0 }) } }), 3);
    // The length is given because the zero byte would otherwise end the literal after two
    // characters.
    EXPECT_EQ(masterReceives(), std::string("ok\0", 3));
    // Another shape is refused, and nothing is written.
    EXPECT_EQ(deviceMethodFailure("device.serial.write", { { "handle", handle }, { "bytes", "hi" } }).rfind("Invalid argument (bytes): ", 0), 0u);
}

TEST_F(SerialTest, LineIsRawAtTheChosenSpeed)
{
    struct Case {
        Value arguments;
        speed_t speed;
    };
    // Without a baud argument the line runs at 9600.
    const Case cases[] = { { Value::object(), B9600 }, { { { "baud", 921600 } }, B921600 }, { { { "baud", 1200 } }, B1200 } };
    for (const Case& c : cases) {
        std::int64_t handle = openPort(c.arguments);
        termios settings {};
        // Line settings belong to the terminal and not to a descriptor, so those made through the
        // port can be read from the test's own slave descriptor.
        ASSERT_EQ(::tcgetattr(m_slave, &settings), 0);
        EXPECT_EQ(::cfgetospeed(&settings), c.speed) << c.arguments.dump();
        EXPECT_EQ(::cfgetispeed(&settings), c.speed);
        // With both VMIN and VTIME at 0 a read returns at once with whatever has arrived, so any
        // waiting has to happen outside the read call.
        EXPECT_EQ(settings.c_cc[VMIN], 0);
        EXPECT_EQ(settings.c_cc[VTIME], 0);
        // CLOCAL ignores the modem control lines and CREAD turns the receiver on.
        EXPECT_EQ(settings.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        // In canonical mode input would be held back until a line end, and bytes without a newline
        // would not arrive.
        EXPECT_EQ(settings.c_lflag & ICANON, 0u);
        callDeviceMethod("device.serial.close", { { "handle", handle } });
    }
}

TEST_F(SerialTest, UnsupportedSpeedLeavesNothingOpen)
{
    std::set<int> before = openDescriptors();
    EXPECT_EQ(deviceMethodFailure("device.serial.open", { { "path", m_dev / "ttyUSB0" }, { "baud", 250000 } }),
        "Bad state: A serial speed of 250000 is not one the kernel has a constant for; it accepts 1200, 2400, 4800, "
        "9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600.");
    // Whatever was opened before the speed was refused must be closed again.
    EXPECT_EQ(openDescriptors(), before);
    // A failed open uses up no handle number, so the first success is still 1.
    EXPECT_EQ(openPort(), 1);
}

TEST_F(SerialTest, OpenedDescriptorsCloseOnExec)
{
    std::set<int> before = openDescriptors();
    openPort();
    openPort();
    std::set<int> after = openDescriptors();
    std::vector<int> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    ASSERT_EQ(added.size(), 2u);
    for (int fd : added) {
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
        EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK) << fd;
    }
}

TEST_F(SerialTest, HandlesAfterCloseAndMissingHandles)
{
    std::int64_t handle = openPort();
    EXPECT_EQ(callDeviceMethod("device.serial.close", { { "handle", handle } }), true);
    // Closing a handle a second time succeeds, while reading or writing through it fails and names
    // the handle.
    EXPECT_EQ(callDeviceMethod("device.serial.close", { { "handle", handle } }), true);
    EXPECT_EQ(deviceMethodFailure("device.serial.read", { { "handle", handle } }), "Bad state: Serial port 1 is not open.");
    EXPECT_EQ(deviceMethodFailure("device.serial.write", { { "handle", handle }, { "bytes", { 1 } } }),
        "Bad state: Serial port 1 is not open.");
    for (const char* method : { "device.serial.read", "device.serial.write", "device.serial.close" }) {
        // rfind with position 0 returns 0 only when the text starts with the prefix, so the rest
        // of the message is left open.
        EXPECT_EQ(deviceMethodFailure(method, Value::object()).rfind("Type error: ", 0), 0u) << method;
        // The handle has to be a number; a string of digits is not converted.
        EXPECT_EQ(deviceMethodFailure(method, { { "handle", "1" } }).rfind("Type error: ", 0), 0u) << method;
    }
    // The number of a closed port is not given out again, so an old handle cannot come to mean a
    // newer port.
    EXPECT_EQ(openPort(), 2);
}

TEST_F(SerialTest, BoundsOfReads)
{
    std::int64_t handle = openPort();
    struct Case {
        Value arguments;
        const char* expected;
    };
    // The values lie one step outside the ranges 0 to 65536 and 0 to 60000, whose ends are
    // themselves allowed.
    const Case cases[] = {
        { { { "max", -1 } }, "Invalid argument (max): Must be from 0 to 65536: -1" },
        { { { "max", 65537 } }, "Invalid argument (max)" },
        { { { "timeoutMs", -1 } }, "Invalid argument (timeoutMs): Must be from 0 to 60000: -1" },
        { { { "timeoutMs", 60001 } }, "Invalid argument (timeoutMs)" },
    };
    // Copied because the handle is added to the arguments, while the table is constant.
    for (Case c : cases) {
        c.arguments["handle"] = handle;
        std::string text = deviceMethodFailure("device.serial.read", c.arguments);
        EXPECT_EQ(text.rfind(c.expected, 0), 0u) << text;
    }
}

TEST_F(SerialTest, OnlyTerminalDevicesCanBeOpened)
{
    std::ofstream(m_dev / "plain") << "x";
    // An accepted name on an ordinary file: the kind of file must be checked before opening.
    fs::create_symlink(m_dev / "plain", m_dev / "ttyFile");
    // /dev/null is a character device but no terminal, which shows only once it is open.
    fs::create_symlink("/dev/null", m_dev / "ttyNull");
    fs::create_directories(m_dev / "serial/by-id");
    fs::create_symlink("/dev/null", m_dev / "serial/by-id/null-port");
    // The name does not start with tty, so the path is refused whatever it leads to.
    fs::create_symlink("/dev/null", m_dev / "notatty");
    struct Case {
        Value path;
        // True where name and file kind pass, so that exactly one open is made before the refusal.
        bool reachesOpen;
    };
    // Paths holding "..", "." or a doubled slash are refused although they resolve to the working
    // port, and so is a relative name. Opening some devices has effects of its own, so these
    // refusals must come without an open.
    const Case cases[] = {
        { "/dev/watchdog", false },
        { "/etc/passwd", false },
        { m_dev / "serial/../ttyUSB0", false },
        { m_dev / "./ttyUSB0", false },
        { m_dev.path() + "//ttyUSB0", false },
        { "ttyUSB0", false },
        { m_dev / "ttyFile", false },
        { m_dev / "notatty", false },
        { m_dev / "ttyMissing", false },
        { m_dev / "ttyNull", true },
        { m_dev / "serial/by-id/null-port", true },
        { nullptr, false },
        { "", false },
    };
    std::set<int> before = openDescriptors();
    for (const Case& c : cases) {
        Value arguments = Value::object();
        if (!c.path.is_null())
            arguments["path"] = c.path;
        // The message shows the path as given; a missing path and an empty one share the
        // placeholder.
        std::string shown = c.path.is_string() && !c.path.get<std::string>().empty() ? c.path.get<std::string>() : "(no path)";
        m_syscalls->opens = 0;
        EXPECT_EQ(deviceMethodFailure("device.serial.open", arguments),
            "Bad state: Only serial ports can be opened: " + shown
                + " is not a terminal device named /dev/tty* or under /dev/serial/.");
        EXPECT_EQ(m_syscalls->opens, c.reachesOpen ? 1 : 0) << shown;
    }
    // The two cases that were opened must have been closed again after the terminal check failed.
    EXPECT_EQ(openDescriptors(), before);

    // The default directories refuse the machine's watchdog before any open.
    NativeBindingRegistry::instance().clearForTesting();
    // Registers again without directories, so the defaults apply in place of the temporary ones.
    registerSerialBindings();
    m_syscalls->opens = 0;
    EXPECT_NE(deviceMethodFailure("device.serial.open", { { "path", "/dev/watchdog" } }).find("Only serial ports"), std::string::npos);
    EXPECT_EQ(m_syscalls->opens, 0);
}

TEST(SerialListing, ByIdLinksResolvedElseTheUsbAndAcmNodes)
{
    testing::TemporaryDirectory dev("cv-serial-list");
    fs::path root = dev.path();
    // ttyS0 and null must not be listed: without links, only the USB and ACM nodes count as ports.
    for (const char* node : { "ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS0", "null" })
        std::ofstream(root / node) << "";
    CVSerialDirectories directories { (root / "serial/by-id").string(), dev.path() };

    auto names = [](std::vector<CVSerialPortInfo> ports) {
        std::vector<std::string> out;
        for (auto& port : ports)
            out.push_back(port.name + "=" + port.path);
        // Directory order is unspecified, so the names are sorted before comparing.
        std::sort(out.begin(), out.end());
        return out;
    };
    // Links are listed by their resolved target, and the temporary directory may itself lie behind
    // a link, so expected paths use the canonical root.
    std::string canonical = fs::canonical(root).string();
    EXPECT_EQ(names(listSerialPorts(directories)),
        (std::vector<std::string> { "ttyACM0=" + dev.path() + "/ttyACM0", "ttyUSB0=" + dev.path() + "/ttyUSB0",
            "ttyUSB1=" + dev.path() + "/ttyUSB1" }));

    fs::create_directories(root / "serial/by-id");
    // A by-id directory that exists but is empty means no ports; the nodes are used only when it
    // is absent.
    EXPECT_TRUE(listSerialPorts(directories).empty());
    fs::create_symlink("../../ttyUSB0", root / "serial/by-id/usb-Example_Serial-if00-port0");
    // A link without a target is still listed, under the link's own path because there is nothing
    // to resolve.
    fs::create_symlink("../../gone", root / "serial/by-id/usb-Gone-if00");
    EXPECT_EQ(names(listSerialPorts(directories)),
        (std::vector<std::string> { "usb-Example_Serial-if00-port0=" + canonical + "/ttyUSB0",
            "usb-Gone-if00=" + (root / "serial/by-id/usb-Gone-if00").string() }));

    // Two absent directories give an empty list and no exception.
    EXPECT_TRUE(listSerialPorts({ dev / "none", dev / "none" }).empty());
}

} // namespace
} // namespace cv
