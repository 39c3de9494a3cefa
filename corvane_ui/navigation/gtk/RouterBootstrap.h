#pragma once
// The once-per-process router bootstrap over the app screens' route-table hooks, and the framework
// routes it adds: the catch-all studio-page route, the error page and the canonical-path redirect.
//
// main installs createCorvaneRouter as CVRunHooks::routerFactory, so cv::createAppRouter reaches it.
// Until the screens fill the hooks, stand-ins keep the program running: registerRouteTitles runs the
// generated bootstrap and loads the compiled-in studio pages (none), and buildAppRoutes answers one
// plain page at "/". The studio page host is the framework's CVStudioPageHost unless a hook replaces it.

#include "corvane_ui/navigation/core/Router.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv::ui {

// What the studio page host is asked to show.
struct StudioPageRequest {
    std::string path;
    // Puts a found studio page inside a page shell with default options.
    bool pageShell = false;
};

struct CVRouteTableHooks {
    // The route table's registrations; its first act runs cv::runGeneratedBootstrap(arguments).
    std::function<void(std::vector<std::string>)> registerRouteTitles;
    // The app's routes, already put in match order with orderRoutePaths.
    std::function<std::vector<Route>()> buildAppRoutes;
    // The studio page host for a location's path (the not-found page state when no studio page exists).
    std::function<ViewRef(const StudioPageRequest&)> studioPageHost;
    // The application view over the router, around the navigator.
    std::function<ViewRef(std::shared_ptr<CVRouter>, ViewRef navigator)> buildAppWidget;
};

// Empty members take the stand-ins above.
void setRouteTableHooks(CVRouteTableHooks hooks);
const CVRouteTableHooks& routeTableHooks();

// The initial locations by platform key: none for any platform.
const std::map<std::string, std::string>& initialLocationsByPlatform();
// The initial location for the platform ("linux": none, so the router starts at "/").
std::optional<std::string> platformRouteOverrides(const std::string& platform = "linux");

// "cv-studio-page", "/:cvStudioPage(.+)": no transition; the studio page host for the path with the
// page-shell flag, inside a RouteParameterScope without path parameters and with the query's.
Route studioPageRoute();

// The error page builder: the studio page host for the failed location's path, without page shell.
RoutePage routerErrorPage(const RouteState& state);

// "/index.html" → "/"; a path ending in "/index.html" loses the ending and one of two or more
// characters ending in "/" loses that "/" (query and fragment stay); else no redirect.
std::optional<std::string> canonicalPath(const CVLocation& location);
Task<std::optional<std::string>> canonicalPathRedirect(RouteState state);
// The name the app's route table uses.
inline Task<std::optional<std::string>> appRouterRedirect(RouteState state) { return canonicalPathRedirect(std::move(state)); }

// Runs once per process: registerRouteTitles(arguments), the initial location for "linux", the app
// routes with studioPageRoute appended, the router (error page, canonicalPathRedirect, at most 5
// redirects in a row), the empty outside-link callback, then CVNavigation.attach. A second call is a
// StateError and runs nothing.
std::shared_ptr<CVRouter> createCorvaneRouter(std::vector<std::string> arguments);

// The root view over the attached router: the router scope around the app view around the
// navigator. The no-router StateError before a router is attached.
ViewRef buildRouterApp();

// Test access: allows createCorvaneRouter again and restores the stand-in hooks.
void resetRouterBootstrapForTesting();

} // namespace cv::ui
