/*
 * Checks how tunnel logs are named, secured, written, listed, read and deleted, inside a temporary
 * cache directory and with clocks set by the test. A log is opened on a host, lines go through
 * that host to the app log and the file, and the reading functions then find the file by listing
 * the directory. Listing decides which paths may be read or deleted. Reads finish on a worker, so
 * the loop has to be run before a result is looked at.
 */
#include "app/tunnel/TunnelLogs.h"

#include "app/tunnel/tests/fixtures/HelperFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

using namespace kestrine;
using namespace kestrine::testing;
using namespace std::chrono;

namespace {

// 2026-01-02T03:04:05 UTC.
const system_clock::time_point kMoment = system_clock::time_point(seconds(1767323045));

// The time is captured by value, so the clock stays valid after this function returns.
WallClock fixedClock(system_clock::time_point time)
{
    return [time] { return time; };
}

// Reads run on a worker: the loop waits for them.
template<typename T>
T finish(cv::Task<T> task)
{
    // With another kind of scheduler the cast gives null and the loop is not run, so the task must
    // then be complete already. Tests that expect a failure run the loop themselves and use
    // failureText instead of this function.
    if (auto* loop = dynamic_cast<cv::VirtualScheduler*>(&cv::scheduler()))
        loop->runUntilIdle();
    EXPECT_TRUE(task.isDone());
    return task.result();
}

class TunnelLogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place, so the pattern must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kestrine-logs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        environment.set("XDG_CACHE_HOME", (root / "cache").string());
        environment.set("TZ", "UTC");
        // The C library takes up a changed TZ through tzset. Without the call, local times could
        // still follow the old zone.
        tzset();
        // The hook captures this, so TearDown must put the old one back before the fixture is
        // destroyed. Entries are kept as level and message, such as "info first".
        previousHook = setTunnelLogHook([this](std::string_view level, std::string_view message) {
            appLog.push_back(std::string(level) + " " + std::string(message));
        });
    }
    void TearDown() override
    {
        setTunnelLogHook(std::move(previousHook));
        // The variables come back before tzset runs, so the zone of the process follows the
        // restored TZ and not the one a test left behind.
        environment.restore();
        tzset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    fs::path directory() const { return root / "cache/kestrine/tunnel"; }

    // Declared first, the loop is created before the other members and destroyed after them.
    cv::ScopedVirtualScheduler loop;
    fs::path root;
    EnvironmentGuard environment;
    std::vector<std::string> appLog;
    TunnelLogHook previousHook;
};

} // namespace

TEST_F(TunnelLogs, DirectoryComesFromTheCacheDirectory)
{
    EXPECT_EQ(tunnelLogDirectory(), directory().string());
    environment.set("XDG_CACHE_HOME", std::nullopt);
    environment.set("HOME", "/home/u");
    EXPECT_EQ(tunnelLogDirectory(), "/home/u/.cache/kestrine/tunnel");
    // An empty XDG_CACHE_HOME counts as unset, so the path falls back to .cache under HOME. Taking
    // it literally would give a path without a cache directory in front.
    environment.set("XDG_CACHE_HOME", "");
    EXPECT_EQ(tunnelLogDirectory(), "/home/u/.cache/kestrine/tunnel");
    environment.set("HOME", std::nullopt);
    environment.set("USERPROFILE", std::nullopt);
    environment.set("XDG_CACHE_HOME", std::nullopt);
    // With neither HOME nor USERPROFILE set, the current directory is the last resort.
    EXPECT_EQ(tunnelLogDirectory(), (fs::current_path() / ".cache/kestrine/tunnel").string());
}

