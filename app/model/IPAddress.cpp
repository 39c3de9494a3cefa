/*
 * Parses, checks and formats IP addresses and subnets along two paths. parseIPAddress and
 * parseIPSubnet turn a text into bytes, which formatIpAddress writes back in a normalised form.
 * classifyAddress and parseCidr keep the trimmed text as typed and only work out its family with
 * isIPv4Text and isIPv6Text. The paths differ in detail: a zone such as "%eth0" passes isIPv6Text
 * and classifyAddress but is refused by the byte parsers and parseCidr.
 */
#include "app/model/IPAddress.h"

#include "corvane_core/support/TextTrim.h"

#include <charconv>

namespace kestrine {

namespace {

// Splits at every occurrence of the separator, left to right; "" gives one empty part.
std::vector<std::string_view> split(std::string_view text, std::string_view separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        // A separator at the very end leaves start at the text's size, which find and substr both
        // accept, so "1." gives "1" and "". Callers rely on such empty parts to refuse misplaced
        // separators.
        std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "^\d{1,3}$"
bool isShortNumber(std::string_view text)
{
    // The length limit also keeps decimalValue at 999 or less, so it cannot overflow.
    if (text.empty() || text.size() > 3)
        return false;
    for (char c : text) {
        if (!isDigit(c))
            return false;
    }
    return true;
}

// "^[0-9a-fA-F]{1,4}$"
bool isHexGroup(std::string_view text)
{
    // At most four digits, so hexValue stays within 16 bits.
    if (text.empty() || text.size() > 4)
        return false;
    for (char c : text) {
        if (!isHexDigit(c))
            return false;
    }
    return true;
}

// Expects digits only, checked by the caller beforehand. Leading zeros have no effect: "010" is
// 10, not octal.
int decimalValue(std::string_view digits)
{
    int value = 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

int hexValue(std::string_view digits)
{
    int value = 0;
    for (char c : digits) {
        // Letters of either case count from 10, so "1f" gives 1 * 16 + 15 = 31.
        int digit = isDigit(c) ? c - '0' : (c >= 'a' ? c - 'a' : c - 'A') + 10;
        value = value * 16 + digit;
    }
    return value;
}

std::optional<std::vector<std::uint8_t>> dottedQuad(std::string_view text)
{
    auto parts = split(text, ".");
    if (parts.size() != 4)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (auto part : parts) {
        if (!isShortNumber(part))
            return std::nullopt;
        int value = decimalValue(part);
        // Tested before the cast, which would otherwise wrap 256 to 0.
        if (value > 255)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// The 16-bit groups of one side of an IPv6 text; its last group may be a dotted quad.
std::optional<std::vector<int>> sideGroups(std::string_view side)
{
    std::vector<int> groups;
    // An empty side is what stands before or after "::" at the edge of a text, as in "::1". An
    // empty part inside a side, as in "1:", fails isHexGroup instead.
    if (side.empty())
        return groups;
    auto parts = split(side, ":");
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string_view part = parts[i];
        if (i + 1 == parts.size() && part.find('.') != std::string_view::npos) {
            auto quad = dottedQuad(part);
            if (!quad)
                return std::nullopt;
            groups.push_back(((*quad)[0] << 8) | (*quad)[1]);
            groups.push_back(((*quad)[2] << 8) | (*quad)[3]);
        } else if (isHexGroup(part)) {
            groups.push_back(hexValue(part));
        } else {
            return std::nullopt;
        }
    }
    return groups;
}

std::optional<std::vector<std::uint8_t>> ipv6Bytes(std::string_view text)
{
    if (text.find('%') != std::string_view::npos || text.find(":::") != std::string_view::npos)
        return std::nullopt;
    auto halves = split(text, "::");
    if (halves.size() > 2)
        return std::nullopt;
    auto left = sideGroups(halves[0]);
    if (!left)
        return std::nullopt;
    std::vector<int> groups = *left;
    if (halves.size() == 2) {
        auto right = sideGroups(halves[1]);
        if (!right)
            return std::nullopt;
        // "::" fills up to eight groups and must stand for at least one. "fe80::1" has one group
        // on each side, so the gap is 6; "::" alone gives 8.
        int gap = 8 - static_cast<int>(left->size()) - static_cast<int>(right->size());
        if (gap < 1)
            return std::nullopt;
        groups.insert(groups.end(), static_cast<std::size_t>(gap), 0);
        groups.insert(groups.end(), right->begin(), right->end());
    } else if (groups.size() != 8) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    for (int group : groups) {
        // High byte first, so group 0xFE80 becomes 0xFE, 0x80 and formatIpAddress can join the
        // pairs again.
        bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        bytes.push_back(static_cast<std::uint8_t>(group & 0xFF));
    }
    return bytes;
}

// The group count of one side of an isIPv6Text split: empty, or ":"-separated hex groups.
std::optional<std::size_t> hexGroupCount(std::string_view side)
{
    if (side.empty())
        return 0;
    // A dotted quad needs no handling here because isIPv6Text has already replaced it with two
    // groups.
    auto parts = split(side, ":");
    for (auto part : parts) {
        if (!isHexGroup(part))
            return std::nullopt;
    }
    return parts.size();
}

} // namespace

std::string IPSubnet::text() const
{
    // Formats from the bytes, so "FE80:0::1/64" reads "fe80::1/64" here, while
    // ClassifiedSubnet::toText keeps the address as it was typed.
    return formatIpAddress(address) + "/" + std::to_string(prefixLength);
}

std::string ClassifiedSubnet::toText() const
{
    return address.text + "/" + std::to_string(prefixLength);
}

std::optional<IPAddress> parseIPAddress(std::string_view text)
{
    text = cv::trimText(text);
    if (text.empty())
        return std::nullopt;
    auto bytes = text.find(':') == std::string_view::npos ? dottedQuad(text) : ipv6Bytes(text);
    if (!bytes)
        return std::nullopt;
    return IPAddress { std::move(*bytes) };
}

std::optional<IPSubnet> parseIPSubnet(std::string_view text)
{
    text = cv::trimText(text);
    if (text.empty())
        return std::nullopt;
    std::size_t slash = text.find('/');
    // Without a slash, substr gets npos and yields the whole text. Blanks before the slash are
    // trimmed by parseIPAddress, but blanks after it make the prefix invalid.
    auto address = parseIPAddress(text.substr(0, slash));
    if (!address)
        return std::nullopt;
    int full = address->isV4() ? 32 : 128;
    int prefix = full;
    if (slash != std::string_view::npos) {
        std::string_view rest = text.substr(slash + 1);
        // Digits only, so a sign, an empty prefix or a second slash is refused.
        if (!isShortNumber(rest))
            return std::nullopt;
        prefix = decimalValue(rest);
        if (prefix > full)
            return std::nullopt;
    }
    return IPSubnet { std::move(*address), prefix };
}

bool isIPv4Text(std::string_view text)
{
    return dottedQuad(text).has_value();
}

bool isIPv6Text(std::string_view text)
{
    std::size_t percent = text.find('%');
    if (percent != std::string_view::npos) {
        // A "%" must be followed by something: "fe80::1%eth0" passes and "fe80::1%" does not. The
        // zone's own text is not checked.
        if (percent + 1 == text.size())
            return false;
        text = text.substr(0, percent);
    }
    std::size_t lastColon = text.rfind(':');
    if (lastColon == std::string_view::npos)
        return false;
    std::string normalized(text);
    std::string_view tail = text.substr(lastColon + 1);
    if (tail.find('.') != std::string_view::npos) {
        if (!isIPv4Text(tail))
            return false;
        normalized = std::string(text.substr(0, lastColon + 1)) + "0:0";
    }
    auto parts = split(normalized, "::");
    if (parts.size() > 2)
        return false;
    if (parts.size() == 1) {
        auto count = hexGroupCount(parts[0]);
        return count && *count == 8;
    }
    auto left = hexGroupCount(parts[0]);
    auto right = hexGroupCount(parts[1]);
    // Fewer than eight, as "::" has to stand for at least one group. "1:::2" splits into "1" and
    // ":2", and the empty part in the latter makes the count fail.
    return left && right && *left + *right < 8;
}

std::optional<ClassifiedAddress> classifyAddress(std::string_view text)
{
    text = cv::trimText(text);
    if (text.empty())
        return std::nullopt;
    // Any text that is not blank gives a result; one that is no address, such as a domain name,
    // has no family.
    ClassifiedAddress classified { std::string(text), std::nullopt };
    if (isIPv4Text(text))
        classified.family = AddressFamily::v4;
    else if (isIPv6Text(text))
        classified.family = AddressFamily::v6;
    return classified;
}

std::optional<ClassifiedSubnet> parseCidr(std::string_view text)
{
    auto parts = split(text, "/");
    if (parts.size() > 2)
        return std::nullopt;
    auto address = classifyAddress(parts[0]);
    if (!address || !address->family || address->text.find('%') != std::string::npos)
        return std::nullopt;
    int maximum = *address->family == AddressFamily::v6 ? 128 : 32;
    int prefix = maximum;
    if (parts.size() == 2) {
        auto value = parseSignedInteger(parts[1]);
        if (!value || *value < 0 || *value > maximum)
            return std::nullopt;
        prefix = static_cast<int>(*value);
    }
    return ClassifiedSubnet { std::move(*address), prefix };
}

std::optional<long long> parseSignedInteger(std::string_view text)
{
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        // The sign is taken off and only a minus is put back, because from_chars does not accept a
        // leading plus.
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return std::nullopt;
    for (char c : digits) {
        if (!isDigit(c))
            return std::nullopt;
    }
    // Parsed with the sign so that the most negative value fits.
    std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    long long value = 0;
    auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    // A number outside the range of long long ends here as none instead of being clamped.
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size())
        return std::nullopt;
    return value;
}

std::string formatIpAddress(const IPAddress& address)
{
    const auto& bytes = address.bytes;
    if (bytes.size() == 4)
        return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "."
            + std::to_string(bytes[3]);
    std::vector<int> groups;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        groups.push_back((bytes[i] << 8) | bytes[i + 1]);

    // The first longest run of at least two zero groups.
    std::size_t bestStart = 0, bestLength = 0;
    // No step in the loop header: a non-zero group advances i by one, and a run of zeros moves it
    // past its end.
    for (std::size_t i = 0; i < groups.size();) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < groups.size() && groups[i] == 0)
            ++i;
        // Strictly longer, so of two equal runs the first is kept.
        if (i - start > bestLength) {
            bestStart = start;
            bestLength = i - start;
        }
    }
    auto hex = [](int group) {
        char buffer[8];
        auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, group, 16);
        // The digits are lower case without leading zeros, and a 16-bit group needs at most four
        // of the buffer's eight characters.
        return std::string(buffer, end);
    };
    auto join = [&](std::size_t from, std::size_t to) {
        std::string out;
        for (std::size_t i = from; i < to; ++i) {
            if (i > from)
                out += ':';
            out += hex(groups[i]);
        }
        return out;
    };
    // A single zero group stays as "0".
    if (bestLength < 2)
        return join(0, groups.size());
    // Groups 1,0,0,2,0,0,0,3 have their longest run at index 4 with length 3, giving "1:0:0:2::3".
    // When all groups are zero both joins are empty and "::" remains.
    return join(0, bestStart) + "::" + join(bestStart + bestLength, groups.size());
}

} // namespace kestrine
