// Route patterns without the router, the page registries and the preview a location gets.

#include "corvane_ui/navigation/core/PageRegistry.h"
#include "corvane_ui/navigation/core/RouteParameterScope.h"
#include "corvane_ui/navigation/core/RoutePatterns.h"

#include "corvane_ui/kit/tests/core/TreeFixture.h"

#include <gtest/gtest.h>

namespace cv::ui {
namespace {

// Splitting keeps just the non-empty parts between slashes, so leading, doubled and trailing
// slashes never produce an empty segment.
TEST(RoutePatterns, SegmentsIgnoreEmptyParts)
{
    // The root has no segments at all, rather than one empty one.
    EXPECT_TRUE(routeSegments("/").empty());
    EXPECT_EQ(routeSegments("//profiles///42/"), (std::vector<std::string> { "profiles", "42" }));
}

// Matching compares whole segments. A parameter takes exactly one, so "/profiles/:id" refuses both
// "/profiles" (too short) and "/profiles/42/modules" (too long), while a closing "*" takes zero or
// more. Literals are case-sensitive, and a trailing slash on the path makes no difference.
TEST(RoutePatterns, MatchTable)
{
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    };
    const Case cases[] = {
        { "/profiles/:id", "/profiles/42", true },
        { "/profiles/:id", "/profiles", false },
        { "/profiles/:id", "/profiles/42/modules", false },
        { "/files/*", "/files", true },
        { "/files/*", "/files/a", true },
        { "/files/*", "/files/a/b", true },
        { "/files/*", "/other/a", false },
        { "/", "/", true },
        { "/", "/a", false },
        { "/Settings", "/settings", false },
        { "/settings/about", "/settings/about/", true },
    };
    // The path comes first and the pattern second, the reverse of matchRouterPattern. Both are
    // strings, so swapped arguments would still compile.
    for (auto& c : cases)
        EXPECT_EQ(routePatternMatches(c.path, c.pattern), c.matches) << c.pattern << " against " << c.path;
}

TEST(RoutePatterns, BestPatternPrefersExactThenLiteralsThenFirst)
{
    std::vector<std::string> remote { "/remote_pcs/:id", "/remote_pcs/add" };
    // Both patterns match here; the literal one wins although it is listed second.
    EXPECT_EQ(bestRoutePattern("/remote_pcs/add", remote), "/remote_pcs/add");
    EXPECT_EQ(bestRoutePattern("/remote_pcs/x", remote), "/remote_pcs/:id");
    // Literal count beats order.
    EXPECT_EQ(bestRoutePattern("/a/b", { "/:x/:y", "/a/:y" }), "/a/:y");
    // A tie goes to the one met first.
    EXPECT_EQ(bestRoutePattern("/a/b", { "/a/:y", "/:x/b" }), "/a/:y");
    // The same two patterns in the other order give the other answer, because each has one literal
    // segment and just the order is left to decide.
    EXPECT_EQ(bestRoutePattern("/a/b", { "/:x/b", "/a/:y" }), "/:x/b");
    // A match without literals still beats none.
    EXPECT_EQ(bestRoutePattern("/z", { "/a", "/:any" }), "/:any");
    // "/:any" covers one segment and the path has two, so nothing matches and the result is empty.
    EXPECT_EQ(bestRoutePattern("/z/y", { "/a", "/:any" }), std::nullopt);
}

// Percent escapes are decoded as UTF-8, and a value that can't be decoded is returned as written.
TEST(RoutePatterns, ParametersAreDecodedAndMalformedEscapesKeptRaw)
{
    struct Case {
        const char* path;
        const char* expected;
    };
    // A plus sign stays a plus. "%FF" is a well-formed escape but not valid UTF-8, and "%00" would
    // put a null character in the value, so both stay raw. "..%2F.." counts as one segment when
    // matched and gains its slash by decoding, so a parameter value can contain slashes.
    const Case cases[] = {
        { "/p/a+b", "a+b" },
        { "/p/a%20b", "a b" },
        { "/p/%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9" },
        { "/p/%zz", "%zz" },
        { "/p/50%", "50%" },
        { "/p/%4", "%4" },
        { "/p/%00x", "%00x" },
        { "/p/%FF", "%FF" },
        { "/p/..%2F..", "../.." },
    };
    for (auto& c : cases)
        EXPECT_EQ(routeParameters(c.path, "/p/:name").at("name"), c.expected) << c.path;
    // The wildcard matches "a/b" but records nothing under any name.
    EXPECT_EQ(routeParameters("/files/a/b", "/files/*"), RouteParameters {});
    EXPECT_EQ(routeParameters("/profiles/7/modules/m", "/profiles/:id/modules/:moduleId"),
        (RouteParameters { { "id", "7" }, { "moduleId", "m" } }));
}

// A child path with a leading slash replaces the parent. Otherwise the two are joined by one
// slash, which is not doubled when the parent is "/".
TEST(RoutePatterns, JoinRoutePath)
{
    EXPECT_EQ(joinRoutePath("", "settings"), "settings");
    EXPECT_EQ(joinRoutePath("/settings", "/about"), "/about");
    EXPECT_EQ(joinRoutePath("/", "settings"), "/settings");
    EXPECT_EQ(joinRoutePath("/settings", "about"), "/settings/about");
}

TEST(PageRegistries, KeepInsertionOrderAndReplaceInPlace)
{
    PageRegistry registry;
    registry.registerTitle("/", "Corvane VPN");
    registry.registerTitle("/profiles/:id", "Profile");
    registry.registerTitle("/", "Home");
    // Registering "/" a second time changes its title but keeps its first position, which matters
    // wherever order breaks a tie.
    EXPECT_EQ(registry.titles().keys(), (std::vector<std::string> { "/", "/profiles/:id" }));
    // The lookup gives a pointer to an optional title: a null pointer means no registration, an
    // empty optional means registered without a title.
    EXPECT_EQ(*registry.titles().find("/"), std::optional<std::string>("Home"));
    EXPECT_EQ(registry.titles().find("/absent"), nullptr);

    PageLoaderRegistry loaders;
    int calls = 0;
    loaders.registerLoader("/settings", [&calls]() -> Task<void> {
        ++calls;
        return Task<void>();
    });
    EXPECT_NE(loaders.find("/settings"), nullptr);
    // Looked up by the exact text only.
    EXPECT_EQ(loaders.find("/settings?x=1"), nullptr);
}

using PreviewTest = testing::TreeTest;

// A location resolves to a builder page if a builder matches, to a sign-in placeholder if just a
// title is registered, and to nothing otherwise.
TEST_F(PreviewTest, PreviewOfALocation)
{
    using testing::Builder;
    using testing::Leaf;
    PageRegistry registry;
    registry.builders().set("/plain", [](ViewContext&) { return makeView<Leaf>("plain"); });
    // A plain builder with parameters reads them from a RouteParameterScope.
    registry.builders().set("/items/:id", [](ViewContext&) {
        return makeView<Builder>([](ViewContext& context) {
            auto* scope = RouteParameterScope::of(context);
            return makeView<Leaf>(scope ? "item " + scope->pathParameters().at("id") : "item without scope");
        });
    });
    // Filled by the builder below, to show which form of the location it is handed.
    std::string seenLocation;
    registry.parameterBuilders().set("/users/:id", [&](ViewContext&, const std::string& location, const RouteParameters& parameters) {
        seenLocation = location;
        return makeView<Leaf>("user " + parameters.at("id"));
    });
    registry.registerTitle("/profiles/:id", "Profile");
    // An entry without a title is still an entry, so "/locked" resolves to a placeholder instead
    // of nothing.
    registry.registerTitle("/locked", std::nullopt);

    // Query and fragment play no part in finding the pattern: "/profiles/42" is what meets
    // "/profiles/:id".
    auto locked = resolvePreviewPage("/profiles/42?tab=modules#top", registry);
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->kind, PreviewPage::Kind::signInPlaceholder);
    EXPECT_EQ(locked->title, std::optional<std::string>("Profile"));

