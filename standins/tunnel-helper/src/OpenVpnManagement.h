#pragma once
// The helper's side of openvpn's management interface, as a state machine over lines: it releases the
// hold, answers the credentials query over the socket, and turns state, byte count and log lines into
// what the helper reports. No I/O of its own, so every turn of the conversation can be tested.

#include "standins/tunnel-helper/src/Validation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine::helper {

struct OpenVpnManagementStep {
    // Lines to send to openvpn, without their "\n".
    std::vector<std::string> commands;
    // "connecting" or "connected" when the tunnel's status changed.
    std::optional<std::string> status;
    // Totals of a byte count line.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> bytes;
    // The code the run ends with (AuthenticationFailed, TlsHandshakeFailed, ServerUnreachable).
    std::optional<std::string> failure;
    // openvpn's own line that gave the failure, when one did.
    std::optional<std::string> failureLine;
    // DNS servers and domains that the server pushed.
    std::vector<IpAddress> pushedDnsServers;
    std::vector<std::string> pushedDomains;
};

class OpenVpnManagement {
public:
    OpenVpnManagement(std::string username, std::string password);

    // The commands once the socket is connected.
    OpenVpnManagementStep start() const;
    // One line from openvpn, without its line end.
    OpenVpnManagementStep receive(std::string_view line);

    bool connected() const { return m_connected; }
    // The last error openvpn logged (a fatal or non-fatal error line, or its fatal message), if any.
    const std::optional<std::string>& lastError() const { return m_lastError; }

private:
    std::string m_username;
    std::string m_password;
    bool m_connected = false;
    std::optional<std::string> m_status;
    std::optional<std::string> m_lastError;
};

// A word of a management command: quoted, with backslashes and quotes escaped.
std::string managementQuoted(std::string_view text);

} // namespace kestrine::helper
