#pragma once
// The route-order check: puts route groups in an order in which no route hides a more specific one
// (at the first segment where two overlapping paths differ: a literal before a parameter before a
// wildcard), keeping the input order wherever nothing decides. A group (a shell route, or a route
// with children) is matched as a whole; when two groups each have to go first, or the groups'
// edges form a cycle, the list is refused with RouteOrderConflict (CV-ROUTE-004).

#include "corvane_core/support/Errors.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv::ui {

// (a, b): a has to be matched before b.
using RouteOrderingPair = std::pair<std::string, std::string>;

class RouteOrderConflict : public Error {
public:
    RouteOrderConflict(RouteOrderingPair first, RouteOrderingPair second);
    const RouteOrderingPair& first() const { return m_first; }
    const RouteOrderingPair& second() const { return m_second; }

private:
    RouteOrderingPair m_first;
    RouteOrderingPair m_second;
};

// Whether one location can match both paths (segments of the text up to the first "?").
bool routeOverlap(std::string_view a, std::string_view b);
// Literal 0, parameter 1, wildcard 2; -1 for a position past the end of the path.
int segmentRank(std::string_view path, std::size_t position);
bool mustMatchBefore(std::string_view a, std::string_view b);
std::optional<RouteOrderingPair> firstOrderingPair(const std::vector<std::string>& x, const std::vector<std::string>& y);

// The match order of the groups, given each group's full paths: indexes into the input.
std::vector<std::size_t> orderRouteGroups(const std::vector<std::vector<std::string>>& groupPaths);

// The groups in match order; pathsOf yields a group's full paths.
template<typename Group>
std::vector<Group> orderRoutes(std::vector<Group> groups, const std::function<std::vector<std::string>(const Group&)>& pathsOf)
{
    std::vector<std::vector<std::string>> paths;
    paths.reserve(groups.size());
    for (auto& group : groups)
        paths.push_back(pathsOf(group));
    std::vector<Group> ordered;
    ordered.reserve(groups.size());
    for (std::size_t index : orderRouteGroups(paths))
        ordered.push_back(std::move(groups[index]));
    return ordered;
}

// Plain route paths (one group each, joined to the empty parent) in match order.
std::vector<std::string> orderRoutePaths(std::vector<std::string> paths);

} // namespace cv::ui
