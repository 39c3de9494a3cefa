/*
 * Answers questions about the machine by reading kernel files, environment variables and the
 * output of df, and holds the process-wide slots through which the rest of the program reaches
 * them. Each fact is read again at every call; a missing file, an unusable number or a failed df
 * turns into a default such as 0 or none. File paths go through path() and variables through
 * variable(), so a test root and environment map can replace the real ones. Callers go through
 * systemInfo(), which answers a neutral provider until installSystemInfo puts another one in the
 * slot.
 */
#include "corvane_ui/devices/SystemInfo.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/TextTrim.h"
#include "corvane_ui/devices/DeviceFiles.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace cv {

namespace {

// The whole text must be a number that fits 64 bits: "12 kB", "+" and an overflowing value all
// give none. The plus sign is skipped by hand because from_chars does not accept one, and the
// empty check comes first because the first character is read.
std::optional<std::int64_t> parseDecimal(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    const char* begin = text.data();
    if (*begin == '+')
        ++begin;
    auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Keeps empty pieces, so "a::b" gives "a", "" and "b". Even an empty text gives one empty piece,
// which is why callers may take front() without a check.
std::vector<std::string> splitOn(std::string_view text, char separator)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(separator, start);
        out.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return out;
        start = at + 1;
    }
}

std::vector<std::string> listDirectory(const std::string& path)
{
    return listDirectoryNames(path).value_or(std::vector<std::string>());
}

std::string lowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The program on the PATH of the given environment (posix_spawnp would search the process's own).
std::optional<std::string> findProgram(const std::string& program, const std::string& searchPath)
{
    for (const std::string& dir : splitOn(searchPath, ':')) {
        // An empty entry in a search path means the current directory.
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::int64_t monotonicMillis()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Runs the command without a shell and answers its standard output; none when it cannot start or
// outlives the limit (its process group is then killed and reaped).
std::optional<std::string> runWithTimeLimit(const std::vector<std::string>& argv,
    const std::optional<EnvironmentMap>& environment, std::chrono::milliseconds limit)
{
    // envp holds pointers into these strings, so it is filled only after the last push_back. A
    // later one could move the strings and leave the pointers dangling. Both vectors must live
    // until the spawn call.
    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    // The command must have at least one element. With an environment map the name is resolved to
    // a path here; otherwise posix_spawnp searches the PATH itself.
    std::string program = argv[0];
    if (environment) {
        for (auto& [name, value] : *environment)
            envStrings.push_back(name + "=" + value);
        for (auto& entry : envStrings)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        auto path = environment->find("PATH");
        auto found = findProgram(program, path == environment->end() ? std::string("/usr/bin:/bin") : path->second);
        if (!found)
            return std::nullopt;
        program = *found;
    }
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the started program; only the copy that dup2 makes
    // as its standard output survives.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 puts the child in a new process group numbered like its pid. Killing -pid later then
    // reaches the processes it started as well, but not this one.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> args;
    std::vector<std::string> argCopies(argv);
    for (auto& arg : argCopies)
        args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    int spawned = environment ? ::posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), envp.data())
                              : ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return std::nullopt;
    }
    std::string output;
    bool timedOut = false;
    std::int64_t deadline = monotonicMillis() + limit.count();
    // Collects output until end of file or the deadline. End of file can arrive only because the
    // parent has already closed its own write end of the pipe.
    while (true) {
        std::int64_t remaining = deadline - monotonicMillis();
        if (remaining <= 0) {
            timedOut = true;
            break;
        }
        pollfd fd { pipeFds[0], POLLIN, 0 };
        // Waits at most a second per round. With 2500 ms left the waits are 1000, 1000 and about
        // 500 ms, and the remaining time is worked out anew before each, so interruptions do not
        // extend the limit.
        int ready = ::poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(remaining, 1000)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[4096];
        ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Past 64 KiB the data is still read but dropped, because a child facing a full pipe would
        // block and never finish. The test comes before the append, so the text can exceed the
        // mark by less than one buffer.
        if (output.size() < 64 * 1024)
            output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    // The kill has to precede the wait below, which would otherwise last as long as the child
    // does.
    if (timedOut)
        ::kill(-pid, SIGKILL);
    int status = 0;
    // Reaps the child so that no zombie remains. The exit status is not looked at; callers judge
    // the output instead.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (timedOut)
        return std::nullopt;
    return output;
}

struct Slots {
    std::shared_ptr<CVSystemInfo> provider = std::make_shared<CVNeutralSystemInfo>();
    CVHoldHandler holdHandler;
};

// Built on first use, so it is ready even for code that runs during static initialisation.
Slots& slots()
{
    static Slots instance;
    return instance;
}

} // namespace

