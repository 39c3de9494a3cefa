// OpenVPN .ovpn texts and the engine's JSON form of an OpenVPN client configuration. The directives the
// client shows get keys of their own ("remotes", "ca", "tlsWrap", "dnsServers", ...); other directives
// that neither run programs nor touch files are kept as written, in order, under "otherOptions";
// everything else is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/Text.h"

namespace lumetra {

struct OpenVpnImport {
    Json configuration;
    // {"username", "password"} from an inline <auth-user-pass> block.
    std::optional<Json> credentials;
    // Lines left out of the configuration, a sentence each, for the import's result.
    std::vector<std::string> notes = {};
};

// True when a line of the text begins with "client", "remote", "dev" or "proto".
bool looksLikeOpenVpn(std::string_view text);

// The configuration of an OpenVPN text; none when the text is not one; a Refusal for an OpenVPN text
// that cannot be accepted (scripts, plugins, file references, unknown directives, malformed lines).
std::optional<OpenVpnImport> readOpenVpn(std::string_view text);

// The .ovpn text of a configuration; a Refusal for a value that cannot be written as it stands.
std::string writeOpenVpn(const Json& configuration);

// A key of a hand-made document that names a directive which runs a program, loads a plugin or lets
// scripts run (runsProgram), or which names a local file; compared without case, "-" and "_".
struct HostileDirective {
    std::string name;
    bool runsProgram = false;
};
std::optional<HostileDirective> hostileDirectiveOfKey(std::string_view key);

}
