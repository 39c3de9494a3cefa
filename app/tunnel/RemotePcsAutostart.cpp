#include "app/tunnel/RemotePcsAutostart.h"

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

void replaceAll(std::string& text, std::string_view from, std::string_view to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string parentOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

} // namespace

std::string remotePcsAutostartPath()
{
    auto configHome = cv::xdgConfigHome();
    if (!configHome)
        throw cv::StateError("HOME is not set, so the autostart entry has no place.");
    return cv::joinPath(*configHome, "autostart/" + std::string(kRemotePcsAutostartFileName));
}

bool remotePcsAutostartEntryExists() { return cv::fileExists(remotePcsAutostartPath()); }

std::string escapeDesktopExecPath(std::string_view path)
{
    std::string text(path);
    replaceAll(text, "\\", "\\\\");
    replaceAll(text, "\"", "\\\"");
    replaceAll(text, "$", "\\$");
    replaceAll(text, "`", "\\`");
    replaceAll(text, "%", "%%");
    return text;
}

std::string remotePcsAutostartEntryText(std::string_view executablePath)
{
    if (executablePath.find_first_of("\r\n") != std::string_view::npos)
        throw cv::StateError("Unsupported executable path");
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Corvane VPN Remote PCs\n"
           "Exec=\""
        + escapeDesktopExecPath(executablePath)
        + "\"\n"
          "X-GNOME-Autostart-enabled=true\n";
}

std::string runningExecutablePath()
{
    if (executableOverride())
        return *executableOverride();
    std::string buffer(4096, '\0');
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size())
        throw cv::StateError(std::string("Cannot resolve the running executable: ") + std::strerror(errno));
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

void setRemotePcsExecutablePathForTesting(std::optional<std::string> path) { executableOverride() = std::move(path); }

cv::Task<void> writeRemotePcsAutostartEntry()
{
    std::string text = remotePcsAutostartEntryText(runningExecutablePath());
    std::string path = remotePcsAutostartPath();
    cv::ensureDirectory(parentOf(path));
    cv::writeFileAtomically(path, text);
    co_return;
}

cv::Task<void> removeRemotePcsAutostartEntry()
{
    std::string path = remotePcsAutostartPath();
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        throw cv::StateError("Cannot remove " + path + ": " + std::strerror(errno));
    co_return;
}

} // namespace kestrine
