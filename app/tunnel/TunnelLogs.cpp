/*
 * Creates, writes, lists, reads and deletes tunnel log files. Opening sets the modes of the
 * directory and the file before a TunnelLog takes over the descriptor. A written line goes first
 * to the process-wide hook, then to the log attached to the host, if there is one. Reading and
 * deleting take only paths found in a new directory listing, compared as exact text. The two reads
 * run on a worker; listing and deleting do their file work in the coroutine itself.
 */
#include "app/tunnel/TunnelLogs.h"

#include "corvane_core/support/TextForms.h"

#include "corvane_core/support/Environment.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Value.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

namespace kestrine {

namespace {

std::optional<TunnelLogFault>& injectedFault()
{
    static std::optional<TunnelLogFault> fault;
    return fault;
}

// Uses up a matching fault, so one injection fails one mode change. An empty slot compares unequal
// to both faults, and a pending fault of the other kind stays in place.
bool takeFault(TunnelLogFault fault)
{
    auto& slot = injectedFault();
    if (slot != fault)
        return false;
    slot.reset();
    return true;
}

std::string systemMessage(const std::string& what, const std::string& path, int error)
{
    return what + " " + path + ": " + std::strerror(error);
}

// mkdir -p, every directory it creates owner-only.
void makeDirectories(const std::string& path)
{
    std::string partial;
    std::size_t start = 0;
    // For "/a/b" the passes give "", "/a" and "/a/b": the empty part before the leading slash is
    // skipped, and the last pass takes the path's end as its slash.
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        partial = path.substr(0, slash);
        start = slash + 1;
        if (partial.empty())
            continue;
        // EEXIST also covers a directory that another process made in the meantime.
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            throw cv::StateError(systemMessage("Cannot create", partial, errno));
    }
    // mkdir answers EEXIST for a plain file too, so the end result still has to be checked as a
    // directory.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        throw cv::StateError(systemMessage("Cannot create", path, errno));
    if (!S_ISDIR(info.st_mode))
        throw cv::StateError("Cannot create " + path + ": not a directory");
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A directory that cannot be opened, such as before the first start, gives an empty list. stat
// follows links, so a link to a regular file is listed, although openListedLog refuses to open it.
std::vector<std::string> listedLogs()
{
    std::vector<std::string> paths;
    std::string directory = tunnelLogDirectory();
    DIR* dir = opendir(directory.c_str());
    if (!dir)
        return paths;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (!endsWith(name, ".log"))
            continue;
        std::string path = directory + "/" + name;
        struct stat info {};
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            paths.push_back(std::move(path));
    }
    closedir(dir);
    // Descending text order is newest first as long as the names have equally many digits.
    // Microsecond counts have 16 digits from 2001 until 2286.
    std::sort(paths.begin(), paths.end(), std::greater<>());
    return paths;
}

// Another spelling of a listed file, for example with "/./" in it, does not match.
bool isListed(const std::vector<std::string>& listed, const std::string& path)
{
    return std::find(listed.begin(), listed.end(), path) != listed.end();
}

} // namespace

TunnelLogHook& tunnelLogHook()
{
    static TunnelLogHook hook;
    return hook;
}

TunnelLogHook setTunnelLogHook(TunnelLogHook hook)
{
    auto previous = std::move(tunnelLogHook());
    tunnelLogHook() = std::move(hook);
    return previous;
}

std::string tunnelLogDirectory()
{
    std::string base;
    if (auto cache = cv::xdgCacheHome()) {
        base = *cache;
    } else {
        // getcwd answers null when the directory is gone or its path does not fit the buffer; the
        // relative "." then stands in.
        char buffer[4096];
        base = cv::joinPath(getcwd(buffer, sizeof buffer) ? buffer : ".", ".cache");
    }
    return cv::joinPath(base, "kestrine/tunnel");
}

std::string formatTunnelLogTime(std::chrono::system_clock::time_point time) { return cv::formatLocalTime(time); }