TEST_F(TunnelLogs, OpensAnOwnerOnlyFileNamedByItsStartInMicroseconds)
{
    // A directory made earlier with 755 is tightened; an existing log of the same name is emptied
    // and tightened too. A permissive umask changes nothing.
    fs::create_directories(directory());
    chmod(directory().c_str(), 0755);
    // The name is the start time in microseconds: 1767323045 seconds and 123456 microseconds give
    // 1767323045123456. The clock below yields the same moment, so the open meets this file.
    auto stale = directory() / "1767323045123456.log";
    std::ofstream(stale) << "old text\n";
    chmod(stale.c_str(), 0644);
    // With a umask of 0 the system takes no permission bits away, so 0700 and 0600 can come only
    // from modes the code sets itself.
    mode_t previousMask = umask(0);

    TunnelHelperHost host;
    openTunnelLog(host, fixedClock(kMoment + microseconds(123456)));
    // The umask belongs to the whole process. It is put back before the first assertion, which
    // could leave the test early.
    umask(previousMask);
    ASSERT_TRUE(host.log);
    EXPECT_EQ(host.log->path(), stale.string());
    EXPECT_EQ(modeOf(directory()), 0700u);
    EXPECT_EQ(modeOf(stale), 0600u);
    EXPECT_EQ(readText(stale), "");

    // A fresh directory is made 0700 with its missing parents.
    fs::remove_all(root / "cache");
    TunnelHelperHost fresh;
    openTunnelLog(fresh, fixedClock(kMoment));
    EXPECT_EQ(modeOf(directory()), 0700u);
    EXPECT_EQ(modeOf(fresh.log->path()), 0600u);
    // The fraction is written as zeros, keeping the name at 16 digits, so names of this length
    // sort in the order of their times.
    EXPECT_EQ(fs::path(fresh.log->path()).filename(), "1767323045000000.log");
}

TEST_F(TunnelLogs, LinesCarryTheLocalTimeWithMicrosecondsOnlyWhenNotZero)
{
    // 120000 microseconds are whole milliseconds and give three digits, 120456 need six, and a
    // full second still shows ".000".
    EXPECT_EQ(formatTunnelLogTime(kMoment + milliseconds(120)), "2026-01-02T03:04:05.120");
    EXPECT_EQ(formatTunnelLogTime(kMoment + microseconds(120456)), "2026-01-02T03:04:05.120456");
    EXPECT_EQ(formatTunnelLogTime(kMoment), "2026-01-02T03:04:05.000");
    // In a TZ value the sign is reversed: "CET-1" lies one hour east of UTC, so 03:04:05 becomes
    // 04:04:05.
    environment.set("TZ", "CET-1");
    tzset();
    EXPECT_EQ(formatTunnelLogTime(kMoment + microseconds(1)), "2026-01-02T04:04:05.000001");
}

TEST_F(TunnelLogs, WritesToTheAppLogFirstAndToTheFileUntilClosed)
{
    auto host = std::make_shared<TunnelHelperHost>();
    system_clock::time_point now = kMoment + milliseconds(5);
    // The clock refers to the local variable and is asked for each line, so moving now by 1ms
    // changes the second time from .005 to .006. The variable must outlive the log.
    openTunnelLog(*host, [&now] { return now; });
    // Closing resets host->log, so the path is taken while the log is open.
    auto path = host->log->path();
    writeTunnelLogLine(*host, "first");
    now += milliseconds(1);
    writeTunnelLogLine(*host, "Tunnel helper exited (3)");
    finish(closeTunnelLog(host));
    EXPECT_FALSE(host->log);
    // Writing after the close is allowed: the line reaches the app log and leaves the file as it
    // was.
    writeTunnelLogLine(*host, "Network restored");
    EXPECT_EQ(readText(path), "2026-01-02T03:04:05.005 first\n2026-01-02T03:04:05.006 Tunnel helper exited (3)\n");
    EXPECT_EQ(appLog, (std::vector<std::string> { "info first", "info Tunnel helper exited (3)", "info Network restored" }));
}

TEST_F(TunnelLogs, ListsOnlyLogFilesNewestFirst)
{
    // The directory does not exist yet. That counts as an empty list and not as a failure.
    EXPECT_TRUE(finish(listTunnelLogs()).empty());
    TunnelHelperHost earlier, later;
    openTunnelLog(earlier, fixedClock(kMoment));
    openTunnelLog(later, fixedClock(kMoment + seconds(1)));
    std::ofstream(directory() / "x.txt") << "not a log";
    fs::create_directory(directory() / "d.log");
    fs::create_symlink(later.log->path(), directory() / "link.log");
    fs::create_symlink(root / "nowhere", directory() / "dangling.log");
    // The directory d.log and the dangling link are left out despite their suffix, while a link to
    // a regular file is listed. The expected order is descending by name: "link.log" comes before
    // the digits, and 1767323046000000 before 1767323045000000.
    EXPECT_EQ(finish(listTunnelLogs()), (std::vector<std::string> {
                                            (directory() / "link.log").string(),
                                            later.log->path(),
                                            earlier.log->path(),
                                        }));
}

