/*
 * Keeps the machine's identity and restart history in files under the device directory, reports
 * its health, and ends the process when heartbeats stop. Arming with the reason "startup" first
 * appends to the history and then counts recent starts; too many lead to the hold handler instead
 * of a timer. Otherwise one timer runs, and each heartbeat replaces it until one fires and exits.
 * The health report and the diagnostics bundle take their readings through the same helper, which
 * asks systemInfo().
 */
#include "corvane_ui/devices/DeviceHealth.h"

#include "corvane_core/logging/Redaction.h"
#include "corvane_core/support/Bytes.h"
#include "corvane_core/support/Environment.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Files.h"
#include "corvane_core/support/Lifecycle.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/TextForms.h"
#include "corvane_core/support/TextTrim.h"
#include "corvane_ui/devices/DeviceFiles.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace cv {

namespace {

constexpr const char* kLoopConsoleLine
    = "CV-KIOSK-008: restarted more than three times in five minutes; holding at the diagnostics screen "
      "instead of restarting again.";
// 200 * 1024 * 1024 bytes; exactly this much still counts as healthy.
constexpr std::int64_t kMinimumFreeDiskBytes = 209715200;
constexpr std::size_t kRecentLogLines = 200;
constexpr std::size_t kLogTailBytes = 1024 * 1024;
constexpr auto kRestartWindow = std::chrono::seconds(300);

// armedMs outlives the single timer: a heartbeat swaps the timer but keeps the time-out. While
// armedMs is empty, heartbeats start no timer.
struct WatchdogState {
    std::optional<std::int64_t> armedMs;
    std::optional<TimerId> timer;
};

WatchdogState& watchdog()
{
    static WatchdogState state;
    return state;
}

std::function<std::optional<std::string>()>& passwdLookupSeam()
{
    static std::function<std::optional<std::string>()> seam;
    return seam;
}

std::optional<std::string> passwdHome()
{
    // A set seam replaces the system look-up completely, even when it answers none.
    if (passwdLookupSeam())
        return passwdLookupSeam()();
    // sysconf answers -1 when the system names no size, hence the 16384. The strings of the entry
    // point into this buffer, so pw_dir is copied out before the buffer goes away.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry {};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with a null result when the user has no entry, so both have to be
    // checked.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return std::nullopt;
    return std::string(found->pw_dir);
}

// Accepts absolute homes only, since a relative one would make the device directory depend on the
// working directory.
std::string homeDirectory()
{
    auto home = userHomeDirectory();
    if (home && home->front() == '/')
        return *home;
    auto fallback = passwdHome();
    if (fallback && !fallback->empty() && fallback->front() == '/')
        return *fallback;
    throw StateError("No home directory: the device directory cannot be used.");
}

// Goes through deviceDirectory, so building a path also creates the directory when needed and
// throws when there is no home.
std::string devicePath(const char* name) { return deviceDirectory() + "/" + name; }

// A final newline adds no empty line: "a\nb\n" gives two lines, so the line count of "restarts"
// equals its entries.
std::vector<std::string> splitLines(const std::string& content)
{
    std::vector<std::string> lines;
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(std::move(line));
    return lines;
}

// Puts newlines between lines but none after the last, so a caller that appends to the file later
// has to add it.
std::string joinLines(const std::vector<std::string>& lines, std::size_t from = 0)
{
    std::string out;
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (i > from)
            out += '\n';
        out += lines[i];
    }
    return out;
}

// The last lines of a log, reading at most its last kLogTailBytes.
std::vector<std::string> tailLines(const std::string& path, std::size_t count)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        if (error == ENOENT)
            return {};
        throwFileError("read", path, error);
    }
    struct stat info {};
    bool cut = false;
    // Only a regular file larger than the limit is entered near its end: for 1500000 bytes reading
    // starts at offset 451424. In other cases it starts at the beginning and no first line is
    // dropped.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > static_cast<off_t>(kLogTailBytes)) {
        ::lseek(fd, info.st_size - static_cast<off_t>(kLogTailBytes), SEEK_SET);
        cut = true;
    }
    std::string content = readAndClose(fd, path, kLogTailBytes);
    std::vector<std::string> lines = splitLines(content);
    if (cut && !lines.empty())
        lines.erase(lines.begin()); // the first line started before the tail
    if (lines.size() > count)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    return lines;
}

std::string decimalText(std::int64_t value) { return std::to_string(value); }