TunnelLog::TunnelLog(std::string path, int fd, WallClock clock)
    : m_path(std::move(path))
    , m_fd(fd)
    , m_clock(std::move(clock))
{
}

TunnelLog::~TunnelLog() { close(); }

std::shared_ptr<TunnelLog> TunnelLog::open(WallClock clock)
{
    if (!clock)
        clock = [] { return std::chrono::system_clock::now(); };
    std::string directory = tunnelLogDirectory();
    makeDirectories(directory);
    // An injected fault short-circuits the chmod, so the mode stays as it was.
    if (takeFault(TunnelLogFault::directoryMode) || chmod(directory.c_str(), 0700) != 0)
        throw cv::StateError("Cannot secure tunnel logs");

    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(clock().time_since_epoch()).count();
    // The name comes from the clock alone: the same microsecond twice gives the same path, and
    // O_TRUNC then empties the earlier file.
    std::string path = directory + "/" + std::to_string(micros) + ".log";
    // O_NOFOLLOW makes the open fail when a link lies at the name, and O_CLOEXEC keeps the
    // descriptor out of programs the client executes.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw cv::StateError(systemMessage("Cannot create", path, errno));
    // A file that already existed keeps its old mode through O_CREAT; set it on the open file.
    if (takeFault(TunnelLogFault::fileMode) || fchmod(fd, 0600) != 0) {
        ::close(fd);
        // Removed so that no log with an unconfirmed mode stays in the listing.
        unlink(path.c_str());
        throw cv::StateError("Cannot secure tunnel log");
    }
    // The constructor is private, which puts it out of reach of std::make_shared.
    return std::shared_ptr<TunnelLog>(new TunnelLog(std::move(path), fd, std::move(clock)));
}

