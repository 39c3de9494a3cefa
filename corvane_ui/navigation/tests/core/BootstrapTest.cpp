// The router bootstrap over stand-in route-table hooks, the facade without a router, the
// framework routes and the host integrations.

#include "corvane_ui/navigation/core/Navigation-private.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/gtk/RouterBootstrap.h"

#include "corvane_ui/kit/tests/core/TreeFixture.h"

#include "corvane_core/run/HostIntegrations.h"
#include "corvane_core/run/Run-private.h"
#include "corvane_core/run/RunHooks.h"

#include <gtest/gtest.h>

namespace cv::ui {
namespace {

using Log = std::vector<std::string>;

// The attached router, the route-table hooks and the run hooks outlive a single test, so the
// fixture resets them before and after each one. Without that, a second createCorvaneRouter would
// throw because the router of an earlier test is still attached.
class NavigationTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        resetNavigationForTesting();
        resetRouterBootstrapForTesting();
        resetRunStateForTesting();
    }

    // Route-table hooks that log their calls; the route list they answer has gone through the
    // order check.
    CVRouteTableHooks recordingHooks()
    {
        CVRouteTableHooks hooks;
        // Logs the arguments joined by spaces, then whether a router is attached at that moment,
        // which pins down that the titles are registered before the attach.
        hooks.registerRouteTitles = [this](std::vector<std::string> arguments) {
            std::string joined;
            for (auto& argument : arguments)
                joined += " " + argument;
            log.push_back("registerRouteTitles" + joined);
            log.push_back(CVNavigation::attachedRouter() ? "attached already" : "not attached");
        };
        hooks.buildAppRoutes = [this] {
            log.push_back("buildAppRoutes");
            std::vector<Route> routes;
            // "/remote_pcs/:id" stands before "/remote_pcs/add" on purpose: the parameter route
            // also matches "add", so the order check has to swap the two.
            for (const char* path : { "/", "/remote_pcs/:id", "/remote_pcs/add" }) {
                Route route;
                route.path = path;
                // Logs when a page is built, not when its route is registered, so a "page" entry
                // shows that the router really went to that location.
                route.builder = [this](const RouteState& state) {
                    log.push_back("page " + state.location.text());
                    return RoutePage { state.pageKey, makeView<testing::Leaf>(state.pattern), PageTransition::fade() };
                };
                routes.push_back(std::move(route));
            }
            return orderRoutePaths(std::move(routes));
        };
        // Records the pageShell flag next to the path, which is how the tests tell a studio page
        // from an error page.
        hooks.studioPageHost = [this](const StudioPageRequest& request) {
            log.push_back(std::string("studio host ") + request.path + (request.pageShell ? " in a page shell" : " bare"));
            return makeView<testing::Leaf>("studio " + request.path);
        };
        return hooks;
    }

    // The hooks capture the fixture and append here, so the entries of all hooks share one order.
    // Tests clear it once the setup entries no longer matter.
    Log log;
    // Lets a test count pending timers, which shows whether a failed operation has left something
    // scheduled.
    ScopedVirtualScheduler clock;
};

TEST_F(NavigationTest, FactoryRunsItsStepsInOrderOnce)
{
    setRouteTableHooks(recordingHooks());
    std::vector<std::string> outside;
    // Installed before the factory runs, so that the check below can show that the factory puts
    // its own callback in place of this one.
    setOpenLinkOutside([&](const std::string& location, bool) { outside.push_back(location); });
    auto router = createCorvaneRouter({ "--hidden", "kestrine://open?path=/x" });
    // Both arguments reach the titles hook unchanged, yet the first page built is "/": the path
    // inside the link argument does not become the start location.
    EXPECT_EQ(log, (Log { "registerRouteTitles --hidden kestrine://open?path=/x", "not attached", "buildAppRoutes", "page /" }));
    EXPECT_EQ(CVNavigation::attachedRouter(), router);
    EXPECT_TRUE(router->reportsPushedLocations());

    std::vector<std::string> paths;
    for (auto& route : router->routes())
        paths.push_back(route.path);
    // The add page has moved ahead of ":id", and the studio route comes last. Its pattern takes
    // any non-empty rest, so in an earlier place it would hide the routes after it.
    EXPECT_EQ(paths, (std::vector<std::string> { "/", "/remote_pcs/add", "/remote_pcs/:id", "/:cvStudioPage(.+)" }));
    EXPECT_EQ(router->routes().back().name, std::optional<std::string>("cv-studio-page"));
    EXPECT_EQ(router->currentLocation().text(), "/");

    // The installed outside-link callback does nothing.
    openLinkOutside("https://example.org/", true);
    EXPECT_TRUE(outside.empty());

    log.clear();
    // The second call has to fail before it runs any hook, hence the empty log, and the first
    // router stays attached.
    EXPECT_THROW(createCorvaneRouter({}), StateError);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(CVNavigation::attachedRouter(), router);
}

