/*
 * Assembles the process's router from replaceable hooks and the framework's own routes.
 * createCorvaneRouter runs the title hook, collects the app routes, appends the catch-all and
 * attaches the router to CVNavigation, from where buildRouterApp takes it to build the root view.
 * The hooks and the created flag are function-local statics shared by the whole process. Hooks for
 * titles and routes must be set before the router is created, whereas the studio page host is
 * looked up again for each page built.
 */
#include "corvane_ui/navigation/gtk/RouterBootstrap.h"

#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/core/RouteParameterScope.h"
#include "corvane_ui/navigation/gtk/Navigator.h"
#include "corvane_ui/navigation/studio/StudioPageHost.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Primitives.h"

#include "corvane_core/run/GeneratedBootstrap.h"

namespace cv::ui {

namespace {

// Returned by reference so that createCorvaneRouter can set the flag and the test reset can clear
// it.
bool& routerCreated()
{
    static bool created = false;
    return created;
}

// The compiled-in studio page documents: none in this program.
const std::vector<std::string>& generatedStudioPageDocuments()
{
    static const std::vector<std::string> documents;
    return documents;
}

void standInRouteTitles(std::vector<std::string> arguments)
{
    runGeneratedBootstrap(std::move(arguments));
    loadGeneratedStudioPages(generatedStudioPageDocuments());
}

std::vector<Route> standInAppRoutes()
{
    Route home;
    home.path = "/";
    home.builder = [](const RouteState& state) {
        auto page = makeView<CVBox>(makeView<LabelView>("Corvane VPN", LabelStyle {}, ViewKey("cv-home")));
        return RoutePage { state.pageKey, std::move(page), PageTransition::fade() };
    };
    return orderRoutePaths(std::vector<Route> { std::move(home) });
}

ViewRef frameworkStudioPageHost(const StudioPageRequest& request)
{
    return makeView<CVStudioPageHost>(request.path, nullptr, request.pageShell, ViewKey("cv-studio-page-host"));
}

ViewRef standInAppWidget(std::shared_ptr<CVRouter>, ViewRef navigator) { return navigator; }

CVRouteTableHooks withDefaults(CVRouteTableHooks hooks)
{
    if (!hooks.registerRouteTitles)
        hooks.registerRouteTitles = standInRouteTitles;
    if (!hooks.buildAppRoutes)
        hooks.buildAppRoutes = standInAppRoutes;
    if (!hooks.studioPageHost)
        hooks.studioPageHost = frameworkStudioPageHost;
    if (!hooks.buildAppWidget)
        hooks.buildAppWidget = standInAppWidget;
    return hooks;
}

CVRouteTableHooks& installedHooks()
{
    static CVRouteTableHooks hooks = withDefaults({});
    return hooks;
}

ViewRef studioPageHost(const StudioPageRequest& request)
{
    // The function is copied before the call, so a host that installs new hooks while it runs does
    // not destroy the function being executed.
    auto host = routeTableHooks().studioPageHost;
    return host(request);
}

} // namespace

void setRouteTableHooks(CVRouteTableHooks hooks) { installedHooks() = withDefaults(std::move(hooks)); }

const CVRouteTableHooks& routeTableHooks() { return installedHooks(); }

const std::map<std::string, std::string>& initialLocationsByPlatform()
{
    static const std::map<std::string, std::string> table;
    return table;
}

std::optional<std::string> platformRouteOverrides(const std::string& platform)
{
    auto& table = initialLocationsByPlatform();
    auto found = table.find(platform);
    if (found == table.end())
        return std::nullopt;
    return found->second;
}

Route studioPageRoute()
{
    Route route;
    route.path = "/:cvStudioPage(.+)";
    route.name = "cv-studio-page";
    route.builder = [](const RouteState& state) {
        auto host = studioPageHost(StudioPageRequest { state.path, true });
        auto scoped = makeView<RouteParameterScope>(std::make_shared<const ParameterMap>(), state.queryParameters, std::move(host));
        return RoutePage { state.pageKey, std::move(scoped), PageTransition::none() };
    };
    return route;
}

RoutePage routerErrorPage(const RouteState& state)
{
    return RoutePage { state.pageKey, studioPageHost(StudioPageRequest { state.path, false }), PageTransition::none() };
}

std::optional<std::string> canonicalPath(const CVLocation& location)
{
    static constexpr std::string_view kIndex = "/index.html";
    const std::string& text = location.text();
    std::string path = location.path();
    // The text starts with the path, so skipping the path's length leaves the query and fragment:
    // "/docs/?x=1" has the path "/docs/" and the rest "?x=1".
    std::string rest = text.substr(path.size());
    if (path == kIndex)
        return std::string("/");
    // The length test comes first because the subtraction would wrap around for a path shorter
    // than the ending. "/docs/index.html?x=1" becomes "/docs?x=1".
    if (path.size() >= kIndex.size() && path.compare(path.size() - kIndex.size(), kIndex.size(), kIndex) == 0)
        return path.substr(0, path.size() - kIndex.size()) + rest;
    // The minimum of two characters keeps the root "/" from being cut to an empty path.
    // "/docs/?x=1" becomes "/docs?x=1".
    if (path.size() >= 2 && path.back() == '/')
        return path.substr(0, path.size() - 1) + rest;
    return std::nullopt;
}

Task<std::optional<std::string>> canonicalPathRedirect(RouteState state) { co_return canonicalPath(state.location); }

std::shared_ptr<CVRouter> createCorvaneRouter(std::vector<std::string> arguments)
{
    if (routerCreated())
        throw StateError("createCorvaneRouter was already called in this process; the boot creates the router once.");
    // Set before the hooks run, so a hook that calls back into this function gets the StateError
    // and not a second router.
    routerCreated() = true;
    // A copy, so one set of hooks serves the whole call even if registerRouteTitles installs
    // others.
    CVRouteTableHooks hooks = routeTableHooks();
    hooks.registerRouteTitles(std::move(arguments));
    std::optional<std::string> initial = platformRouteOverrides("linux");
    RouterSettings settings;
    settings.routes = hooks.buildAppRoutes();
    // The catch-all goes behind the app routes, which arrive in match order, so that it does not
    // take a path one of them handles.
    settings.routes.push_back(studioPageRoute());
    settings.errorPageBuilder = routerErrorPage;
    settings.redirect = canonicalPathRedirect;
    settings.redirectLimit = 5;
    settings.initialLocation = std::move(initial);
    auto router = std::make_shared<CVRouter>(std::move(settings));
    setOpenLinkOutside(noopCallback);
    CVNavigation::attach(router);
    return router;
}

ViewRef buildRouterApp()
{
    // Called for its StateError when no router is attached; the result is not needed.
    CVNavigation::router();
    auto router = CVNavigation::attachedRouter();
    auto appWidget = routeTableHooks().buildAppWidget;
    return makeView<RouterScope>(router, appWidget(router, makeView<NavigatorView>(router)));
}

void resetRouterBootstrapForTesting()
{
    routerCreated() = false;
    installedHooks() = withDefaults({});
}

} // namespace cv::ui
