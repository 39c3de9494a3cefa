// The route table: its order, the profile redirect, the page-unit memo, the registrations and the
// account stand-ins, resolved through a real router on the virtual clock.

#include "app/screens/routes/AppRoutes.h"
#include "app/screens/routes/DeferredPageLoader.h"

#include "app/model/AppGlobals.h"
#include "app/model/ProfileDraft.h"
#include "app/model/ProfilesState.h"

#include "corvane_core/support/Scheduler.h"
#include "corvane_ui/auth/client/AuthFacade.h"
#include "corvane_ui/auth/pages/AuthRules.h"
#include "corvane_ui/auth/pages/AuthScreens.h"
#include "corvane_ui/navigation/core/PageRegistry.h"

#include <gtest/gtest.h>

using namespace kestrine;
using namespace std::chrono_literals;
using cv::ui::CVLocation;

namespace {

// The first id is used for a stored profile and the second for one that exists only in the draft,
// so the two sources can be told apart.
constexpr const char* kStoredId = "0D6A3E1C-5B2F-4C7A-9E10-3F4A5B6C7D8E";
constexpr const char* kDraftId = "A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D";

Profile profileWithId(const std::string& id)
{
    cv::Value changes = cv::Value::object();
    changes["id"] = id;
    return Profile::empty("Work").copyWith(changes);
}

// Keeps order and duplicates, so comparing the result catches a moved, missing or repeated route.
std::vector<std::string> pathsOf(const std::vector<cv::ui::Route>& routes)
{
    std::vector<std::string> paths;
    for (const auto& route : routes)
        paths.push_back(route.path);
    return paths;
}

// Makes each loader that has registered a callback forget its result, so its next load starts the
// unit again.
void resetLoaderMemos()
{
    for (auto& reset : deferredResetCallbacks())
        reset();
}

} // namespace

TEST(RouteOrder, TheAddPageComesRightBeforeTheConnectionAndEveryOtherRouteKeepsItsPlace)
{
    // Order matters where two patterns fit one location: "/remote_pcs/add" also fits
    // "/remote_pcs/:id" with "add" as the id, so the literal path has to come first.
    std::vector<std::string> expected { "/import-text", "/", "/profiles/:id", "/profiles/:id/modules/:moduleId",
        "/profiles/:id/modules/:moduleId/:section", "/remote_pcs", "/remote_pcs/add", "/remote_pcs/:id", "/settings/about/credits",
        "/settings/about", "/settings/diagnostics", "/settings/diagnostics/log", "/settings", "/settings/preferences",
        "/settings/rule-group/:id", "/settings/rule-groups", "/settings/version", "/404", "/offline", "/account/profile",
        "/account/security", "/account/sessions", "/account/delete", "/sign-up", "/login" };
    EXPECT_EQ(pathsOf(buildAppRoutes()), expected);
}

