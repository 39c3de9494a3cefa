#pragma once
// The tunnel helper's tools for its fuzz targets: nothing runs. Every argv, its standard input and the
// openvpn configuration file are recorded, and each tool answers as a working system would.

#include "standins/tunnel-helper/src/Tools.h"

#include <string>
#include <vector>

namespace kestrine::helper::fuzzing {

struct ToolCall {
    std::vector<std::string> argv;
    std::string input;
    bool supervised = false;
};

struct ToolRecord {
    std::vector<ToolCall> calls;
    // The file of "openvpn --config <path>" at the moment openvpn would have read it.
    std::vector<std::string> openVpnConfigurations;
    // Whether find("resolvectl") answers.
    bool hasResolvectl = true;
    // Whether "ip link add … type wireguard" works; otherwise the kernel has no WireGuard and
    // wireguard-go is started (and ends at once).
    bool kernelWireGuard = true;
};

// The record of the current input; cleared by the harness.
ToolRecord& toolRecord();

} // namespace kestrine::helper::fuzzing
