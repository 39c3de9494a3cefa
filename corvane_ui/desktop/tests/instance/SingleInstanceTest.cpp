// The single-instance claim: in this process on the virtual clock, and between real processes through
// the claim driver.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/logging/Logger.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_core/tests/support/TestFiles.h"
#include "corvane_ui/desktop/DesktopContext.h"
#include "corvane_ui/desktop/SingleInstance.h"
#include "corvane_ui/desktop/tests/support/DesktopHarness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace cv {
namespace {

using namespace std::chrono_literals;
using cv::testing::TemporaryDirectory;
using cv::testing::readText;
using cv::testing::writeText;

// The mode of the entry itself: a link is not followed.
unsigned entryModeOf(const std::string& path)
{
    // The mask keeps the permission bits and drops the file type. A missing entry gives 0, which
    // cannot pass for the expected 0600.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// One process claiming in a temporary folder on the virtual clock; its open hook records the routes.
class SingleInstanceTest : public cv::testing::DesktopTest {
protected:
    void SetUp() override
    {
        // The claim state is shared by the whole process, so it is cleared and pointed at this
        // test's folder before a test can claim. The counting binding stands in for the real
        // window.
        DesktopTest::SetUp();
        CVSingleInstance::resetForTesting();
        CVSingleInstance::configure({ .directory = dir.path() });
        registerNativeBindingSync("window.show", [this](Value) -> Value {
            ++shows;
            return true;
        });
    }
    void TearDown() override
    {
        // The reset comes first, while the clock, the folder and the recorder's target still
        // exist; members are destroyed only after TearDown.
        CVSingleInstance::resetForTesting();
        DesktopTest::TearDown();
    }

    std::string lockPath() const { return dir / kInstanceLockName; }
    // The request file lies beside the lock and takes its name from it.
    std::string requestPath() const { return requestFilePath(lockPath()); }

    CVOpenHook recorder()
    {
        // The lambda only forwards to a static coroutine. The coroutine keeps its own copies of
        // the parameters, whereas captures would live in the lambda object and could be gone when
        // it resumes.
        return [this](std::string route) -> Task<void> { return record(this, std::move(route)); };
    }
    static Task<void> record(SingleInstanceTest* test, std::string route)
    {
        // The route is recorded before the throw, so a failing open still shows up as tried.
        test->opened.push_back(route);
        if (route == test->failing)
            throw StateError("cannot open " + route);
        co_return;
    }

    CVInstanceClaim claim(std::vector<std::string> arguments)
    {
        auto claimed = CVSingleInstance::claim(std::move(arguments), recorder());
        // This finishes the claim and the work that is already due, but does not move the clock to
        // the next 500 ms poll. Tests can therefore tell what opens at once from what waits for a
        // tick.
        clock->runUntilIdle();
        EXPECT_TRUE(claimed.isDone());
        return claimed.result();
    }

    ScopedVirtualScheduler clock;
    TemporaryDirectory dir { "cv-instance" };
    std::vector<std::string> opened;
    // The route for which the open hook throws.
    std::string failing;
    int shows = 0;
};

TEST_F(SingleInstanceTest, PrimaryOpensItsOwnRoutesAtOnceAndHandedOverOnesOnThePoll)
{
    std::vector<CVOpenedFile> files;
    auto listening = CVSingleInstance::openedFiles().listen([&](const CVOpenedFile& file) { files.push_back(file); });

    // Four arguments give two routes: the repeated file is taken once and "-v" is refused.
    auto primary = claim({ "/tmp/a.conf", "/settings/about", "/tmp/a.conf", "-v" });
    ASSERT_TRUE(primary.primary);
    ASSERT_TRUE(primary.lock);
    EXPECT_TRUE(primary.lock->held);
    // A descriptor of 0 or more means a real lock; a primary that could not get one reports -1 and
    // still has held set.
    EXPECT_GE(primary.lock->file, 0);
    EXPECT_EQ(opened, (std::vector<std::string> { "/open?path=%2Ftmp%2Fa.conf", "/settings/about" }));
    EXPECT_EQ(shows, 0) << "the first poll opens the primary's own launch without a show request";
    EXPECT_EQ(readText(requestPath()), "[]");
    EXPECT_EQ(entryModeOf(lockPath()), 0600u);
    EXPECT_EQ(entryModeOf(requestPath()), 0600u);

    // Another process hands a file over: it opens on the next 500 ms tick, after a show request.
    opened.clear();
    // The result is an error if there is one, so false means the route was written.
    EXPECT_FALSE(queueRequest(requestPath(), "/open?path=%2Fhome%2Fme%2Fit's%20(1).conf"));
    // One millisecond short of the tick nothing may open; the next millisecond completes the 500.
    clock->advance(499ms);
    EXPECT_TRUE(opened.empty());
    clock->advance(1ms);
    EXPECT_EQ(opened, (std::vector<std::string> { "/open?path=%2Fhome%2Fme%2Fit's%20(1).conf" }));
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(readText(requestPath()), "[]");
    // The primary's own file and the handed-over one are both announced, with the name taken from
    // the last segment of the decoded path.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].text(), "CVOpenedFile(a.conf, /tmp/a.conf)");
    EXPECT_EQ(files[1].text(), "CVOpenedFile(it's (1).conf, /home/me/it's (1).conf)");

    // A tick that finds nothing shows nothing; the timer goes on.
    clock->advance(5000ms);
    EXPECT_EQ(shows, 1);
    // Exactly one timer is left after ten idle ticks, so polls follow each other and do not pile
    // up.
    EXPECT_EQ(clock->pendingTimers(), 1u);
}

TEST_F(SingleInstanceTest, QueueKeepsEachRouteOnceAndReadsCorruptFilesAsEmpty)
{
    // A route is dropped if it is already queued, whether it comes in the same call or a later
    // one. The order of first arrival stays, which gives "/a" and then "/b".
    EXPECT_FALSE(queueRequests(requestPath(), { "/a", "/b", "/a" }));
    EXPECT_FALSE(queueRequest(requestPath(), "/b"));
    EXPECT_EQ(readText(requestPath()), R"(["/a","/b"])");

    // Entries that are not strings are skipped one by one, and the nested "/y" is not pulled out.
    // Text that does not parse as a whole gives nothing, so the unclosed array loses its "/x" too.
    const std::vector<std::pair<std::string, std::vector<std::string>>> files = {
        { "not json", {} },
        { R"({"a":"/x"})", {} },
        { R"([1,"/x",null,["/y"],"/z"])", { "/x", "/z" } },
        { "", {} },
        { "[\"/x\"", {} },
    };
    for (auto& [text, entries] : files) {
        writeText(requestPath(), text);
        EXPECT_EQ(readPendingRequests(requestPath()), entries) << text;
    }
    EXPECT_TRUE(readPendingRequests(dir / "missing").empty());

    // Queueing over a corrupt file replaces its content, so bad text cannot block later launches.
    writeText(requestPath(), "garbage");
    EXPECT_FALSE(queueRequest(requestPath(), "/r"));
    EXPECT_EQ(readText(requestPath()), R"(["/r"])");
    // An empty queue is written as an empty array, the same text the primary leaves after a poll.
    EXPECT_FALSE(writePendingRequests(requestPath(), {}));
    EXPECT_EQ(readText(requestPath()), "[]");
}

TEST_F(SingleInstanceTest, EachRouteIsOpenedOnItsOwnAndOnlyAllowedEntriesAreOpened)
{
    auto primary = claim({});
    ASSERT_TRUE(primary.primary);
    // A primary without routes of its own leaves the empty queue, not an empty file.
    EXPECT_EQ(readText(requestPath()), "[]");
    failing = "/two";
    // The entries are checked again when they are read, whoever wrote them, and four of the nine
    // pass. An open route with an absolute path is allowed here, although the same text is refused
    // as a launch argument, because this is the form in which another launch hands over a file.
    // "/two" throws and the entries after it still open.
    writePendingRequests(requestPath(),
        { "/one", "/two", "#show", "//evil.example/x", "https://elsewhere.example/", "/open?path=relative.conf", "/open?path=%2Fetc%2Fx.conf",
            "/a\\b", "  /three  " });
    clock->advance(500ms);
    EXPECT_EQ(opened, (std::vector<std::string> { "/one", "/two", "/open?path=%2Fetc%2Fx.conf", "/three" }));
    // Refused and failed entries leave the queue as well, so they are not tried again on the next
    // tick.
    EXPECT_EQ(readText(requestPath()), "[]");

    // The failure cleared the busy flag: the next tick hands over again.
    opened.clear();
    queueRequest(requestPath(), "/four");
    clock->advance(500ms);
    EXPECT_EQ(opened, (std::vector<std::string> { "/four" }));
}

TEST_F(SingleInstanceTest, PollsDoNotOverlapWhileAnOpenIsAwaited)
{
    // The open stays unfinished until the test completes this, which keeps the poll in the middle
    // of its work.
    Completer<void> release;
    int calls = 0;
    auto primary = CVSingleInstance::claim({}, [&](std::string) -> Task<void> {
        ++calls;
        return release.task();
    });
    clock->runUntilIdle();
    ASSERT_TRUE(primary.isDone());
    queueRequest(requestPath(), "/slow");
    clock->advance(500ms);
    EXPECT_EQ(calls, 1);
    // Three more ticks pass while "/slow" is awaited. "/next" must stay in the file, and "/slow"
    // is no longer there because a poll empties the queue before its opens have ended.
    queueRequest(requestPath(), "/next");
    clock->advance(1500ms);
    EXPECT_EQ(calls, 1) << "a poll ran while the open was still awaited";
    EXPECT_EQ(readText(requestPath()), R"(["/next"])");
    release.complete();
    // The waiting poll has to finish first; only then can the next tick take "/next".
    clock->runUntilIdle();
    clock->advance(500ms);
    EXPECT_EQ(calls, 2);
}

TEST_F(SingleInstanceTest, SecondClaimInOneProcessQueuesAndAnswersTheFirstClaim)
{
    auto first = claim({});
    // The process already holds the lock, so the second claim gets the same descriptor and does
    // not lock again. Its route goes through the queue and opens on the next tick, not at once as
    // the first claim's routes do.
    auto second = claim({ "/settings" });
    EXPECT_TRUE(second.primary);
    ASSERT_TRUE(second.lock);
    EXPECT_EQ(second.lock->file, first.lock->file);
    EXPECT_EQ(second.lock->path, lockPath());
    EXPECT_TRUE(opened.empty());
    clock->advance(500ms);
    EXPECT_EQ(opened, (std::vector<std::string> { "/settings" }));
}

TEST_F(SingleInstanceTest, LinkAtTheLockPathIsNotFollowed)
{
    TemporaryDirectory elsewhere { "cv-instance-target" };
    // The target has its own text and a mode other than 0600, so a write or a mode change that
    // went through either link would show.
    std::string target = elsewhere / "precious";
    writeText(target, "keep me");
    ::chmod(target.c_str(), 0644);
    ASSERT_EQ(::symlink(target.c_str(), lockPath().c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), requestPath().c_str()), 0);

    auto primary = claim({ "/settings" });
    EXPECT_TRUE(primary.primary);
    ASSERT_TRUE(primary.lock);
    EXPECT_TRUE(primary.lock->held);
    // A lock that cannot be opened does not stop the launch: the process runs as the primary and
    // opens its own route.
    EXPECT_EQ(primary.lock->file, -1) << "primary without a lock";
    EXPECT_EQ(opened, (std::vector<std::string> { "/settings" }));
    // Here the result holds an error, since queueing does not write through the link either.
    EXPECT_TRUE(queueRequest(requestPath(), "/x").has_value());
    EXPECT_EQ(readText(target), "keep me");
    EXPECT_EQ(entryModeOf(target), 0644u);
}

TEST_F(SingleInstanceTest, WithoutAUsableDirectoryTheProcessIsPrimaryWithoutALock)
{
    for (std::string directory : { dir / "missing/deeper", std::string() }) {
        // SetUp has configured a usable folder, and a claim from the round before would answer
        // this one, so each round starts afresh.
        CVSingleInstance::resetForTesting();
        CVSingleInstance::configure({ .directory = directory });
        opened.clear();
        auto primary = claim({ "/tmp/wg0.conf" });
        EXPECT_TRUE(primary.primary) << directory;
        ASSERT_TRUE(primary.lock);
        EXPECT_TRUE(primary.lock->held);
        EXPECT_EQ(primary.lock->file, -1);
        EXPECT_EQ(opened, (std::vector<std::string> { "/open?path=%2Ftmp%2Fwg0.conf" })) << "its own launch still opens";
        // There is no request file to queue in, yet the route of a second claim must still reach
        // the hook by the next tick.
        EXPECT_TRUE(claim({ "/settings" }).primary);
        clock->advance(500ms);
        EXPECT_EQ(opened.back(), "/settings");
    }
    // A configured folder that does not exist is not created by the claim.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// A file argument that cannot open is not dropped without a word: the claim logs why, and the
// others open.
TEST_F(SingleInstanceTest, AFileThatCannotOpenIsLoggedAndTheOthersOpen)
{
    // The sink has to be in place before the claim, because the warnings are written while the
    // arguments are sorted.
    auto sink = std::make_shared<cv::testing::CaptureSink>();
    setRootLogger(std::make_shared<CVLogger>(std::vector<std::shared_ptr<CVLogSink>> { sink }, CVLogLevel::trace));
    auto primary = claim({ "/tmp/bad\xff.conf", "/tmp/a.conf", "file:x.conf" });
    // The root logger is shared by the process, so it is replaced before the checks and later
    // tests do not write into this sink.
    setRootLogger(std::make_shared<CVLogger>());
    EXPECT_TRUE(primary.primary);
    EXPECT_EQ(opened, (std::vector<std::string> { "/open?path=%2Ftmp%2Fa.conf" }));
    std::vector<std::string> warnings;
    for (const auto& record : sink->records)
        if (record->level == CVLogLevel::warn)
            warnings.push_back(record->message);
    // The warnings follow the order of the arguments, and the file that opens between them adds
    // none.
    EXPECT_EQ(warnings, (std::vector<std::string> { "Cannot open /tmp/bad\\xff.conf: the file name is not UTF-8",
                            "Cannot open file:x.conf: it is not a file address" }));
}

TEST_F(SingleInstanceTest, OnlyTheFirstAllowedDeepLinkBecomesTheInitialOne)
{
    std::vector<std::string> links;
    auto listening = CVSingleInstance::deepLinks().listen([&](const std::string& link) { links.push_back(link); });
    // The first three are refused, and "/settings" is a route but no link. The first link is
    // therefore the fifth argument, kept without the blanks around it.
    claim({ "javascript:alert(1)", "data:text/html,x", "corvane-dev://settings", "/settings", " kestrine://settings/about ",
        "kestrine://widget/widgets/status" });
    EXPECT_EQ(initialDeepLink(), "kestrine://settings/about");
    EXPECT_EQ(links, (std::vector<std::string> { "kestrine://settings/about", "kestrine://widget/widgets/status" }));
    // A link is opened as a route besides being published, in the order of the arguments, and the
    // widget link becomes the route of its item.
    EXPECT_EQ(opened, (std::vector<std::string> { "/settings", "/settings/about", "/widgets/status" }));
}

TEST_F(SingleInstanceTest, OpenedFilesWaitForTheFirstListener)
{
    // Nobody listens yet, so both files are held back.
    publishOpenedFiles({ { "a.conf", "/a.conf" }, { "b.conf", "/b.conf" } });
    std::vector<std::string> first;
    auto one = CVSingleInstance::openedFiles().listen([&](const CVOpenedFile& file) { first.push_back(file.name); });
    EXPECT_TRUE(first.empty()) << "delivered in a later turn of the loop";
    clock->runUntilIdle();
    EXPECT_EQ(first, (std::vector<std::string> { "a.conf", "b.conf" }));
    std::vector<std::string> second;
    // Only the first listener gets the files that waited. A later one sees just what is published
    // from then on, so "c.conf" reaches both.
    auto two = CVSingleInstance::openedFiles().listen([&](const CVOpenedFile& file) { second.push_back(file.name); });
    publishOpenedFiles({ { "c.conf", "/c.conf" } });
    clock->runUntilIdle();
    EXPECT_EQ(first.back(), "c.conf");
    EXPECT_EQ(second, (std::vector<std::string> { "c.conf" }));
    EXPECT_EQ(CVSingleInstance::openedFiles().pendingCount(), 0u);
}

// Real processes: a primary claim driver beside the test, and secondaries started against it.
class InstanceProcessesTest : public ::testing::Test {
protected:
    // Copies of this share one list of lines, so the returned value sees what the collector adds
    // later.
    struct Running {
        std::shared_ptr<ChildProcess> child;
        std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
        // The whole line must match, so "route /tunnels/t1" is not satisfied by "route
        // /tunnels/t10".
        bool has(const std::string& line) const { return std::find(lines->begin(), lines->end(), line) != lines->end(); }
    };

    // Both pointers are taken by value, so the coroutine keeps the child and the list alive until
    // the output ends.
    static Task<void> collect(std::shared_ptr<ChildProcess> child, std::shared_ptr<std::vector<std::string>> lines)
    {
        while (true) {
            Task<std::optional<std::string>> next = child->readStdoutLine();
            auto line = co_await next;
            // No line means the end of the output, not an empty line.
            if (!line)
                break;
            lines->push_back(*line);
        }
    }

    // The temporary runtime folder gives the driver processes a lock of their own, apart from any
    // instance in the user's session.
    std::vector<std::pair<std::string, std::string>> environment() const { return { { "XDG_RUNTIME_DIR", runtime.path() } }; }

    Running startPrimary(std::vector<std::pair<std::string, std::string>> env = {})
    {
        // A default argument cannot use a member of the object, so an empty list stands for the
        // usual environment. A list that is passed in replaces it entirely.
        if (env.empty())
            env = environment();
        ChildProcessOptions options;
        // A poll every 20 ms keeps the wait for a hand-over short in real time.
        options.argv = { CV_CLAIM_DRIVER, "--poll-ms", "20" };
        options.extraEnvironment = std::move(env);
        options.stdinPipe = false;
        options.stderrMode = ChildOutput::silence;
        Running running { ChildProcess::start(std::move(options)) };
        // The collector must run before the wait below, since it is what reads the "primary" line.
        // That line shows the claim is decided, so a process started afterwards finds a running
        // instance.
        collectors.push_back(collect(running.child, running.lines));
        EXPECT_TRUE(cv::testing::runLoopUntil([&] { return running.has("primary"); })) << "the first driver did not become the primary";
        primaries.push_back(running.child);
        return running;
    }

    cv::testing::ProgramResult secondary(std::vector<std::string> arguments)
    {
        // The driver's own path goes first, as the program to run. The environment is the
        // primary's default one, so both compete for the same lock.
        arguments.insert(arguments.begin(), CV_CLAIM_DRIVER);
        return cv::testing::runProgram(std::move(arguments), environment());
    }

    void TearDown() override
    {
        for (auto& child : primaries) {
            // The driver is expected to handle the signal and leave with status 0; a process
            // killed by it would not pass.
            child->sendSignal(SIGTERM);
            auto finished = child->exitStatus();
            cv::testing::runUntilDone(finished);
            // The wait may end without an exit, and a result can be read only from a finished
            // task.
            if (finished.isDone()) {
                EXPECT_EQ(finished.result(), 0) << "the primary driver did not end cleanly";
            }
        }
        // The output ends with the process, so the collectors finish now, before the members they
        // belong to are destroyed.
        cv::testing::runLoopUntil([&] { return std::all_of(collectors.begin(), collectors.end(), [](auto& task) { return task.isDone(); }); });
    }

    std::string requestPath() const { return requestFilePath(runtime / kInstanceLockName); }

    // Declared first and so removed last, after the processes and collectors that use it.
    TemporaryDirectory runtime { "cv-instance-run" };
    std::vector<std::shared_ptr<ChildProcess>> primaries;
    std::vector<Task<void>> collectors;
};

TEST_F(InstanceProcessesTest, SecondLaunchHandsItsFileOverAndShowsTheWindow)
{
    auto primary = startPrimary();
    // The same file twice is handed over as one route, which the count below confirms.
    auto second = secondary({ "/tmp/tunnels/wg0.conf", "/tmp/tunnels/wg0.conf" });
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "secondary\n");
    EXPECT_TRUE(cv::testing::runLoopUntil([&] { return primary.has("route /open?path=%2Ftmp%2Ftunnels%2Fwg0.conf"); }));
    // These checks do not wait: the file line and the show request must have come before the route
    // line.
    EXPECT_TRUE(primary.has("file CVOpenedFile(wg0.conf, /tmp/tunnels/wg0.conf)"));
    EXPECT_EQ(std::count(primary.lines->begin(), primary.lines->end(), "route /open?path=%2Ftmp%2Ftunnels%2Fwg0.conf"), 1);
    EXPECT_EQ(std::count(primary.lines->begin(), primary.lines->end(), "show"), 1);
    // The driver may print the route before the file is seen as empty, so this is waited for.
    EXPECT_TRUE(cv::testing::runLoopUntil([&] { return readText(requestPath()) == "[]"; }));
    EXPECT_EQ(entryModeOf(runtime / kInstanceLockName), 0600u);
    EXPECT_EQ(entryModeOf(requestPath()), 0600u);

    // A launch without arguments hands nothing over but still brings the window up.
    auto bare = secondary({});
    EXPECT_EQ(bare.status, 0) << bare.err;
    // The second show is the only sign of a bare launch, since it brings no route line.
    EXPECT_TRUE(cv::testing::runLoopUntil([&] { return std::count(primary.lines->begin(), primary.lines->end(), "show") == 2; }));
}

TEST_F(InstanceProcessesTest, TwentySecondariesAtOnceLoseNoRoute)
{
    auto primary = startPrimary();
    constexpr int kCount = 20;
    std::vector<Task<int>> statuses;
    std::vector<std::shared_ptr<ChildProcess>> children;
    for (int i = 0; i < kCount; ++i) {
        ChildProcessOptions options;
        // Each process brings a route of its own, so a lost one can be named.
        options.argv = { CV_CLAIM_DRIVER, "/tunnels/t" + std::to_string(i) };
        options.extraEnvironment = environment();
        options.stdinPipe = false;
        options.stdoutMode = ChildOutput::silence;
        options.stderrMode = ChildOutput::silence;
        // None is waited for here, so they overlap. Queueing adds to a list that is already in the
        // file, and two writers that both started from the same old list would lose one route.
        children.push_back(ChildProcess::start(std::move(options)));
        statuses.push_back(children.back()->exitStatus());
    }
    // The limit is generous because twenty processes have to take turns at one file.
    ASSERT_TRUE(cv::testing::runLoopUntil([&] { return std::all_of(statuses.begin(), statuses.end(), [](auto& s) { return s.isDone(); }); },
        std::chrono::seconds(60)));
    for (auto& status : statuses)
        EXPECT_EQ(status.result(), 0);
    auto allArrived = [&] {
        for (int i = 0; i < kCount; ++i)
            if (!primary.has("route /tunnels/t" + std::to_string(i)))
                return false;
        return true;
    };
    EXPECT_TRUE(cv::testing::runLoopUntil(allArrived));
    // All routes have arrived, and nothing may be left over in the queue.
    EXPECT_TRUE(cv::testing::runLoopUntil([&] { return readText(requestPath()) == "[]"; }));
}

TEST_F(InstanceProcessesTest, FailedHandOverExitsWithStatusOne)
{
    auto primary = startPrimary();
    // The primary has created the file by now. A folder in its place makes the open for writing
    // fail, while the lock still shows a running instance.
    std::filesystem::remove(requestPath());
    std::filesystem::create_directory(requestPath());
    auto second = secondary({ "/settings" });
    // The failed launch does not turn into a second primary: it reports the error and ends with
    // status 1.
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err,
        "kestrine: could not hand the launch over to the running instance: cannot open " + requestPath() + ": Is a directory\n");
}

