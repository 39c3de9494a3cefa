/*
 * Checks how rule text is classified and where the limits of a domain name lie. A table test sends
 * raw strings through a helper that flattens the parse result into one string, so kind and
 * normalised text are compared together. The second test calls the domain pattern directly, which
 * shows what it accepts without the trimming and lowercasing that the parser adds.
 */
#include "app/model/RuleEntry.h"

#include <gtest/gtest.h>

using namespace kestrine;

namespace {

std::string entryText(std::string_view text)
{
    auto entry = parseRuleEntry(text);
    if (!entry)
        return "none";
    return (entry->isDomain() ? "domain " : "subnet ") + entry->text();
}

// A label takes length + 1 characters because its dot follows it, so labels(3, 63) is 192
// characters long and ends in a dot.
std::string labels(int count, int length)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += std::string(static_cast<std::size_t>(length), 'a') + ".";
    return out;
}

} // namespace

TEST(RuleEntryTest, SubnetsComeFirstThenDomains)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "10.0.0.0/8", "subnet 10.0.0.0/8" },
        { " 10.0.0.1 ", "subnet 10.0.0.1/32" },
        { "2001:0db8::1", "subnet 2001:db8::1/128" },
        { "Printer.Office.Lan.", "domain printer.office.lan." },
        { "example.com", "domain example.com" },
        { "  WWW.Example.COM\t", "domain www.example.com" },
        { "xn--bcher-kva.example", "domain xn--bcher-kva.example" },
        { "a-b.c-d.io", "domain a-b.c-d.io" },
        { "10.0.0.1.com", "domain 10.0.0.1.com" },
        { "localhost", "none" },
        { "-bad.example", "none" },
        { "bad-.example", "none" },
        { "exa_mple.com", "none" },
        { "example.c", "none" },
        { "example.c0m", "none" },
        { "example..com", "none" },
        { ".example.com", "none" },
        { "example.com..", "none" },
        { "b\u00fccher.example", "none" },
        { "10.0.0.0/33", "none" },
        { "10.0.0.256", "none" },
        { "fe80::1%eth0", "none" },
        { "", "none" },
        { "   ", "none" },
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(entryText(input), expected) << "[" << input << "]";
}

TEST(RuleEntryTest, DomainLengthLimits)
{
    // Labels of 63 characters pass, 64 do not.
    EXPECT_TRUE(domainNameMatches(std::string(63, 'a') + ".com"));
    EXPECT_FALSE(domainNameMatches(std::string(64, 'a') + ".com"));
    EXPECT_TRUE(domainNameMatches("example." + std::string(63, 'z')));
    EXPECT_FALSE(domainNameMatches("example." + std::string(64, 'z')));

    // 253 characters in all pass, 254 do not; a trailing dot counts.
    std::string name253 = labels(3, 63) + std::string(61, 'b');
    ASSERT_EQ(name253.size(), 253u);
    EXPECT_TRUE(domainNameMatches(name253));
    EXPECT_FALSE(domainNameMatches(name253 + "b"));
    EXPECT_FALSE(domainNameMatches(name253 + "."));
    // 192 + 60 gives 252, which leaves room for exactly one dot within the 253.
    std::string name252 = labels(3, 63) + std::string(60, 'b');
    EXPECT_TRUE(domainNameMatches(name252 + "."));

    // The pattern is case-sensitive as written and checks no trimming.
    EXPECT_TRUE(domainNameMatches("MiXeD.CaSe"));
    EXPECT_FALSE(domainNameMatches(" example.com"));
}
