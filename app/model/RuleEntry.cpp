/*
 * A typed line is tried as a subnet first and as a domain name second, and the result holds
 * whichever matched. The domain matcher sets the last label apart, since it must be letters only,
 * and walks the labels before it one by one. Lengths count bytes, and only ASCII is accepted.
 */
#include "app/model/RuleEntry.h"

#include "corvane_core/support/TextTrim.h"

namespace kestrine {

namespace {

// Plain range tests do not depend on the locale, and a byte outside ASCII fails them whether char
// is signed or not.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiAlnum(char c) { return isAsciiLetter(c) || (c >= '0' && c <= '9'); }

// [A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?
bool isLabel(std::string_view label)
{
    if (label.empty() || label.size() > 63 || !isAsciiAlnum(label.front()) || !isAsciiAlnum(label.back()))
        return false;
    for (char c : label) {
        if (!isAsciiAlnum(c) && c != '-')
            return false;
    }
    return true;
}

// [A-Za-z]{2,63}
bool isTopLabel(std::string_view label)
{
    if (label.size() < 2 || label.size() > 63)
        return false;
    for (char c : label) {
        if (!isAsciiLetter(c))
            return false;
    }
    return true;
}

} // namespace

bool domainNameMatches(std::string_view text)
{
    if (text.empty() || text.size() > 253)
        return false;
    // Labels cannot be empty, so a trailing dot can only be the optional one.
    if (text.back() == '.')
        text.remove_suffix(1);
    // "a.example.com." has lost its final dot here, so the last label is "com" and the loop tests
    // "a" and "example". "localhost" has no dot and is refused.
    std::size_t lastDot = text.rfind('.');
    if (lastDot == std::string_view::npos || !isTopLabel(text.substr(lastDot + 1)))
        return false;
    std::string_view labels = text.substr(0, lastDot);
    std::size_t start = 0;
    while (true) {
        std::size_t dot = labels.find('.', start);
        if (!isLabel(labels.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)))
            return false;
        if (dot == std::string_view::npos)
            return true;
        // start may now equal labels.size(), which substr still allows; it yields an empty label
        // that isLabel refuses, as in "a..com".
        start = dot + 1;
    }
}

std::optional<RuleEntry> parseRuleEntry(std::string_view text)
{
    text = cv::trimText(text);
    if (text.empty())
        return std::nullopt;
    if (auto subnet = parseIPSubnet(text))
        return RuleEntry::ofSubnet(std::move(*subnet));
    if (!domainNameMatches(text))
        return std::nullopt;
    std::string domain(text);
    for (char& c : domain) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return RuleEntry::ofDomain(std::move(domain));
}

} // namespace kestrine