std::string uptimeText(double seconds)
{
    // Whole seconds are written without decimals, others with two: 12.0 gives "12" and 12.5 gives
    // "12.50". The bound keeps the conversion well within the 64-bit range.
    if (std::floor(seconds) == seconds && std::fabs(seconds) < 9e15)
        return std::to_string(static_cast<std::int64_t>(seconds));
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

// Answers the readings as texts and the verdict through the reference, so that both rest on the
// same memory and disk figures.
Value healthDiagnostics(bool& healthy)
{
    CVSystemInfo& info = systemInfo();
    CVMemoryInfo memory = info.memory();
    // Measured where the device directory lies, which is created first if it is missing.
    std::int64_t diskFree = info.diskFreeBytes(deviceDirectory());
    std::vector<std::string> load = info.loadAverages();
    Value diagnostics = Value::object();
    diagnostics["uptimeSeconds"] = uptimeText(info.systemUptimeSeconds());
    diagnostics["load1"] = load.size() > 0 ? load[0] : "0";
    diagnostics["load5"] = load.size() > 1 ? load[1] : "0";
    diagnostics["memoryAvailableBytes"] = decimalText(memory.availableBytes);
    diagnostics["memoryTotalBytes"] = decimalText(memory.totalBytes);
    diagnostics["diskFreeBytes"] = decimalText(diskFree);
    // The key is left out when there is no temperature reading.
    if (auto temperature = info.cpuTemperature())
        diagnostics["temperatureC"] = *temperature;
    auto running = runningWatchdogTimeoutMs();
    diagnostics["watchdog"] = running ? "armed " + decimalText(*running) + "ms" : std::string("off");
    healthy = deviceHealthy(memory, diskFree);
    return diagnostics;
}

Value capability(const char* id, const char* label, bool available, Value metadata)
{
    Value entry = Value::object();
    entry["id"] = id;
    entry["label"] = label;
    entry["available"] = available;
    entry["metadata"] = std::move(metadata);
    return entry;
}

} // namespace

std::string deviceDirectory()
{
    std::string home = homeDirectory();
    // The parent gets its own call so that it too is requested with owner-only mode.
    ensureDirectory(home + "/.corvane", 0700);
    std::string directory = home + "/.corvane/device";
    ensureDirectory(directory, 0700, true);
    return directory;
}

std::optional<Value> readProvisioning()
{
    auto content = readDeviceFile(devicePath("provisioning.json"), true);
    if (!content)
        return std::nullopt;
    // A damaged file reads as none rather than failing, so deviceId can go on to the stored id. A
    // file that exists but cannot be read still throws.
    try {
        Value record = parseValue(*content);
        if (record.is_object())
            return record;
    } catch (const FormatError&) {
    }
    return std::nullopt;
}

std::string deviceId()
{
    if (auto record = readProvisioning()) {
        auto it = record->find("deviceId");
        if (it != record->end() && it->is_string() && !it->get<std::string>().empty())
            return it->get<std::string>();
    }
    std::string path = devicePath("device-id");
    if (auto stored = readDeviceFile(path, true)) {
        // A file holding only white space counts as having no id and is overwritten below.
        std::string id = trimmedText(*stored);
        if (!id.empty())
            return id;
    }
    // Sixteen random bytes give 32 hexadecimal characters. The id is written before it is
    // returned, so a failed write throws instead of handing out an id that the next call would not
    // find.
    std::string id = hexEncode(secureRandomBytes(16));
    writeFileAtomically(path, id, 0600);
    return id;
}

std::string cpuArchName()
{
#if defined(__aarch64__) || defined(__arm64__)
    return "arm64";
#else
    return "x64";
#endif
}

Value capabilityManifest()
{
    CVSystemInfo& info = systemInfo();
    Value manifest = Value::object();
    manifest["deviceId"] = deviceId();
    Value list = Value::array();

    // sysconf can answer -1, in which case one core is reported.
    long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    list.push_back(capability("cpu.cores", "Processor cores", true, { { "count", decimalText(cores > 0 ? cores : 1) } }));

    CVMemoryInfo memory = info.memory();
    list.push_back(capability("memory", "Memory", memory.totalBytes > 0,
        { { "totalBytes", decimalText(memory.totalBytes) }, { "availableBytes", decimalText(memory.availableBytes) } }));

    utsname name {};
    std::string release = ::uname(&name) == 0 ? name.release : "";
    list.push_back(capability("os", "Operating system", true, { { "kernel", release }, { "arch", cpuArchName() } }));

    list.push_back(capability("display", "Display", info.hasGraphicalDisplay(), { { "server", info.displaySessionType() } }));
    list.push_back(capability("touch", "Touchscreen", info.hasTouchScreen(), Value::object()));

    // The names are collected at each call, so methods registered later appear in later manifests.
    std::string registered;
    for (const std::string& method : registeredBindingNames()) {
        if (!registered.empty())
            registered += ',';
        registered += method;
    }
    list.push_back(capability("bindings", "Native bindings", true, { { "registered", registered } }));
    manifest["capabilities"] = std::move(list);
    return manifest;
}

