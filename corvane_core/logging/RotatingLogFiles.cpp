/*
 * Appends log records as JSON lines to one open file and moves full files up a number. add drives
 * the path: encodeLogLine shrinks an over-long record, open runs when no descriptor is held,
 * rotateLogFiles makes room and writeAll sends the bytes. These steps share m_fd and m_size, and
 * the size decides when to rotate. Failing system calls throw LogFileError, which add and
 * pruneLogFiles catch and count. There is no lock, so calls on one object must not overlap.
 */
#include "corvane_core/logging/RotatingLogFiles.h"

#include "corvane_core/support/Files.h"
#include "corvane_core/support/Value.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace cv {

namespace {

constexpr std::string_view kTruncated = "[truncated]";
constexpr std::size_t kErrorLimit = 200;
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// A failing system call of the file sink.
class LogFileError : public std::runtime_error {
public:
    // Reads errno, so it has to be built before any other call, such as a close, can overwrite it.
    explicit LogFileError(const std::string& what, const std::string& path)
        : std::runtime_error(what + " " + path + ": " + std::strerror(errno))
    {
    }
};

// piece must not be empty: find would then match at the same place again and again.
std::string removeAll(std::string text, std::string_view piece)
{
    std::string out;
    std::size_t last = 0;
    std::size_t at = 0;
    while ((at = text.find(piece, last)) != std::string::npos) {
        out.append(text, last, at - last);
        last = at + piece.size();
    }
    out.append(text, last, std::string::npos);
    return out;
}

// The first `count` characters (code points) of valid UTF-8, or the whole text.
std::optional<std::string> firstCharacters(const std::string& text, std::size_t count)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        // Continuation bytes were skipped above, so the cut falls between characters: "aéb" with
        // count 2 stops at byte 3 and gives "aé".
        if (characters == count)
            return text.substr(0, i);
        ++characters;
    }
    return std::nullopt;
}

bool pathExists(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0)
        return true;
    if (errno != ENOENT)
        throw LogFileError("Cannot inspect", path);
    return false;
}

void removeFile(const std::string& path)
{
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        throw LogFileError("Cannot delete", path);
}

} // namespace

std::string encodeLogLine(const CVLogRecord& record, std::int64_t cap)
{
    Value map = record.toJson();
    std::string line = dumpValue(map) + "\n";
    if (static_cast<std::int64_t>(line.size()) <= cap)
        return line;

    map.erase("context");
    map.erase("stack");
    map["message"] = "";
    // The line's size with an empty message, newline included. With cap 1000 and skeleton 200 the
    // budget is 1000 - 200 - 11 - 16 = 773, so at most 386 message bytes stay; a budget of zero or
    // less keeps none.
    auto skeleton = static_cast<std::int64_t>(dumpValue(map).size() + 1);
    std::int64_t budget = cap - skeleton - static_cast<std::int64_t>(kTruncated.size()) - 16;
    std::int64_t keep = 0;
    if (budget > 0)
        keep = std::clamp<std::int64_t>(budget / 2, 0, static_cast<std::int64_t>(record.message.size()));
    // The byte cut can split a multi-byte character. The replacement characters left by that are
    // removed, along with those the message already had.
    std::string head = removeAll(sanitizeUtf8(std::string_view(record.message).substr(0, static_cast<std::size_t>(keep))),
        kReplacementCharacter);
    map["message"] = head + std::string(kTruncated);

    if (record.error) {
        std::string error = sanitizeUtf8(*record.error);
        if (auto cut = firstCharacters(error, kErrorLimit))
            map["error"] = *cut + std::string(kTruncated);
    }
    return dumpValue(map) + "\n";
}

RotatingLogFiles::RotatingLogFiles(std::string directory, std::int64_t maxBytes, int files, Retention retention)
    : m_directory(std::move(directory))
    , m_maxBytes(maxBytes)
    , m_files(std::max(files, 1))
    , m_retention(retention)
{
}

RotatingLogFiles::~RotatingLogFiles() { close(); }

