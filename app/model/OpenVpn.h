#pragma once
// The OpenVPN module: the value texts of its read-only configuration page, its remotes (each
// "address:PROTOCOL:port") with their save-time check, and its credentials keys.

#include "app/model/Module.h"

#include "corvane_core/support/Value.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine {

// Value texts of the configuration page.
// "Disabled" below 0 (and for NaN); else the h/m/s parts that are not 0 ("1h1m5s"), "0s" when none.
// Huge values are clamped to the largest whole number of seconds.
std::string formatSeconds(double seconds);
// "Enabled" for the boolean true, else "Disabled".
std::string enabledText(const cv::Value& value);
// "--tls-auth", "--tls-crypt", "--tls-crypt-v2" by the object's strategy, else "Disabled".
std::string tlsWrapText(const cv::Value& tlsWrap);
std::string compressionFramingText(long long framing);
std::string compressionAlgorithmText(long long algorithm);
// None below 1, "1 Entry", else "{n} Entries".
std::optional<std::string> entriesText(long long count);

inline constexpr std::array<std::string_view, 6> kOpenVpnProtocols { "UDP", "UDP4", "UDP6", "TCP", "TCP4", "TCP6" };
inline constexpr std::string_view kExampleOpenVpnRemote = "vpn.example.com:UDP:1194";

struct OpenVpnRemote {
    std::string address {};
    std::string protocol = "UDP";
    long long port = 1194;

    OpenVpnRemote copyWith(std::optional<std::string> address = std::nullopt, std::optional<std::string> protocol = std::nullopt,
        std::optional<long long> port = std::nullopt) const;
    // address ":" protocol ":" port.
    std::string text() const;
    bool operator==(const OpenVpnRemote&) const = default;
};

// Lenient: a missing protocol is "UDP", a missing or non-numeric port 1194.
OpenVpnRemote parseOpenVpnRemote(std::string_view text);

// A remote text as it may go to the tunnel: an IP literal or a host name (no blanks or control
// characters), a port from 1 to 65535 when given, and one of the six protocols (any case) when
// given. None when sound, else the reason.
std::optional<std::string> openVpnRemoteProblem(std::string_view text);

// The configuration's remotes as texts; empty unless the configuration is a map with a list.
std::vector<std::string> openVpnRemotes(const Module& module);
Module withOpenVpnRemotes(const Module& module, const std::vector<std::string>& remotes);

// Credentials.
// "entities.openvpn.otp_method.append" / ".encode" / ".none" by the lower-cased method.
std::string otpMethodLabel(std::string_view method);
// The explanation of "append" and "encode" (any case); empty for anything else.
std::string otpApproachText(std::string_view method);
// "requiresInteractiveCredentials" is exactly true.
bool requiresInteractiveCredentials(const Module& module);
// The module with the credentials keys given set (the "credentials" map copied, or made) and,
// when given, "requiresInteractiveCredentials".
Module withOpenVpnCredentials(const Module& module, std::optional<std::string> username, std::optional<std::string> password,
    std::optional<std::string> otpMethod, std::optional<bool> interactive);

} // namespace kestrine
