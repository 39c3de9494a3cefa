/*
 * Makes the app's page table once and turns each entry into a router route, then adds the
 * framework's error, account and sign-in pages. The pattern of an entry, such as "/profiles/:id",
 * is the key that ties its parts together: the loader, the title, the studio page and the lookup
 * at build time use the same string. installRouteTable hands the navigation layer two functions,
 * one that runs the start-up registrations and one that builds the routes. While routing, a
 * redirect can send a location elsewhere before its page is built.
 */
#include "app/screens/routes/AppRoutes.h"

#include "app/screens/routes/DeferredRoutePage.h"

#include "app/screens/controls/Dialogs.h"
#include "app/screens/home/HomePage.h"
#include "app/screens/import/ImportTextPage.h"
#include "app/screens/import/OpenFilePage.h"
#include "app/screens/profile/ModulePages.h"
#include "app/screens/profile/ProfileEditor.h"
#include "app/screens/remote_pcs/AddRemotePcPage.h"
#include "app/screens/remote_pcs/RemotePcsPage.h"
#include "app/screens/settings/AboutPages.h"
#include "app/screens/settings/DiagnosticsPage.h"
#include "app/screens/settings/LogPage.h"
#include "app/screens/settings/RuleGroupPages.h"
#include "app/screens/settings/SettingsPages.h"

#include "app/model/AppGlobals.h"
#include "app/model/ProfileDraft.h"
#include "app/model/ProfilesState.h"

#include "corvane_core/run/GeneratedBootstrap.h"
#include "corvane_ui/auth/client/AuthFacade.h"
#include "corvane_ui/auth/pages/AccountScreens.h"
#include "corvane_ui/auth/pages/AuthRules.h"
#include "corvane_ui/auth/pages/AuthScreens.h"
#include "corvane_ui/navigation/core/PageRegistry.h"
#include "corvane_ui/navigation/core/RouteParameterScope.h"
#include "corvane_ui/navigation/gtk/PageShell.h"
#include "corvane_ui/navigation/gtk/RouterBootstrap.h"
#include "corvane_ui/navigation/studio/StudioPageHost.h"
#include "corvane_ui/navigation/studio/StudioPages.h"


