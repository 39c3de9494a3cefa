// Route patterns and the route-order check. The input is a location line, then candidate patterns,
// one a line. Nothing here throws except the order check's RouteOrderConflict; the best pattern is
// a matching candidate, parameters come from the pattern's own names, and the order is a permutation
// in which no route hides one that has to match before it.

#include "fuzz/FuzzCheck.h"

#include "corvane_ui/navigation/core/RouteOrder.h"
#include "corvane_ui/navigation/core/RoutePatterns.h"

#include "corvane_core/support/Value.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace {

using namespace cv::ui;
using cv::fuzz::check;
using cv::fuzz::fail;
using cv::fuzz::shown;


// Runs on the location's path and on raw candidate lines alike, so routeSegments has to drop empty
// parts for arbitrary text: "//a/" may give "a" but no empty string for the doubled or trailing
// slash.
void checkSegments(std::string_view path)
{
    for (const auto& segment : routeSegments(path))
        check(!segment.empty() && segment.find('/') == std::string::npos, "a segment is a non-empty part without \"/\"", shown(path));
}

// Takes input[0] as the location and the rest as patterns, so the list must hold at least one
// line. With exactly one line there are no candidates, anyMatch stays false and bestRoutePattern
// has to answer nothing.
void checkPatterns(const std::vector<std::string>& input)
{
    std::string_view location = input[0];
    std::string_view path = locationPath(location);
    check(path.find_first_of("?#") == std::string_view::npos && location.starts_with(path), "a location's path is its start without ? and #",
        shown(location));
    checkSegments(path);
    std::vector<std::string> candidates(input.begin() + 1, input.end());
    const auto pathSegments = routeSegments(path);
    bool anyMatch = false;
    for (const auto& candidate : candidates) {
        checkSegments(candidate);
        bool matches = routePatternMatches(path, candidate);
        // A candidate spelled exactly like the path counts as a match even where
        // routePatternMatches says no. The check of the best pattern below accepts the same two
        // cases, so both must change together.
        anyMatch = anyMatch || matches || candidate == path;
        auto parameters = routeParameters(path, candidate);
        for (const auto& [name, value] : parameters) {
            bool named = false;
            // The parameter "id" is accepted only if the pattern has the whole segment ":id".
            for (const auto& segment : routeSegments(candidate))
                named = named || segment == ":" + name;
            check(named, "a parameter is named by the pattern", shown(candidate));
            // Two outcomes are accepted: a value without NUL that sanitizeUtf8 leaves unchanged,
            // which means it is valid UTF-8, or a segment exactly as it stands in the path.
            check((value.find('\0') == std::string::npos && cv::sanitizeUtf8(value) == value)
                    || std::find(pathSegments.begin(), pathSegments.end(), value) != pathSegments.end(),
                "a parameter is decoded UTF-8 or the raw segment", shown(value));
        }
        (void)joinRoutePath(path, candidate);
    }
    auto best = bestRoutePattern(path, candidates);
    check(best.has_value() == anyMatch, "a best pattern exists exactly when a candidate matches", shown(path));
    if (best)
        check(std::find(candidates.begin(), candidates.end(), *best) != candidates.end()
                && (*best == path || routePatternMatches(path, *best)),
            "the best pattern is a matching candidate", shown(*best));
}

void checkOrder(const std::vector<std::string>& input)
{
    std::vector<std::vector<std::string>> groups;
    // Each line, the location included, becomes a group of one route, so an index in the order is
    // also a line's index.
    for (const auto& line : input)
        groups.push_back({ joinRoutePath("", line) });
    std::vector<std::size_t> order;
    try {
        order = orderRouteGroups(groups);
    } catch (const RouteOrderConflict&) {
        // A conflict is a valid answer for contradictory routes, and there is then no order to
        // check.
        return;
    }
    // Sorted, a permutation reads 0, 1, 2 and so on. A duplicate such as 0, 0, 2 fails at index 1;
    // a missing last index passes this loop and is caught by the size check after it.
    std::vector<std::size_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size(); ++i)
        check(sorted[i] == i, "the route order is a permutation");
    check(sorted.size() == groups.size(), "the route order places every group");
    for (std::size_t i = 0; i < order.size(); ++i) {
        for (std::size_t j = i + 1; j < order.size(); ++j)
            check(!mustMatchBefore(groups[order[j]][0], groups[order[i]][0]), "no route is ordered after one it must precede",
                shown(groups[order[j]][0]) + " after " + shown(groups[order[i]][0]));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto input = cv::fuzz::inputLines(std::string_view(reinterpret_cast<const char*>(data), size));
    // The order check compares pairs, so the line count bounds its work: 200 lines make 19,900
    // pairs.
    if (input.size() > 200)
        return 0;
    try {
        checkPatterns(input);
        checkOrder(input);
    } catch (const std::exception& error) {
        fail("route patterns never throw", error.what());
    }
    return 0;
}
