#pragma once
// Route path patterns without the router: segments, matching, the best pattern for a path and the
// path parameters. A pattern such as "/profiles/:id/modules/:moduleId" has literal segments,
// parameters (":name") and wildcards ("*…", all remaining segments, also none).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::ui {

using RouteParameters = std::map<std::string, std::string>;

// The non-empty parts of the text split at "/": "/" has none, doubled or trailing "/" add none.
std::vector<std::string> routeSegments(std::string_view path);

bool routePatternMatches(std::string_view path, std::string_view pattern);

// A candidate equal to the path wins at once; else the matching candidate with the most literal
// segments, the first met on a tie.
std::optional<std::string> bestRoutePattern(std::string_view path, const std::vector<std::string>& candidates);

// The parameter segments of the pattern mapped to the path's segments, percent-decoded ("+" is kept).
RouteParameters routeParameters(std::string_view path, std::string_view pattern);

// Percent-decoding of one path segment. An invalid or truncated escape, an escaped NUL or a result
// that is not UTF-8 keeps the raw segment; it never throws.
std::string decodeRouteSegment(std::string_view segment);

// The path part of a location text: up to the first "?", then up to the first "#".
std::string_view locationPath(std::string_view location);

// A path beginning with "/", or an empty parent, gives the path; the parent "/" gives "/" + path;
// otherwise parent + "/" + path.
std::string joinRoutePath(std::string_view parent, std::string_view path);

} // namespace cv::ui
