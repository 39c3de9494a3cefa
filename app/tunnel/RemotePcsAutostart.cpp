/*
 * Writes, finds and deletes the desktop file that starts the app at login. The three operations
 * take their location from remotePcsAutostartPath, so they agree on one file and fail alike when
 * there is no config home. The entry names the running executable unless a test has set the
 * process-wide override.
 */
#include "app/tunnel/RemotePcsAutostart.h"

#include "corvane_core/support/DesktopEntry.h"
#include "corvane_core/support/Environment.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Files.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrine {

namespace {

std::optional<std::string>& executableOverride()
{
    static std::optional<std::string> path;
    return path;
}

} // namespace

std::string remotePcsAutostartPath()
{
    auto configHome = cv::xdgConfigHome();
    if (!configHome)
        throw cv::StateError("HOME is not set, so the autostart entry has no place.");
    return cv::joinPath(*configHome, "autostart/" + std::string(kRemotePcsAutostartFileName));
}

bool remotePcsAutostartEntryExists() { return cv::fileExists(remotePcsAutostartPath()); }

std::string remotePcsAutostartEntryText(std::string_view executablePath)
{
    return cv::desktopEntryText({ { "Type", "Application" }, { "Name", "Corvane VPN Remote PCs" },
        { "Exec", cv::desktopExecValue(executablePath) }, { "X-GNOME-Autostart-enabled", "true" } });
}

std::string runningExecutablePath()
{
    if (executableOverride())
        return *executableOverride();
    return cv::runningExecutablePath();
}

void setRemotePcsExecutablePathForTesting(std::optional<std::string> path) { executableOverride() = std::move(path); }

cv::Task<void> writeRemotePcsAutostartEntry()
{
    // Text and path are both worked out before the file is touched, so a refused executable path
    // or a missing config home leaves an existing entry as it was.
    std::string text = remotePcsAutostartEntryText(runningExecutablePath());
    std::string path = remotePcsAutostartPath();
    cv::writeDesktopEntryFile(path, text);
    co_return;
}

cv::Task<void> removeRemotePcsAutostartEntry()
{
    std::string path = remotePcsAutostartPath();
    // ENOENT is accepted, so removing twice succeeds; other causes, such as missing permission,
    // are reported.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        throw cv::StateError("Cannot remove " + path + ": " + std::strerror(errno));
    co_return;
}

} // namespace kestrine
