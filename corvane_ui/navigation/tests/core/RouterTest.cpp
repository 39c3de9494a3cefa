// The router over fake pages: the page stack, results, redirects on the virtual clock, the
// reported location, local history entries and its own pattern matcher.

#include "corvane_ui/navigation/core/Router.h"
#include "corvane_ui/navigation/gtk/RouterBootstrap.h"

#include "corvane_core/support/Scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace cv::ui {
namespace {

using Log = std::vector<std::string>;

// A page that notes when the router lets go of it.
class FakePage final : public StatelessView {
public:
    FakePage(std::string name, Log* log) : m_name(std::move(name)), m_log(log) { }
    // The log line appears when the last reference goes, so it shows when the router releases a
    // page. The log has to outlive the page; it is a fixture member, while the routers are locals
    // of the tests.
    ~FakePage() override { m_log->push_back("dispose " + m_name); }
    // Nothing is mounted in these tests, so the page never has to produce a view.
    ViewRef build(ViewContext&) const override { return nullptr; }

private:
    std::string m_name;
    Log* m_log;
};

// The arguments are taken by value because the coroutine resumes after the delay, when the
// caller's own objects may be gone.
Task<std::optional<std::string>> redirectLater(RouteState, std::optional<std::string> to, Duration delay)
{
    co_await sleepFor(delay);
    co_return to;
}

class RouterTest : public ::testing::Test {
protected:
    // Makes a route whose builder logs each build by location, so that the log shows builds and
    // releases in one sequence.
    Route page(const std::string& path, RouteRedirect redirect = {}, bool dialog = false)
    {
        Route route;
        route.path = path;
        route.redirect = std::move(redirect);
        route.builder = [this, dialog](const RouteState& state) {
            log.push_back("build " + state.location.text());
            // The page carries the key the router chose for this state, which is what ties a stack
            // entry to its page.
            return RoutePage { state.pageKey, std::make_shared<FakePage>(state.location.text(), &log), PageTransition::fade(), dialog };
        };
        return route;
    }
    // Target and delay are copied into the callback, which runs long after this call has returned.
    static RouteRedirect to(const std::string& target, Duration delay = Duration(0))
    {
        return [target, delay](RouteState state) { return redirectLater(std::move(state), target, delay); };
    }
    std::unique_ptr<CVRouter> make(std::vector<Route> routes, RouteRedirect top = {})
    {
        RouterSettings settings;
        settings.routes = std::move(routes);
        settings.redirect = std::move(top);
        // A failed navigation also ends in a page. The state is kept so that tests can read its
        // error, and "-" is logged if it has none.
        settings.errorPageBuilder = [this](const RouteState& state) {
            log.push_back("error " + state.location.text() + ": " + state.error.value_or("-"));
            errors.push_back(state);
            return RoutePage { state.pageKey, std::make_shared<FakePage>("error", &log), PageTransition::none() };
        };
        return std::make_unique<CVRouter>(std::move(settings));
    }
    // Lists the locations from the bottom page to the top one.
    std::vector<std::string> stack(const CVRouter& router)
    {
        std::vector<std::string> locations;
        for (auto& entry : router.pages())
            locations.push_back(entry.state.location.text());
        return locations;
    }

