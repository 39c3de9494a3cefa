/*
 * Keeps the stack of pages and moves it from location to location. Route patterns are compiled to
 * regular expressions once, in the constructor. A go or pushAny starts a navigate task, which
 * follows redirects, builds the page and then changes the stack and notifies; pushPage and pop do
 * this directly. Page keys tie a page to its waiting completer and its local history entries, so a
 * page that leaves the stack has to give up both.
 */
#include "corvane_ui/navigation/core/Router.h"

#include "corvane_ui/navigation/core/RouteOrder.h"
#include "corvane_ui/navigation/core/RoutePatterns.h"

#include "corvane_core/support/Regex.h"

#include <map>
#include <set>

namespace cv::ui {

PageTransition PageTransition::fade()
{
    return PageTransition { std::chrono::milliseconds(200), std::chrono::milliseconds(200), Curves::easeInOut };
}

namespace {

bool isNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// Puts a backslash before characters that could have a meaning in an expression, so that "a.b"
// becomes "a\.b" and does not match "axb".
std::string escapeLiteral(std::string_view text)
{
    std::string escaped;
    for (char c : text) {
        if (!isNameChar(c) && c != '-')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Capturing groups of a user expression: "(" not escaped, not inside a class, not followed by "?".
int capturingGroups(std::string_view expression)
{
    int count = 0;
    bool inClass = false;
    for (std::size_t i = 0; i < expression.size(); ++i) {
        char c = expression[i];
        if (c == '\\') {
            // Skips the escaped character, so "\(" is not counted and "\]" does not end a class.
            ++i;
        } else if (inClass) {
            inClass = c != ']';
        } else if (c == '[') {
            inClass = true;
        } else if (c == '(' && (i + 1 >= expression.size() || expression[i + 1] != '?')) {
            ++count;
        }
    }
    return count;
}

struct CompiledPattern {
    Regex regex;
    // Parameter name and its capturing group.
    std::vector<std::pair<std::string, int>> parameters;
};

CompiledPattern compilePattern(const std::string& pattern)
{
    auto malformed = [&](const std::string& why) { return ArgumentError(why, "path", pattern); };
    if (pattern.empty() || pattern.front() != '/')
        throw malformed("a route pattern begins with \"/\"");
    std::string expression = "^";
    std::vector<std::pair<std::string, int>> parameters;
    int group = 0;
    std::size_t i = 0;
    while (i < pattern.size()) {
        // Slashes are skipped here because the segment branches add their own; "/a//b/" therefore
        // compiles like "/a/b".
        if (pattern[i] == '/') {
            ++i;
            continue;
        }
        if (pattern[i] == ':') {
            std::size_t start = ++i;
            while (i < pattern.size() && isNameChar(pattern[i]))
                ++i;
            if (i == start)
                throw malformed("a parameter needs a name");
            std::string name = pattern.substr(start, i - start);
            std::string inner = "[^/]+";
            if (i < pattern.size() && pattern[i] == '(') {
                // The depth lets an expression hold groups of its own; the ")" that brings it back
                // to 0 closes the parameter. Escaped parentheses do not count.
                int depth = 0;
                std::size_t open = i;
                for (; i < pattern.size(); ++i) {
                    if (pattern[i] == '\\') {
                        ++i;
                        continue;
                    }
                    if (pattern[i] == '(')
                        ++depth;
                    else if (pattern[i] == ')' && --depth == 0)
                        break;
                }
                // A backslash at the very end moves i past the size, hence ">=" and not "==".
                if (i >= pattern.size())
                    throw malformed("a parameter expression is not closed");
                inner = pattern.substr(open + 1, i - open - 1);
                ++i;
            }
            // Text after a parameter in the same segment is refused, as in "/:id.json".
            if (i < pattern.size() && pattern[i] != '/')
                throw malformed("a parameter ends its segment");
            expression += "/(" + inner + ")";
            parameters.emplace_back(name, ++group);
            // Groups inside the user's expression shift the numbers after it. In "/:a(x(y))/:b", a
            // is group 1, the inner group is 2 and b is 3.
            group += capturingGroups(inner);
        } else if (pattern[i] == '*') {
            while (i < pattern.size() && pattern[i] != '/')
                ++i;
            expression += "(?:/.*)?";
        } else {
            std::size_t start = i;
            while (i < pattern.size() && pattern[i] != '/')
                ++i;
            expression += "/" + escapeLiteral(std::string_view(pattern).substr(start, i - start));
        }
    }
    // No segment was added, as for the pattern "/", so the expression has to match the root
    // itself.
    if (expression == "^")
        expression += "/";
    expression += "$";
    return CompiledPattern { Regex(expression), std::move(parameters) };
}

std::optional<RouteParameters> matchCompiled(const CompiledPattern& compiled, const std::string& path)
{
    auto match = compiled.regex.firstMatch(path);
    // The match has to span the whole path; one that covers just a part counts as none.
    if (!match || match->start != 0 || match->end != path.size())
        return std::nullopt;
    RouteParameters parameters;
    for (auto& [name, group] : compiled.parameters)
        if (std::size_t(group) < match->groups.size() && (*match)[group])
            parameters[name] = decodeRouteSegment(*(*match)[group]);
    return parameters;
}

} // namespace

std::optional<RouteParameters> matchRouterPattern(const std::string& pattern, const std::string& path)
{
    return matchCompiled(compilePattern(pattern), path);
}

// The router's constructor keeps the order it is given and match takes the first hit, so routes
// that overlap need to be sorted before they are handed over.
std::vector<Route> orderRoutePaths(std::vector<Route> routes)
{
    std::function<std::vector<std::string>(const Route&)> pathsOf = [](const Route& route) {
        return std::vector<std::string> { joinRoutePath("", route.path) };
    };
    return orderRoutes(std::move(routes), pathsOf);
}

// The router's state, held by shared_ptr so that a navigation still waiting on a redirect can
// finish after the router is gone. The router pointer is null from then on.
struct CVRouter::Impl {
    CVRouter* router = nullptr;
    RouterSettings settings;
    // Runs parallel to settings.routes: an index found here is used there.
    std::vector<CompiledPattern> patterns;
    // The number of the latest navigation; an older one finds it changed and gives up.
    std::uint64_t generation = 0;
    std::uint64_t nextPage = 0;
    std::uint64_t nextHistoryEntry = 0;
    // By page key: what completes when the page leaves the stack.
    std::map<std::string, Completer<std::optional<std::any>>> completers;
    // By page key: local history entries as id and callback, the newest last.
    std::map<std::string, std::vector<std::pair<std::uint64_t, std::function<void()>>>> history;

    struct Resolved {
        RouteState state;
        // None: the error page.
        std::optional<std::size_t> route;
    };

    RouteState stateFor(const std::string& location)
    {
        RouteState state;
        state.location = CVLocation(location);
        state.path = state.location.path();
        state.queryParameters = std::make_shared<const ParameterMap>(state.location.queryParameters());
        return state;
    }

    std::optional<std::size_t> match(RouteState& state)
    {
        // The first matching route wins, even when a later one is more specific.
        for (std::size_t i = 0; i < patterns.size(); ++i)
            if (auto parameters = matchCompiled(patterns[i], state.path)) {
                state.pathParameters = std::make_shared<const ParameterMap>(std::move(*parameters));
                state.routeName = settings.routes[i].name;
                state.pattern = settings.routes[i].path;
                return i;
            }
        return std::nullopt;
    }

    // Clears what an earlier match may have filled in but keeps location, path and page key, so
    // the error page still knows where it stands.
    static Resolved failure(RouteState state, std::string error)
    {
        state.pathParameters = std::make_shared<const ParameterMap>();
        state.routeName.reset();
        state.pattern.clear();
        state.error = std::move(error);
        return Resolved { std::move(state), std::nullopt };
    }

    // Follows redirects (the top-level one, then the matched route's) to the page's route.
    static Task<Resolved> resolve(std::shared_ptr<Impl> impl, std::string location)
    {
        // Holds the starting location too, so a redirect back to it is caught as a loop.
        std::set<std::string> seen { location };
        int redirects = 0;
        for (;;) {
            RouteState state = impl->stateFor(location);
            std::optional<std::string> next;
            std::optional<std::size_t> route;
            std::string error;
            try {
                if (impl->settings.redirect) {
                    Task<std::optional<std::string>> redirected = impl->settings.redirect(state);
                    next = co_await redirected;
                }
                // The route's own redirect is asked only when the top-level one gave nothing.
                // Whichever answers, the new location goes through both again.
                if (!next) {
                    route = impl->match(state);
                    if (!route)
                        error = "no route for " + location;
                    else if (auto& redirect = impl->settings.routes[*route].redirect) {
                        Task<std::optional<std::string>> redirected = redirect(state);
                        next = co_await redirected;
                    }
                }
            } catch (const std::exception& failed) {
                error = errorText(failed);
            }
            if (!error.empty())
                co_return failure(std::move(state), std::move(error));
            if (!next)
                co_return Resolved { std::move(state), route };
            // With a limit of 5, the fifth redirect is followed and the sixth ends on the error
            // page. The state is still that of the redirecting location.
            if (++redirects > impl->settings.redirectLimit)
                co_return failure(std::move(state), "too many redirects at " + *next);
            if (!seen.insert(*next).second)
                co_return failure(std::move(state), "redirect loop at " + *next);
            location = *next;
        }
    }

    RoutePage build(RouteState& state, const std::optional<std::size_t>& route)
    {
        state.pageKey = "cv-page-" + std::to_string(++nextPage);
        if (route) {
            try {
                RoutePage page = settings.routes[*route].builder(state);
                page.key = state.pageKey;
                return page;
            } catch (const std::exception& failed) {
                // The failed state keeps its page key, so the error page below takes the place of
                // the broken page under the same key.
                state = failure(std::move(state), "the page failed to build: " + errorText(failed)).state;
            }
        }
        RoutePage page = settings.errorPageBuilder(state);
        page.key = state.pageKey;
        return page;
    }

    void dropPage(const Entry& entry)
    {
        history.erase(entry.page.key);
        auto it = completers.find(entry.page.key);
        if (it == completers.end())
            return;
        auto completer = it->second;
        // Removed before completing, so that code run by the completion cannot find this entry
        // again.
        completers.erase(it);
        completer.complete(std::nullopt);
    }

    // Resolves the location, then puts its page on the stack: on top for a push, in place of all
    // pages otherwise.
    static Task<void> navigate(std::shared_ptr<Impl> impl, std::string location, bool push,
        std::optional<Completer<std::optional<std::any>>> completer)
    {
        // Raised before the first wait, so a later go or pushAny overtakes this one. pushPage and
        // pop leave it alone, and a pending navigation still lands after them.
        std::uint64_t generation = ++impl->generation;
        Task<Resolved> resolving = resolve(impl, std::move(location));
        Resolved resolved = co_await resolving;
        CVRouter* router = impl->router;
        // Overtaken, or the router is gone: the stack stays as it is, and a waiting push gets an
        // empty result instead of waiting forever.
        if (!router || generation != impl->generation) {
            if (completer)
                completer->complete(std::nullopt);
            co_return;
        }
        RoutePage page = impl->build(resolved.state, resolved.route);
        Entry entry { std::move(resolved.state), std::move(page) };
        // Has to come before the entry is moved into the stack, as it reads the key from it.
        if (completer)
            impl->completers.emplace(entry.page.key, *completer);
        std::vector<Entry> replaced;
        // The old pages are set aside until the new one is in place, so code that wakes when their
        // completers finish does not meet an empty stack.
        if (!push)
            replaced = std::exchange(router->m_pages, {});
        router->m_pages.push_back(std::move(entry));
        for (auto& old : replaced)
            impl->dropPage(old);
        replaced.clear();
        router->notify(push);
    }
};

CVRouter::CVRouter(RouterSettings settings) : m_impl(std::make_shared<Impl>())
{
    // Checked at once because build calls this builder without a test whenever no route matches or
    // a page fails.
    if (!settings.errorPageBuilder)
        throw ArgumentError("a router needs an error page builder", "errorPageBuilder");
    m_impl->router = this;
    // A malformed pattern throws here, before the first navigation starts.
    for (auto& route : settings.routes)
        m_impl->patterns.push_back(compilePattern(route.path));
    // Read before the settings are moved away.
    std::string initial = settings.initialLocation.value_or("/");
    m_impl->settings = std::move(settings);
    go(initial);
}

CVRouter::~CVRouter()
{
    // Comes first, so that a navigation resumed from here on sees a router that is gone and does
    // not touch it.
    m_impl->router = nullptr;
    for (auto& entry : std::exchange(m_pages, {}))
        m_impl->dropPage(entry);
}

const std::vector<Route>& CVRouter::routes() const { return m_impl->settings.routes; }

void CVRouter::go(const std::string& location) { spawn(Impl::navigate(m_impl, location, false, std::nullopt)); }

// The task gives the result passed to pop, or nothing when the push is overtaken, its page is
// replaced by go, or the router is destroyed.
Task<std::optional<std::any>> CVRouter::pushAny(const std::string& location)
{
    Completer<std::optional<std::any>> completer;
    spawn(Impl::navigate(m_impl, location, true, completer));
    return completer.task();
}

Task<std::optional<std::any>> CVRouter::pushPage(RoutePageBuilder builder)
{
    Completer<std::optional<std::any>> completer;
    // The new page takes over the state of the page below it, so the location does not change;
    // redirects and patterns are not consulted.
    RouteState state = m_pages.empty() ? m_impl->stateFor("/") : m_pages.back().state;
    state.pageKey = "cv-page-" + std::to_string(++m_impl->nextPage);
    // Runs before the page is registered, so if the builder throws, the stack and the completers
    // are unchanged.
    RoutePage page = builder(state);
    page.key = state.pageKey;
    m_impl->completers.emplace(page.key, completer);
    m_pages.push_back(Entry { std::move(state), std::move(page) });
    notify(true);
    return completer.task();
}

bool CVRouter::canPop() const
{
    if (m_pages.empty())
        return false;
    auto it = m_impl->history.find(m_pages.back().page.key);
    if (it != m_impl->history.end() && !it->second.empty())
        return true;
    return m_pages.size() > 1;
}

// Undoes one step: the newest local history entry of the top page if there is one, else the page
// itself. With a local entry the result is dropped and no listener is notified.
void CVRouter::pop(std::optional<std::any> result)
{
    if (m_pages.empty())
        return;
    auto it = m_impl->history.find(m_pages.back().page.key);
    if (it != m_impl->history.end() && !it->second.empty()) {
        // The callback is moved out and its entry removed before the call, so a callback that
        // itself pops or removes entries works on a list that is up to date.
        auto onRemove = std::move(it->second.back().second);
        it->second.pop_back();
        if (onRemove)
            onRemove();
        return;
    }
    // The last page stays, so pop never empties the stack.
    if (m_pages.size() < 2)
        return;
    Entry top = std::move(m_pages.back());
    m_pages.pop_back();
    m_impl->history.erase(top.page.key);
    auto completer = m_impl->completers.find(top.page.key);
    std::optional<Completer<std::optional<std::any>>> pending;
    if (completer != m_impl->completers.end()) {
        pending = completer->second;
        m_impl->completers.erase(completer);
    }
    // Listeners hear of the shorter stack before the waiting caller gets its result.
    notify(true);
    if (pending)
        pending->complete(std::move(result));
}

CVLocation CVRouter::currentLocation() const
{
    if (m_pages.empty())
        return CVLocation("/");
    // Without m_reportPushes the bottom page's location is given, however many pages were pushed
    // on it.
    return m_reportPushes ? m_pages.back().state.location : m_pages.front().state.location;
}

void CVRouter::notify(bool pushOrPop)
{
    m_pagesChanged.emit(int(m_pages.size()));
    // A push or pop that is not reported leaves the location as it was, so only the page count is
    // emitted.
    if (!pushOrPop || m_reportPushes)
        m_routeInformation.emit(currentLocation());
}

std::uint64_t CVRouter::addLocalHistoryEntry(const std::string& pageKey, std::function<void()> onRemove)
{
    bool known = false;
    for (auto& entry : m_pages)
        known = known || entry.page.key == pageKey;
    // Ids start at 1, so 0 can stand for a page that is not on the stack.
    if (!known)
        return 0;
    std::uint64_t id = ++m_impl->nextHistoryEntry;
    m_impl->history[pageKey].emplace_back(id, std::move(onRemove));
    return id;
}

void CVRouter::removeLocalHistoryEntry(std::uint64_t id)
{
    // Drops the entry without calling its callback; an unknown id changes nothing. An emptied list
    // stays in the map, which is why canPop and pop also test for empty.
    for (auto& [_, entries] : m_impl->history)
        std::erase_if(entries, [&](auto& entry) { return entry.first == id; });
}

} // namespace cv::ui
