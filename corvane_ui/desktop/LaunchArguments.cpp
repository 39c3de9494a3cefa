/*
 * Turns one launch argument into an in-app route, or into none when the policy does not allow it.
 * openRouteForArgument trims the text and sorts it: a leading slash means a file or an in-app
 * path, a file URI becomes an open route, and other links need a listed host or scheme. Files go
 * through openRoute, which encodes the whole path; the rest passes inAppRoute, which refuses open
 * routes. isHandOverRoute applies the same two helpers to a finished route, and
 * launchArgumentProblem repeats the file tests to find a reason for the log.
 */
#include "corvane_ui/desktop/LaunchArguments.h"

#include "corvane_core/support/Routes.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace cv {

namespace {

std::string trimmed(const std::string& text)
{
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// stat follows links, so a link to a regular file counts as a file. A path that neither stat nor
// lstat can reach, such as one under an unsearchable directory, counts as missing.
CVPathKind pathKind(const std::string& path, const CVLaunchPolicy& policy)
{
    if (policy.pathKind)
        return policy.pathKind(path);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0)
        return S_ISREG(st.st_mode) ? CVPathKind::file : CVPathKind::other;
    // A link whose target is missing is something, but no file to open.
    return lstat(path.c_str(), &st) == 0 ? CVPathKind::other : CVPathKind::missing;
}

std::string lower(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(g_ascii_tolower(c));
    return text;
}

bool listed(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

using UriRef = std::unique_ptr<GUri, decltype(&g_uri_unref)>;

// Path and query stay percent-encoded, so an escaped "?" or "/" does not turn into a separator.
// Text without a scheme is no absolute URI and gives a null pointer, which the callers test first.
UriRef parseUri(const std::string& text)
{
    return UriRef(g_uri_parse(text.c_str(), GUriFlags(G_URI_FLAGS_ENCODED_QUERY | G_URI_FLAGS_ENCODED_PATH), nullptr), g_uri_unref);
}

std::string text(const char* value) { return value ? value : ""; }

// The file-open route of an absolute path; none for a name that is not UTF-8.
std::optional<std::string> openRoute(const std::string& path)
{
    if (!g_utf8_validate(path.c_str(), static_cast<gssize>(path.size()), nullptr))
        return std::nullopt;
    return "/open?path=" + encodeUriComponent(path);
}

// The route made of an in-app path and query, kept only when safeReturnPath keeps it.
std::optional<std::string> inAppRoute(const std::string& route)
{
    bool openRoute = route == "/open" || route.rfind("/open?", 0) == 0 || route.rfind("/open/", 0) == 0 || route.rfind("/open#", 0) == 0;
    // The route must come back from safeReturnPath unchanged; an altered one is dropped, not used.
    if (safeReturnPath(route) != route || openRoute)
        return std::nullopt;
    return route;
}

// Bytes outside printable ASCII as \xNN, so a name that is not UTF-8 can be logged.
std::string escapedName(const std::string& name)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// A segment that cannot be unescaped, for instance one with a broken "%" sequence or "%00", is
// kept as it stands.
std::string decoded(const std::string& segment)
{
    char* out = g_uri_unescape_string(segment.c_str(), nullptr);
    std::string result = out ? out : segment;
    g_free(out);
    return result;
}

} // namespace

std::string encodeUriComponent(std::string_view input)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Works byte by byte, unsigned so that both table indexes stay within 0 to 15: the UTF-8 bytes
    // C3 A9 become "%C3%A9", and "/" becomes "%2F".
    for (unsigned char c : input) {
        if (g_ascii_isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

bool isFilePathArgument(const std::string& argument, const CVLaunchPolicy& policy)
{
    // A regular file under the whole name is a file, whatever the name holds ("?" included); a directory
    // or anything else that exists there is not.
    if (auto kind = pathKind(argument, policy); kind != CVPathKind::missing)
        return kind == CVPathKind::file;
    std::string path = argument.substr(0, argument.find('?'));
    if (path != argument)
        if (auto kind = pathKind(path, policy); kind != CVPathKind::missing)
            return kind == CVPathKind::file;
    std::string segment = path.substr(path.find_last_of('/') + 1);
    auto dot = segment.find_last_of('.');
    // The dot needs a character before it and one after it. "notes.txt" has its dot at 5, and 5 +
    // 2 <= 9 holds; ".profile" fails with its dot at 0, and "v1." fails because 2 + 2 > 3.
    return dot != std::string::npos && dot >= 1 && dot + 2 <= segment.size();
}

std::optional<std::string> deepLinkItemRoute(const std::string& argument)
{
    auto uri = parseUri(trimmed(argument));
    if (!uri || text(g_uri_get_host(uri.get())) != "widget")
        return std::nullopt;
    std::string path = text(g_uri_get_path(uri.get()));
    const std::string prefix = "/widgets/";
    if (path.rfind(prefix, 0) != 0)
        return std::nullopt;
    std::string item = path.substr(prefix.size());
    if (item.empty() || item.find('/') != std::string::npos)
        return std::nullopt;
    return "/widgets/" + decoded(item);
}

std::optional<std::string> openRouteForArgument(const std::string& argument, const CVLaunchPolicy& policy)
{
    std::string a = trimmed(argument);
    if (a.empty() || a[0] == '-' || a.rfind("//", 0) == 0)
        return std::nullopt;
    if (a[0] == '/') {
        if (isFilePathArgument(a, policy))
            return openRoute(a);
        return inAppRoute(a);
    }
    auto uri = parseUri(a);
    if (!uri)
        return std::nullopt;
    std::string scheme = lower(text(g_uri_get_scheme(uri.get())));
    if (scheme == "file") {
        char* path = g_filename_from_uri(a.c_str(), nullptr, nullptr);
        if (!path)
            return std::nullopt;
        std::string file = path;
        g_free(path);
        return openRoute(file);
    }
    std::string host = text(g_uri_get_host(uri.get()));
    std::string path = text(g_uri_get_path(uri.get()));
    std::string query = text(g_uri_get_query(uri.get()));
    if (scheme == "http" || scheme == "https") {
        if (!listed(policy.hosts, lower(host)))
            return std::nullopt;
        std::string route = path.empty() ? "/" : path;
        if (!query.empty())
            route += "?" + query;
        return inAppRoute(route);
    }
    if (!listed(policy.schemes, scheme))
        return std::nullopt;
    if (auto item = deepLinkItemRoute(a))
        return inAppRoute(*item);
    std::string route;
    if (!host.empty())
        route += "/" + host;
    for (auto start = path.find_first_not_of('/'); start != std::string::npos; start = path.find_first_not_of('/', start)) {
        auto end = path.find('/', start);
        route += "/" + path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end;
    }
    if (route.empty())
        route = "/";
    if (!query.empty())
        route += "?" + query;
    return inAppRoute(route);
}

std::optional<std::string> launchArgumentProblem(const std::string& argument, const CVLaunchPolicy& policy)
{
    std::string a = trimmed(argument);
    std::optional<std::string> file;
    // These conditions mirror the file branches of openRouteForArgument and have to change
    // together with them, or the log would explain arguments that did give a route.
    if (!a.empty() && a[0] == '/' && a.rfind("//", 0) != 0 && isFilePathArgument(a, policy)) {
        file = a;
    } else if (auto uri = parseUri(a); uri && lower(text(g_uri_get_scheme(uri.get()))) == "file") {
        char* path = g_filename_from_uri(a.c_str(), nullptr, nullptr);
        if (!path)
            return "Cannot open " + escapedName(a) + ": it is not a file address";
        file = path;
        g_free(path);
    }
    if (file && !g_utf8_validate(file->c_str(), static_cast<gssize>(file->size()), nullptr))
        return "Cannot open " + escapedName(*file) + ": the file name is not UTF-8";
    return std::nullopt;
}

bool isDeepLinkArgument(const std::string& argument, const CVLaunchPolicy& policy)
{
    std::string a = trimmed(argument);
    if (a.empty() || a[0] == '/')
        return false;
    auto uri = parseUri(a);
    if (!uri)
        return false;
    std::string scheme = lower(text(g_uri_get_scheme(uri.get())));
    return scheme != "file" && openRouteForArgument(a, policy).has_value();
}

bool isHandOverRoute(const std::string& route)
{
    // The decoded path must encode back to exactly the same route, so one spelling is accepted:
    // "/open?path=%2Fa.txt" passes, while "/open?path=/a.txt" or a route with a further parameter
    // does not. An open route without a path falls through to inAppRoute, which refuses it.
    if (auto path = openPathOfRoute(route))
        return !path->empty() && (*path)[0] == '/' && openRoute(*path) == route;
    return inAppRoute(route).has_value();
}

std::optional<std::string> openPathOfRoute(const std::string& route)
{
    const std::string prefix = "/open?";
    if (route.rfind(prefix, 0) != 0)
        return std::nullopt;
    GHashTable* params = g_uri_parse_params(route.c_str() + prefix.size(), -1, "&", G_URI_PARAMS_NONE, nullptr);
    if (!params)
        return std::nullopt;
    std::optional<std::string> out;
    if (auto* value = static_cast<const char*>(g_hash_table_lookup(params, "path")); value && *value)
        out = value;
    g_hash_table_unref(params);
    return out;
}

} // namespace cv
