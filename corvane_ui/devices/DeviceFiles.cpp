/*
 * Reads device files with a size cap and lists directories. readDeviceFile opens the path and
 * hands the descriptor to readAndClose, which owns it from then on, so the opener must not close
 * it again. Absence is an empty result, while other open and read errors throw.
 */
#include "corvane_ui/devices/DeviceFiles.h"

#include "corvane_core/support/Errors.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace cv {

void throwFileError(const std::string& action, const std::string& path, int error)
{
    throw StateError("Cannot " + action + " " + path + ": " + std::strerror(error));
}

std::string readAndClose(int fd, const std::string& path, std::size_t maxBytes)
{
    std::string content;
    char buffer[8192];
    while (content.size() < maxBytes) {
        // Asking only for the remaining room keeps the content within the cap: with maxBytes
        // 10000, a full first read takes 8192 and the next asks for 1808. Longer content is cut
        // without an error.
        ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, maxBytes - content.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Saved first, because close may overwrite errno.
            int error = errno;
            ::close(fd);
            throwFileError("read", path, error);
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

std::optional<std::string> readDeviceFile(const std::string& path, bool noFollow, std::size_t maxBytes)
{
    int flags = O_RDONLY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        int error = errno;
        // ENOTDIR means a parent in the path is no directory, so the file cannot exist either. A
        // link refused by O_NOFOLLOW gives ELOOP and throws.
        if (error == ENOENT || error == ENOTDIR)
            return std::nullopt;
        throwFileError("read", path, error);
    }
    return readAndClose(fd, path, maxBytes);
}

std::optional<std::vector<std::string>> listDirectoryNames(const std::string& path)
{
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return std::nullopt;
    std::vector<std::string> out;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            out.push_back(std::move(name));
    }
    ::closedir(dir);
    return out;
}

} // namespace cv
