/*
 * Reads configuration files within a size limit and judges picked files by name and text.
 * readPickedFile checks and returns bytes already in memory, while a path goes through
 * readFileWithLimit, which runs the blocking readBounded on a worker. A path with nothing there
 * comes back as an empty optional, which readPickedFile turns into a state error; other failures
 * are thrown as format or state errors. No state is kept between calls apart from the ImportTally
 * a caller holds.
 */
#include "app/tunnel/ImportFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrine {

namespace {

std::string systemFailure(std::string_view what, const std::string& path, int error)
{
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

std::string notRegular(const std::string& path)
{
    return "Not a regular file: " + path;
}

// Closes a descriptor when it goes out of scope.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Examines the path before opening it, because opening a device or FIFO can itself have effects or
// wait. The checks are then repeated on the descriptor, since the path may name something else by
// the time it is opened.
std::optional<cv::Bytes> readBounded(const std::string& path, std::size_t maxBytes, const std::string& name,
    LinkPolicy links)
{
    struct stat before {};
    int statResult = links == LinkPolicy::follow ? ::stat(path.c_str(), &before) : ::lstat(path.c_str(), &before);
    if (statResult != 0) {
        // ENOTDIR means a parent in the path is not a directory, so it counts as nothing being
        // there.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw cv::StateError(systemFailure("Cannot open", path, errno));
    }
    if (!S_ISREG(before.st_mode))
        throw cv::FormatError(notRegular(path));
    if (static_cast<std::uintmax_t>(before.st_size) > maxBytes)
        throw fileTooLargeError(name);

    // O_NONBLOCK keeps the open from waiting for a writer if a FIFO has taken the file's place,
    // O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the
    // descriptor out of programs started meanwhile.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (links == LinkPolicy::refuse)
        flags |= O_NOFOLLOW;
    FileDescriptor file { ::open(path.c_str(), flags) };
    if (file.fd < 0) {
        // Saved at once, because later calls may overwrite errno before the message is built.
        int error = errno;
        if (error == ENOENT)
            return std::nullopt;
        // With O_NOFOLLOW, open reports ELOOP when the last part of the path is a symbolic link.
        if (error == ELOOP)
            throw cv::FormatError(notRegular(path));
        throw cv::StateError(systemFailure("Cannot open", path, error));
    }
    // What was opened must still be the regular file that was examined.
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0)
        throw cv::StateError(systemFailure("Cannot read", path, errno));
    // Device and inode number together identify a file, so a replacement made between the two
    // checks is refused even when it is a regular file too.
    if (!S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev || opened.st_ino != before.st_ino)
        throw cv::FormatError(notRegular(path));
    if (static_cast<std::uintmax_t>(opened.st_size) > maxBytes)
        throw fileTooLargeError(name);

    cv::Bytes bytes;
    // The size has passed the limit check by now, so this reserves at most maxBytes.
    bytes.reserve(static_cast<std::size_t>(opened.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
        // Room for one byte past the limit tells a full file from an oversized one. With a limit
        // of 1048576, sixteen full reads of 65536 leave room for 1: the next read answers 0 at the
        // end of the file, or 1 byte that trips the check below. Room stays at least 1, so a
        // result of 0 means the end of the file.
        std::size_t room = maxBytes + 1 - bytes.size();
        ssize_t n = ::read(file.fd, buffer, std::min(sizeof buffer, room));
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so it is simply repeated.
            if (errno == EINTR)
                continue;
            throw cv::StateError(systemFailure("Cannot read", path, errno));
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (bytes.size() > maxBytes)
            throw fileTooLargeError(name);
    }
    return bytes;
}

} // namespace

// Appends in call order, so failedNames and failures keep matching by index as long as both
// tallies did before.
void ImportTally::add(const ImportTally& other)
{
    count += other.count;
    failedNames.insert(failedNames.end(), other.failedNames.begin(), other.failedNames.end());
    failures.insert(failures.end(), other.failures.begin(), other.failures.end());
    notes.insert(notes.end(), other.notes.begin(), other.notes.end());
}

std::string importSummaryText(int count, const std::vector<std::string>& failedNames)
{
    std::string text = "Imported " + std::to_string(count) + " profiles.";
    if (failedNames.empty())
        return text;
    text += " Could not import: ";
    for (std::size_t i = 0; i < failedNames.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += failedNames[i];
    }
    return text + ".";
}

// Expects a bare name, not a path. "a.tar.GZ" gives "gz", ".conf" gives none, and "name." gives an
// empty string rather than none. Lower-casing covers ASCII letters and does not depend on the
// locale.
std::optional<std::string> fileExtension(std::string_view name)
{
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    std::string extension(name.substr(dot + 1));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

bool isZipFile(const cv::CVPickedFile& file)
{
    return fileExtension(file.name) == "zip";
}

// The first meaningful line may match "[Interface]" or "{"; every meaningful line is tried for an
// OpenVPN word. "dev tun" matches, "device x" does not because a letter follows "dev", and
// "remote-cert-tls server" does because "-" ends the word.
bool looksLikeConfigText(std::string_view text)
{
    // Providers' texts may start with a byte-order mark, blank lines and comment lines, and end their
    // lines with CR LF: the first line that is none of those decides for WireGuard and documents.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    bool first = true;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Going one past the size ends the loop after a last line without a line feed; a text that
        // ends in one gets a final empty line, which is skipped.
        start = end == std::string_view::npos ? text.size() + 1 : end + 1;
        auto begin = line.find_first_not_of(" \t\r\f\v");
        if (begin == std::string_view::npos)
            continue;
        line = line.substr(begin);
        if (line.front() == '#' || line.front() == ';')
            continue;
        if (first && (line.starts_with("[Interface]") || line.starts_with("{")))
            return true;
        first = false;
        // An OpenVPN directive that every client file has, as a word of its own.
        for (std::string_view word : { "client", "remote", "dev", "proto" }) {
            // A word boundary after it, as "\b" reads one.
            if (line.starts_with(word) && (line.size() == word.size() || !(std::isalnum(static_cast<unsigned char>(line[word.size()])) || line[word.size()] == '_')))
                return true;
        }
    }
    return false;
}

std::string configTextFromBytes(const cv::Bytes& bytes)
{
    return cv::sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

FileTooLargeError::FileTooLargeError(std::string_view name)
    : cv::FormatError(std::string(name) + ": file too large")
{
}

FileTooLargeError fileTooLargeError(std::string_view name)
{
    return FileTooLargeError(name);
}

cv::Task<std::optional<cv::Bytes>> readFileWithLimit(std::string path, std::size_t maxBytes, std::string name,
    LinkPolicy links)
{
    // The lambda copies its values because this is a plain function whose parameters are gone once
    // it returns the task.
    return cv::runOnWorker([path, maxBytes, name, links] { return readBounded(path, maxBytes, name, links); });
}

cv::Task<cv::Bytes> readPickedFile(cv::CVPickedFile file, std::size_t maxBytes)
{
    // Bytes in memory win over a path when the file carries both, and they obey the same limit.
    if (file.bytes) {
        if (file.bytes->size() > maxBytes)
            throw fileTooLargeError(file.name);
        co_return *file.bytes;
    }
    if (!file.path)
        throw cv::StateError("The picked file \"" + file.name + "\" carries neither bytes nor a path.");
    cv::Task<std::optional<cv::Bytes>> reading = readFileWithLimit(*file.path, maxBytes, file.name, LinkPolicy::follow);
    std::optional<cv::Bytes> bytes = co_await reading;
    if (!bytes)
        throw cv::StateError("Cannot open " + *file.path + ": No such file or directory");
    co_return std::move(*bytes);
}

} // namespace kestrine