CVLinuxSystemInfo::CVLinuxSystemInfo(std::string root, std::optional<EnvironmentMap> environment,
    std::chrono::milliseconds diskFreeTimeLimit)
    : m_root(std::move(root))
    , m_environment(std::move(environment))
    , m_diskFreeTimeLimit(diskFreeTimeLimit)
{
    // Lets path() append "/proc/..." directly: "/tmp/root//" becomes "/tmp/root". A lone "/" stays
    // and is handled in path().
    while (m_root.size() > 1 && m_root.back() == '/')
        m_root.pop_back();
}

std::string CVLinuxSystemInfo::path(const std::string& absolute) const
{
    return m_root == "/" ? absolute : m_root + absolute;
}

std::optional<std::string> CVLinuxSystemInfo::variable(const std::string& name) const
{
    std::optional<std::string> value;
    // A given map replaces the process environment entirely; a name it lacks is not looked up
    // there.
    if (m_environment) {
        auto it = m_environment->find(name);
        if (it != m_environment->end())
            value = it->second;
    } else if (const char* raw = std::getenv(name.c_str())) {
        value = raw;
    }
    if (value && value->empty())
        return std::nullopt;
    return value;
}

CVMemoryInfo CVLinuxSystemInfo::memory()
{
    CVMemoryInfo info;
    auto content = readDeviceFile(path("/proc/meminfo"), false);
    if (!content)
        return info;
    std::istringstream lines(*content);
    std::string line;
    while (std::getline(lines, line)) {
        // A line such as "MemTotal: 16384 kB" gives the name "MemTotal:" and the number 16384. The
        // kernel counts in units of 1024 bytes, so the result is 16777216. A line that is missing
        // or does not parse leaves its field at 0.
        std::istringstream fields(line);
        std::string name, number;
        if (!(fields >> name >> number))
            continue;
        auto value = parseDecimal(number);
        if (!value)
            continue;
        name.erase(std::remove(name.begin(), name.end(), ':'), name.end());
        if (name == "MemTotal")
            info.totalBytes = *value * 1024;
        else if (name == "MemAvailable")
            info.availableBytes = *value * 1024;
    }
    return info;
}

double CVLinuxSystemInfo::systemUptimeSeconds()
{
    auto content = readDeviceFile(path("/proc/uptime"), false);
    if (!content)
        return 0;
    // The first of the two numbers in the file is the uptime; "350.25 1200.50" gives 350.25. Text
    // left over after the number makes the result 0.
    std::string first = trimmedText(splitOn(*content, ' ').front());
    char* end = nullptr;
    double value = std::strtod(first.c_str(), &end);
    if (first.empty() || end != first.c_str() + first.size())
        return 0;
    return value;
}

std::vector<std::string> CVLinuxSystemInfo::loadAverages()
{
    auto content = readDeviceFile(path("/proc/loadavg"), false);
    if (!content)
        return { "0", "0", "0" };
    // Passes on every piece, not just the averages: "0.10 0.20 0.30 1/200 1234" gives five, with
    // the averages first.
    return splitOn(*content, ' ');
}

std::optional<std::string> CVLinuxSystemInfo::cpuTemperature()
{
    auto content = readDeviceFile(path("/sys/class/thermal/thermal_zone0/temp"), false);
    if (!content)
        return std::nullopt;
    auto millidegrees = parseDecimal(trimText(*content));
    if (!millidegrees)
        return std::nullopt;
    // The kernel reports thousandths of a degree, so 45312 becomes "45.3".
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(*millidegrees) / 1000.0);
    return std::string(text);
}

