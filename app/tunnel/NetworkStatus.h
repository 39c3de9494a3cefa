#pragma once
// The network the computer is on, from NetworkManager's command-line tool: the first connected,
// non-virtual device and, for Wi-Fi, the name of the active network.

#include "app/model/OnDemandState.h"

#include "corvane_core/support/Task.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrine {

// Runs "nmcli" from PATH with the arguments (an argument vector, never a shell) and the client's
// environment plus LC_ALL=C. Exit code 0 answers its standard output; another exit code, or a
// program that cannot be started, answers none.
cv::Task<std::optional<std::string>> runNmcli(std::vector<std::string> arguments);

// "nmcli -t -f DEVICE,TYPE,STATE device": no connected device gives {offline}; a Wi-Fi device a
// second run "-t -f ACTIVE,SSID device wifi list ifname <device> --rescan no" for its SSID (none
// when that run fails or names no active network). None when the first run fails.
cv::Task<std::optional<CurrentNetwork>> readNetworkStatus();

// Readers of nmcli's terse output: fields split at ":", a backslash escaping the next character.
namespace nmcli {

struct ConnectedDevice {
    std::string device;
    NetworkKind kind = NetworkKind::other;
    bool operator==(const ConnectedDevice&) const = default;
};

std::vector<std::string> splitTerseFields(const std::string& line);
// The first line of "DEVICE,TYPE,STATE" output with three fields, a type that is not virtual and a
// state that starts with "connected" without "externally".
std::optional<ConnectedDevice> parseConnectedDevice(const std::string& output);
// The first line of "ACTIVE,SSID" output whose first field is "yes" and whose second is not
// empty: its fields after the first, joined with ":".
std::optional<std::string> parseActiveWifiSsid(const std::string& output);

} // namespace nmcli

} // namespace kestrine
