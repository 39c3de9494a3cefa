#pragma once
// IP addresses and subnets as the editors and checks read them: parsed bytes with a canonical text
// (IPv6 with "::" compression), and texts classified by address family. Parsers never throw; none
// (or false) means the text is rejected.

#include "app/model/AppEnums.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine {

struct IPAddress {
    // 4 bytes for IPv4, 16 for IPv6, network order.
    std::vector<std::uint8_t> bytes {};

    bool isV4() const { return bytes.size() == 4; }
    AddressFamily family() const { return isV4() ? AddressFamily::v4 : AddressFamily::v6; }
    bool operator==(const IPAddress&) const = default;
};

struct IPSubnet {
    // Host bits are kept: 10.1.2.3/8 stays 10.1.2.3 with prefix 8.
    IPAddress address {};
    int prefixLength = 0;

    bool isV4() const { return address.isV4(); }
    // formatIpAddress of the address, "/", the prefix length: "10.1.2.3/8".
    std::string text() const;
    // Subnets are equal when their texts are.
    bool operator==(const IPSubnet& other) const { return text() == other.text(); }
};

struct ClassifiedAddress {
    // The trimmed input.
    std::string text {};
    // None when the text is neither an IPv4 nor an IPv6 literal.
    std::optional<AddressFamily> family {};

    bool operator==(const ClassifiedAddress&) const = default;
};

struct ClassifiedSubnet {
    // Always with a family.
    ClassifiedAddress address {};
    int prefixLength = 0;

    // The address text, "/", the prefix length.
    std::string toText() const;
    bool operator==(const ClassifiedSubnet&) const = default;
};

// A trimmed IPv4 dotted quad, or an IPv6 literal (no zone; an IPv4 tail allowed).
std::optional<IPAddress> parseIPAddress(std::string_view text);
// An address with an optional "/" and prefix of one to three digits; an address alone gets the
// full length (32 or 128).
std::optional<IPSubnet> parseIPSubnet(std::string_view text);
// The trimmed text with its family; none when the trimmed text is empty.
std::optional<ClassifiedAddress> classifyAddress(std::string_view text);
// Exactly four "."-separated parts of one to three digits, each at most 255 (no trimming).
bool isIPv4Text(std::string_view text);
// An IPv6 literal, which may carry a zone ("fe80::1%eth0") and an IPv4 tail (no trimming).
bool isIPv6Text(std::string_view text);
// An address with a family, without a zone, and an optional "/" with a signed prefix
// ("10.0.0.0/+8") within the family's range.
std::optional<ClassifiedSubnet> parseCidr(std::string_view text);
// An optional sign and ASCII digits, nothing else; none on overflow.
std::optional<long long> parseSignedInteger(std::string_view text);

// Dotted decimal for IPv4; for IPv6 eight lower-case hexadecimal groups without leading zeros,
// the first longest run of two or more zero groups written "::".
std::string formatIpAddress(const IPAddress& address);

} // namespace kestrine

template<>
struct std::hash<kestrine::IPSubnet> {
    std::size_t operator()(const kestrine::IPSubnet& subnet) const { return std::hash<std::string>()(subnet.text()); }
};