TEST_F(InstanceProcessesTest, WithoutARuntimeDirectoryTheFilesLieInTheCache)
{
    TemporaryDirectory cache { "cv-instance-cache" };
    // This environment replaces the usual one, so the driver is told of no runtime folder and
    // falls back to the cache. Unlike a configured folder, the missing levels below the cache are
    // created.
    auto primary = startPrimary({ { "XDG_RUNTIME_DIR", "" }, { "XDG_CACHE_HOME", cache.path() } });
    EXPECT_EQ(entryModeOf(cache / "kestrine/run/corvane-kestrine.lock"), 0600u);
    EXPECT_EQ(entryModeOf(cache / "kestrine/run/corvane-kestrine.lock.requests"), 0600u);
    // The fixture's own runtime folder stays unused, which shows that the lock is not placed in
    // both.
    EXPECT_FALSE(std::filesystem::exists(runtime / kInstanceLockName));
}

} // namespace
} // namespace cv

namespace cv {

// A request file that cannot be emptied (a link or a folder put in its place) is said once, not on
// every 500 ms tick; a change of what stands there is said again.
TEST_F(SingleInstanceTest, ARequestFileThatCannotBeEmptiedIsLoggedOnceUntilItChanges)
{
    auto sink = std::make_shared<cv::testing::CaptureSink>();
    setRootLogger(std::make_shared<CVLogger>(std::vector<std::shared_ptr<CVLogSink>> { sink }, CVLogLevel::trace));
    auto primary = claim({});
    ASSERT_TRUE(primary.primary);
    // Only the start of the message is compared, since the rest may tell what stood in the way.
    // The count runs on through the test and is not reset between the steps.
    auto emptiedWarnings = [&] {
        int count = 0;
        for (const auto& record : sink->records)
            if (record->level == CVLogLevel::warn && record->message.rfind("The request file could not be emptied", 0) == 0)
                ++count;
        return count;
    };
    std::filesystem::remove(requestPath());
    // "elsewhere" is never created, so the link points at nothing. Ten ticks then meet the same
    // obstacle and give one warning.
    std::filesystem::create_symlink(dir / "elsewhere", requestPath());
    clock->advance(5000ms);
    EXPECT_EQ(emptiedWarnings(), 1);
    std::filesystem::remove(requestPath());
    // The kind of entry has changed, so the count goes from 1 to 2, again only once in ten ticks.
    std::filesystem::create_directory(requestPath());
    clock->advance(5000ms);
    EXPECT_EQ(emptiedWarnings(), 2) << "a folder in place of the link is said again";
    std::filesystem::remove(requestPath());
    // One tick has to find nothing there, so that the poll forgets the last obstacle. It adds no
    // warning and does not create the file anew, or making the link on the next line would fail.
    clock->advance(500ms);
    std::filesystem::create_symlink(dir / "elsewhere", requestPath());
    clock->advance(5000ms);
    setRootLogger(std::make_shared<CVLogger>());
    EXPECT_EQ(emptiedWarnings(), 3) << "once gone, a new link is said again";
}

} // namespace cv