std::string RotatingLogFiles::filePath(int n) const
{
    if (n == 0)
        return m_directory + "/corvane.log";
    return m_directory + "/corvane." + std::to_string(n) + ".log";
}

void RotatingLogFiles::open()
{
    close();
    ensureDirectory(m_directory, 0700);
    std::string path = filePath(0);
    // Read access is needed for the look at the last byte below; O_NOFOLLOW makes the open fail on
    // a symbolic link.
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw LogFileError("Cannot open", path);
    struct stat st {};
    if (fstat(fd, &st) != 0 || fchmod(fd, 0600) != 0) {
        LogFileError failure("Cannot prepare", path);
        ::close(fd);
        throw failure;
    }
    m_fd = fd;
    m_size = st.st_size;
    if (m_size > 0) {
        char last = 0;
        if (pread(fd, &last, 1, m_size - 1) != 1) {
            LogFileError failure("Cannot read", path);
            close();
            throw failure;
        }
        // Ends a line that an earlier failed write cut short, so the next record starts on its own
        // line.
        if (last != '\n')
            writeAll("\n");
    }
}

void RotatingLogFiles::writeAll(const std::string& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(m_fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw LogFileError("Cannot write", filePath(0));
        }
        written += static_cast<std::size_t>(n);
        m_size += n;
    }
}

void RotatingLogFiles::rotateLogFiles()
{
    close();
    removeFile(filePath(m_files - 1));
    // Runs downwards so that each target name is already free: with three files, number 2 is
    // deleted, 1 becomes 2 and 0 becomes 1.
    for (int n = m_files - 2; n >= 0; --n) {
        std::string from = filePath(n);
        if (pathExists(from) && rename(from.c_str(), filePath(n + 1).c_str()) != 0)
            throw LogFileError("Cannot rename", from);
    }
}

void RotatingLogFiles::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_size = 0;
}

void RotatingLogFiles::add(const CVLogRecordPtr& record)
{
    if (!record)
        return;
    try {
        std::string line = encodeLogLine(*record, m_maxBytes);
        if (m_fd < 0)
            open();
        // An empty file is not rotated, so a line over the limit is still written. With a limit of
        // 1000 and 900 bytes present, 100 more fit and 101 rotate.
        if (m_size > 0 && m_size + static_cast<std::int64_t>(line.size()) > m_maxBytes) {
            rotateLogFiles();
            open();
        }
        writeAll(line);
    } catch (...) {
        // The record is lost; the next one opens the file again.
        ++m_failures;
        close();
    }
}

void RotatingLogFiles::pruneLogFiles()
{
    try {
        // Ages in seconds and nanoseconds: a long retention would overflow the clock's nanoseconds.
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        const std::int64_t retention = std::chrono::duration_cast<std::chrono::seconds>(m_retention).count();
        auto olderThanRetention = [&](const struct timespec& modified) {
            std::int64_t ageSeconds = static_cast<std::int64_t>(now.tv_sec) - modified.tv_sec;
            long ageNanos = now.tv_nsec - modified.tv_nsec;
            // Borrows a second: from 99 s 900 ns to 100 s 200 ns gives 0 s and 999999300 ns.
            if (ageNanos < 0) {
                ageSeconds -= 1;
                ageNanos += 1000000000L;
            }
            return ageSeconds > retention || (ageSeconds == retention && ageNanos > 0);
        };
        for (int n = 0; n < m_files; ++n) {
            std::string path = filePath(n);
            struct stat st {};
            if (lstat(path.c_str(), &st) != 0) {
                if (errno == ENOENT)
                    continue;
                throw LogFileError("Cannot inspect", path);
            }
            if (olderThanRetention(st.st_mtim)) {
                // Without the close, later records would go on into the deleted file; the next add
                // creates a new one.
                if (n == 0)
                    close();
                removeFile(path);
            }
        }
        // Rotation does not reach these numbers. With m_files 2 this clears corvane.2.log to
        // corvane.17.log.
        for (int n = m_files; n <= m_files + 15; ++n)
            removeFile(filePath(n));
    } catch (...) {
        ++m_failures;
    }
}

} // namespace cv
