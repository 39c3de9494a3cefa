#pragma once
// Launch arguments as in-app routes: files and file URIs become "/open?path=…", in-app routes pass
// safeReturnPath's checks, and links become routes only for the application's own schemes and hosts.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

// What a path names: nothing, a regular file (a link to one included), or anything else (a directory, a
// device, a dangling link...).
enum class CVPathKind { missing, file, other };

// What may become a route.
struct CVLaunchPolicy {
    // The application's own URI schemes (by default the application id).
    std::vector<std::string> schemes = { "kestrine" };
    // The application's own web hosts for http and https links (none by default).
    std::vector<std::string> hosts;
    // What is at a path (injectable for tests).
    std::function<CVPathKind(const std::string&)> pathKind;
};

// The URI component encoding: A–Z a–z 0–9 - _ . ! ~ * ' ( ) stay, every other byte is %XX.
std::string encodeUriComponent(std::string_view text);

// An absolute path names a file: a regular file (or a link to one) is there, under the whole argument or the
// part before its first "?"; or nothing is there and its last segment has an inner dot. A directory ("/"
// included) is never a file, so an existing directory's path stays a route.
bool isFilePathArgument(const std::string& argument, const CVLaunchPolicy& policy = {});
// "/widgets/<x>" for a link of the host "widget" with the path "/widgets/<x>"; else none.
std::optional<std::string> deepLinkItemRoute(const std::string& argument);
// A link with a scheme other than "file" that the policy turns into a route.
bool isDeepLinkArgument(const std::string& argument, const CVLaunchPolicy& policy = {});
// The route of one launch argument, or none.
std::optional<std::string> openRouteForArgument(const std::string& argument, const CVLaunchPolicy& policy = {});
// Why a launch argument that names a file gives no route ("Cannot open /a/b\xff.conf: the file name is
// not UTF-8"), for the log; none for every other argument.
std::optional<std::string> launchArgumentProblem(const std::string& argument, const CVLaunchPolicy& policy = {});
// A route as openRouteForArgument makes them: an "/open?path=" route of an absolute path, or an in-app
// route that safeReturnPath keeps and that is no "/open" route. The primary checks handed-over entries so.
bool isHandOverRoute(const std::string& route);
// The "path" of an "/open?path=…" route.
std::optional<std::string> openPathOfRoute(const std::string& route);

} // namespace cv