bool deviceHealthy(const CVMemoryInfo& memory, std::int64_t diskFreeBytes)
{
    // An unknown total passes, as there is nothing to compare with. With a total of 1000, 50
    // available passes and 49 fails.
    bool memoryOk = memory.totalBytes < 1
        || static_cast<double>(memory.availableBytes) >= static_cast<double>(memory.totalBytes) * 0.05;
    return memoryOk && diskFreeBytes >= kMinimumFreeDiskBytes;
}

Value deviceHealthReport()
{
    bool healthy = false;
    Value diagnostics = healthDiagnostics(healthy);
    Value report = Value::object();
    report["healthy"] = healthy;
    report["checkedAt"] = formatUtcTime(std::chrono::system_clock::now());
    report["diagnostics"] = std::move(diagnostics);
    return report;
}

Value collectDeviceDiagnostics()
{
    Value bundle = Value::object();
    bundle["deviceId"] = deviceId();

    Value logs = Value::object();
    // Nested values are stored as JSON text, which makes every entry under "logs" a text.
    logs["manifest"] = dumpValue(capabilityManifest());
    std::string provisioning;
    if (auto record = readProvisioning()) {
        // Labels are free text from the caller, so they are redacted here, in the copy that was
        // read; the file keeps them unchanged.
        if (record->contains("labels"))
            (*record)["labels"] = redactValue((*record)["labels"]);
        provisioning = dumpValue(*record);
    }
    logs["provisioning"] = provisioning;
    logs["restarts"] = readDeviceFile(devicePath("restarts"), true).value_or("");
    logs["startup"] = dumpValue(StartupTrace::current().toJson());
    std::vector<std::string> recent = tailLines(devicePath("app.log"), kRecentLogLines);
    for (std::string& line : recent)
        line = redactText(line);
    logs["recent"] = joinLines(recent);
    bundle["logs"] = std::move(logs);

    // The call needs this variable, but the bundle carries only the readings and not the verdict.
    bool healthy = false;
    Value metrics = healthDiagnostics(healthy);
    metrics["startupMicros"] = decimalText(StartupTrace::current().total().count());
    bundle["metrics"] = std::move(metrics);
    return bundle;
}

Value provisionDevice(const Value& arguments)
{
    Value record = Value::object();
    auto id = readOptionalTextArgument(arguments, "deviceId");
    // Without a given id the current one is kept, which may come from the record about to be
    // replaced. The rest is not merged: a missing fleetId or labels is stored as empty.
    record["deviceId"] = id ? *id : deviceId();
    record["fleetId"] = readTextArgument(arguments, "fleetId");
    Value labels = Value::object();
    auto given = arguments.find("labels");
    if (given != arguments.end() && given->is_object())
        for (auto& [key, value] : given->items())
            labels[key] = valueTextForm(value);
    record["labels"] = std::move(labels);
    record["provisionedAt"] = formatUtcTime(std::chrono::system_clock::now());
    writeFileAtomically(devicePath("provisioning.json"), dumpValue(record, 2), 0600);

    Value answer = Value::object();
    answer["deviceId"] = record["deviceId"];
    answer["fleetId"] = record["fleetId"];
    answer["provisioned"] = true;
    return answer;
}

void recordRestart()
{
    std::string path = devicePath("restarts");
    std::string line = formatUtcTime(std::chrono::system_clock::now()) + "\n";
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throwFileError("append to", path, errno);
    // write may take only part of the line, so the loop goes on from what was written and retries
    // when a signal interrupts it.
    std::size_t written = 0;
    while (written < line.size()) {
        ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            throwFileError("append to", path, error);
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);

    // Trimming follows the append, so the new start is among the lines kept: with 101 lines, index
    // 0 is dropped. The added newline lets the next append begin on its own line.
    std::vector<std::string> lines = splitLines(readDeviceFile(path, true).value_or(""));
    if (lines.size() > kRestartLinesKept)
        writeFileAtomically(path, joinLines(lines, lines.size() - kRestartLinesKept) + "\n", 0600);
}