TEST_F(TunnelLogs, ReadsAndDeletesOnlyListedLogs)
{
    TunnelHelperHost host;
    openTunnelLog(host, fixedClock(kMoment));
    host.log->writeLine("hello");
    std::string path = host.log->path();
    std::ofstream(root / "outside.log") << "secret";
    std::ofstream(directory() / "x.txt") << "keep";

    EXPECT_NE(finish(readTunnelLog(path)).find(" hello\n"), std::string::npos);
    // The second path leads to the real log by way of "..", and is refused all the same: a path
    // must match a listed one as text, not just reach the same file.
    const std::vector<std::string> refused = {
        (root / "outside.log").string(),
        (directory() / "../tunnel" / fs::path(path).filename()).string(),
        (directory() / "x.txt").string(),
        "relative.log",
    };
    for (auto& other : refused) {
        SCOPED_TRACE(other);
        auto read = readTunnelLog(other);
        loop->runUntilIdle();
        EXPECT_EQ(failureText(read), "Invalid argument(s): Not a tunnel log");
    }

    // Paths that are not listed are passed over without an error, and they do not keep the listed
    // one after them from being deleted.
    finish(deleteTunnelLogs({ (root / "outside.log").string(), (directory() / "x.txt").string(), path, "/nonexistent.log" }));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(root / "outside.log"));
    EXPECT_TRUE(fs::exists(directory() / "x.txt"));
}

TEST_F(TunnelLogs, ReadsKeepTheLastWholeLinesWithinTheCapAndFollowNoLink)
{
    TunnelHelperHost host;
    openTunnelLog(host, fixedClock(kMoment));
    std::string path = host.log->path();
    // With its line break each filler line takes exactly 100 bytes.
    const std::string line(99, 'x');
    struct Case {
        std::size_t bytes;
        bool cut;
    };
    // A file of exactly the cap is read whole. At 50 bytes over, the last cap's worth begins at
    // byte 50, inside the filler line from 6 to 105, so a read that starts on a whole line starts
    // at byte 106 or later.
    for (const Case c : { Case { 1000, false }, Case { kMaxTunnelLogReadBytes, false }, Case { kMaxTunnelLogReadBytes + 50, true },
             Case { 3 * kMaxTunnelLogReadBytes, true } }) {
        SCOPED_TRACE(c.bytes);
        std::string text = "first\n";
        while (text.size() + line.size() + 1 <= c.bytes - 5)
            text += line + "\n";
        // The y's fill up to the exact size, leaving 5 bytes for "last\n". For 1000 bytes,
        // "first\n" and nine filler lines make 906, so 89 y's bring it to 995.
        text.append(c.bytes - 5 - text.size(), 'y');
        text += "last\n";
        ASSERT_EQ(text.size(), c.bytes);
        std::ofstream(path, std::ios::trunc) << text;
        std::string read = finish(readTunnelLog(path));
        EXPECT_LE(read.size(), kMaxTunnelLogReadBytes);
        EXPECT_EQ(read.substr(read.size() - 5), "last\n");
        if (c.cut) {
            EXPECT_EQ(read.find("first"), std::string::npos);
            EXPECT_EQ(text.substr(text.size() - read.size()), read);
            // The byte before the kept part must be a line break, which shows that the read did
            // not begin in the middle of a line.
            EXPECT_EQ(text[text.size() - read.size() - 1], '\n');
        } else {
            EXPECT_EQ(read, text);
        }
    }

    // A listed link is not followed, to the log or elsewhere.
    std::ofstream(root / "outside.txt") << "secret";
    fs::create_symlink(path, directory() / "link.log");
    fs::create_symlink(root / "outside.txt", directory() / "away.log");
    for (const char* name : { "link.log", "away.log" }) {
        auto read = readTunnelLog((directory() / name).string());
        loop->runUntilIdle();
        // Links pass the listing check, so the refusal comes from opening the file. It differs
        // from the "Not a tunnel log" given for paths that are not listed.
        EXPECT_EQ(failureText(read).find("Bad state: Cannot read"), 0u) << name;
    }
}