std::int64_t CVLinuxSystemInfo::diskFreeBytes(const std::string& target)
{
    auto output = runWithTimeLimit({ "df", "-B1", "--output=avail", target }, m_environment, m_diskFreeTimeLimit);
    if (!output)
        return 0;
    // df prints a heading and then the figure, so the last line counts. Trimming first keeps the
    // final line break from making that line empty. The views below point into this string, which
    // must outlive them.
    std::string trimmed = trimmedText(*output);
    std::size_t lastBreak = trimmed.rfind('\n');
    std::string_view last = trimText(lastBreak == std::string::npos ? std::string_view(trimmed)
                                                                    : std::string_view(trimmed).substr(lastBreak + 1));
    return parseDecimal(last).value_or(0);
}

// Answers "x11" even when there is no display at all; hasGraphicalDisplay tells the two apart.
std::string CVLinuxSystemInfo::displaySessionType() { return variable("WAYLAND_DISPLAY") ? "wayland" : "x11"; }

bool CVLinuxSystemInfo::hasGraphicalDisplay() { return variable("DISPLAY") || variable("WAYLAND_DISPLAY"); }

bool CVLinuxSystemInfo::hasTouchScreen()
{
    std::string input = path("/sys/class/input");
    for (const std::string& entry : listDirectory(input)) {
        auto name = readDeviceFile(input + "/" + entry + "/device/name", false);
        // Looks for "touch" anywhere in the device name, whatever its case. Entries without a name
        // file are passed over.
        if (name && lowerAscii(*name).find("touch") != std::string::npos)
            return true;
    }
    return false;
}

bool CVLinuxSystemInfo::hasAccessibleVideoNode()
{
    std::string dev = path("/dev");
    for (const std::string& entry : listDirectory(dev))
        if (entry.rfind("video", 0) == 0 && ::access((dev + "/" + entry).c_str(), R_OK | W_OK) == 0)
            return true;
    return false;
}

void CVLinuxSystemInfo::notifyWatchdog()
{
    if (auto address = variable("NOTIFY_SOCKET"))
        notifySystemdWatchdog(*address);
}

void notifySystemdWatchdog(const std::string& address)
{
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // Pins the structure's size, on which the path limit and the address length below depend.
    static_assert(sizeof(sockaddr_un) == 110);
    sockaddr_un target;
    std::memset(&target, 0, sizeof target);
    target.sun_family = AF_UNIX;
    // Leaves at least one zero byte at the end of the path, so a longer address is cut to fit.
    std::size_t length = std::min<std::size_t>(address.size(), sizeof target.sun_path - 1);
    std::memcpy(target.sun_path, address.data(), length);
    // An abstract socket name starts with a zero byte and is measured by length, not by a
    // terminator. The length sent must therefore cover just the name: "@abc" counts 4 bytes after
    // the family field.
    if (length > 0 && target.sun_path[0] == '@')
        target.sun_path[0] = '\0';
    static constexpr char kPayload[] = "WATCHDOG=1";
    ::sendto(fd, kPayload, sizeof kPayload - 1, 0, reinterpret_cast<const sockaddr*>(&target),
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
    ::close(fd);
}

// The reference lasts only as long as the provider does, and installing another may destroy it.
// Code that keeps the provider should hold the pointer from systemInfoProvider.
CVSystemInfo& systemInfo() { return *slots().provider; }

std::shared_ptr<CVSystemInfo> systemInfoProvider() { return slots().provider; }

void installSystemInfo(std::shared_ptr<CVSystemInfo> provider)
{
    // A null pointer installs the neutral provider, so systemInfo() can dereference the slot
    // without a check.
    slots().provider = provider ? std::move(provider) : std::make_shared<CVNeutralSystemInfo>();
}

// May be empty, and calling an empty std::function throws, so test it first. The reference is to
// the slot itself and shows later changes.
const CVHoldHandler& holdHandler() { return slots().holdHandler; }

void setHoldHandler(CVHoldHandler handler) { slots().holdHandler = std::move(handler); }

ObservableValue<std::optional<std::string>>& diagnosticsHoldReason()
{
    static ObservableValue<std::optional<std::string>> reason(std::nullopt);
    return reason;
}

// Has the signature of a CVHoldHandler, so it can be put in that slot as it is.
std::string holdAtDiagnostics(const std::string& reason)
{
    diagnosticsHoldReason().set(reason);
    return reason;
}

void resetSystemSlotsForTesting()
{
    slots() = Slots();
    // The reason is kept outside Slots, so replacing those does not clear it.
    diagnosticsHoldReason().set(std::nullopt);
}

} // namespace cv
