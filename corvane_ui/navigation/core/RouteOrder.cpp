/*
 * Sorts route groups so that a more specific path is tried before a general one that would also
 * match. Paths are cut into ranked segments, mustMatchBefore compares two of them, and
 * firstOrderingPair lifts that to whole groups. orderRouteGroups turns the answers into a graph
 * and sorts it topologically, throwing RouteOrderConflict when no order satisfies all pairs.
 */
#include "corvane_ui/navigation/core/RouteOrder.h"

#include "corvane_ui/navigation/core/RoutePatterns.h"

#include <map>

namespace cv::ui {

namespace {

std::string conflictText(const RouteOrderingPair& first, const RouteOrderingPair& second)
{
    return "CV-ROUTE-004: " + first.first + " has to be matched before " + first.second + ", and " + second.first + " before "
        + second.second
        + ", but each pair sits in a group that is matched as a whole -- a shell route, or a route with children. Whichever "
          "group goes first hides a route in the other. Move one of these routes out of its group.";
}

std::vector<std::string> orderSegments(std::string_view path)
{
    return routeSegments(path.substr(0, path.find('?')));
}

int rankOf(const std::vector<std::string>& segments, std::size_t position)
{
    if (position >= segments.size())
        return -1;
    const std::string& segment = segments[position];
    if (!segment.empty() && segment.front() == '*')
        return 2;
    if (!segment.empty() && segment.front() == ':')
        return 1;
    return 0;
}

// Compares segment by segment: a wildcard on either side settles it as true, a parameter fits
// whatever stands opposite, and two different literals rule it out. "/a/:x" and "/:y/b" overlap,
// since "/a/b" fits both.
bool overlap(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    std::size_t common = std::min(a.size(), b.size());
    for (std::size_t j = 0; j < common; ++j) {
        int ra = rankOf(a, j), rb = rankOf(b, j);
        if (ra == 2 || rb == 2)
            return true;
        if (ra == 1 || rb == 1)
            continue;
        if (a[j] != b[j])
            return false;
    }
    if (a.size() == b.size())
        return true;
    const auto& longer = a.size() > b.size() ? a : b;
    return longer.size() == common + 1 && rankOf(longer, common) == 2;
}

} // namespace

RouteOrderConflict::RouteOrderConflict(RouteOrderingPair first, RouteOrderingPair second)
    : Error("RouteOrderConflict", conflictText(first, second))
    , m_first(std::move(first))
    , m_second(std::move(second))
{
}

bool routeOverlap(std::string_view a, std::string_view b) { return overlap(orderSegments(a), orderSegments(b)); }

int segmentRank(std::string_view path, std::size_t position) { return rankOf(orderSegments(path), position); }

bool mustMatchBefore(std::string_view a, std::string_view b)
{
    auto sa = orderSegments(a), sb = orderSegments(b);
    if (!overlap(sa, sb))
        return false;
    std::size_t longer = std::max(sa.size(), sb.size());
    // The first differing rank decides. "/users/new" against "/users/:id" ties at 0, then gives 0
    // against 1, so the literal goes first. The loop runs to the longer length so that a path's
    // end, rank -1, goes before a wildcard.
    for (std::size_t j = 0; j < longer; ++j) {
        int ra = rankOf(sa, j), rb = rankOf(sb, j);
        if (ra != rb)
            return ra < rb;
    }
    // Equal ranks throughout, as in "/a/:x" and "/a/:y", ask for no order in either direction.
    return false;
}

std::optional<RouteOrderingPair> firstOrderingPair(const std::vector<std::string>& x, const std::vector<std::string>& y)
{
    for (auto& a : x)
        for (auto& b : y)
            if (mustMatchBefore(a, b))
                return RouteOrderingPair { a, b };
    return std::nullopt;
}

std::vector<std::size_t> orderRouteGroups(const std::vector<std::vector<std::string>>& groupPaths)
{
    const std::size_t n = groupPaths.size();
    // Edges per source in ascending target order, with the pair that made each.
    std::vector<std::map<std::size_t, RouteOrderingPair>> edges(n);
    std::vector<int> incoming(n, 0);
    for (std::size_t l = 0; l < n; ++l)
        for (std::size_t m = 0; m < n; ++m) {
            if (l == m)
                continue;
            auto pair = firstOrderingPair(groupPaths[l], groupPaths[m]);
            if (!pair)
                continue;
            // Groups are matched whole, so needing to go first in both directions cannot be met by
            // any order. Two groups of one path each never get here, as mustMatchBefore holds in
            // one direction at most.
            if (auto reverse = firstOrderingPair(groupPaths[m], groupPaths[l]))
                throw RouteOrderConflict(*pair, *reverse);
            if (edges[l].emplace(m, *pair).second)
                ++incoming[m];
        }

    std::vector<bool> placed(n, false);
    std::vector<std::size_t> order;
    order.reserve(n);
    for (std::size_t round = 0; round < n; ++round) {
        std::optional<std::size_t> next;
        // Takes the lowest free index in each round, which keeps the input order wherever no edge
        // decides.
        for (std::size_t m = 0; m < n && !next; ++m)
            if (!placed[m] && incoming[m] == 0)
                next = m;
        if (!next) {
            // A cycle: name the first edge between unplaced groups and the first edge of its target.
            for (std::size_t u = 0; u < n; ++u) {
                if (placed[u])
                    continue;
                for (auto& [t, pair] : edges[u]) {
                    if (placed[t])
                        continue;
                    const RouteOrderingPair* second = nullptr;
                    for (auto& [target, targetPair] : edges[t])
                        if (!placed[target]) {
                            second = &targetPair;
                            break;
                        }
                    // The target may merely hang off the cycle and have no edge to an unplaced
                    // group; the search then goes on to the next edge.
                    if (second)
                        throw RouteOrderConflict(pair, *second);
                }
            }
            throw StateError("The route order has a cycle that names no edge.");
        }
        placed[*next] = true;
        order.push_back(*next);
        // With this group placed, its targets wait for one source fewer.
        for (auto& [target, _] : edges[*next])
            --incoming[target];
    }
    return order;
}

std::vector<std::string> orderRoutePaths(std::vector<std::string> paths)
{
    // Held as a std::function because orderRoutes deduces Group from this argument too, which a
    // bare lambda would not allow.
    std::function<std::vector<std::string>(const std::string&)> pathsOf = [](const std::string& path) {
        return std::vector<std::string> { joinRoutePath("", path) };
    };
    return orderRoutes(std::move(paths), pathsOf);
}

} // namespace cv::ui
