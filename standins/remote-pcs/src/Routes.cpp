/*
 * Turns text into addresses, subnets and host names, and decides whether a destination falls
 * inside a list of them. A route is either a range (an address is a range with a full-length
 * prefix) or a name, and the two sorts are compared separately: ranges by leading bits, names by
 * equality. Routes and destinations pass through the same address parser and the same
 * lower-casing, which is what makes plain equality enough for names. Nothing here resolves a name,
 * so a host route never matches a numeric destination.
 */
#include "Routes.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace remotepcs {

namespace {

std::string lowerHost(std::string_view text)
{
    std::string host(text);
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return host;
}

bool isHostName(std::string_view text)
{
    // One final dot is dropped before the length is measured, so a fully qualified name may have
    // 253 characters plus that dot.
    if (!text.empty() && text.back() == '.')
        text.remove_suffix(1);
    if (text.empty() || text.size() > 253)
        return false;
    bool lastAllDigits = false;
    size_t start = 0;
    // The bound includes the size so that an empty last label is seen: "a.." loses one dot, and
    // the label after the remaining one is empty and refused.
    while (start <= text.size()) {
        size_t end = text.find('.', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view label = text.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        // Set afresh for each label, so only the last one decides: "1.example" passes, while
        // "example.1" does not.
        lastAllDigits = true;
        for (unsigned char c : label) {
            if (!std::isalnum(c) && c != '-')
                return false;
            if (!std::isdigit(c))
                lastAllDigits = false;
        }
        start = end + 1;
    }
    // "10.0.0.256" is a broken address, not a name.
    return !lastAllDigits;
}

// Whether the first `bits` bits of both addresses agree.
bool samePrefix(const IpAddress& a, const IpAddress& b, int bits)
{
    for (int i = 0; i < bits / 8; ++i) {
        if (a.bytes[i] != b.bytes[i])
            return false;
    }
    // Returning here also keeps a full 128-bit comparison from reading byte 16, one past the
    // array.
    if (bits % 8 == 0)
        return true;
    // For a /20, bits % 8 is 4 and the mask becomes 0xF0, so two whole bytes and the upper half of
    // the third are compared.
    uint8_t mask = uint8_t(0xFF << (8 - bits % 8));
    return (a.bytes[bits / 8] & mask) == (b.bytes[bits / 8] & mask);
}

bool isRange(const Route& route) { return route.kind != Route::Kind::Host; }

bool rangeContains(const Route& route, const IpAddress& address)
{
    return route.address.family == address.family && samePrefix(route.address, address, route.prefix);
}

}  // namespace

std::optional<IpAddress> parseIpAddress(std::string_view text)
{
    // inet_pton stops at the first NUL, so without this test an address followed by a NUL and
    // other bytes would be accepted.
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string copy(text);
    IpAddress address;
    if (copy.find(':') == std::string::npos) {
        address.family = 4;
        if (inet_pton(AF_INET, copy.c_str(), address.bytes.data()) != 1)
            return std::nullopt;
    } else {
        address.family = 6;
        if (inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) != 1)
            return std::nullopt;
    }
    return address;
}

std::optional<Route> parseRoute(std::string_view text)
{
    Route route;
    size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        auto address = parseIpAddress(text.substr(0, slash));
        std::string_view digits = text.substr(slash + 1);
        // Three digits at most keep the number at 999 or below, so it cannot overflow before it is
        // compared with the bit count.
        if (!address || digits.empty() || digits.size() > 3)
            return std::nullopt;
        int prefix = 0;
        for (unsigned char c : digits) {
            if (!std::isdigit(c))
                return std::nullopt;
            prefix = prefix * 10 + (c - '0');
        }
        if (prefix > address->bitCount())
            return std::nullopt;
        route.kind = Route::Kind::Subnet;
        route.address = *address;
        route.prefix = prefix;
        return route;
    }
    if (auto address = parseIpAddress(text)) {
        route.kind = Route::Kind::Address;
        route.address = *address;
        route.prefix = address->bitCount();
        return route;
    }
    if (!isHostName(text))
        return std::nullopt;
    route.kind = Route::Kind::Host;
    route.host = lowerHost(text);
    return route;
}

bool routesOverlap(const Route& a, const Route& b)
{
    if (isRange(a) != isRange(b))
        return false;
    if (!isRange(a))
        return a.host == b.host;
    if (a.address.family != b.address.family)
        return false;
    return samePrefix(a.address, b.address, std::min(a.prefix, b.prefix));
}

Destination destinationFromAddress(const IpAddress& address)
{
    static const uint8_t mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    Destination destination;
    IpAddress plain = address;
    if (address.family == 6 && std::equal(mappedPrefix, mappedPrefix + 12, address.bytes.begin())) {
        plain = IpAddress{};
        plain.family = 4;
        std::copy(address.bytes.begin() + 12, address.bytes.end(), plain.bytes.begin());
    }
    destination.address = plain;
    return destination;
}

Destination destinationFromHost(std::string_view text)
{
    std::string_view literal = text;
    // Brackets are removed only for the attempt to read an address. A bracketed text that is no
    // address keeps them as a host name, and no parsed route can equal that.
    if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']')
        literal = literal.substr(1, literal.size() - 2);
    if (auto address = parseIpAddress(literal))
        return destinationFromAddress(*address);
    Destination destination;
    destination.host = lowerHost(text);
    return destination;
}

// One matching route is enough. An empty list allows nothing, and neither does an empty host name.
bool routesAllow(const std::vector<Route>& routes, const Destination& destination)
{
    for (const Route& route : routes) {
        if (destination.address) {
            if (isRange(route) && rangeContains(route, *destination.address))
                return true;
        } else if (!isRange(route) && !destination.host.empty() && route.host == destination.host) {
            return true;
        }
    }
    return false;
}

}  // namespace remotepcs
