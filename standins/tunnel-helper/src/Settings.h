#pragma once
// Paths and time limits of the helper. The installed helper uses the defaults only; the tests' own
// build of it (lumetra-tunnel-testhooks, KST_HELPER_TEST_HOOKS) also reads the KESTRINE_TUNNEL_*
// overrides from the environment.

#include "standins/tunnel-helper/src/Clock.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrine::helper {

struct Settings {
    std::string stateDirectory = "/run/kestrine-tunnel";
    std::string sysfsNet = "/sys/class/net";
    std::string wireGuardRunDirectory = "/var/run/wireguard";
    std::string resolvConf = "/etc/resolv.conf";
    std::string resolvedRuntimeDirectory = "/run/systemd/resolve";
    // systemd-resolved serves the network namespace of this process only.
    std::string initialNetworkNamespace = "/proc/1/ns/net";
    // Where tools are looked up; the test build takes PATH instead.
    std::vector<std::string> toolDirectories { "/usr/sbin", "/usr/bin", "/sbin", "/bin" };

    Millis dataInterval { 1000 };
    Millis simulatedSetup { 400 };
    Millis toolTimeout { 30000 };
    Millis wireGuardStartTimeout { 10000 };
    // From the start of openvpn until its tunnel is connected; below the client's own wait for "ready".
    Millis openVpnReadyTimeout { 60000 };
    Millis pollInterval { 50 };
    // How long a process gets after SIGTERM before SIGKILL.
    Millis terminateGrace { 3000 };

    static Settings fromEnvironment();
};

} // namespace kestrine::helper
