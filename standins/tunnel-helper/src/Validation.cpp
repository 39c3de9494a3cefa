/*
 * Turns text into addresses, subnets, endpoints and checked names, and makes text fit for one line
 * of output. The larger parsers are built from the smaller ones: subnets and endpoints pass their
 * address part to parseIpAddress and their number to parseDecimal, and the first part that fails
 * makes the whole result none. No function keeps state between calls. The address types hold raw
 * bytes, so masking, comparing and printing work on those bytes and not on the text they came
 * from.
 */
#include "standins/tunnel-helper/src/Validation.h"

#include <arpa/inet.h>

#include <cstring>

namespace kestrine::helper {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Five digits at most keep the value at or below 99999, so the sum cannot overflow before it is
// compared with max. Empty text, signs and blanks give none; leading zeros pass, so "00080" is 80.
std::optional<unsigned> parseDecimal(std::string_view text, unsigned max)
{
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    if (value > max)
        return std::nullopt;
    return value;
}

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool isHostName(std::string_view host)
{
    // Letters and digits at both ends, letters, digits, "." and "-" between them.
    auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (host.empty() || host.size() > 253 || !alnum(host.front()) || !alnum(host.back()))
        return false;
    for (char c : host) {
        if (!alnum(c) && c != '.' && c != '-')
            return false;
    }
    return true;
}

} // namespace

// The result is a view into the caller's text, so it must not outlive that text. Text of nothing
// but blanks gives an empty view.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string IpAddress::text() const
{
    char buffer[INET6_ADDRSTRLEN] = {};
    inet_ntop(isV4() ? AF_INET : AF_INET6, bytes.data(), buffer, sizeof buffer);
    return buffer;
}

// Whole bytes inside the prefix are skipped, the byte where it ends is masked, and the bytes after
// it are cleared because bits is then 0.
IpSubnet IpSubnet::network() const
{
    IpSubnet result = *this;
    int bits = prefix;
    for (std::size_t i = 0; i < 16; ++i) {
        if (bits >= 8) {
            bits -= 8;
            continue;
        }
        // For a /20 the first two bytes are skipped and bits is 4: 0xFF00 >> 4 is 0x0FF0, whose
        // low byte 0xF0 keeps the upper four bits of the third byte. With bits at 0 the low byte
        // is 0x00.
        result.address.bytes[i] &= std::uint8_t(0xFF00u >> bits);
        bits = 0;
    }
    return result;
}

bool IpSubnet::contains(const IpAddress& other) const
{
    // The prefix counts bits of one family, so an IPv4 address is never inside an IPv6 subnet or
    // the reverse.
    if (other.family != address.family)
        return false;
    IpSubnet probe { other, prefix };
    return probe.network().address == network().address;
}

std::string IpSubnet::text() const
{
    return address.text() + "/" + std::to_string(prefix);
}

std::optional<IpAddress> parseIpAddress(std::string_view text)
{
    // The length limit leaves room for the terminating NUL that the zeroed buffer supplies to
    // inet_pton.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN)
        return std::nullopt;
    // The whole text is read: inet_pton would stop at a NUL and take what follows for nothing.
    for (char c : text) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':';
        if (!ok)
            return std::nullopt;
    }
    char buffer[INET6_ADDRSTRLEN] = {};
    std::memcpy(buffer, text.data(), text.size());
    IpAddress address;
    if (inet_pton(AF_INET, buffer, address.bytes.data()) == 1) {
        address.family = 4;
        return address;
    }
    if (inet_pton(AF_INET6, buffer, address.bytes.data()) == 1) {
        address.family = 6;
        return address;
    }
    return std::nullopt;
}

std::optional<IpSubnet> parseIpSubnet(std::string_view text)
{
    auto slash = text.find('/');
    auto address = parseIpAddress(text.substr(0, slash));
    if (!address)
        return std::nullopt;
    // Without a slash the subnet is the single address: /32 or /128. Host bits are kept as given;
    // network() clears them.
    IpSubnet subnet { *address, address->maxPrefix() };
    if (slash != std::string_view::npos) {
        auto prefix = parseDecimal(text.substr(slash + 1), unsigned(address->maxPrefix()));
        if (!prefix)
            return std::nullopt;
        subnet.prefix = int(*prefix);
    }
    return subnet;
}

bool isWireGuardKey(std::string_view text)
{
    text = trimmed(text);
    if (text.size() != 44 || text.back() != '=' || text[42] == '=')
        return false;
    // 43 significant characters carry 258 bits; the last two must be zero for exactly 32 bytes.
    for (std::size_t i = 0; i < 43; ++i) {
        if (base64Value(text[i]) < 0)
            return false;
    }
    // The last character's value must be a multiple of four: "E" (4) passes and "F" (5) does not.
    return (base64Value(text[42]) & 0x3) == 0;
}

std::optional<Endpoint> parseEndpoint(std::string_view text)
{
    text = trimmed(text);
    std::string_view host;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        // For "[::1]:51820" the match is at index 4, so the host is the three characters from
        // index 1 and the port starts at index 6.
        auto close = text.find("]:");
        if (close == std::string_view::npos)
            return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        auto address = parseIpAddress(host);
        if (!address || address->isV4())
            return std::nullopt;
    } else {
        // The last colon splits host and port, so "2001:db8::1:51820" gives the host "2001:db8::1"
        // and the port 51820.
        auto colon = text.rfind(':');
        if (colon == std::string_view::npos || colon == 0)
            return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) {
            // An IPv6 address with a port but no brackets, as stored configurations may hold it.
            auto address = parseIpAddress(host);
            if (!address || address->isV4())
                return std::nullopt;
        } else if (!isHostName(host)) {
            return std::nullopt;
        }
    }
    auto number = parseDecimal(port, 65535);
    if (!number || *number == 0)
        return std::nullopt;
    return Endpoint { std::string(host), std::uint16_t(*number) };
}

bool isDomainName(std::string_view text)
{
    if (!text.empty() && text.back() == '.')
        text.remove_suffix(1);
    if (text.empty() || text.size() > 253)
        return false;
    std::size_t label = 0;
    // The loop runs one step past the end so that the last label is checked like those before a
    // dot.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            // This check comes first: a label of at least one character means i is at least 1, so
            // text[i - 1] below exists.
            if (label == 0 || label > 63)
                return false;
            if (text[i - 1] == '-' || text[i - label] == '-')
                return false;
            label = 0;
            continue;
        }
        char c = text[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok)
            return false;
        ++label;
    }
    return true;
}

bool isInterfaceName(std::string_view text)
{
    // Linux holds an interface name in 16 bytes with its NUL, which leaves 15. A leading "-" could
    // be read as an option by the tools the name is passed to.
    if (text.empty() || text.size() > 15 || text.front() == '-' || text.front() == '.')
        return false;
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

std::string shownText(std::string_view text, std::size_t maxBytes)
{
    std::string result;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t next = i + 1;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so they stay with their lead
        // byte. Both bytes of a C1 control thus reach escapedControls together.
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xc0) == 0x80)
            ++next;
        std::string unit = escapedControls(text.substr(i, next - i));
        // The limit counts bytes after escaping; the three bytes of the mark come on top of it.
        if (result.size() + unit.size() > maxBytes)
            return result + "…";
        result += unit;
        i = next;
    }
    return result;
}

std::string escapedControls(std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // Doubling the backslash keeps a literal "\n" in the text distinct from an escaped
        // newline.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80
            && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080 to U+009F: the C1 controls in UTF-8.
            auto next = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += hex[next >> 4];
            out += hex[next & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace kestrine::helper