TEST(RedirectUnknownProfile, OnlyAnUnknownProfileOfLoadedProfilesGoesHome)
{
    ProfilesState loaded { .profiles = { profileWithId(kStoredId) }, .loaded = true };
    ProfilesState loading { .profiles = {}, .loaded = false };
    // A new profile is not in the stored list yet, so the redirect must also accept the id held by
    // the draft.
    ProfileDraft draft { .profile = profileWithId(kDraftId), .isNew = true };
    ProfileDraft empty;
    // The cases hold references, so the records above must outlive the array.
    struct Case {
        const char* location;
        const ProfilesState& profiles;
        const ProfileDraft& draft;
        std::optional<std::string> expected;
    };
    // An empty expectation means no redirect. "/profiles/NOPE" stays put while profiles are
    // loading, since the id may still turn up, and goes to "/" once they are loaded. Deeper paths
    // are judged by the same id, with a query making no difference, while "NOPE" under
    // "/settings/rule-group" is not a profile id at all.
    const Case cases[] = {
        { "/", loaded, empty, std::nullopt },
        { "/profiles", loaded, empty, std::nullopt },
        { "/settings/rule-group/NOPE", loaded, empty, std::nullopt },
        { "/profiles/NOPE", loading, empty, std::nullopt },
        { "/profiles/0D6A3E1C-5B2F-4C7A-9E10-3F4A5B6C7D8E", loaded, empty, std::nullopt },
        { "/profiles/0D6A3E1C-5B2F-4C7A-9E10-3F4A5B6C7D8E/modules/M1/peer-1-endpoint", loaded, empty, std::nullopt },
        { "/profiles/A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D/modules/M1", loaded, draft, std::nullopt },
        { "/profiles/NOPE", loaded, empty, "/" },
        { "/profiles/NOPE/modules/M1?x=1", loaded, draft, "/" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(redirectUnknownProfile(CVLocation(c.location), c.draft, c.profiles), c.expected) << c.location;
}

TEST(DeferredPageLoader, TwoLoadsStartOneUnitLoadAndAFailureStaysRemembered)
{
    // Tasks advance on this virtual loop, so the test decides when work happens and waits for no
    // real time. It has to exist before the first load.
    cv::ScopedVirtualScheduler loop;
    int started = 0;
    // Keeps the unit load open until the test completes it, so the second load call surely arrives
    // while the first is still pending.
    cv::Completer<void> unitDone;
    DeferredPageLoader pending("/pending", [&] {
        ++started;
        return unitDone.task();
    });
    cv::Task<void> first = pending.load();
    cv::Task<void> second = pending.load();
    EXPECT_EQ(started, 1);
    EXPECT_FALSE(pending.finished());
    unitDone.complete();
    loop->runUntilIdle();
    EXPECT_TRUE(first.isDone());
    EXPECT_TRUE(second.isDone());
    EXPECT_NO_THROW(second.result());
    // The result is already known here, so this load finishes from the memo and the start count
    // stays at 1.
    cv::Task<void> afterwards = pending.load();
    loop->runUntilIdle();
    EXPECT_TRUE(afterwards.isDone());
    EXPECT_EQ(started, 1);

    // The mark has to be in place when the unit load runs, so it comes before the first load.
    failPageUnitForTesting("/broken");
    DeferredPageLoader broken("/broken", compiledPageUnit("/broken"));
    cv::Task<void> failed = broken.load();
    loop->runUntilIdle();
    clearPageUnitFailuresForTesting();
    // The unit would load now, but the failed memo is kept.
    cv::Task<void> again = broken.load();
    loop->runUntilIdle();
    // Loading itself does not throw to the caller; the error sits in the task and comes out of
    // result(). Both tasks carry it, although only one unit load was counted.
    EXPECT_THROW(failed.result(), cv::StateError);
    EXPECT_THROW(again.result(), cv::StateError);
    EXPECT_EQ(broken.unitLoads(), 1);
    EXPECT_TRUE(broken.failure());
}

TEST(DeferredPageLoader, AResetCallbackForgetsTheMemoAndItsRemoverTakesOnlyThatCallback)
{
    cv::ScopedVirtualScheduler loop;
    // Loaders used elsewhere in the process may have registered callbacks too, so the counts are
    // compared with this starting value and not with zero.
    std::size_t before = deferredResetCallbacks().size();
    int started = 0;
    {
        // The inner scope ends the loader's life before the last check, which shows that its
        // callback leaves the list with it. A callback left behind would refer to a destroyed
        // loader.
        DeferredPageLoader loader("/counted", [&]() -> cv::Task<void> {
            ++started;
            co_return;
        });
        cv::Task<void> first = loader.load();
        ASSERT_EQ(deferredResetCallbacks().size(), before + 1);
        // The loader's callback was added last, so back() is the right one. Running it drops the
        // memo, and the next load starts the unit a second time.
        deferredResetCallbacks().back()();
        cv::Task<void> second = loader.load();
        loop->runUntilIdle();
        EXPECT_EQ(started, 2);
        EXPECT_EQ(deferredResetCallbacks().size(), before + 1) << "registered once per loader";

        int other = 0;
        // The remover must take out this one callback: the size goes from before + 2 to before +
        // 1, with the loader's own still registered.
        auto remove = registerDeferredReset([&] { ++other; });
        EXPECT_EQ(deferredResetCallbacks().size(), before + 2);
        remove();
        EXPECT_EQ(deferredResetCallbacks().size(), before + 1);
    }
    EXPECT_EQ(deferredResetCallbacks().size(), before);
}

TEST(AppRouteValues, TitlesAndWhatTheLogPagesAreGiven)
{
    const AppRoute* home = findAppRoute("/");
    const AppRoute* module = findAppRoute("/profiles/:id/modules/:moduleId");
    const AppRoute* section = findAppRoute("/profiles/:id/modules/:moduleId/:section");
    const AppRoute* diagnostics = findAppRoute("/settings/diagnostics");
    const AppRoute* log = findAppRoute("/settings/diagnostics/log");
    const AppRoute* connection = findAppRoute("/remote_pcs/:id");
    const AppRoute* remotePcs = findAppRoute("/remote_pcs");
    // All pointers are checked at once, before the first dereference, so an unknown pattern fails
    // the test and does not crash it.
    ASSERT_TRUE(home && module && section && diagnostics && log && connection && remotePcs);
    EXPECT_EQ(home->title, "Corvane VPN");
    EXPECT_EQ(module->title, "Module");
    EXPECT_EQ(section->title, "Module");
    EXPECT_EQ(log->title, "Live log");
    EXPECT_EQ(log->given.refreshPeriod, std::optional<cv::Duration>(1s));
    EXPECT_FALSE(diagnostics->given.refreshPeriod);
    ASSERT_TRUE(diagnostics->given.logStore);
    // Having a store each is not enough: the diagnostics page and the log page must be given the
    // same one.
    EXPECT_EQ(diagnostics->given.logStore, log->given.logStore);
    EXPECT_EQ(connection->given.connectionIdParameter, std::optional<std::string>("id"));
    EXPECT_FALSE(remotePcs->given.connectionIdParameter);
    EXPECT_TRUE(findAppRoute("/settings/about/credits")->given.fetchText);
    EXPECT_TRUE(findAppRoute("/settings/version")->given.fetchText);
    // The full table has 25 entries; the eight from "/404" to "/login" are added by buildAppRoutes
    // and are not app routes.
    EXPECT_EQ(appRoutes().size(), 17u);
}

TEST(RegisterRouteTitles, RunsTheBootstrapOnceThenTheRegistrationsInOrder)
{
    std::vector<std::string> steps;
    std::vector<std::vector<std::string>> bootstraps;
    // Both hooks must be set before the registration runs, or its first steps would go unrecorded.
    // The replaced bootstrap only notes its arguments.
    setRouteRegistrationObserverForTesting([&](const std::string& step) { steps.push_back(step); });
    setRouteBootstrapForTesting([&](std::vector<std::string> arguments) { bootstraps.push_back(arguments); });
    registerRouteTitles({ "/settings" });
    // The hooks capture local vectors by reference, so they are removed before the test ends; a
    // later registration would otherwise write to destroyed objects.
    setRouteRegistrationObserverForTesting({});
    setRouteBootstrapForTesting({});

    EXPECT_EQ(steps, (std::vector<std::string> { "bootstrap", "studio pages", "loaders and titles", "account locations", "account brand" }));
    ASSERT_EQ(bootstraps.size(), 1u);
    EXPECT_EQ(bootstraps[0], std::vector<std::string> { "/settings" });
    for (const auto& route : appRoutes()) {
        EXPECT_TRUE(cv::ui::PageLoaderRegistry::instance().find(route.path)) << route.path;
        // There are two levels to check: the registry may have no entry for the path, or an entry
        // without a title. Both are ruled out before the double dereference.
        const auto* title = cv::ui::RouteTitleRegistry::instance().find(route.path);
        ASSERT_TRUE(title && *title) << route.path;
        EXPECT_EQ(**title, route.title);
    }
    const auto& locations = cv::ui::authLocations();
    EXPECT_EQ(locations.signUpLocation, std::optional<cv::ui::CVLocation>(cv::ui::CVLocation("/sign-up")));
    EXPECT_EQ(locations.signInLocation, std::optional<cv::ui::CVLocation>(cv::ui::CVLocation("/login")));
    EXPECT_TRUE(locations.authRoutesRegistered);
    EXPECT_EQ(locations.signInPath, "/login");
    EXPECT_EQ(cv::CV::Auth::branding().title, "Corvane VPN");
    EXPECT_EQ(cv::CV::Auth::branding().subtitle, "A place for what matters to you.");
    EXPECT_EQ(cv::CV::Auth::branding().icon, std::optional<std::string>("assets/app_icon.png"));
}

TEST(RegisterRouteTitles, APreloadAndThePageShareOneUnitLoad)
{
    cv::ScopedVirtualScheduler loop;
    // An earlier test may have loaded this page already. With that memo kept, neither call below
    // would start a unit load and the count would not rise.
    resetLoaderMemos();
    setRouteBootstrapForTesting([](std::vector<std::string>) { });
    registerRouteTitles({});
    setRouteBootstrapForTesting({});
    const AppRoute* about = findAppRoute("/settings/about");
    ASSERT_TRUE(about);
    // The count is compared with its value before the two calls, so loads made by earlier tests do
    // not matter.
    int before = about->loader->unitLoads();
    // Calls the registered preload function exactly as a preload would, then asks the page's own
    // loader before the loop has run. If the two did not share a memo, the count would rise by 2.
    cv::Task<void> preload = (*cv::ui::PageLoaderRegistry::instance().find("/settings/about"))();
    cv::Task<void> page = about->loader->load();
    loop->runUntilIdle();
    EXPECT_TRUE(preload.isDone());
    EXPECT_TRUE(page.isDone());
    EXPECT_EQ(about->loader->unitLoads(), before + 1);
}

// The table behind a real router, with registered records.
class RoutedLocations : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The records come before the router, since resolving a location runs the redirect, which
        // needs them. One stored profile is enough to have both a known and an unknown id.
        globalInstanceOf<ProfilesState>(ProfilesState { .profiles = { profileWithId(kStoredId) }, .loaded = true });
        globalInstanceOf<ProfileDraft>(ProfileDraft {});
        router = std::make_unique<cv::ui::CVRouter>(cv::ui::RouterSettings { .routes = buildAppRoutes(),
            .errorPageBuilder = [](const cv::ui::RouteState& state) {
                return cv::ui::RoutePage { state.pageKey, notFoundPageView(state.path), cv::ui::PageTransition::none() };
            } });
        // Lets the initial location finish, so a test's first go starts from a settled router.
        loop->runUntilIdle();
    }
    void TearDown() override { appGlobals().resetForTesting(); }

    // Navigates, lets redirects and loads finish, and returns the top page. The entry belongs to
    // the router's page list, so callers must be done with it before they call go again.
    const cv::ui::CVRouter::Entry& go(const std::string& location)
    {
        router->go(location);
        loop->runUntilIdle();
        return router->pages().back();
    }

    // Declared before the router, so the virtual loop is in place when the router is built and is
    // still there when it is destroyed.
    cv::ScopedVirtualScheduler loop;
    std::unique_ptr<cv::ui::CVRouter> router;
};

