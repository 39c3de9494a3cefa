#pragma once
// The app's route table: 17 app routes whose pages load on demand behind a DeferredPageLoader, then
// 8 framework routes, in match order; the registrations the router factory runs first; the one
// redirect of the app routes; and the hooks that hand all of it to the navigation layer.

#include "app/screens/routes/DeferredPageLoader.h"
#include "app/screens/routes/FetchText.h"
#include "app/screens/routes/StandInPages.h"
#include "app/screens/routes/TunnelLogStore.h"

#include "corvane_ui/navigation/core/Router.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

struct ProfileDraft;
struct ProfilesState;

// The values an app page is handed besides its path parameters.
struct AppPageGiven {
    // The path parameter read as the Remote PCs connection id.
    std::optional<std::string> connectionIdParameter;
    std::shared_ptr<const TunnelLogStore> logStore;
    std::optional<cv::Duration> refreshPeriod;
    FetchTextFunction fetchText;
};

// What the page view of an app route is made from.
struct AppPageRequest {
    std::string pattern;
    std::string title;
    cv::ui::SharedParameters pathParameters = std::make_shared<const cv::ui::ParameterMap>();
    cv::ui::SharedParameters queryParameters = std::make_shared<const cv::ui::ParameterMap>();
    AppPageGiven given;
};

using AppPageView = std::function<cv::ui::ViewRef(const AppPageRequest&)>;

struct AppRoute {
    std::string path;
    std::string title;
    AppPageGiven given;
    AppPageView page;
    std::shared_ptr<DeferredPageLoader> loader;
    PagePlaceholders placeholders;
};

// The 17 app routes in the order of the table (made once, kept for the process).
const std::vector<AppRoute>& appRoutes();
const AppRoute* findAppRoute(const std::string& pattern);

// 200 ms in and out, ease-in-out.
cv::ui::PageTransition fadePageTransition();

// The app routes, then "/404", "/offline", the four "/account/…" routes, "/sign-up" and "/login",
// through orderRoutePaths.
std::vector<cv::ui::Route> buildAppRoutes();

// "/" when the location is a profile's page (its first segment "profiles", a second one) while the
// profiles are loaded and neither a stored profile nor the draft has that id; else none.
std::optional<std::string> redirectUnknownProfile(const cv::ui::CVLocation& location, const ProfileDraft& draft,
    const ProfilesState& profiles);

// In order: the generated bootstrap with the launch arguments, the (empty) studio pages, each app
// route's loader and title under its pattern, the framework's auth locations ("/login", "/sign-up",
// registered) and the account brand.
void registerRouteTitles(std::vector<std::string> arguments);

// Hands the table to the navigation layer (cv::ui::setRouteTableHooks); the app view over the
// navigator is buildAppWidget. The catch-all route and the error page keep the framework's studio
// page host.
void installRouteTable(std::function<cv::ui::ViewRef(std::shared_ptr<cv::ui::CVRouter>, cv::ui::ViewRef navigator)> buildAppWidget = {});

// Test seams: the steps of registerRouteTitles report their names to the observer, and the
// bootstrap step runs the given function instead of cv::runGeneratedBootstrap.
void setRouteRegistrationObserverForTesting(std::function<void(const std::string& step)> observer);
void setRouteBootstrapForTesting(std::function<void(std::vector<std::string>)> bootstrap);

} // namespace kestrine
