#pragma once
// Device management for unattended machines: the device directory and id, provisioning, the
// capability manifest, the health report, the diagnostics bundle and the watchdog that ends the
// process (status 70) for its supervisor when it is not fed.

#include "corvane_ui/devices/DeviceArguments.h"
#include "corvane_ui/devices/SystemInfo.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace cv {

inline constexpr int kSupervisorExitStatus = 70;
inline constexpr std::int64_t kDefaultWatchdogTimeoutMs = 10000;
// Lines kept in "restarts"; the guard only counts the last five minutes, so its decision never changes.
inline constexpr std::size_t kRestartLinesKept = 100;

// $HOME (else USERPROFILE) when absolute, else the passwd entry's home, followed by
// "/.corvane/device", created owner-only. Without a home it fails with a StateError and creates nothing.
std::string deviceDirectory();
// The provisioned id when it is a non-empty text, else "device-id", else a new random id (written).
std::string deviceId();
// "provisioning.json" as a map; none when it is missing or not a JSON object.
std::optional<Value> readProvisioning();

// "device.capabilityManifest", "device.health", "device.watchdog.arm", "device.watchdog.heartbeat",
// "device.fleet.provision", "device.diagnostics.collect", in this order.
void registerDeviceHealth(const BindingRegistrar& registrar = defaultBindingRegistrar());

std::string cpuArchName();
Value capabilityManifest();
// Available memory at least 5 % of the total (or no total) and at least 200 MiB of free disk.
bool deviceHealthy(const CVMemoryInfo& memory, std::int64_t diskFreeBytes);
Value deviceHealthReport();
Value collectDeviceDiagnostics();
Value provisionDevice(const Value& arguments);

// Arms the watchdog; the reason "startup" records the start and holds instead when this is the
// fourth start within five minutes.
void armWatchdog(std::int64_t timeoutMs, const std::string& reason);
void recordRestart();
bool restartLoopDetected();
void restartWatchdogTimer();
void watchdogHeartbeat();
// The armed time-out while a timer runs.
std::optional<std::int64_t> runningWatchdogTimeoutMs();
// Writes "[corvane] <reason>; exiting for the supervisor to restart." to standard error, flushes
// and ends the process with status 70.
[[noreturn]] void exitForSupervisor(const std::string& reason);

// Replaces the passwd home look-up (tests); an empty function restores the real one.
void setPasswdHomeLookupForTesting(std::function<std::optional<std::string>()> lookup);
// Forgets the watchdog state and the look-up seam (tests).
void resetDeviceHealthForTesting();

} // namespace cv
