/*
 * Reads environment variables and derives directories and program paths from them. The lookups of
 * home, XDG bases and PATH go through one reader that turns blank values into none, so later steps
 * may look at the first character without an empty check. An XDG base falls back to a folder under
 * the home directory, while the runtime directory has no fallback.
 */
#include "corvane_core/support/Environment.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace cv {

std::optional<std::string> envValue(std::string_view name)
{
    const char* raw = std::getenv(std::string(name).c_str());
    if (!raw)
        return std::nullopt;
    std::string value(raw);
    // Blank is only a test here: the value is returned untrimmed, so " /home/x" keeps its space
    // and fails the later check for a leading slash.
    if (value.find_first_not_of(" \t\r\n") == std::string::npos)
        return std::nullopt;
    return value;
}

bool isTestMode()
{
    auto value = envValue("CORVANE_TEST_MODE");
    return value && *value == "true";
}

std::optional<std::string> userHomeDirectory()
{
    // A relative home would put the program's files under whatever the working directory is.
    for (std::string_view name : { "HOME", "USERPROFILE" })
        if (auto home = envValue(name); home && home->front() == '/')
            return home;
    return std::nullopt;
}

namespace {

// A variable that is relative or just "/" is passed over like an unset one, and the home directory
// is tried next.
std::optional<std::string> xdgOr(std::string_view variable, std::string_view homeRelative)
{
    if (auto value = envValue(variable); value && value->front() == '/' && *value != "/")
        return value;
    if (auto home = userHomeDirectory())
        return joinPath(*home, homeRelative);
    return std::nullopt;
}

} // namespace

std::optional<std::string> xdgDataHome() { return xdgOr("XDG_DATA_HOME", ".local/share"); }
std::optional<std::string> xdgCacheHome() { return xdgOr("XDG_CACHE_HOME", ".cache"); }
std::optional<std::string> xdgConfigHome() { return xdgOr("XDG_CONFIG_HOME", ".config"); }

std::optional<std::string> xdgRuntimeDir()
{
    auto value = envValue("XDG_RUNTIME_DIR");
    if (value && value->front() == '/')
        return value;
    return std::nullopt;
}

std::optional<std::string> absoluteBaseDirectory(const std::optional<std::string>& value)
{
    if (!value)
        return std::nullopt;
    static constexpr const char* kBlank = " \t\r\n\f\v";
    auto first = value->find_first_not_of(kBlank);
    if (first == std::string::npos)
        return std::nullopt;
    std::string text = value->substr(first, value->find_last_not_of(kBlank) - first + 1);
    // Stopping at one character keeps text.front() valid and leaves "/" to be refused below; "
    // /data/ " comes out as "/data".
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\'))
        text.pop_back();
    if (text.front() != '/' || text == "/")
        return std::nullopt;
    return text;
}

// An empty a returns b as it is, leading slashes included. Otherwise "/a/" and "/b" give "/a/b",
// "/" and "b" give "/b", and an empty b gives a without its trailing slashes.
std::string joinPath(std::string_view a, std::string_view b)
{
    if (a.empty())
        return std::string(b);
    std::string out(a);
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    while (!b.empty() && b.front() == '/')
        b.remove_prefix(1);
    if (b.empty())
        return out;
    if (out != "/")
        out += '/';
    out += b;
    return out;
}

std::optional<std::string> executableDirectory()
{
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return std::nullopt;
    std::string path(buffer, static_cast<std::size_t>(n));
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::nullopt;
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::optional<std::string> findOnPath(std::string_view program)
{
    // A name with a slash is a path already, so PATH is not searched.
    if (program.find('/') != std::string_view::npos)
        return access(std::string(program).c_str(), X_OK) == 0 ? std::optional<std::string>(std::string(program)) : std::nullopt;
    auto path = envValue("PATH");
    if (!path)
        return std::nullopt;
    std::size_t start = 0;
    // With "/bin:" the second pass starts at 5, the size, and sees an empty entry; start then
    // becomes 6 and the loop ends. Empty entries are skipped, so the working directory is not
    // searched through them.
    while (start <= path->size()) {
        auto end = path->find(':', start);
        if (end == std::string::npos)
            end = path->size();
        std::string dir = path->substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = joinPath(dir, program);
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace cv
