// Destinations of a connection: IP addresses, CIDR subnets and host names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace remotepcs {

struct IpAddress {
    int family = 4;  // 4 or 6
    std::array<uint8_t, 16> bytes{};

    int bitCount() const { return family == 4 ? 32 : 128; }
};

// Strict text forms only (inet_pton): "10.0.0.1", "fd00::1". An IPv4-mapped IPv6 address stays IPv6.
std::optional<IpAddress> parseIpAddress(std::string_view text);

struct Route {
    enum class Kind { Address, Subnet, Host };
    Kind kind = Kind::Host;
    IpAddress address;   // Address and Subnet
    int prefix = 0;      // Subnet: 0..32 or 0..128; Address: the full bit count
    std::string host;    // Host: lower case, without a final dot
};

// An IP address, "address/prefix" or a host name (labels of letters, digits and inner hyphens, the last
// label not all digits, at most 253 characters); anything else is no route.
std::optional<Route> parseRoute(std::string_view text);

// True when some destination is inside both routes: two address ranges that intersect, or equal host names.
bool routesOverlap(const Route& a, const Route& b);

// A SOCKS5 destination: an address, or a host name that is no address literal.
struct Destination {
    std::optional<IpAddress> address;
    std::string host;  // lower case, without a final dot; empty when address is set
};

// Reads a destination as the client sent it; a name that is an address literal counts as that address,
// and an IPv4-mapped IPv6 address counts as its IPv4 address.
Destination destinationFromHost(std::string_view text);
Destination destinationFromAddress(const IpAddress& address);

bool routesAllow(const std::vector<Route>& routes, const Destination& destination);

}  // namespace remotepcs
