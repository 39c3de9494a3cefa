/*
 * Exercises the Linux system-information provider against a temporary directory used as its root,
 * so that /proc and /sys readings come from fixture files and the environment is a map the test
 * passes in. Free disk space is tested with a df script written by the test, and the watchdog
 * message with real datagram sockets. One fixture builds providers over the shared root; a second
 * derives from it and adds a directory for the script. Absent or unparsable input has to give
 * defaults, while a file that exists but cannot be read has to raise StateError.
 */
#include "HealthTestSupport.h"

#include "corvane_core/support/Errors.h"
#include "corvane_ui/devices/DeviceHealth.h"
#include "corvane_ui/devices/SystemInfo.h"

#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace cv {
namespace {

using testing::TemporaryDirectory;
using testing::writeFixtureFile;

class SystemInfoTest : public testing::DeviceTest {
protected:
    // Each call builds a new provider over the same root, with an empty environment unless the
    // test passes one.
    CVLinuxSystemInfo info(EnvironmentMap environment = {}) { return CVLinuxSystemInfo(m_root.path(), environment); }
    // The path is appended to the root as it is, so it has to start with a slash.
    void file(const std::string& path, const std::string& content) { writeFixtureFile(m_root.path() + path, content); }

    TemporaryDirectory m_root { "cv-sysroot" };
};

TEST_F(SystemInfoTest, MissingFilesGiveTheDefaults)
{
    CVLinuxSystemInfo provider = info();
    EXPECT_EQ(provider.memory().totalBytes, 0);
    EXPECT_EQ(provider.memory().availableBytes, 0);
    EXPECT_EQ(provider.systemUptimeSeconds(), 0);
    // An absent file gives exactly three zeros, as strings; a present one gives as many fields as
    // it holds.
    EXPECT_EQ(provider.loadAverages(), (std::vector<std::string> { "0", "0", "0" }));
    EXPECT_EQ(provider.cpuTemperature(), std::nullopt);
    EXPECT_FALSE(provider.hasTouchScreen());
    EXPECT_FALSE(provider.hasAccessibleVideoNode());
}

TEST_F(SystemInfoTest, MemoryCountsKilobytesAndToleratesAMissingAvailableLine)
{
    // The line without a unit and the line without a colon must not upset the parse. MemFree is no
    // substitute for the absent MemAvailable, so the available amount stays 0.
    file("/proc/meminfo", "MemTotal:       16000000 kB\nMemFree:  100 kB\nHugePages_Total:       0\nbroken line\n");
    CVMemoryInfo memory = info().memory();
    // 16000000 kB is 16384000000 bytes, which does not fit in 32 bits; hence the long long factor.
    EXPECT_EQ(memory.totalBytes, 16000000LL * 1024);
    EXPECT_EQ(memory.availableBytes, 0);

    file("/proc/meminfo", "MemTotal: 2000 kB\nMemAvailable: 500 kB\n");
    EXPECT_EQ(info().memory().availableBytes, 500 * 1024);
}

TEST_F(SystemInfoTest, UptimeAndLoadAverages)
{
    file("/proc/uptime", "12345.67 54321.00\n");
    file("/proc/loadavg", "0.50 0.40 0.30 1/200 1234\n");
    CVLinuxSystemInfo provider = info();
    EXPECT_DOUBLE_EQ(provider.systemUptimeSeconds(), 12345.67);
    // The text is split at blanks and nothing is trimmed, so the fourth and fifth fields are kept
    // and the last one still carries its newline.
    EXPECT_EQ(provider.loadAverages(), (std::vector<std::string> { "0.50", "0.40", "0.30", "1/200", "1234\n" }));

    // The provider built before this write sees the new text, so the reading is not cached; text
    // that is no number counts as 0.
    file("/proc/uptime", "soon\n");
    EXPECT_EQ(provider.systemUptimeSeconds(), 0);
}

TEST_F(SystemInfoTest, TemperatureHasOneDecimal)
{
    struct Case {
        const char* reading;
        std::optional<std::string> expected;
    };
    // Readings are thousandths of a degree, rounded and not cut: 45312 gives 45.3, and 7999 gives
    // 8.0 where cutting would give 7.9. Blanks around the number are accepted.
    const Case cases[] = {
        { "41000\n", "41.0" },
        { "45312", "45.3" },
        { " 7999 \n", "8.0" },
        { "garbage\n", std::nullopt },
        { "", std::nullopt },
    };
    for (const Case& c : cases) {
        file("/sys/class/thermal/thermal_zone0/temp", c.reading);
        EXPECT_EQ(info().cpuTemperature(), c.expected) << c.reading;
    }
}

TEST_F(SystemInfoTest, TouchScreenFoundByTheInputDevicesName)
{
    file("/sys/class/input/event0/device/name", "AT Translated Set 2 keyboard\n");
    // Creates an input entry that has no device/name, which the search has to pass over without
    // failing.
    file("/sys/class/input/mice/other", "");
    EXPECT_FALSE(info().hasTouchScreen());
    // The keyboard entry is still there, so one device that does not match must not decide the
    // answer.
    file("/sys/class/input/event7/device/name", "Foo Touchscreen\n");
    EXPECT_TRUE(info().hasTouchScreen());
}

TEST_F(SystemInfoTest, AFileThatExistsButCannotBeReadFailsWithTheSystemError)
{
    // A directory in the file's place makes reading fail with EISDIR even for root, whom
    // permission bits would not stop.
    std::filesystem::create_directories(m_root.path() + "/proc/meminfo");
    std::filesystem::create_directories(m_root.path() + "/proc/loadavg");
    CVLinuxSystemInfo provider = info();
    // The unary plus turns both lambdas into the same function pointer type, which the braced list
    // needs to deduce one element type.
    for (auto read : { +[](CVLinuxSystemInfo& p) { p.memory(); }, +[](CVLinuxSystemInfo& p) { p.loadAverages(); } }) {
        try {
            read(provider);
            ADD_FAILURE() << "read a directory";
        } catch (const StateError& error) {
            EXPECT_NE(error.message().find(std::strerror(EISDIR)), std::string::npos) << error.message();
            EXPECT_NE(error.message().find(m_root.path() + "/proc/"), std::string::npos) << error.message();
        }
    }

    // A device-health method passes the failure on.
    installSystemInfo(std::make_shared<CVLinuxSystemInfo>(provider));
    registerDeviceHealth();
    auto call = callNativeBinding<Value>("device.health", Value::object());
    try {
        call.result();
        ADD_FAILURE() << "health answered";
    } catch (const StateError& error) {
        EXPECT_NE(error.message().find(std::strerror(EISDIR)), std::string::npos);
    }
}

TEST_F(SystemInfoTest, DisplaySessionFromTheEnvironmentMap)
{
    struct Case {
        std::optional<std::string> wayland;
        std::optional<std::string> display;
        const char* session;
        bool graphical;
    };
    // An empty variable counts as unset. With neither variable usable the session type is still
    // x11, so only hasGraphicalDisplay tells that there is no display.
    const Case cases[] = {
        { "wayland-0", std::nullopt, "wayland", true },
        { "", ":0", "x11", true },
        { "", std::nullopt, "x11", false },
        { "", "", "x11", false },
        { std::nullopt, ":1", "x11", true },
    };
    for (const Case& c : cases) {
        EnvironmentMap environment;
        // An unset variable is left out of the map, which keeps it distinct from one set to an
        // empty string.
        if (c.wayland)
            environment["WAYLAND_DISPLAY"] = *c.wayland;
        if (c.display)
            environment["DISPLAY"] = *c.display;
        CVLinuxSystemInfo provider = info(environment);
        EXPECT_EQ(provider.displaySessionType(), c.session) << c.wayland.value_or("unset");
        EXPECT_EQ(provider.hasGraphicalDisplay(), c.graphical) << c.display.value_or("unset");
    }
}

class DiskFreeTest : public SystemInfoTest {
protected:
    // A df of our own, first (and alone) on the provider's PATH.
    void stub(const std::string& body)
    {
        std::string path = m_bin.path() + "/df";
        writeFixtureFile(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
    }
    CVLinuxSystemInfo provider(std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        // PATH holds nothing but the test's directory, so the machine's own df cannot be found
        // through it.
        return CVLinuxSystemInfo(m_root.path(), EnvironmentMap { { "PATH", m_bin.path() } }, limit);
    }

    TemporaryDirectory m_bin { "cv-df-bin" };
};

TEST_F(DiskFreeTest, ParsesTheLastLineOfDfsOutput)
{
    struct Case {
        const char* output;
        std::int64_t expected;
    };
    // Blank lines at the end are skipped and blanks around the number dropped. A number with
    // anything after it is refused whole: 12x gives 0, not 12.
    const Case cases[] = {
        { "printf '     Avail\\n 123456789\\n\\n'", 123456789 },
        { "echo 42", 42 },
        { "echo Avail; echo lots", 0 },
        { "true", 0 },
        { "echo Avail; echo 12x", 0 },
    };
    for (const Case& c : cases) {
        stub(c.output);
        EXPECT_EQ(provider().diskFreeBytes("/"), c.expected) << c.output;
    }
}

TEST_F(DiskFreeTest, RunsDfByArgvWithoutAShell)
{
    std::string record = m_bin.path() + "/argv";
    // The script records each argument in brackets on its own line, so a path split at its blank
    // would show as two lines. The 7 proves that the script's own output was used.
    stub("for a in \"$@\"; do echo \"[$a]\"; done > '" + record + "'; echo 7");
    // A shell would run the part after the semicolon and create the file; passed as a plain
    // argument, the path stays one literal string.
    std::string path = home() + "/a b;$(touch " + home() + "/pwned)";
    EXPECT_EQ(provider().diskFreeBytes(path), 7);
    EXPECT_EQ(testing::readFixtureFile(record), "[-B1]\n[--output=avail]\n[" + path + "]\n");
    EXPECT_FALSE(std::filesystem::exists(home() + "/pwned"));
}

// No script was written here, so the directory on PATH is empty.
TEST_F(DiskFreeTest, AbsentDfGivesZero) { EXPECT_EQ(provider().diskFreeBytes("/"), 0); }

TEST_F(DiskFreeTest, ADfThatOutlivesTheLimitIsKilledAndGivesZero)
{
    std::string marker = m_bin.path() + "/finished";
    // The sleep inherits the script's output, so waiting for end of file while it runs would take
    // 30 seconds. The time check below allows 5 against a limit of 200 milliseconds.
    stub("/bin/sleep 30; /bin/touch '" + marker + "'; echo 5");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(provider(std::chrono::milliseconds(200)).diskFreeBytes("/"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// A datagram socket of the test's own, at a path or an abstract name.
class Receiver {
public:
    explicit Receiver(const std::string& address)
    {
        // Non-blocking, so that receive() answers at once when nothing was sent instead of hanging
        // the test.
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un where {};
        where.sun_family = AF_UNIX;
        std::memcpy(where.sun_path, address.data(), address.size());
        if (address[0] == '@')
            where.sun_path[0] = '\0';
        // The leading @ becomes the zero byte of an abstract name and is counted: "@abc" gives 2 +
        // 4 = 6.
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&where), length) != 0)
            ADD_FAILURE() << "bind " << address << ": " << std::strerror(errno);
    }
    // Closing frees an abstract name, but the socket file of a path stays, so the same path cannot
    // be bound again while it exists.
    ~Receiver() { ::close(m_fd); }
    // The next datagram and the sender's view of the address length; none when nothing came.
    std::optional<std::string> receive()
    {
        char buffer[64];
        ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0)
            return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }

private:
    int m_fd = -1;
};

TEST_F(SystemInfoTest, WatchdogDatagramReachesAPathAndAnAbstractName)
{
    std::string path = m_root.path() + "/notify.sock";
    // Abstract names are not tied to a directory, so the process id keeps test processes running
    // side by side apart.
    std::string abstractName = "@cv-" + std::to_string(::getpid());
    for (const std::string& address : { path, abstractName }) {
        Receiver receiver(address);
        info({ { "NOTIFY_SOCKET", address } }).notifyWatchdog();
        EXPECT_EQ(receiver.receive(), "WATCHDOG=1") << address;
    }
}

TEST_F(SystemInfoTest, AbstractAddressLengthCountsTheZeroByteAndTheName)
{
    // Bound with exactly "\0abc": an address length other than 6 would name another socket.
    Receiver receiver("@abc");
    notifySystemdWatchdog("@abc");
    EXPECT_EQ(receiver.receive(), "WATCHDOG=1");
    // Both sockets are bound during the second send, which must reach the shorter name and leave
    // this one empty.
    Receiver longer("@abcd");
    notifySystemdWatchdog("@abc");
    EXPECT_EQ(longer.receive(), std::nullopt);
}

TEST_F(SystemInfoTest, NoNotifySocketSendsNothing)
{
    std::string path = m_root.path() + "/notify.sock";
    Receiver receiver(path);
    info({ { "NOTIFY_SOCKET", "" } }).notifyWatchdog();
    info({}).notifyWatchdog();
    EXPECT_EQ(receiver.receive(), std::nullopt);
    // Sending to a path where no socket exists must return quietly; an exception would fail the
    // test.
    notifySystemdWatchdog(m_root.path() + "/nobody-listens");
}

} // namespace
} // namespace cv