void TunnelLog::writeLine(std::string_view message)
{
    if (m_fd < 0)
        return;
    std::string line = formatTunnelLogTime(m_clock()) + " ";
    line += message;
    line += '\n';
    std::size_t done = 0;
    // write may take only part of the line, so the loop goes on from the bytes already done.
    while (done < line.size()) {
        ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Giving up here, for instance on a full disk, can leave the beginning of a line in the
        // file.
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

void TunnelLog::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Makes a second close, such as the destructor's after an explicit one, do nothing; the old
    // number may by then belong to another open file.
    m_fd = -1;
}

// When the open throws, the assignment does not happen and the host keeps the log it had.
void openTunnelLog(TunnelHelperHost& host, WallClock clock) { host.log = TunnelLog::open(std::move(clock)); }

void writeTunnelLogLine(TunnelHelperHost& host, std::string_view message, std::string_view level)
{
    if (auto& hook = tunnelLogHook())
        cv::guardCallback([&] { hook(level, message); });
    if (host.log)
        host.log->writeLine(message);
}

cv::Task<void> closeTunnelLog(std::shared_ptr<TunnelHelperHost> host)
{
    auto log = std::move(host->log);
    host->log.reset();
    // Closing explicitly also ends writing for other holders of the same log: their later lines
    // are dropped.
    if (log)
        log->close();
    co_return;
}

cv::Task<std::vector<std::string>> listTunnelLogs() { co_return listedLogs(); }

namespace {

// Opens a listed tunnel log for reading and answers its descriptor and status. The open neither
// follows a link put in place of the log nor waits on a FIFO; anything but a regular file fails.
int openListedLog(const std::string& path, struct stat& info)
{
    if (!isListed(listedLogs(), path))
        throw cv::ArgumentError("Not a tunnel log");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        throw cv::StateError(systemMessage("Cannot read", path, errno));
    // A file that is not regular has no errno of its own, so EINVAL supplies the reason in the
    // message.
    int error = fstat(fd, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : EINVAL;
    if (error) {
        ::close(fd);
        throw cv::StateError(systemMessage("Cannot read", path, error));
    }
    return fd;
}

// Runs on a worker.
std::string readLogTail(const std::string& path)
{
    struct stat info {};
    int fd = openListedLog(path, info);
    // The error number arrives by value, so the close cannot change it before the message is
    // built.
    auto fail = [&](int error) {
        ::close(fd);
        throw cv::StateError(systemMessage("Cannot read", path, error));
    };
    bool cut = false;
    if (static_cast<std::size_t>(info.st_size) > kMaxTunnelLogReadBytes) {
        // A file of 3,000,000 bytes is read from 902,848, which leaves exactly 2,097,152 bytes.
        if (lseek(fd, info.st_size - static_cast<off_t>(kMaxTunnelLogReadBytes), SEEK_SET) < 0)
            fail(errno);
        cut = true;
    }
    std::string text;
    char buffer[65536];
    // The limit holds even when the log grows during the reading.
    while (text.size() < kMaxTunnelLogReadBytes) {
        ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, kMaxTunnelLogReadBytes - text.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(errno);
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The tail starts at the first whole line.
    if (cut) {
        auto newline = text.find('\n');
        // A tail without any newline is kept whole instead of becoming empty.
        if (newline != std::string::npos)
            text.erase(0, newline + 1);
    }
    return cv::sanitizeUtf8(text);
}

// Runs on a worker.
TunnelLogChunk readLogFrom(const std::string& path, std::uint64_t offset, std::size_t maxBytes)
{
    struct stat info {};
    int fd = openListedLog(path, info);
    auto fail = [&](int error) {
        ::close(fd);
        throw cv::StateError(systemMessage("Cannot read", path, error));
    };
    TunnelLogChunk chunk;
    chunk.size = static_cast<std::uint64_t>(info.st_size);
    chunk.device = static_cast<std::uint64_t>(info.st_dev);
    chunk.inode = static_cast<std::uint64_t>(info.st_ino);
    // With size 1000 and maxBytes 200, offset 400 gives start 800 and a next offset of 1000.
    // Offset 1200 falls back to 0 and is then also moved to 800. An offset equal to the size gives
    // no bytes. As start never exceeds size, the unsigned subtractions cannot wrap.
    chunk.start = offset > chunk.size ? 0 : offset;
    if (chunk.size - chunk.start > maxBytes)
        chunk.start = chunk.size - maxBytes;
    std::uint64_t wanted = chunk.size - chunk.start;
    chunk.bytes.resize(static_cast<std::size_t>(wanted));
    std::size_t done = 0;
    // Stops at the size taken above; bytes appended since then are left for the next read from
    // chunk.offset.
    while (done < wanted) {
        ssize_t n = ::pread(fd, chunk.bytes.data() + done, static_cast<std::size_t>(wanted - done), static_cast<off_t>(chunk.start + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(errno);
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // A file cut short while it was read ends where the reading ended.
    chunk.bytes.resize(done);
    chunk.offset = chunk.start + done;
    return chunk;
}

} // namespace

cv::Task<TunnelLogChunk> readTunnelLogFrom(std::string path, std::uint64_t offset, std::size_t maxBytes)
{
    // The job owns the path, because this function is no coroutine and its parameter is gone once
    // it has returned.
    return cv::runOnWorker([path = std::move(path), offset, maxBytes] { return readLogFrom(path, offset, maxBytes); });
}

cv::Task<std::string> readTunnelLog(std::string path)
{
    return cv::runOnWorker([path = std::move(path)] { return readLogTail(path); });
}

cv::Task<void> deleteTunnelLogs(std::vector<std::string> paths)
{
    // One listing serves all the paths; a path given twice just fails its second unlink. A log
    // that is still open can be written on through its descriptor after its name is gone.
    auto listed = listedLogs();
    for (auto& path : paths)
        if (isListed(listed, path))
            unlink(path.c_str());
    co_return;
}

// Holds a single fault: a second call before the first is used replaces it.
void failNextTunnelLogModeForTesting(TunnelLogFault fault) { injectedFault() = fault; }

} // namespace kestrine
