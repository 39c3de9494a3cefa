#pragma once
// Parsers for every value the helper accepts from its unprivileged caller. They never throw; a value
// that does not parse gives none.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrine::helper {

struct IpAddress {
    int family = 0; // 4 or 6
    std::array<std::uint8_t, 16> bytes {};

    int maxPrefix() const { return family == 4 ? 32 : 128; }
    bool isV4() const { return family == 4; }
    std::string text() const;
    bool operator==(const IpAddress&) const = default;
};

struct IpSubnet {
    IpAddress address;
    int prefix = 0;

    // The subnet with its host bits cleared, as routes need it.
    IpSubnet network() const;
    bool contains(const IpAddress& other) const;
    std::string text() const;
    bool operator==(const IpSubnet&) const = default;
};

struct Endpoint {
    std::string host; // an IP address text or a host name, without brackets
    std::uint16_t port = 0;
};

// An IPv4 dotted quad or an IPv6 address without zone, read whole: no blanks, no NUL, nothing after it.
std::optional<IpAddress> parseIpAddress(std::string_view text);
// An address, optionally "/" and a decimal prefix length within the family's range.
std::optional<IpSubnet> parseIpSubnet(std::string_view text);
// 44 characters of standard base64 ending in "=" that decode to exactly 32 bytes (blanks around it trimmed).
bool isWireGuardKey(std::string_view text);
// "host:port", "[v6]:port", or an IPv6 address followed by ":" and a port; port 1 to 65535.
std::optional<Endpoint> parseEndpoint(std::string_view text);
// A DNS name: labels of letters, digits, "-" and "_", 1 to 63 characters each, 253 in all, optional final dot.
bool isDomainName(std::string_view text);
// An interface name the helper itself would choose or accept back from its state file.
bool isInterfaceName(std::string_view text);

std::string_view trimmed(std::string_view text);

// The text with control characters (C0, DEL and C1) escaped as \n, \r, \t or \xNN / \u00NN and
// backslashes doubled, so that it stays one line on standard error.
std::string escapedControls(std::string_view text);
// The text with its controls escaped, cut between characters (never inside one or inside an escape) to
// at most maxBytes, "…" marking a cut.
std::string shownText(std::string_view text, std::size_t maxBytes);

} // namespace kestrine::helper