    auto untitled = resolvePreviewPage("/locked", registry);
    ASSERT_TRUE(untitled);
    EXPECT_EQ(untitled->kind, PreviewPage::Kind::signInPlaceholder);
    EXPECT_EQ(untitled->title, std::nullopt);

    EXPECT_FALSE(resolvePreviewPage("/nothing/here", registry));

    auto user = resolvePreviewPage("/users/a%20b?x=1", registry);
    auto plain = resolvePreviewPage("/plain", registry);
    auto item = resolvePreviewPage("/items/9", registry);
    // The three results are dereferenced below, so the test has to stop here if one is missing.
    ASSERT_TRUE(user && plain && item);
    EXPECT_EQ(user->kind, PreviewPage::Kind::builder);
    // Mounting runs the resolved builders in a real tree, which the plain "/items/:id" builder
    // needs in order to find its scope.
    mount(makeView<testing::Column>("previews",
        std::vector<ViewRef> { makeView<Builder>(user->build), makeView<Builder>(plain->build), makeView<Builder>(item->build) }));
    EXPECT_EQ(tree(), "root(previews(user a b, plain, item 9))");
    // The location arrives undecoded and with its query, while the parameter taken from it was
    // already decoded to "a b".
    EXPECT_EQ(seenLocation, "/users/a%20b?x=1");
}

} // namespace
} // namespace cv::ui
