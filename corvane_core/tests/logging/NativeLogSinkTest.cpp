#include "LoggingTestSupport.h"

#include "corvane_core/logging/NativeLogSink.h"

#include <fcntl.h>
#include <sys/socket.h>

using namespace cv;
using namespace cv::testing;

namespace {

// Runs fn with standard error going into a pipe and answers what was written.
template<typename F>
std::string captureStandardError(F fn)
{
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    int saved = dup(2);
    dup2(pipeFds[1], 2);
    close(pipeFds[1]);
    fn();
    dup2(saved, 2);
    close(saved);
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    return out;
}

CVLogRecordPtr threeLineError()
{
    return makeRecord(CVLogLevel::error, "tunnel failed", { .tag = "tunnel", .error = "Bad state: gone", .stack = "#0 main\n" });
}

} // namespace

TEST(NativeLogSink, JournaldPrefixesEveryLineWithTheSeverity)
{
    std::string written;
    {
        ScopedEnv journal("JOURNAL_STREAM", "");
        auto sink = NativeLogSink::fromEnvironment();
        EXPECT_TRUE(sink->journald());
        written = captureStandardError([&] { sink->add(threeLineError()); });
    }
    EXPECT_EQ(written, "<3>ERROR tunnel: tunnel failed\n<3>Bad state: gone\n<3>#0 main\n");
}

TEST(NativeLogSink, PlainLinesWithoutJournald)
{
    ScopedEnv journal("JOURNAL_STREAM", std::nullopt);
    auto sink = NativeLogSink::fromEnvironment();
    EXPECT_FALSE(sink->journald());
    std::string written = captureStandardError([&] {
        sink->add(threeLineError());
        sink->add(makeRecord(CVLogLevel::warn, "w", { .context = { { "n", 1 } } }));
    });
    EXPECT_EQ(written, "ERROR tunnel: tunnel failed\nBad state: gone\n#0 main\nWARN w n=1\n");

    NativeLogSink journald(true);
    EXPECT_EQ(journald.render(*makeRecord(CVLogLevel::info, "a\nb")), "<6>INFO a\n<6>b");
    EXPECT_EQ(journald.render(*makeRecord(CVLogLevel::debug, "d")), "<7>DEBUG d");
}

TEST(NativeLogSink, AClosedStreamIsIgnored)
{
    // A journald stream whose far end went away: no SIGPIPE, no failure.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    close(fds[1]);
    NativeLogSink sink(true, fds[0]);
    sink.add(threeLineError());
    close(fds[0]);
    NativeLogSink closed(false, fds[0]);
    closed.add(threeLineError());
}
