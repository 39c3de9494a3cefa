// URI checks by RFC 3986 as the PAC and DoH fields use them.

#include "app/model/UrlCheck.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace kestrine;

namespace {

// Checks a table of texts against both URI functions, so that each row fixes whether the text is a
// valid reference and which lower-case scheme, if there is one, it yields.
struct UriCase {
    std::string text;
    bool reference;
    std::optional<std::string> scheme;
};

TEST(UrlCheckTest, ReferencesAndSchemesFollowTheGenericSyntax)
{
    const UriCase cases[] = {
        { "http://proxy.example.com/pac.url", true, "http" },
        { "https://1.1.1.1/dns-query", true, "https" },
        { "HTTPS://dns.example.com/q?x=1#f", true, "https" },
        { "https://[2606:4700::1111]:443/dns-query", true, "https" },
        { "ftp://a/b", true, "ftp" },
        // Relative references have no scheme but are references.
        { "proxy.pac", true, std::nullopt },
        { "/pac.url", true, std::nullopt },
        { "//host/path", true, std::nullopt },
        { "a%20b", true, std::nullopt },
        { "", true, std::nullopt },
        // Broken by the grammar.
        { "http://[::1", false, std::nullopt },
        { "%zz", false, std::nullopt },
        { "http://a b/", false, std::nullopt },
        { "http://host/<x>", false, std::nullopt },
        { "https://h/\"q\"", false, std::nullopt },
        { "1http://a/", false, std::nullopt },
        { std::string("http://a/\0evil", 14), false, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isUriReference(c.text), c.reference);
        EXPECT_EQ(uriScheme(c.text), c.scheme);
    }
}

} // namespace