bool restartLoopDetected()
{
    auto content = readDeviceFile(devicePath("restarts"), true);
    if (!content)
        return false;
    auto cutoff = std::chrono::system_clock::now() - kRestartWindow;
    int recent = 0;
    for (const std::string& line : splitLines(*content)) {
        // Lines that do not parse as a time are skipped, so a damaged entry cannot cause a hold.
        // An entry exactly 300 seconds old no longer counts.
        auto time = parseUtcTime(trimText(line));
        if (time && *time > cutoff)
            ++recent;
    }
    // The current start is already recorded when armWatchdog asks, so three earlier starts in the
    // window plus this one make four and report a loop.
    return recent > 3;
}

void restartWatchdogTimer()
{
    WatchdogState& state = watchdog();
    // The old timer is cancelled before a new one is set; left running, it would end the process
    // despite the heartbeat.
    if (state.timer) {
        scheduler().cancel(*state.timer);
        state.timer.reset();
    }
    if (!state.armedMs)
        return;
    std::int64_t timeoutMs = *state.armedMs;
    state.timer = scheduler().schedule(std::chrono::milliseconds(timeoutMs), [timeoutMs] {
        // The timer has fired, so its id is no longer valid and is dropped before the exit.
        watchdog().timer.reset();
        exitForSupervisor("watchdog: no heartbeat within " + decimalText(timeoutMs) + "ms");
    });
}

void armWatchdog(std::int64_t timeoutMs, const std::string& reason)
{
    // Recording comes before counting, so that this start is included. Other reasons skip both and
    // cannot lead to a hold.
    if (reason == "startup") {
        recordRestart();
        if (restartLoopDetected()) {
            std::fprintf(stderr, "[corvane] %s\n", kLoopConsoleLine);
            std::fflush(stderr);
            if (const CVHoldHandler& handler = holdHandler())
                handler(kLoopConsoleLine);
            // Returns before armedMs is set, so this call starts no timer that could end the
            // process while it holds.
            return;
        }
    }
    // A negative time-out becomes 0, which makes the timer due at once.
    watchdog().armedMs = std::max<std::int64_t>(timeoutMs, 0);
    restartWatchdogTimer();
}

// Moves the deadline to a full time-out from now: armed with 10000 ms, a beat after 9 seconds puts
// it at 19. The system's notification is sent even when no watchdog is armed here.
void watchdogHeartbeat()
{
    if (watchdog().armedMs)
        restartWatchdogTimer();
    systemInfo().notifyWatchdog();
}

std::optional<std::int64_t> runningWatchdogTimeoutMs()
{
    const WatchdogState& state = watchdog();
    // The timer decides, not armedMs, which stays set after a timer has fired.
    if (!state.timer)
        return std::nullopt;
    return state.armedMs;
}

void exitForSupervisor(const std::string& reason)
{
    std::fprintf(stderr, "[corvane] %s; exiting for the supervisor to restart.\n", reason.c_str());
    // _exit runs no destructors or exit handlers and does not flush the streams, so buffered
    // output would be lost without these calls.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(kSupervisorExitStatus);
}

void registerDeviceHealth(const BindingRegistrar& registrar)
{
    addDeviceMethod(registrar, "device.capabilityManifest", [](Value) { return capabilityManifest(); });
    addDeviceMethod(registrar, "device.health", [](Value) { return deviceHealthReport(); });
    addDeviceMethod(registrar, "device.watchdog.arm", [](Value argument) {
        Value arguments = deviceArgumentMap(argument);
        // A call without a reason counts as a startup, so it adds to the restart history and may
        // hold instead of arming.
        armWatchdog(readIntArgument(arguments, "timeoutMs", kDefaultWatchdogTimeoutMs),
            readTextArgument(arguments, "reason", "startup"));
        return Value(true);
    });
    addDeviceMethod(registrar, "device.watchdog.heartbeat", [](Value) {
        watchdogHeartbeat();
        return Value(true);
    });
    addDeviceMethod(registrar, "device.fleet.provision",
        [](Value argument) { return provisionDevice(deviceArgumentMap(argument)); });
    addDeviceMethod(registrar, "device.diagnostics.collect", [](Value) { return collectDeviceDiagnostics(); });
}

void setPasswdHomeLookupForTesting(std::function<std::optional<std::string>()> lookup)
{
    passwdLookupSeam() = std::move(lookup);
}

void resetDeviceHealthForTesting()
{
    WatchdogState& state = watchdog();
    // Cancelled before the state is replaced; once the id is lost, a pending timer could not be
    // stopped and would end the test process.
    if (state.timer)
        scheduler().cancel(*state.timer);
    state = WatchdogState();
    passwdLookupSeam() = nullptr;
}

} // namespace cv
