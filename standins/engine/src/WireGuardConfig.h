// WireGuard .conf texts and the engine's JSON form of a WireGuard configuration:
// {"interface": {"privateKey", "addresses", "mtu"?, "listenPort"?, "fwMark"?, "table"?, "dns"?}, "peers": [{"publicKey",
// "preSharedKey"?, "endpoint"?, "allowedIPs", "keepAlive"?}]}.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "src/Text.h"

namespace lumetra {

// True when the first setting line of the text is an [Interface] or [Peer] header.
bool looksLikeWireGuard(std::string_view text);

// The configuration of a WireGuard text; none when the text is not one; a Refusal for a WireGuard text
// that cannot be accepted (commands to run, unknown settings, malformed lines).
// Import checks every key (strict); the writer reads its own text back without that check (lenient).
enum class KeyCheck { strict, lenient };
std::optional<Json> readWireGuard(std::string_view text, KeyCheck keyCheck = KeyCheck::strict);

// The .conf text of a configuration; a Refusal for a value that cannot be written as it stands.
std::string writeWireGuard(const Json& configuration);

}
