// WireGuard .conf texts and the engine's JSON form of a WireGuard configuration:
// {"interface": {"privateKey", "addresses", "mtu"?, "listenPort"?, "fwMark"?, "table"?, "dns"?}, "peers": [{"publicKey",
// "preSharedKey"?, "endpoint"?, "allowedIPs", "keepAlive"?}]}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/Text.h"

namespace lumetra {

// True when the first setting line of the text is an [Interface] or [Peer] header.
bool looksLikeWireGuard(std::string_view text);

// The configuration of a WireGuard text; none when the text is not one; a Refusal for a WireGuard text
// that cannot be accepted (commands to run, unknown settings, malformed lines).
// Import checks every key (strict); the writer reads its own text back without that check (lenient).
enum class KeyCheck { strict, lenient };
std::optional<Json> readWireGuard(std::string_view text, KeyCheck keyCheck = KeyCheck::strict);

// What readWireGuard reads, before it becomes JSON: an import writes its answer straight from it.
struct WireGuardPeer {
    std::string publicKey;
    bool hasPublicKey = false;
    std::optional<std::string> preSharedKey, endpoint;
    std::vector<std::string> allowedIPs;
    std::optional<int64_t> keepAlive;
};
struct WireGuardSettings {
    std::string privateKey;
    std::vector<std::string> addresses;
    std::optional<int64_t> mtu, listenPort, fwMark;
    std::optional<std::string> table;
    // Set, with a fresh id, when the text names DNS servers or search domains.
    std::optional<std::string> dnsId;
    std::vector<std::string> dnsServers, searchDomains;
    std::vector<WireGuardPeer> peers;
};
std::optional<WireGuardSettings> readWireGuardSettings(std::string_view text, KeyCheck keyCheck = KeyCheck::strict);

// The JSON form of the settings, and its compact text (the text dumpJson gives for that JSON).
Json wireGuardJson(const WireGuardSettings& settings);
void appendWireGuardJson(std::string& out, const WireGuardSettings& settings);

// 32 bytes in standard base64, as wg writes them: 44 characters ending in "=" with no stray bits.
bool isWireGuardKey(std::string_view text);

// The .conf text of a configuration; a Refusal for a value that cannot be written as it stands.
std::string writeWireGuard(const Json& configuration);

}
