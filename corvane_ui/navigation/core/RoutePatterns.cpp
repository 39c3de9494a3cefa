/*
 * Splits route paths into segments and matches them against patterns, segment by segment and
 * without regular expressions. Matching, scoring and parameter extraction all start from
 * routeSegments, so extra slashes make no difference to them. The one exception is the exact text
 * comparison at the start of bestRoutePattern.
 */
#include "corvane_ui/navigation/core/RoutePatterns.h"

#include <glib.h>

namespace cv::ui {

namespace {

bool isParameter(std::string_view segment) { return !segment.empty() && segment.front() == ':'; }
bool isWildcard(std::string_view segment) { return !segment.empty() && segment.front() == '*'; }

int literalCount(const std::vector<std::string>& segments)
{
    int count = 0;
    for (auto& segment : segments)
        if (!isParameter(segment) && !isWildcard(segment))
            ++count;
    return count;
}

bool segmentsMatch(const std::vector<std::string>& path, const std::vector<std::string>& pattern)
{
    for (std::size_t j = 0;; ++j) {
        if (j == pattern.size())
            return path.size() == pattern.size();
        if (isWildcard(pattern[j]))
            return true;
        if (j >= path.size())
            return false;
        if (!isParameter(pattern[j]) && pattern[j] != path[j])
            return false;
    }
}

} // namespace

std::vector<std::string> routeSegments(std::string_view path)
{
    std::vector<std::string> segments;
    std::size_t start = 0;
    // Runs once more when start equals the size, as after a trailing "/"; that part is empty and
    // is not added.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            segments.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return segments;
}

bool routePatternMatches(std::string_view path, std::string_view pattern)
{
    return segmentsMatch(routeSegments(path), routeSegments(pattern));
}

std::optional<std::string> bestRoutePattern(std::string_view path, const std::vector<std::string>& candidates)
{
    for (auto& candidate : candidates)
        if (candidate == path)
            return candidate;
    auto pathSegments = routeSegments(path);
    std::optional<std::string> best;
    // Starts below 0 so that a pattern without literals, such as "/:id" or "*", can still win.
    int bestScore = -1;
    for (auto& candidate : candidates) {
        auto patternSegments = routeSegments(candidate);
        if (!segmentsMatch(pathSegments, patternSegments))
            continue;
        int score = literalCount(patternSegments);
        // Strictly greater, so the earlier candidate keeps a tie. For "/users/new", "/users/:id"
        // scores 1 and "/users/new/" scores 2.
        if (score > bestScore) {
            bestScore = score;
            best = candidate;
        }
    }
    return best;
}

std::string decodeRouteSegment(std::string_view segment)
{
    if (segment.find('%') == std::string_view::npos)
        return std::string(segment);
    std::string raw(segment);
    // NULL for an invalid or truncated escape and for an escaped NUL.
    char* decoded = g_uri_unescape_segment(raw.c_str(), nullptr, nullptr);
    if (!decoded)
        return raw;
    std::string result = g_utf8_validate(decoded, -1, nullptr) ? std::string(decoded) : raw;
    g_free(decoded);
    return result;
}

RouteParameters routeParameters(std::string_view path, std::string_view pattern)
{
    auto pathSegments = routeSegments(path);
    auto patternSegments = routeSegments(pattern);
    RouteParameters parameters;
    // Pairs segments by position without checking that the pattern matches; callers do that first.
    // Wildcard segments are not stored, and a repeated name keeps its last value.
    for (std::size_t j = 0; j < pathSegments.size() && j < patternSegments.size(); ++j)
        if (isParameter(patternSegments[j]))
            parameters[patternSegments[j].substr(1)] = decodeRouteSegment(pathSegments[j]);
    return parameters;
}

std::string_view locationPath(std::string_view location)
{
    // The two cuts work in either order of the marks: "/a?x#y" becomes "/a" at once, "/a#y?x"
    // becomes "/a#y" and then "/a". The result points into the caller's text, which has to outlive
    // it.
    location = location.substr(0, location.find('?'));
    return location.substr(0, location.find('#'));
}

std::string joinRoutePath(std::string_view parent, std::string_view path)
{
    if (parent.empty() || (!path.empty() && path.front() == '/'))
        return std::string(path);
    // Handled apart because the general form would give "//" in front of the path.
    if (parent == "/")
        return "/" + std::string(path);
    return std::string(parent) + "/" + std::string(path);
}

} // namespace cv::ui