TEST_F(NavigationTest, StandInRouteTitlesRunTheGeneratedBootstrapFirst)
{
    CVRunHooks hooks;
    // Throwing here stops the boot at its first step; any later step that ran would leave a
    // further log entry.
    hooks.registerUpdateBindings = [this] {
        log.push_back("generated bootstrap");
        throw StateError("stop here");
    };
    setRunHooks(std::move(hooks));
    CVRouteTableHooks routeTable = recordingHooks();
    routeTable.registerRouteTitles = nullptr;
    setRouteTableHooks(std::move(routeTable));
    // A failing bootstrap reaches the boot and nothing after it runs.
    EXPECT_THROW(createCorvaneRouter({}), StateError);
    EXPECT_EQ(log, (Log { "generated bootstrap" }));
    EXPECT_EQ(CVNavigation::attachedRouter(), nullptr);
}

TEST_F(NavigationTest, UnmatchedLocationsReachTheStudioRouteAndErrorsTheBareHost)
{
    setRouteTableHooks(recordingHooks());
    auto router = createCorvaneRouter({});
    log.clear();
    navigateTo(CVLocation("/no/such/page?from=x"));
    EXPECT_EQ(log, (Log { "studio host /no/such/page in a page shell" }));
    // The reference points into the router's page list, so it is read before the next navigation
    // can change that list.
    auto& studio = router->pages().back();
    EXPECT_EQ(studio.state.routeName, std::optional<std::string>("cv-studio-page"));
    EXPECT_EQ(studio.page.transition, PageTransition::none());
    // The studio page gets the query and no path parameters.
    auto* scope = dynamic_cast<const RouteParameterScope*>(studio.page.view.get());
    ASSERT_NE(scope, nullptr);
    EXPECT_TRUE(scope->pathParameters().empty());
    EXPECT_EQ(scope->queryParameters(), (ParameterMap { { "from", "x" } }));

    navigateTo(CVLocation("/remote_pcs/add"));
    navigateTo(CVLocation("/remote_pcs/x"));
    // "x" matches no literal route and falls to ":id", while "add" one step earlier got its own
    // page. The entry before the last shows that.
    EXPECT_EQ(log.back(), "page /remote_pcs/x");
    EXPECT_EQ(router->pages().back().state.pattern, "/remote_pcs/:id");
    EXPECT_EQ(log[log.size() - 2], "page /remote_pcs/add");

    log.clear();
    RouteState failed;
    failed.path = "/broken";
    failed.error = "redirect loop";
    // Called directly with a hand-made failed state, so no real redirect loop is needed. The error
    // page asks the same studio host but without a page shell.
    auto errorPage = routerErrorPage(failed);
    EXPECT_EQ(errorPage.transition, PageTransition::none());
    EXPECT_EQ(log, (Log { "studio host /broken bare" }));
}

