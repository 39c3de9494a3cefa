#pragma once
// One destination of a rule group as the user typed it: an address or subnet, or a domain name.

#include "app/model/IPAddress.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kestrine {

// The domain names that rule entries accept, as a pattern. It documents domainNameMatches, which
// checks exactly this by hand: 1 to 253 characters in all (a trailing dot included), one or more
// labels each followed by a dot, each label 1 to 63 letters, digits or hyphens beginning and
// ending with a letter or digit, then a last label of 2 to 63 letters and an optional trailing dot.
inline constexpr std::string_view domainNamePattern =
    R"(^(?=.{1,253}$)([A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?\.)+[A-Za-z]{2,63}\.?$)";

// True when the whole text matches domainNamePattern (case-sensitive as written; no trimming).
bool domainNameMatches(std::string_view text);

// Exactly one of subnet and domain.
class RuleEntry {
public:
    static RuleEntry ofSubnet(IPSubnet subnet) { return RuleEntry(std::move(subnet)); }
    // The domain as given; parseRuleEntry lower-cases it first.
    static RuleEntry ofDomain(std::string domain) { return RuleEntry(std::move(domain)); }

    // Null for a domain.
    const IPSubnet* subnet() const { return std::get_if<IPSubnet>(&m_value); }
    // Null for a subnet.
    const std::string* domain() const { return std::get_if<std::string>(&m_value); }
    bool isDomain() const { return domain() != nullptr; }
    // The subnet's text or the domain.
    std::string text() const { return subnet() ? subnet()->text() : *domain(); }

    bool operator==(const RuleEntry&) const = default;

private:
    explicit RuleEntry(std::variant<IPSubnet, std::string> value) : m_value(std::move(value)) { }

    std::variant<IPSubnet, std::string> m_value;
};

// Trims; a subnet when parseIPSubnet accepts the text (a plain address is a full-length subnet),
// else a lower-cased domain when it matches domainNamePattern, else none.
std::optional<RuleEntry> parseRuleEntry(std::string_view text);

} // namespace kestrine