TEST_F(RoutedLocations, LocationsReachTheirRoutes)
{
    struct Case {
        const char* location;
        const char* pattern;
        const char* path;
    };
    // Each case gives the location asked for, then the pattern and path where it ends. The state
    // describes the place after redirects: "/account/profile?tab=1" ends as plain "/login",
    // because nobody is signed in.
    const Case cases[] = {
        { "/remote_pcs/add", "/remote_pcs/add", "/remote_pcs/add" },
        { "/remote_pcs/office", "/remote_pcs/:id", "/remote_pcs/office" },
        { "/profiles/NOPE", "/", "/" },
        { "/profiles/NOPE/modules/M1/dns", "/", "/" },
        { "/profiles/0D6A3E1C-5B2F-4C7A-9E10-3F4A5B6C7D8E/modules/M1", "/profiles/:id/modules/:moduleId",
            "/profiles/0D6A3E1C-5B2F-4C7A-9E10-3F4A5B6C7D8E/modules/M1" },
        { "/account/security", "/login", "/login" },
        { "/account/profile?tab=1", "/login", "/login" },
    };
    for (const auto& c : cases) {
        const auto& entry = go(c.location);
        EXPECT_EQ(entry.state.pattern, c.pattern) << c.location;
        EXPECT_EQ(entry.state.path, c.path) << c.location;
    }
    // The value matched by ":id" is handed on under the name "id", without the colon.
    EXPECT_EQ(go("/remote_pcs/office").state.pathParameters->at("id"), "office");
}

