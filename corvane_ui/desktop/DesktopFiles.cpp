/*
 * Resolves the user's configuration and data folders and offers the file steps that work on paths
 * beneath them. A folder comes from its XDG variable when that is absolute, otherwise from the
 * home folder, which itself falls back from the environment to the passwd entry. Failures surface
 * as StateError, while a missing file is an ordinary result.
 */
#include "corvane_ui/desktop/DesktopFiles.h"

#include "corvane_core/support/Environment.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Files.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace cv {

namespace desktop_files_detail {

// 4 << 20 is 4,194,304 bytes, the cap handed to readFileCapped.
constexpr std::size_t kMaxDesktopFileBytes = 4 << 20;

std::function<std::optional<std::string>()>& passwdLookup()
{
    static std::function<std::optional<std::string>()> lookup;
    // Empty until a test sets it; passwdHome then goes to the system.
    return lookup;
}

std::optional<std::string> passwdHome()
{
    if (auto& lookup = passwdLookup())
        return lookup();
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it knows no limit, and 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return std::nullopt;
    // pw_dir points into the local buffer, so the text is copied before returning.
    return std::string(found->pw_dir);
}

std::string xdgOverHome(const char* variable, const char* relative)
{
    if (auto value = envValue(variable); value && value->front() == '/')
        return *value;
    // The home is looked up in this branch alone, so an absolute XDG variable works even where
    // desktopHomeFolder would throw.
    return joinPath(desktopHomeFolder(), relative);
}

} // namespace desktop_files_detail

std::string desktopHomeFolder()
{
    if (auto home = userHomeDirectory())
        return *home;
    if (auto home = desktop_files_detail::passwdHome(); home && !home->empty() && home->front() == '/')
        return *home;
    throw StateError("HOME is not set and the user has no home folder in the passwd entry.");
}

std::string desktopConfigHome() { return desktop_files_detail::xdgOverHome("XDG_CONFIG_HOME", ".config"); }

std::string desktopDataHome() { return desktop_files_detail::xdgOverHome("XDG_DATA_HOME", ".local/share"); }

void setDesktopPasswdHomeForTesting(std::function<std::optional<std::string>()> lookup)
{
    desktop_files_detail::passwdLookup() = std::move(lookup);
}

std::optional<std::string> readDesktopTextFile(const std::string& path)
{
    auto text = readFileCapped(path, desktop_files_detail::kMaxDesktopFileBytes, FileLinks::follow);
    // With an explicit length GLib also refuses NUL bytes. An empty file passes and gives empty
    // text, distinct from none.
    if (text && !g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr))
        throw StateError(path + " is not valid UTF-8.");
    return text;
}

void removeDesktopFile(const std::string& path)
{
    // A file already gone counts as removed, so removing twice is no error.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw StateError("Cannot remove " + path + ": " + std::strerror(errno));
}

} // namespace cv