    // Redirect delays elapse when a test advances this clock, so no test waits in real time.
    ScopedVirtualScheduler clock;
    Log log;
    std::vector<RouteState> errors;
};

TEST_F(RouterTest, GoReplacesTheStackAndLetsGoOfThePagesItReplaces)
{
    auto router = make({ page("/"), page("/a"), page("/b"), page("/c") });
    // The first page is built while the router is being created, before any navigation.
    EXPECT_EQ(log, (Log { "build /" }));
    auto pushedA = router->push<int>("/a");
    auto pushedB = router->push<int>("/b");
    EXPECT_EQ(stack(*router), (std::vector<std::string> { "/", "/a", "/b" }));
    log.clear();
    router->go("/c");
    EXPECT_EQ(stack(*router), (std::vector<std::string> { "/c" }));
    // The new page is built before the old ones are released, and those go from the bottom of the
    // stack upwards.
    EXPECT_EQ(log, (Log { "build /c", "dispose /", "dispose /a", "dispose /b" }));
    // The replaced pushes complete without a value.
    ASSERT_TRUE(pushedA.isDone() && pushedB.isDone());
    EXPECT_EQ(pushedA.result(), std::nullopt);
    // One page is left, and the last page can't be popped.
    EXPECT_FALSE(router->canPop());
}

TEST_F(RouterTest, PushCompletesWithThePopsResult)
{
    auto router = make({ page("/"), page("/a") });
    auto withResult = router->push<std::string>("/a");
    // The task from a push stays open for as long as its page is on the stack.
    EXPECT_FALSE(withResult.isDone());
    EXPECT_TRUE(router->canPop());
    router->pop(std::string("saved"));
    ASSERT_TRUE(withResult.isDone());
    EXPECT_EQ(withResult.result(), std::optional<std::string>("saved"));

    auto withoutResult = router->push<std::string>("/a");
    router->pop();
    EXPECT_EQ(withoutResult.result(), std::nullopt);

    // The type is checked when the result is read, not when the page is popped: the pop with a
    // string succeeds and removes the page, then reading it as an int throws.
    auto mistyped = router->push<int>("/a");
    router->pop(std::string("text"));
    EXPECT_THROW(mistyped.result(), TypeError);
    EXPECT_EQ(stack(*router), (std::vector<std::string> { "/" }));
}

TEST_F(RouterTest, PopOnTheOnlyPageDoesNothing)
{
    auto router = make({ page("/") });
    int changes = 0;
    auto subscription = router->pagesChanged().listen([&](const int&) { ++changes; });
    EXPECT_FALSE(router->canPop());
    router->pop(7);
    EXPECT_EQ(stack(*router), (std::vector<std::string> { "/" }));
    // A refused pop is silent: the value 7 is dropped, no change is announced and nothing is
    // rebuilt.
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(log, (Log { "build /" }));
}

// A redirect chain may have five steps. A longer one, a repeated location or an unknown path ends
// on the error page, with a message that names the location where it stopped.
TEST_F(RouterTest, RedirectChainsLimitsAndLoops)
{
    struct Case {
        const char* name;
        std::string start;
        // Empty when the case is expected to fail; then the reason below is set instead.
        std::optional<std::string> page;
        // What the routing error says, for the error page.
        std::optional<std::string> reason;
    };
    // /r1 → /r2 → … → /r7: from /r2 five redirects reach /r7, from /r1 six are too many.
    std::vector<Route> routes { page("/") };
    // Runs for i from 1 to 6, so the last redirect made is /r6 to /r7 and /r7 itself is a plain
    // page.
    for (int i = 1; i < 7; ++i)
        routes.push_back(page("/r" + std::to_string(i), to("/r" + std::to_string(i + 1), std::chrono::milliseconds(5))));
    routes.push_back(page("/r7"));
    routes.push_back(page("/loop/a", to("/loop/b")));
    routes.push_back(page("/loop/b", to("/loop/a")));
    routes.push_back(page("/self", to("/self")));
    auto router = make(std::move(routes));
    const Case cases[] = {
        { "five redirects", "/r2", "/r7", std::nullopt },
        { "six redirects", "/r1", std::nullopt, "too many redirects at /r7" },
        { "a loop", "/loop/a", std::nullopt, "redirect loop at /loop/a" },
        { "a redirect to itself", "/self", std::nullopt, "redirect loop at /self" },
        { "no route", "/nowhere", std::nullopt, "no route for /nowhere" },
    };
    // One router serves the whole table, which works because each go replaces the stack left by
    // the case before.
    for (auto& c : cases) {
        // The list belongs to the fixture, so an error from the previous case would otherwise be
        // counted again.
        errors.clear();
        router->go(c.start);
        // The longest chain needs six delays of 5 ms, 30 ms in total, so one second finishes every
        // case.
        clock->advance(std::chrono::seconds(1));
        ASSERT_EQ(router->pages().size(), 1u) << c.name;
        if (c.reason) {
            ASSERT_EQ(errors.size(), 1u) << c.name;
            EXPECT_EQ(errors[0].error, c.reason) << c.name;
        } else {
            EXPECT_TRUE(errors.empty()) << c.name;
            EXPECT_EQ(stack(*router), (std::vector<std::string> { *c.page })) << c.name;
        }
    }
}

// While a redirect is pending the old stack stays up, and a newer navigation makes the pending one
// void.
TEST_F(RouterTest, RedirectsResolveOnTheClockAndALaterGoWins)
{
    auto router = make({ page("/"), page("/slow", to("/a", std::chrono::milliseconds(100))), page("/a"), page("/b") });
    router->go("/slow");
    EXPECT_EQ(stack(*router), (std::vector<std::string> { "/" }));
    clock->advance(std::chrono::milliseconds(100));
    EXPECT_EQ(stack(*router), (std::vector<std::string> { "/a" }));

    router->go("/slow");
    router->go("/b");
    // Goes past the 100 ms at which the abandoned redirect to "/a" finishes, to show that its late
    // answer does not replace "/b".
    clock->advance(std::chrono::milliseconds(200));
    EXPECT_EQ(stack(*router), (std::vector<std::string> { "/b" }));

    // A push overtaken by a later navigation completes without a value.
    auto overtaken = router->push<int>("/slow");
    router->go("/");
    clock->advance(std::chrono::milliseconds(200));
    // The caller of an overtaken push is not left waiting, even though its page was never shown.
    ASSERT_TRUE(overtaken.isDone());
    EXPECT_EQ(overtaken.result(), std::nullopt);
    EXPECT_EQ(stack(*router), (std::vector<std::string> { "/" }));
}

TEST_F(RouterTest, TopLevelRedirectRunsBeforeMatching)
{
    RouteRedirect canonical = canonicalPathRedirect;
    auto router = make({ page("/"), page("/settings") }, canonical);
    // No route is declared with the trailing slash. The redirect drops the slash and keeps the
    // query, and it settles without the clock being advanced.
    router->go("/settings/?tab=1");
    EXPECT_EQ(stack(*router), (std::vector<std::string> { "/settings?tab=1" }));
    router->go("/index.html?x=1");
    // The index page becomes the root, and here the query is dropped.
    EXPECT_EQ(stack(*router), (std::vector<std::string> { "/" }));
    // "/index.html" has no route, so matching it before the redirect would have recorded an error.
    EXPECT_TRUE(errors.empty());
}

TEST_F(RouterTest, ReportedLocationFollowsPushesOnlyWhenAsked)
{
    auto router = make({ page("/"), page("/a"), page("/b") });
    std::vector<std::string> reported;
    auto subscription = router->routeInformation().listen([&](const CVLocation& location) { reported.push_back(location.text()); });
    router->go("/a");
    auto first = router->push<int>("/b");
    router->pop();
    // By default neither the push nor the pop is reported, and the current location stays at the
    // last go.
    EXPECT_EQ(reported, (std::vector<std::string> { "/a" }));
    EXPECT_EQ(router->currentLocation().text(), "/a");

    router->setReportPushedLocations(true);
    auto second = router->push<int>("/b");
    EXPECT_EQ(router->currentLocation().text(), "/b");
    router->pop();
    // With reporting on, the push adds "/b" and the pop adds "/a" again. Turning it on adds no
    // entry of its own.
    EXPECT_EQ(reported, (std::vector<std::string> { "/a", "/b", "/a" }));
}

// An entry belongs to a page by key. Each pop takes the newest entry of the top page first, and
// the page itself goes once it has none left.
TEST_F(RouterTest, LocalHistoryEntriesArePoppedBeforeThePage)
{
    auto router = make({ page("/"), page("/a") });
    auto pushed = router->push<int>("/a");
    std::string top = router->pages().back().page.key;
    Log removed;
    router->addLocalHistoryEntry(top, [&] { removed.push_back("first"); });
    router->addLocalHistoryEntry(top, [&] { removed.push_back("second"); });
    // An unknown page key adds nothing and gives the id 0.
    EXPECT_EQ(router->addLocalHistoryEntry("no such page", [] { }), 0u);
    // This pop is used up by the entry: its callback runs, the value 1 is dropped and the push
    // stays open.
    router->pop(1);
    EXPECT_EQ(removed, (Log { "second" }));
    EXPECT_EQ(router->pages().size(), 2u);
    EXPECT_FALSE(pushed.isDone());
    router->pop(2);
    // Both entries are gone by now, so the third pop removes the page and 3 becomes its result.
    router->pop(3);
    EXPECT_EQ(removed, (Log { "second", "first" }));
    EXPECT_EQ(pushed.result(), std::optional<int>(3));

    // On the only page an entry makes the router poppable, once.
    std::string home = router->pages().back().page.key;
    auto id = router->addLocalHistoryEntry(home, [&] { removed.push_back("home"); });
    EXPECT_TRUE(router->canPop());
    router->removeLocalHistoryEntry(id);
    EXPECT_FALSE(router->canPop());
    // Removing an entry by id does not run its callback, so "home" is missing from the list.
    EXPECT_EQ(removed.size(), 2u);
}

// Two pushes of the same path need separate keys, since a key identifies one page on the stack and
// not its location.
TEST_F(RouterTest, PageKeysAreUniquePerPage)
{
    auto router = make({ page("/"), page("/a") });
    auto a = router->push<int>("/a");
    auto b = router->push<int>("/a");
    std::vector<std::string> keys;
    for (auto& entry : router->pages()) {
        keys.push_back(entry.page.key);
        EXPECT_EQ(entry.page.key, entry.state.pageKey);
    }
    // std::unique compares neighbours only, so equal keys have to be brought together first.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());
}

TEST(RouterPatterns, MatchTable)
{
    struct Case {
        const char* pattern;
        const char* path;
        // Empty means no match, while an empty map is a match that has no parameters.
        std::optional<RouteParameters> parameters;
    };
    // A group in parentheses replaces the one-segment rule: "(.+)" also takes slashes, so one
    // parameter holds "no/such/page". The group has to fit the whole value, hence "1a" fails for
    // digits, and it may contain nested parentheses. Outside a group a dot is a plain character.
    const Case cases[] = {
        { "/", "/", RouteParameters {} },
        { "/", "/a", std::nullopt },
        { "/profiles/:id", "/profiles/42", RouteParameters { { "id", "42" } } },
        { "/profiles/:id", "/profiles/42/modules", std::nullopt },
        { "/profiles/:id", "/profiles", std::nullopt },
        { "/:cvStudioPage(.+)", "/no/such/page", RouteParameters { { "cvStudioPage", "no/such/page" } } },
        { "/:cvStudioPage(.+)", "/", std::nullopt },
        { "/v/:n(\\d+)", "/v/12", RouteParameters { { "n", "12" } } },
        { "/v/:n(\\d+)", "/v/1a", std::nullopt },
        { "/g/:a((x|y)+)/:b", "/g/xy/z", RouteParameters { { "a", "xy" }, { "b", "z" } } },
        { "/files/*", "/files", RouteParameters {} },
        { "/files/*", "/files/a/b", RouteParameters {} },
        { "/a.b", "/aXb", std::nullopt },
        { "/Settings", "/settings", std::nullopt },
        { "/p/:name", "/p/a%20b", RouteParameters { { "name", "a b" } } },
        { "/p/:name", "/p/%zz", RouteParameters { { "name", "%zz" } } },
    };
    for (auto& c : cases)
        EXPECT_EQ(matchRouterPattern(c.pattern, c.path), c.parameters) << c.pattern << " against " << c.path;
    // Refused are an empty pattern, one without a leading slash, a parameter without a name, an
    // unclosed group and text directly after a group.
    for (const char* malformed : { "", "settings", "/:", "/:x(ab", "/:x(a)b" })
        EXPECT_THROW(matchRouterPattern(malformed, "/"), ArgumentError) << malformed;
}

} // namespace
} // namespace cv::ui