namespace kestrine {

using namespace cv::ui;

namespace {

// Hands out a reference to one process-wide slot, so the setter assigns through it and reportStep
// reads the same object. An empty function means that nobody is listening.
std::function<void(const std::string&)>& registrationObserver()
{
    static std::function<void(const std::string&)> observer;
    return observer;
}

// An empty function in this slot makes registerRouteTitles run the generated bootstrap.
std::function<void(std::vector<std::string>)>& bootstrapOverride()
{
    static std::function<void(std::vector<std::string>)> bootstrap;
    return bootstrap;
}

// Called before the work of a step, so an observer has already heard the name of a step that then
// throws.
void reportStep(const std::string& step)
{
    if (registrationObserver())
        registrationObserver()(step);
}

// No studio page is compiled into this program.
void loadCompiledStudioPages() { loadGeneratedStudioPages({}); }

// Fills in what the entries have in common. The path is copied, not moved, because the loader, its
// compiled unit and the placeholders are still looked up by it further down.
AppRoute appRoute(std::string path, std::string title, AppPageGiven given = {}, AppPageView page = {})
{
    AppRoute route;
    route.path = path;
    route.title = title;
    route.given = std::move(given);
    // A page without its own view yet shows a stand-in.
    route.page = page ? std::move(page) : [](const AppPageRequest& request) { return standInAppPage(request.title); };
    // Shared ownership lets copies of the route and the closure in PageLoaderRegistry use one
    // loader, and with it one loading state.
    route.loader = std::make_shared<DeferredPageLoader>(path, compiledPageUnit(path));
    route.placeholders = path == "/" ? homePagePlaceholders() : frameworkPagePlaceholders();
    return route;
}

// The order here is not yet the order the router gets: "/remote_pcs/add" stands after
// "/remote_pcs/:id", whose parameter could also take "add", and buildAppRoutes passes the whole
// list through orderRoutePaths.
std::vector<AppRoute> makeAppRoutes()
{
    // One store serves both the diagnostics page and the live log, since the two entries hold the
    // same pointer.
    auto logs = tunnelLogStore();
    FetchTextFunction download = [](std::string url) { return fetchText(std::move(url)); };
    std::vector<AppRoute> routes;
    routes.push_back(appRoute("/import-text", "Import text", {}, [](const AppPageRequest&) { return makeView<ImportTextPage>(); }));
    routes.push_back(appRoute("/open", "Import", {}, [](const AppPageRequest& request) {
        // A location without "path" still opens the page, with an empty string in place of the
        // file.
        auto path = request.queryParameters->find("path");
        return makeView<OpenFilePage>(path != request.queryParameters->end() ? path->second : std::string());
    }));
    routes.push_back(appRoute("/", "Corvane VPN", {}, [](const AppPageRequest&) { return makeView<HomePage>(); }));
    routes.push_back(appRoute("/profiles/:id", "Profile"));
    routes.back().page = [](const AppPageRequest& request) {
        auto id = request.pathParameters->find("id");
        return profileEditor(id != request.pathParameters->end() ? id->second : std::string());
    };
    routes.push_back(appRoute("/profiles/:id/modules/:moduleId", "Module"));
    routes.back().page = [](const AppPageRequest& request) {
        // at() throws on a missing key, so count() is asked first and a missing parameter becomes
        // an empty string.
        const auto& p = *request.pathParameters;
        return modulePage(p.count("id") ? p.at("id") : "", p.count("moduleId") ? p.at("moduleId") : "");
    };
    routes.push_back(appRoute("/profiles/:id/modules/:moduleId/:section", "Module"));
    routes.back().page = [](const AppPageRequest& request) {
        const auto& p = *request.pathParameters;
        return moduleSectionPage(p.count("id") ? p.at("id") : "", p.count("moduleId") ? p.at("moduleId") : "", p.count("section") ? p.at("section") : "");
    };
    routes.push_back(appRoute("/remote_pcs", "Remote PCs", {}, [](const AppPageRequest&) { return makeView<RemotePcsPage>(); }));
    // The entry names the parameter to read, so "/remote_pcs/abc" hands "abc" to the page. Without
    // that parameter the page is made with no id, just as the plain "/remote_pcs" entry makes it.
    routes.push_back(appRoute("/remote_pcs/:id", "Remote PC connection", { .connectionIdParameter = "id" }, [](const AppPageRequest& request) {
        auto id = request.pathParameters->find(request.given.connectionIdParameter.value_or("id"));
        return makeView<RemotePcsPage>(id != request.pathParameters->end() ? std::optional<std::string>(id->second) : std::nullopt);
    }));
    routes.push_back(appRoute("/remote_pcs/add", "Add a remote PC", {}, [](const AppPageRequest&) { return makeView<AddRemotePcPage>(); }));
    routes.push_back(appRoute("/settings/about/credits", "Credits", { .fetchText = download },
        [](const AppPageRequest& request) { return makeView<CreditsPage>(request.given.fetchText); }));
    routes.push_back(appRoute("/settings/about", "About", {}, [](const AppPageRequest&) { return makeView<LinksPage>(); }));
    routes.push_back(appRoute("/settings/diagnostics", "Diagnostics", { .logStore = logs },
        [](const AppPageRequest& request) { return diagnosticsScreen(request.given.logStore); }));
    // The page refreshes every second because the entry says so; kLiveLogPeriod counts only for an
    // entry that gives no period.
    routes.push_back(appRoute("/settings/diagnostics/log", "Live log", { .logStore = logs, .refreshPeriod = std::chrono::seconds(1) },
        [](const AppPageRequest& request) { return makeView<LogPage>(request.given.logStore, request.given.refreshPeriod.value_or(kLiveLogPeriod)); }));
    routes.push_back(appRoute("/settings", "Settings", {}, [](const AppPageRequest&) { return settingsScreen(); }));
    routes.push_back(appRoute("/settings/preferences", "Preferences", {}, [](const AppPageRequest&) { return preferencesScreen(); }));
    routes.push_back(appRoute("/settings/rule-group/:id", "Rule group", {}, [](const AppPageRequest& request) {
        auto id = request.pathParameters->find("id");
        return ruleGroupEditor(id != request.pathParameters->end() ? id->second : std::string());
    }));
    routes.push_back(appRoute("/settings/rule-groups", "Rule groups", {}, [](const AppPageRequest&) { return ruleGroupsScreen(); }));
    routes.push_back(appRoute("/settings/version", "Version", { .fetchText = download },
        [](const AppPageRequest& request) { return makeView<VersionPage>(request.given.fetchText); }));
    return routes;
}

// The redirect shared by the app routes. "/open" is answered by redirectOpenFile alone and never
// reaches the profile check. The state is taken by value, so the coroutine's frame keeps its own
// copy across a suspension.
cv::Task<std::optional<std::string>> unknownProfileRedirect(RouteState state)
{
    if (state.location.path() == "/open")
        co_return redirectOpenFile(*state.queryParameters);
    // Looked up on every redirect instead of being captured, so the check sees the draft and the
    // profiles of this moment.
    auto draft = globalInstance<ProfileDraft>();
    auto profiles = globalInstance<ProfilesState>();
    co_return redirectUnknownProfile(state.location, *draft, *profiles);
}

// Makes the router's entry for one app route. From the outside in, the built page is route data,
// page shell, lifecycle scope, studio host and deferred page, so everything inside RouteData is
// built below the location's parameters.
Route appRouteEntry(const AppRoute& route)
{
    Route entry;
    entry.path = route.path;
    entry.redirect = unknownProfileRedirect;
    std::string pattern = route.path;
    // Captures only the pattern and finds the entry again when a page is built. The result is used
    // without a null check, which holds because buildAppRoutes passes in entries of appRoutes()
    // and that table never changes; a route from elsewhere would break it.
    entry.builder = [pattern](const RouteState& state) {
        const AppRoute* found = findAppRoute(pattern);
        AppPageRequest request { found->path, found->title, state.pathParameters, state.queryParameters, found->given };
        // A studio page stored for the pattern takes the place of the app's page.
        ViewRef page = makeView<DeferredRoutePage>(*found, request);
        ViewRef host = makeView<StudioPageHost>(found->path, std::move(page));
        ViewRef scope = makeView<PageLifecycleScope>(std::move(host));
        ViewRef data = makeView<RouteData>(state.pathParameters, state.queryParameters, makeView<CVPageShell>(std::move(scope)));
        return RoutePage { state.pageKey, std::move(data), fadePageTransition() };
    };
    return entry;
}

// Keeps a missing key apart from an empty value: the first gives none, the second an empty string.
// The sign-in pages receive that difference, while "/offline" folds both into "".
std::optional<std::string> queryValue(const RouteState& state, const std::string& key)
{
    auto found = state.queryParameters->find(key);
    if (found == state.queryParameters->end())
        return std::nullopt;
    return found->second;
}

// Makes a route outside the app table: it has no deferred loader, no title from
// registerRouteTitles and no transition. Without a redirect argument the entry's redirect stays
// empty, so the app's profile check does not run for it.
Route frameworkRoute(std::string path, std::function<ViewRef(const RouteState&)> view, RouteRedirect redirect = {})
{
    Route entry;
    entry.path = std::move(path);
    entry.redirect = std::move(redirect);
    entry.builder = [view = std::move(view)](const RouteState& state) {
        return RoutePage { state.pageKey, view(state), PageTransition::none() };
    };
    return entry;
}

} // namespace

// The static is made on the first call and is const from then on, so the pointers findAppRoute
// returns into it stay valid.
const std::vector<AppRoute>& appRoutes()
{
    static const std::vector<AppRoute> routes = makeAppRoutes();
    return routes;
}

// Compares whole patterns and does no matching: "/profiles/:id" is found, while a real location
// such as "/profiles/42" gives null.
const AppRoute* findAppRoute(const std::string& pattern)
{
    for (const auto& route : appRoutes())
        if (route.path == pattern)
            return &route;
    return nullptr;
}

PageTransition fadePageTransition()
{
    return PageTransition { std::chrono::milliseconds(200), std::chrono::milliseconds(200), Curves::easeInOut };
}

// Makes a fresh list on each call from the one table. orderRoutePaths runs last, over app and
// framework routes together, so a new route has to be added before it to take part in the
// ordering.
std::vector<Route> buildAppRoutes()
{
    std::vector<Route> routes;
    for (const auto& route : appRoutes())
        routes.push_back(appRouteEntry(route));
    routes.push_back(frameworkRoute("/404", [](const RouteState& state) { return makeView<CVPageShell>(notFoundPageView(state.location.text())); }));
    routes.push_back(frameworkRoute("/offline",
        [](const RouteState& state) { return makeView<CVPageShell>(offlinePageView(queryValue(state, "from").value_or(""))); }));
    // The four account pages carry requireSignIn. "/sign-up" and "/login" carry no redirect, so
    // they stay reachable for a user who is signed out.
    routes.push_back(frameworkRoute("/account/profile", [](const RouteState&) { return makeView<cv::ui::CVProfileScreen>(); }, cv::ui::requireSignIn));
    routes.push_back(frameworkRoute("/account/security", [](const RouteState&) { return makeView<cv::ui::CVSecurityScreen>(); }, cv::ui::requireSignIn));
    routes.push_back(frameworkRoute("/account/sessions", [](const RouteState&) { return makeView<cv::ui::CVDevicesScreen>(); }, cv::ui::requireSignIn));
    routes.push_back(frameworkRoute("/account/delete", [](const RouteState&) { return makeView<cv::ui::CVDeleteAccountScreen>(); }, cv::ui::requireSignIn));
    routes.push_back(frameworkRoute("/sign-up", [](const RouteState& state) { return makeView<cv::ui::CVSignUpScreen>(queryValue(state, "from")); }));
    routes.push_back(frameworkRoute("/login", [](const RouteState& state) { return makeView<cv::ui::CVSignInScreen>(queryValue(state, "from")); }));
    return orderRoutePaths(std::move(routes));
}

// Looks at the first two segments only. "/profiles/42/modules/7" splits into four, and "42" alone
// decides, so the module pages of an unknown profile lead home as well; "/profiles" has one
// segment and is left alone.
std::optional<std::string> redirectUnknownProfile(const CVLocation& location, const ProfileDraft& draft, const ProfilesState& profiles)
{
    std::vector<std::string> segments = routeSegments(location.path());
    if (segments.size() < 2 || segments[0] != "profiles")
        return std::nullopt;
    // Before loading has finished every stored id would look unknown, and a location opened at
    // start-up would be sent home too early.
    if (!profiles.loaded)
        return std::nullopt;
    // The router matches decoded segments; a percent-encoded id names the same profile.
    std::string id = decodeRouteSegment(segments[1]);
    if (profiles.byId(id))
        return std::nullopt;
    // A draft may have an id that no stored profile has yet. Without this check its editor and
    // module pages would redirect to "/".
    if (draft.profile && profileId(*draft.profile) == id)
        return std::nullopt;
    return std::string("/");
}

// Runs as the registerRouteTitles hook. The arguments are moved into whichever bootstrap runs, so
// the later steps must not read them.
void registerRouteTitles(std::vector<std::string> arguments)
{
    reportStep("bootstrap");
    if (bootstrapOverride())
        bootstrapOverride()(std::move(arguments));
    else
        cv::runGeneratedBootstrap(std::move(arguments));

    reportStep("studio pages");
    loadCompiledStudioPages();

    reportStep("loaders and titles");
    for (const auto& route : appRoutes()) {
        // A named copy lets the closure own the loader, so it does not depend on the loop's
        // reference.
        std::shared_ptr<DeferredPageLoader> loader = route.loader;
        PageLoaderRegistry::instance().registerLoader(route.path, [loader] { return loader->load(); });
        RouteTitleRegistry::instance().set(route.path, route.title);
    }

    reportStep("account locations");
    // These paths repeat the "/login" and "/sign-up" routes of buildAppRoutes as plain text;
    // renaming one there means changing it here too.
    cv::ui::authLocations() = cv::ui::CVAuthLocations {
        .signInLocation = CVLocation("/login"), .signUpLocation = CVLocation("/sign-up"), .authRoutesRegistered = true, .signInPath = "/login" };

    reportStep("account brand");
    cv::CV::Auth::branding() = cv::CVAuthBranding { .title = "Corvane VPN", .subtitle = "A place for what matters to you.", .icon = "assets/app_icon.png" };
}


// Only stores the hooks, so it has to run before the router is created. An empty buildAppWidget is
// passed on as it is.
void installRouteTable(std::function<ViewRef(std::shared_ptr<CVRouter>, ViewRef)> buildAppWidget)
{
    CVRouteTableHooks hooks;
    hooks.registerRouteTitles = registerRouteTitles;
    hooks.buildAppRoutes = [] {
        std::vector<Route> routes = buildAppRoutes();
        // Added after buildAppRoutes has ordered its list, so the dialog route stays last and is
        // absent from what buildAppRoutes itself returns.
        routes.push_back(dialogRoute());
        return routes;
    };
    hooks.buildAppWidget = std::move(buildAppWidget);
    setRouteTableHooks(std::move(hooks));
}

// An empty function turns the reports off again.
void setRouteRegistrationObserverForTesting(std::function<void(const std::string&)> observer) { registrationObserver() = std::move(observer); }

// An empty function brings the generated bootstrap back.
void setRouteBootstrapForTesting(std::function<void(std::vector<std::string>)> bootstrap) { bootstrapOverride() = std::move(bootstrap); }

} // namespace kestrine
