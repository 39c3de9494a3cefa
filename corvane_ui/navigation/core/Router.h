#pragma once
// The router: a route list matched in order, a page stack, go / push / pop, asynchronous redirects
// with a limit and loop detection, local history entries and the reported location. It knows
// views only as values; the navigator view (navigation/gtk) shows its pages.
//
// Route patterns: literal segments, ":name" (one segment), ":name(regex)" (a PCRE2 expression that
// may span "/", as the catch-all "/:cvStudioPage(.+)" does) and "*" (all remaining segments, also
// none). Matching is case-sensitive; parameters are percent-decoded like routeParameters.

#include "corvane_ui/navigation/core/CVLocation.h"
#include "corvane_ui/navigation/core/RouteParameterScope.h"
#include "corvane_ui/navigation/core/RoutePatterns.h"

#include "corvane_ui/kit/core/Animation.h"
#include "corvane_ui/kit/core/View.h"

#include "corvane_core/support/Broadcast.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Task.h"

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv::ui {

// What the router hands a page builder or a redirect.
struct RouteState {
    CVLocation location;
    std::string path;
    SharedParameters pathParameters = std::make_shared<const ParameterMap>();
    SharedParameters queryParameters = std::make_shared<const ParameterMap>();
    // Unique per page of the stack.
    std::string pageKey;
    std::optional<std::string> routeName;
    // The matched pattern; empty for the error page.
    std::string pattern;
    // The routing error the error page is built for.
    std::optional<std::string> error;
};

// How a page enters and leaves: a fade of its opacity.
struct PageTransition {
    Duration in { 0 };
    Duration out { 0 };
    Curve curve = Curves::easeInOut;

    static PageTransition none() { return {}; }
    // 200 ms in and out, ease-in-out.
    static PageTransition fade();
    bool operator==(const PageTransition&) const = default;
};

struct RoutePage {
    std::string key;
    ViewRef view;
    PageTransition transition;
    // Shown as a modal overlay above the pages instead of on the page stack.
    bool dialog = false;
};

using RoutePageBuilder = std::function<RoutePage(const RouteState&)>;
// Answers the location to go to instead, or none.
using RouteRedirect = std::function<Task<std::optional<std::string>>(RouteState)>;

struct Route {
    std::string path;
    std::optional<std::string> name;
    RoutePageBuilder builder;
    RouteRedirect redirect;
};

struct RouterSettings {
    std::vector<Route> routes;
    RoutePageBuilder errorPageBuilder;
    RouteRedirect redirect;
    int redirectLimit = 5;
    // None: the platform's default route "/".
    std::optional<std::string> initialLocation;
};

class CVRouter {
public:
    // One page of the stack.
    struct Entry {
        RouteState state;
        RoutePage page;
    };

    // A malformed route pattern is an ArgumentError naming it. The initial location is resolved at
    // once (redirects that suspend finish on the loop).
    explicit CVRouter(RouterSettings settings);
    ~CVRouter();
    CVRouter(const CVRouter&) = delete;
    CVRouter& operator=(const CVRouter&) = delete;

    // Replaces the page stack with the page the location resolves to; the replaced pages are
    // dropped and their pending pushes complete with no value. A later go or push wins over one
    // whose redirects are still pending.
    void go(const std::string& location);
    // Pushes the page; completes with the pop's result, or no value.
    Task<std::optional<std::any>> pushAny(const std::string& location);
    template<typename T>
    Task<std::optional<T>> push(std::string location)
    {
        return castResult<T>(pushAny(std::move(location)));
    }
    // Pushes a page the caller builds (a dialog, for instance) without resolving a location: its route
    // state is the top page's, with a new page key. Completes like pushAny.
    Task<std::optional<std::any>> pushPage(RoutePageBuilder builder);
    // Removes the newest local history entry of the top page, else the top page (its push completes
    // with the result); on the only page without entries nothing happens.
    void pop(std::optional<std::any> result = std::nullopt);
    bool canPop() const;

    // The reported location: the top page's when pushes are reported, else the bottom page's.
    CVLocation currentLocation() const;
    // Emits the reported location after every go, and after pushes and pops when they are reported.
    Broadcast<CVLocation>& routeInformation() { return m_routeInformation; }
    // The stack changed (the navigator rebuilds).
    Broadcast<int>& pagesChanged() { return m_pagesChanged; }
    const std::vector<Entry>& pages() const { return m_pages; }

    void setReportPushedLocations(bool report) { m_reportPushes = report; }
    bool reportsPushedLocations() const { return m_reportPushes; }

    // A local history entry on the page with the key: a pop removes it (calling onRemove) before the
    // page. Answers its id; unknown page keys answer 0 and add nothing.
    std::uint64_t addLocalHistoryEntry(const std::string& pageKey, std::function<void()> onRemove);
    // Removes the entry without calling onRemove.
    void removeLocalHistoryEntry(std::uint64_t id);

    const std::vector<Route>& routes() const;

private:
    struct Impl;
    template<typename T>
    static Task<std::optional<T>> castResult(Task<std::optional<std::any>> result)
    {
        std::optional<std::any> value = co_await result;
        if (!value)
            co_return std::nullopt;
        if (const T* typed = std::any_cast<T>(&*value))
            co_return *typed;
        throw TypeError("The page was popped with a result of another type than its push expects.");
    }
    void notify(bool pushOrPop);

    std::shared_ptr<Impl> m_impl;
    std::vector<Entry> m_pages;
    Broadcast<CVLocation> m_routeInformation;
    Broadcast<int> m_pagesChanged;
    bool m_reportPushes = false;
    friend struct Impl;
};

// Whether the router pattern matches the path; the parameters when it does. A malformed pattern is
// an ArgumentError.
std::optional<RouteParameters> matchRouterPattern(const std::string& pattern, const std::string& path);

// The routes in match order by the route-order check (plain routes, one group each).
std::vector<Route> orderRoutePaths(std::vector<Route> routes);

} // namespace cv::ui