TEST_F(RoutedLocations, TheSignInPageGetsTheDecodedFromAndAppPagesFade)
{
    // The query is percent-decoded on the way to the page: "%2Fsettings" arrives as "/settings".
    const auto& login = go("/login?from=%2Fsettings");
    // The cast gives null for another kind of view, so the assertion proves which screen was built
    // before its fields are read.
    auto* page = dynamic_cast<const cv::ui::CVSignInScreen*>(login.page.view.get());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->from(), std::optional<std::string>("/settings"));
    EXPECT_EQ(login.page.transition, cv::ui::PageTransition::none());

    auto* plain = dynamic_cast<const cv::ui::CVSignInScreen*>(go("/login").page.view.get());
    ASSERT_TRUE(plain);
    // Without the query the value is absent, not an empty string.
    EXPECT_FALSE(plain->from());
    auto* signUp = dynamic_cast<const cv::ui::CVSignUpScreen*>(go("/sign-up?from=%2Fsettings%2Fabout").page.view.get());
    ASSERT_TRUE(signUp);
    EXPECT_EQ(signUp->from(), std::optional<std::string>("/settings/about"));

    const auto& settings = go("/settings");
    // App pages fade, while the sign-in and "/404" pages change at once. The two durations are
    // checked apart from this, since comparing with fadePageTransition() alone would pass whatever
    // their length.
    EXPECT_EQ(settings.page.transition, fadePageTransition());
    EXPECT_EQ(fadePageTransition().in, 200ms);
    EXPECT_EQ(fadePageTransition().out, 200ms);
    EXPECT_EQ(go("/404").page.transition, cv::ui::PageTransition::none());
}
