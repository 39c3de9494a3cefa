// CVLocation: query encoding and parsing, and the canonical-path redirect.

#include "corvane_ui/navigation/core/CVLocation.h"
#include "corvane_ui/navigation/gtk/RouterBootstrap.h"

#include <gtest/gtest.h>

namespace cv::ui {
namespace {

TEST(Location, WithQueryFormEncodesInOrder)
{
    CVLocation log("/settings/diagnostics/log");
    // Pairs keep the order of the list, not an alphabetical one, and a space is written as "+".
    EXPECT_EQ(log.withQuery({ { "source", "tunnel" }, { "file", "a b.log" } }).text(), "/settings/diagnostics/log?source=tunnel&file=a+b.log");
    // An existing query is kept as written, so "%2F" is not encoded again, and the new pair is
    // joined with "&" instead of "?".
    EXPECT_EQ(CVLocation("/login?from=%2F").withQuery({ { "x", "1" } }).text(), "/login?from=%2F&x=1");
    // "é" is two bytes in UTF-8 and becomes "%C3%A9"; "~", "-", "." and "_" stay as they are.
    EXPECT_EQ(CVLocation("/a").withQuery({ { "k&=", "é/+~-._" } }).text(), "/a?k%26%3D=%C3%A9%2F%2B~-._");
    EXPECT_EQ(log.withQuery({}), log);
    EXPECT_EQ(CVLocation("/a"), CVLocation("/a"));
    EXPECT_FALSE(CVLocation("/a") == CVLocation("/a/"));
}

TEST(Location, PathAndQueryParameters)
{
    CVLocation location("/login?from=%2Fsettings&name=a+b&empty&bad=%zz#frag?x=1");
    EXPECT_EQ(location.path(), "/login");
    // The fragment is cut off first, so its "?x=1" adds nothing. A name without "=" gets an empty
    // value, and the invalid escape "%zz" is kept literally.
    EXPECT_EQ(location.queryParameters(),
        (std::map<std::string, std::string> { { "from", "/settings" }, { "name", "a b" }, { "empty", "" }, { "bad", "%zz" } }));
    EXPECT_TRUE(CVLocation("/a#x?y=1").queryParameters().empty());
    // Round trip through the form encoding.
    auto pairs = CVLocation("/").withQuery({ { "file", "ä b&c=d" } }).queryParameters();
    EXPECT_EQ(pairs.at("file"), "ä b&c=d");
}

TEST(Location, CanonicalPathRedirect)
{
    struct Case {
        const char* location;
        std::optional<std::string> redirect;
    };
    // At the root, index.html drops the query and the fragment; below it both are kept. No value
    // means the location is already canonical.
    const Case cases[] = {
        { "/index.html?x=1", "/" },
        { "/index.html#top", "/" },
        { "/settings/index.html?x=1", "/settings?x=1" },
        { "/settings/index.html#a", "/settings#a" },
        { "/settings/", "/settings" },
        { "/settings/?x=1", "/settings?x=1" },
        { "/", std::nullopt },
        { "/?x=1", std::nullopt },
        { "/settings", std::nullopt },
        { "/settings/about.html", std::nullopt },
    };
    for (auto& c : cases)
        EXPECT_EQ(canonicalPath(CVLocation(c.location)), c.redirect) << c.location;
}

} // namespace
} // namespace cv::ui