TEST_F(TunnelLogs, ReadingFromAnOffsetAnswersOnlyTheNewBytesWithinTheCapAndTheFilesIdentity)
{
    TunnelHelperHost host;
    openTunnelLog(host, fixedClock(kMoment));
    std::string path = host.log->path();
    std::ofstream(path, std::ios::trunc) << "one\ntwo\n";
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);

    struct Case {
        const char* name;
        std::uint64_t offset;
        std::size_t maxBytes;
        std::string bytes;
        std::uint64_t start;
    };
    // The cap keeps the newest bytes and does not look for line breaks: 3 of 8 bytes start at 5
    // and give "wo\n". An offset of 50 is past the end, so reading starts over at 0.
    const Case cases[] = {
        { "from the start", 0, 100, "one\ntwo\n", 0 },
        { "appended part", 4, 100, "two\n", 4 },
        { "nothing new", 8, 100, "", 8 },
        { "more than the cap: the newest", 0, 3, "wo\n", 5 },
        { "past the end: the file shrank", 50, 100, "one\ntwo\n", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TunnelLogChunk chunk = finish(readTunnelLogFrom(path, c.offset, c.maxBytes));
        EXPECT_EQ(chunk.bytes, c.bytes);
        EXPECT_EQ(chunk.start, c.start);
        // The offset returned is the end of what was read, ready to be passed to the next call. It
        // is 8 in each row, also when nothing was new.
        EXPECT_EQ(chunk.offset, 8u);
        EXPECT_EQ(chunk.size, 8u);
        // Device and inode identify the file itself, so a caller can tell a new file under the
        // same path from one that has grown.
        EXPECT_EQ(chunk.device, static_cast<std::uint64_t>(info.st_dev));
        EXPECT_EQ(chunk.inode, static_cast<std::uint64_t>(info.st_ino));
    }

    std::ofstream(root / "outside.txt") << "secret";
    fs::create_symlink(root / "outside.txt", directory() / "away.log");
    // Opening a pipe for reading can block until a writer appears. It has the suffix of a log but
    // is no regular file, and must be refused before it is opened.
    mkfifo((directory() / "pipe.log").c_str(), 0600);
    struct Refused {
        std::string path;
        const char* text;
    };
    for (const Refused& r : { Refused { (root / "outside.txt").string(), "Invalid argument(s): Not a tunnel log" },
             Refused { (directory() / "pipe.log").string(), "Invalid argument(s): Not a tunnel log" },
             Refused { (directory() / "away.log").string(), "Bad state: Cannot read" } }) {
        SCOPED_TRACE(r.path);
        auto read = readTunnelLogFrom(r.path, 0, 100);
        loop->runUntilIdle();
        EXPECT_EQ(failureText(read).find(r.text), 0u) << failureText(read);
    }
}

TEST_F(TunnelLogs, AModeThatCannotBeSetFailsTheOpenAndLeavesNoFile)
{
    TunnelHelperHost host;
    failNextTunnelLogModeForTesting(TunnelLogFault::directoryMode);
    try {
        openTunnelLog(host, fixedClock(kMoment));
        FAIL() << "opened";
    } catch (const cv::StateError& error) {
        EXPECT_EQ(error.text(), "Bad state: Cannot secure tunnel logs");
    }
    // The first fault is used up by the open before, so this time the directory is secured and the
    // failure comes from the file.
    failNextTunnelLogModeForTesting(TunnelLogFault::fileMode);
    try {
        openTunnelLog(host, fixedClock(kMoment));
        FAIL() << "opened";
    } catch (const cv::StateError& error) {
        EXPECT_EQ(error.text(), "Bad state: Cannot secure tunnel log");
    }
    EXPECT_FALSE(host.log);
    // The file had been created when its mode could not be set. The empty list shows that the
    // failed open removed it again.
    EXPECT_TRUE(finish(listTunnelLogs()).empty());

    // A cache path that is a file: the file-system failure passes on.
    fs::remove_all(root / "cache");
    std::ofstream(root / "cache") << "in the way";
    EXPECT_THROW(openTunnelLog(host, fixedClock(kMoment)), cv::StateError);
}
