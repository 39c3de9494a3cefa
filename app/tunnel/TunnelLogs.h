#pragma once
// One owner-only log file per tunnel start under the cache directory, and the hook that copies every
// tunnel log line into the app log.

#include "app/tunnel/TunnelHelperHost.h"

#include "corvane_core/support/Task.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The process-wide copy of tunnel log lines into the app log (level "info" or "warning", message).
// The app start sets it; until then lines reach only the file.
using TunnelLogHook = std::function<void(std::string_view level, std::string_view message)>;
// The hook itself.
TunnelLogHook& tunnelLogHook();
// Replaces the hook and answers the previous one.
TunnelLogHook setTunnelLogHook(TunnelLogHook hook);

// $XDG_CACHE_HOME, else $HOME/.cache, else the working directory's .cache, then "/kestrine/tunnel".
std::string tunnelLogDirectory();

// "YYYY-MM-DDTHH:MM:SS.mmm" in local time, with three more digits when the microseconds within the
// millisecond are not zero.
std::string formatTunnelLogTime(std::chrono::system_clock::time_point time);

// The open append stream of one tunnel log.
class TunnelLog {
public:
    // Creates the directory (0700, also set when it already existed; else "Cannot secure tunnel
    // logs") and the file named by the clock's microseconds since the epoch and ".log", created
    // empty with mode 0600 (else "Cannot secure tunnel log"). Other file-system failures are
    // StateErrors naming the path.
    static std::shared_ptr<TunnelLog> open(WallClock clock = {});
    ~TunnelLog();
    TunnelLog(const TunnelLog&) = delete;
    TunnelLog& operator=(const TunnelLog&) = delete;

    const std::string& path() const { return m_path; }
    // Appends "<time> <message>\n"; a failing write is dropped.
    void writeLine(std::string_view message);
    void close();

private:
    TunnelLog(std::string path, int fd, WallClock clock);
    std::string m_path;
    int m_fd = -1;
    WallClock m_clock;
};

// Opens a new tunnel log as the host's sink.
void openTunnelLog(TunnelHelperHost& host, WallClock clock = {});
// The message to the app log (through the hook), then to the host's open tunnel log.
void writeTunnelLogLine(TunnelHelperHost& host, std::string_view message, std::string_view level = "info");
// Detaches the host's log at once (later lines reach only the app log), then closes it.
cv::Task<void> closeTunnelLog(std::shared_ptr<TunnelHelperHost> host);

// The paths of the tunnel logs (files, links followed, ending in ".log"), newest first.
cv::Task<std::vector<std::string>> listTunnelLogs();
// The most of a tunnel log that is read for showing: its end.
inline constexpr std::size_t kMaxTunnelLogReadBytes = 2 * 1024 * 1024;
// The text of a listed tunnel log, read on a worker: at most its last kMaxTunnelLogReadBytes, from
// the first whole line within them. A link is not followed; any path that is not listed fails with
// the argument error "Not a tunnel log".
cv::Task<std::string> readTunnelLog(std::string path);
// A piece of a tunnel log as readTunnelLogFrom answers it.
struct TunnelLogChunk {
    // The raw bytes from `start` (not decoded: a piece may end inside a character).
    std::string bytes;
    // Where the bytes begin in the file, and where they end: the offset of the next read.
    std::uint64_t start = 0;
    std::uint64_t offset = 0;
    // The file's size when it was read, and its identity.
    std::uint64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};
// Reads a listed tunnel log from the offset, on a worker, without following a link or waiting on
// anything but a regular file: the bytes from the offset to the size the file had (at most
// maxBytes: the newest of them when more is there). A file shorter than the offset is read from
// its beginning. Any path that is not listed fails with the argument error "Not a tunnel log".
cv::Task<TunnelLogChunk> readTunnelLogFrom(std::string path, std::uint64_t offset, std::size_t maxBytes);
// Removes those of the paths that are listed tunnel logs; failures are ignored.
cv::Task<void> deleteTunnelLogs(std::vector<std::string> paths);

// Failure injection for tests (the tests run as root): the next mode change of the directory or of
// the file fails.
enum class TunnelLogFault { directoryMode, fileMode };
void failNextTunnelLogModeForTesting(TunnelLogFault fault);

} // namespace kestrine