TEST_F(NavigationTest, FacadeOperationsWithoutARouterFailAndDoNothingElse)
{
    // Runs one operation and expects a StateError with the no-router message. ADD_FAILURE records
    // a missing error without leaving the test, so the remaining operations are still tried; an
    // exception of another type passes through the helper.
    auto expectNoRouter = [](const std::function<void()>& operation) {
        try {
            operation();
            ADD_FAILURE() << "no error";
        } catch (const StateError& error) {
            EXPECT_EQ(error.message(), kNoRouterMessage);
            EXPECT_EQ(error.text(), std::string("Bad state: ") + kNoRouterMessage);
        }
    };
    expectNoRouter([] { navigateTo(CVLocation("/settings")); });
    expectNoRouter([] { auto pending = CVNavigation::push<int>(CVLocation("/settings")); });
    expectNoRouter([] { CVNavigation::pop(); });
    expectNoRouter([] { CVNavigation::canPop(); });
    expectNoRouter([] { buildRouterApp(); });
    EXPECT_EQ(CVNavigation::attachedRouter(), nullptr);
    // The refused push must not have queued work that would run after the error.
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(NavigationTest, FacadeOverTheAttachedRouter)
{
    setRouteTableHooks(recordingHooks());
    auto router = createCorvaneRouter({});
    EXPECT_FALSE(CVNavigation::canPop());
    // With just the root page there is nothing to pop: the call has to pass without an error and
    // leave "/" in place for the final check.
    CVNavigation::pop();
    auto result = CVNavigation::push<bool>(CVLocation("/remote_pcs/7"));
    EXPECT_TRUE(CVNavigation::canPop());
    EXPECT_EQ(router->currentLocation().text(), "/remote_pcs/7");
    // The popped value completes the handle that push returned. The result is there at once,
    // without pumping the clock, and its type has to fit the bool given to push.
    CVNavigation::pop(true);
    EXPECT_EQ(result.result(), std::optional<bool>(true));
    EXPECT_EQ(router->currentLocation().text(), "/");

    // A later attach replaces the router.
    RouterSettings settings;
    settings.errorPageBuilder = routerErrorPage;
    auto other = std::make_shared<CVRouter>(std::move(settings));
    CVNavigation::attach(other);
    EXPECT_EQ(CVNavigation::attachedRouter(), other);
}

TEST_F(NavigationTest, ActiveIntegrationsAreNoneWhileTheRegisteredOnesAreListed)
{
    registerHostIntegration({ kTelegramIntegration });
    registerHostIntegration({ kBrowserExtensionIntegration });
    // Registration fills the plain list, but the active list stays empty, and hasHostIntegration
    // follows the active one: two registered, none found.
    EXPECT_EQ(hostIntegrations().size(), 2u);
    EXPECT_TRUE(activeHostIntegrations().empty());
    EXPECT_FALSE(hasHostIntegration("telegram"));
    EXPECT_FALSE(hasHostIntegration("browser-extension"));
}

TEST_F(NavigationTest, InitialLocationTableIsEmpty)
{
    EXPECT_TRUE(initialLocationsByPlatform().empty());
    EXPECT_EQ(platformRouteOverrides("linux"), std::nullopt);
}

using ScopeTest = testing::TreeTest;

TEST_F(ScopeTest, RouterScopeAnswersTheReportedLocation)
{
    Log log;
    RouterSettings settings;
    for (const char* path : { "/", "/settings" }) {
        Route route;
        route.path = path;
        // The page's view may be null because this test mounts the reader below the scope and not
        // the router's pages.
        route.builder = [](const RouteState& state) { return RoutePage { state.pageKey, nullptr, {} }; };
        settings.routes.push_back(std::move(route));
    }
    settings.errorPageBuilder = routerErrorPage;
    auto router = std::make_shared<CVRouter>(std::move(settings));
    // Reading the location in build makes the reader depend on the scope, so it builds again when
    // the router reports a new location.
    auto reader = makeView<testing::Builder>([&log](ViewContext& context) {
        const RouterLocation& location = currentRouterLocation(context);
        std::string text = location.location.text();
        // The location text keeps its encoded form while the parameters are decoded:
        // "tab=about+us" in the text gives the value "about us".
        for (auto& [key, value] : location.queryParameters)
            text += " " + key + "=" + value;
        log.push_back(text);
        return makeView<testing::Leaf>("page");
    });
    mount(makeView<RouterScope>(router, reader));
    router->go("/settings?tab=about+us");
    // The go call alone does not rebuild the reader; the second log entry comes with this pump.
    pump();
    EXPECT_EQ(log, (Log { "/", "/settings?tab=about+us tab=about us" }));
    // Without a scope above it the lookup is a state error.
    mount(makeView<testing::Builder>([](ViewContext& context) {
        // The lookup needs a live build context, so it is checked inside the build. The macro
        // catches the error there, and the build still returns a view.
        EXPECT_THROW(currentRouterLocation(context), StateError);
        return makeView<testing::Leaf>("none");
    }));
}

TEST_F(ScopeTest, RouteParameterScopeNotifiesOnNewMapsOnly)
{
    Log log;
    // The same reader object is passed to every mount below, so a new log entry can come only from
    // the scope notifying it, not from a changed child.
    auto reader = makeView<testing::Builder>([&log](ViewContext& context) {
        auto* scope = RouteParameterScope::of(context);
        log.push_back(scope->pathParameters().count("id") ? scope->pathParameters().at("id") : "-");
        return makeView<testing::Leaf>("page");
    });
    auto path = std::make_shared<const ParameterMap>(ParameterMap { { "id", "1" } });
    auto query = std::make_shared<const ParameterMap>();
    mount(makeView<RouteParameterScope>(path, query, reader));
    // Same objects: no rebuild; an equal copy is another object: rebuild.
    mount(makeView<RouteParameterScope>(path, query, reader));
    // Four mounts give three entries: "1" for the first, none for the same two maps, "1" again for
    // the new but equal query map, and "2" for the new path map. The scope compares the map
    // objects, not their contents.
    mount(makeView<RouteParameterScope>(path, std::make_shared<const ParameterMap>(), reader));
    mount(makeView<RouteParameterScope>(std::make_shared<const ParameterMap>(ParameterMap { { "id", "2" } }), query, reader));
    EXPECT_EQ(log, (Log { "1", "1", "2" }));
    // The inner parentheses keep the comma between the template arguments from splitting the
    // macro's argument in two.
    EXPECT_TRUE((std::is_same_v<RouteData, RouteParameterScope>));
}

} // namespace
} // namespace cv::ui
