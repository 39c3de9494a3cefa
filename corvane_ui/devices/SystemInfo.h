#pragma once
// System facts for the device methods: the provider interface, the Linux provider over a file-system
// root and an environment map, and the process-wide slots the device registration fills.

#include "corvane_core/support/Broadcast.h"
#include "corvane_core/support/Value.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv {

struct CVMemoryInfo {
    std::int64_t totalBytes = 0;
    std::int64_t availableBytes = 0;
};

class CVSystemInfo {
public:
    virtual ~CVSystemInfo() = default;
    virtual CVMemoryInfo memory() = 0;
    virtual double systemUptimeSeconds() = 0;
    virtual std::vector<std::string> loadAverages() = 0;
    // Degrees Celsius with one decimal ("45.3"), none without a reading.
    virtual std::optional<std::string> cpuTemperature() = 0;
    virtual std::int64_t diskFreeBytes(const std::string& path) = 0;
    virtual std::string displaySessionType() = 0;
    virtual bool hasGraphicalDisplay() = 0;
    virtual bool hasTouchScreen() = 0;
    // True when some video capture node exists that this process may read and write.
    virtual bool hasAccessibleVideoNode() = 0;
    virtual void notifyWatchdog() = 0;
};

// What missing files give; in the slot until the Linux provider is installed.
class CVNeutralSystemInfo : public CVSystemInfo {
public:
    CVMemoryInfo memory() override { return {}; }
    double systemUptimeSeconds() override { return 0; }
    std::vector<std::string> loadAverages() override { return { "0", "0", "0" }; }
    std::optional<std::string> cpuTemperature() override { return std::nullopt; }
    std::int64_t diskFreeBytes(const std::string&) override { return 0; }
    std::string displaySessionType() override { return "x11"; }
    bool hasGraphicalDisplay() override { return false; }
    bool hasTouchScreen() override { return false; }
    bool hasAccessibleVideoNode() override { return false; }
    void notifyWatchdog() override { }
};

using EnvironmentMap = std::map<std::string, std::string>;

// Reads /proc, /sys and /dev below a root afresh on every call. A missing file gives the default;
// a file that exists but cannot be read throws a StateError with the system's error text.
class CVLinuxSystemInfo : public CVSystemInfo {
public:
    // Without an environment map the process's own environment is read at each call.
    explicit CVLinuxSystemInfo(std::string root = "/", std::optional<EnvironmentMap> environment = std::nullopt,
        std::chrono::milliseconds diskFreeTimeLimit = std::chrono::seconds(5));

    CVMemoryInfo memory() override;
    double systemUptimeSeconds() override;
    std::vector<std::string> loadAverages() override;
    std::optional<std::string> cpuTemperature() override;
    // `df -B1 --output=avail PATH`, started without a shell; 0 when df cannot start, prints nothing
    // usable or outlives the time limit (it is then killed).
    std::int64_t diskFreeBytes(const std::string& path) override;
    std::string displaySessionType() override;
    bool hasGraphicalDisplay() override;
    bool hasTouchScreen() override;
    bool hasAccessibleVideoNode() override;
    // Sends "WATCHDOG=1" to NOTIFY_SOCKET when it is set.
    void notifyWatchdog() override;

    const std::string& root() const { return m_root; }

private:
    std::string path(const std::string& absolute) const;
    // The variable's value; none when unset or empty.
    std::optional<std::string> variable(const std::string& name) const;

    std::string m_root;
    std::optional<EnvironmentMap> m_environment;
    std::chrono::milliseconds m_diskFreeTimeLimit;
};

// One datagram "WATCHDOG=1" to the AF_UNIX address (a leading "@" names the abstract namespace).
// Failures are silent.
void notifySystemdWatchdog(const std::string& address);

// The process-wide system-information slot.
CVSystemInfo& systemInfo();
void installSystemInfo(std::shared_ptr<CVSystemInfo> provider);
std::shared_ptr<CVSystemInfo> systemInfoProvider();

// The hold-handler slot: told the reason when the watchdog holds at the diagnostics screen.
using CVHoldHandler = std::function<std::string(const std::string& reason)>;
const CVHoldHandler& holdHandler();
void setHoldHandler(CVHoldHandler handler);

// The reason the watchdog holds at the diagnostics screen; none until it does.
ObservableValue<std::optional<std::string>>& diagnosticsHoldReason();
// Publishes the reason as diagnosticsHoldReason and answers it.
std::string holdAtDiagnostics(const std::string& reason);

// Puts the neutral provider, an empty hold handler and no hold reason back (tests).
void resetSystemSlotsForTesting();

} // namespace cv
