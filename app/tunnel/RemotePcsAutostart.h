#pragma once
// The desktop autostart entry that starts the app, and with it the Remote PCs engine, at login.

#include "corvane_core/support/Task.h"

#include <optional>
#include <string>
#include <string_view>

namespace kestrine {

inline constexpr std::string_view kRemotePcsAutostartFileName = "corvane-vpn-remote-pcs.desktop";

// The config home ($XDG_CONFIG_HOME when it is an absolute path other than "/", else $HOME/.config)
// followed by "/autostart/corvane-vpn-remote-pcs.desktop"; a StateError naming HOME without either.
std::string remotePcsAutostartPath();
bool remotePcsAutostartEntryExists();

// The five lines of the entry for this executable path, through the desktop-entry writer (its Exec
// quoting). A path with a control character or invalid UTF-8 is a StateError "Unsupported executable path".
std::string remotePcsAutostartEntryText(std::string_view executablePath);

// The fully resolved path of the running executable (/proc/self/exe).
std::string runningExecutablePath();
// Tests: the executable path the entry names in place of the running one; none restores it.
void setRemotePcsExecutablePathForTesting(std::optional<std::string> path);

// Creates the autostart directory with its missing parents and writes the entry, replacing any
// existing one (through a temporary file and a rename).
cv::Task<void> writeRemotePcsAutostartEntry();
// Deletes the entry when there is one; no entry is not a failure.
cv::Task<void> removeRemotePcsAutostartEntry();

} // namespace kestrine
