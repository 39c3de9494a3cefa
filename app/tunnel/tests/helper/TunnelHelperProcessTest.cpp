#include "app/tunnel/TunnelHelperProcess.h"

#include "app/tunnel/tests/fixtures/HelperFixture.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace kestrine;
using namespace kestrine::testing;
using namespace std::chrono_literals;

namespace {

// The name holds a line break on purpose: the helper reads its configuration as a single line, so
// the encoder has to escape the break. A raw one would split the record in two and fail the
// comparisons with configurationRecord().
const cv::Value kProfile = {
    { "id", "6F9619FF-8B86-4011-B42D-00C04FC964FF" },
    { "name", "Office\nsecond line" },
    { "modules", cv::Value::array() },
};

std::string stdinRecord(const std::string& line) { return "stdin: " + line; }

std::string configurationRecord()
{
    // The encoded line ends with its terminator, while record() returns lines without one, so the
    // last character is dropped before comparing.
    std::string line = encodeConfigurationLine(kProfile);
    line.pop_back();
    return stdinRecord(line);
}

bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The messages of a tunnel log file, without their times.
std::vector<std::string> logMessages(const std::string& path)
{
    // Each line is cut after its first space, which ends the time: "2026-01-02T03:04:05.005 first"
    // gives "first". Later spaces stay in the message, and a line without a space is kept whole.
    std::vector<std::string> messages;
    for (auto& line : readLines(path)) {
        auto space = line.find(' ');
        messages.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return messages;
}

class HelperProcess : public HelperSandbox {
protected:
    // Starts a tunnel on the host and keeps what it reports.
    cv::Task<void> start(const std::shared_ptr<TunnelHelperHost>& host)
    {
        // startTunnel runs up to its first wait before it returns, so the host already holds the
        // log and the helper when they are read below. The callback captures this, so the fixture
        // must outlive the tunnel.
        auto task = startTunnel(host, kProfile, [this](const std::string& status) { statuses.push_back(status); }, controllerFor(host));
        // A start that fails while opening its log leaves no log on the host. The path is copied
        // now because the host's log is reset when the helper ends, and the tests read the file
        // after that.
        if (host->log)
            logPath = host->log->path();
        // This shared pointer keeps the process object alive for the checks made after the host
        // has cleared runningHelper. It is empty when the start failed at once.
        process = host->runningHelper;
        return task;
    }

    // An ASSERT leaves just this function, not the test that called it. The test goes on after a
    // failed wait, with the failure recorded.
    void waitForExitNotice() { ASSERT_TRUE(pumpUntil([&] { return sawExitNotice(); })) << "no exit notice"; }

    void waitForAppLog(const std::string& entry) { ASSERT_TRUE(pumpUntil([&] { return appLogHas(entry); })) << entry; }

    // Clears the records between rows of a table.
    void resetRecords()
    {
        // Removing a file that does not exist is no error, so this also works before the first
        // row, when nothing has been recorded yet.
        fs::remove(root / "record.log");
        fs::remove(root / "pkexec.log");
        events.clear();
        statuses.clear();
        appLog.clear();
    }

    std::vector<std::string> statuses;
    std::string logPath;
    std::shared_ptr<TunnelHelperProcess> process;
};

} // namespace

TEST_F(HelperProcess, InstallChecks)
{
    writeExecutable(root / "exec", "#!/bin/sh\n", 0755);
    writeExecutable(root / "plain", "#!/bin/sh\n", 0644);
    writeExecutable(root / "owner-x", "#!/bin/sh\n", 0100);
    fs::create_directory(root / "dir");
    fs::create_symlink(root / "exec", root / "link");
    fs::create_symlink(root / "missing", root / "dangling");
    // The execute bit decides, and the owner's alone (0100) is enough. A directory is refused
    // although it normally has execute bits too. Links are followed to their target, so "link"
    // counts as installed and "dangling" does not.
    const std::vector<std::pair<std::string, bool>> installed = {
        { "exec", true }, { "plain", false }, { "owner-x", true }, { "dir", false },
        { "link", true }, { "dangling", false }, { "missing", false },
    };
    for (auto& [name, expected] : installed)
        EXPECT_EQ(helperInstalled((root / name).string()), expected) << name;

    TunnelHelperHost host;
    host.helperPath = (root / "exec").string();
    const std::string bin = (root / "bin").string();
    fs::create_directory(root / "bin-noexec");
    writeExecutable(root / "bin-noexec/pkexec", "#!/bin/sh\n", 0644);
    struct PathCase {
        std::optional<std::string> path;
        std::optional<std::string> pkexec;
    };
    // Empty entries in PATH are skipped rather than taken as the current directory, so ":::" finds
    // nothing. A pkexec without an execute bit does not end the search: with "bin-noexec:bin" the
    // one in bin is found.
    const std::vector<PathCase> paths = {
        { std::nullopt, std::nullopt },
        { ":::", std::nullopt },
        { (root / "missing").string() + "::" + bin, bin + "/pkexec" },
        { (root / "bin-noexec").string() + ":" + bin, bin + "/pkexec" },
        { (root / "bin-noexec").string(), std::nullopt },
    };
    for (auto& c : paths) {
        SCOPED_TRACE(c.path.value_or("(unset)"));
        environment.set("PATH", c.path);
        EXPECT_EQ(findPkexec(), c.pkexec);
        // The helper path is valid throughout this loop, so pkexec is the one thing that can be
        // reported. No value means no problem, and isTunnelHelperReady has to agree with that.
        EXPECT_EQ(tunnelHelperProblem(host), c.pkexec ? std::nullopt : std::optional<std::string>(kPkexecInstallHint));
        EXPECT_EQ(isTunnelHelperReady(host), c.pkexec.has_value());
    }

    // The helper is checked first, also when pkexec is there.
    environment.set("PATH", bin);
    host.helperPath = (root / "plain").string();
    EXPECT_EQ(tunnelHelperProblem(host), std::string(kHelperInstallHint));
    // The refusal comes before a log is opened for a helper or pkexec is called, so empty
    // callbacks are enough here. The user must not see a password dialog for a helper that cannot
    // run.
    auto refused = startTunnel(std::make_shared<TunnelHelperHost>(host), kProfile, {}, {});
    EXPECT_EQ(failureText(refused), "Unsupported operation: Install the Linux tunnel helper. See docs/TUNNEL.md.");
    EXPECT_TRUE(pkexecCalls().empty());
}

TEST_F(HelperProcess, StartsWithTheProfileAsOneLineAndStopsOnRequest)
{
    auto host = hostFor("ready-until-stop");
    auto started = start(host);
    ASSERT_TRUE(pumpUntilDone(started));
    EXPECT_EQ(failureText(started), "no error");
    EXPECT_EQ(statuses, std::vector<std::string> { "connecting" });
    ASSERT_EQ(host->runningHelper, process);
    EXPECT_FALSE(process->starting);
    // The stored arguments hold just the helper's path. The mode is appended for the run, which is
    // why the recorded call below ends in "--stdin".
    EXPECT_EQ(process->arguments, std::vector<std::string> { helper("ready-until-stop") });
    EXPECT_EQ(process->executable, (root / "bin/pkexec").string());
    EXPECT_EQ(pkexecCalls(), std::vector<std::string> { helper("ready-until-stop") + " --stdin" });
    EXPECT_EQ(record(), std::vector<std::string> { configurationRecord() });
    EXPECT_EQ(modeOf(fs::path(logPath).parent_path()), 0700u);
    EXPECT_EQ(modeOf(logPath), 0600u);

    // The start completes at ready, but the status and the data event follow it and may still be
    // in the pipe. Without this wait the indexes below could run past the end.
    ASSERT_TRUE(pumpUntil([&] { return events.size() >= 3; }));
    EXPECT_TRUE(std::holds_alternative<HelperReadyEvent>(events[0]));
    EXPECT_EQ(events[1], HelperEvent(HelperStatusEvent { "connected" }));
    EXPECT_EQ(events[2], HelperEvent(HelperDataEvent { 10, 20 }));

    auto stop = stopTunnelHelper(process);
    ASSERT_TRUE(pumpUntilDone(stop));
    EXPECT_EQ(failureText(stop), "no error");
    // The records add up: the configuration line is still there and "stop" follows it on the same
    // standard input.
    EXPECT_EQ(record(), (std::vector<std::string> { configurationRecord(), stdinRecord("stop") }));
    // Three events came before the stop, and the exit notice and the final status make at least
    // five. The last two are addressed from the end, so other events in between do no harm. The
    // notice comes before "disconnected".
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events[events.size() - 2], HelperEvent(HelperExitNotice { 0, false }));
    EXPECT_EQ(events.back(), HelperEvent(HelperStatusEvent { "disconnected" }));
    EXPECT_FALSE(process->process);
    EXPECT_FALSE(host->runningHelper);
    EXPECT_FALSE(host->log);
    EXPECT_EQ(logMessages(logPath), std::vector<std::string> { "Tunnel helper exited (0)" });

    // Stopping an ended helper does nothing.
    auto again = stopTunnelHelper(process);
    // The task is complete without pumping, so a caller may stop twice without waiting for a
    // process that is gone.
    EXPECT_TRUE(again.isDone());
    EXPECT_EQ(failureText(again), "no error");
}

TEST_F(HelperProcess, ExitsAndTheCleanupTheyNeed)
{
    // In the notice the first value is the exit code, the second asks for a network cleanup, and
    // the third marks an exit after ready that nobody asked for. The two flags are independent:
    // "ready-restored-exit3" ends unexpectedly with code 3 but needs no cleanup, so its row is {
    // 3, false, true }.
    struct ExitCase {
        const char* helper;
        const char* pkexec;
        const char* startFailure; // "no error" when the start succeeds
        HelperExitNotice notice;
    };
    const std::vector<ExitCase> cases = {
        { "exit1-before-ready", "recording", "Bad state: Helper exited (1) before startup", { 1, false } },
        // Exits nobody asked for after "ready": a code, or an end without "disconnected".
        { "ready-then-exit3", "recording", "no error", { 3, true, true } },
        { "ready-restored-exit3", "recording", "no error", { 3, false, true } },
        { "ready-then-exit0", "recording", "no error", { 0, false, true } },
        // The helper ended its own tunnel and said so.
        { "ready-disconnected-exit0", "recording", "no error", { 0, false, false } },
        // pkexec's answers before the helper runs, with their reason in words: a dismissed dialog
        // (without a word on standard error), a wrong password, no agent, no polkit at all.
        { "ready-then-exit0", "cancelled", "Bad state: Helper exited (126) before startup: Authentication was refused or cancelled.", { 126, false } },
        { "ready-then-exit0", "dismissed", "Bad state: Helper exited (126) before startup: Authentication was refused or cancelled.", { 126, false } },
        { "ready-then-exit0", "no-tty", "Bad state: Helper exited (127) before startup: No polkit authentication agent is running in this session.", { 127, false } },
        { "ready-then-exit0", "refused", "Bad state: Helper exited (127) before startup: Authentication was refused or cancelled.", { 127, false } },
        { "ready-then-exit0", "no-agent", "Bad state: Helper exited (127) before startup: No polkit authentication agent is running in this session.", { 127, false } },
        { "ready-then-exit0", "no-authority", "Bad state: Helper exited (127) before startup: Error getting authority: Error initializing authority: Could not connect: No such file or directory", { 127, false } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.helper) + " through " + c.pkexec);
        // The checks below compare whole lists. Calls or events left from the row before would
        // make them fail, so this must come before the new start.
        resetRecords();
        usePkexec(c.pkexec);
        auto host = hostFor(c.helper);
        auto started = start(host);
        ASSERT_TRUE(pumpUntilDone(started));
        EXPECT_EQ(failureText(started), c.startFailure);
        // After a successful start the exit is still to come. After a failed one the notice may
        // already be there, and then the wait ends at once.
        waitForExitNotice();
        EXPECT_EQ(exitNotice(), c.notice);
        EXPECT_EQ(events.back(), HelperEvent(HelperStatusEvent { "disconnected" }));
        EXPECT_EQ(statuses, std::vector<std::string> { "connecting" });
        EXPECT_FALSE(process->starting);
        // The exit is the log's last line, after what pkexec said; a later restore reaches only the
        // app log.
        std::string exited = "Tunnel helper exited (" + std::to_string(c.notice.code) + ")";
        auto logged = logMessages(logPath);
        ASSERT_FALSE(logged.empty());
        EXPECT_EQ(logged.back(), exited);
        // Codes 126 and 127 come from pkexec itself, whose own words may stand in the log before
        // the exit line. With the codes 0, 1 and 3 the helper did run, and the exit line must be
        // alone.
        if (c.notice.code < 126)
            EXPECT_EQ(logged.size(), 1u);
        EXPECT_TRUE(appLogHas("info " + exited));

        if (c.notice.needsCleanup) {
            // The restore starts after the exit and runs as a second process, so its calls can be
            // compared only once the app log shows that it has finished.
            waitForAppLog("info Network restored");
            EXPECT_EQ(pkexecCalls(), (std::vector<std::string> { helper(c.helper) + " --stdin", helper(c.helper) + " --cleanup" }));
            EXPECT_TRUE(contains(record(), "cleanup"));
            EXPECT_EQ(logMessages(logPath), std::vector<std::string> { exited });
        } else if (std::string(c.pkexec) == "recording") {
            EXPECT_EQ(pkexecCalls(), std::vector<std::string> { helper(c.helper) + " --stdin" });
        }
    }
}

TEST_F(HelperProcess, AnErrorBeforeReadyFailsTheStartAndStopsTheHelper)
{
    auto host = hostFor("error-before-ready");
    auto started = start(host);
    ASSERT_TRUE(pumpUntilDone(started));
    // The helper's error code becomes the text of the failure. The start is not left to run into
    // its time-out.
    EXPECT_EQ(failureText(started), "Bad state: E_AUTH");
    // The stop completed before the failure was passed on.
    EXPECT_TRUE(sawExitNotice());
    EXPECT_EQ(exitNotice(), (HelperExitNotice { 0, false }));
    EXPECT_EQ(record(), (std::vector<std::string> { configurationRecord(), stdinRecord("stop") }));
    EXPECT_EQ(events.front(), HelperEvent(HelperErrorEvent { "E_AUTH", std::nullopt }));
    EXPECT_FALSE(process->process);
    EXPECT_FALSE(process->starting);
}

TEST_F(HelperProcess, ATimeOutStopsTheHelper)
{
    HelperTimings timings = fastTimings();
    // Only the wait for ready is shortened. The stop keeps its own limits, so the helper has time
    // to read "stop" and end with code 0.
    timings.startTimeout = 100ms;
    auto host = hostFor("never-ready", timings);
    auto started = start(host);
    ASSERT_TRUE(pumpUntilDone(started));
    EXPECT_EQ(failureText(started), "Timeout error: Tunnel helper was not ready in time");
    EXPECT_TRUE(sawExitNotice());
    EXPECT_EQ(exitNotice(), (HelperExitNotice { 0, false }));
    EXPECT_EQ(record(), (std::vector<std::string> { configurationRecord(), stdinRecord("stop") }));
    EXPECT_FALSE(process->starting);
    EXPECT_EQ(logMessages(logPath), std::vector<std::string> { "Tunnel helper exited (0)" });
}

TEST_F(HelperProcess, AReadyAfterTheTimeOutIsTooLate)
{
    HelperTimings timings = fastTimings();
    timings.startTimeout = 50ms;
    auto host = hostFor("late-ready", timings);
    auto started = start(host);
    ASSERT_TRUE(pumpUntilDone(started));
    EXPECT_EQ(failureText(started), "Timeout error: Tunnel helper was not ready in time");
    // The helper was busy when "stop" came; it read it after its late ready.
    EXPECT_TRUE(std::holds_alternative<HelperReadyEvent>(events.front()));
    EXPECT_EQ(record(), (std::vector<std::string> { configurationRecord(), stdinRecord("stop") }));
    EXPECT_EQ(exitNotice(), (HelperExitNotice { 0, false }));
}

TEST_F(HelperProcess, WaitsNinetySecondsForReadyByDefault)
{
    // Timers follow this virtual clock while the helper is a real process. That lets the test
    // cover 90 seconds without waiting for them, but output from the helper still takes real time
    // to arrive.
    cv::ScopedVirtualScheduler clock;
    auto host = hostFor("never-ready", HelperTimings {});
    auto started = start(host);
    // The configuration must have reached the helper before the clock moves; then the start is
    // known to be waiting for ready. The 30s limit bounds the pumping.
    ASSERT_TRUE(pumpUntil([&] { return record().size() == 1; }, 30s, &*clock));
    // 89s is one second short of the limit, and the task must still be open. The further 1s makes
    // 90s and lets the timer fire.
    clock->advance(89s);
    pumpFor(50ms);
    EXPECT_FALSE(started.isDone());
    clock->advance(1s);
    // Firing the timer is not the end: the helper still has to be told to stop and has to exit in
    // real time before the start fails.
    ASSERT_TRUE(pumpUntil([&] { return started.isDone(); }, 30s, &*clock));
    EXPECT_EQ(failureText(started), "Timeout error: Tunnel helper was not ready in time");
    EXPECT_EQ(exitNotice(), (HelperExitNotice { 0, false }));
}

TEST_F(HelperProcess, LinesThatAreNotEventsAreLoggedAndDropped)
{
    auto host = hostFor("bad-lines");
    auto started = start(host);
    ASSERT_TRUE(pumpUntilDone(started));
    EXPECT_EQ(failureText(started), "no error");
    // Valid events among the bad lines are still delivered in order, and the bad lines do not keep
    // ready from completing the start.
    EXPECT_EQ(events.at(0), HelperEvent(HelperLogEvent { 0, "crlf one" }));
    EXPECT_EQ(events.at(1), HelperEvent(HelperLogEvent { 0, "crlf two" }));
    EXPECT_TRUE(std::holds_alternative<HelperReadyEvent>(events.at(2)));
    // Each of the four bad lines leaves the same fixed message. The content of the line is not
    // copied into the log.
    EXPECT_EQ(logMessages(logPath), std::vector<std::string>(4, "Invalid helper event"));

    auto stop = stopTunnelHelper(process);
    ASSERT_TRUE(pumpUntilDone(stop));
    EXPECT_EQ(failureText(stop), "no error");
}

TEST_F(HelperProcess, StandardErrorGoesToTheTunnelLog)
{
    auto host = hostFor("stderr-chatter");
    auto started = start(host);
    ASSERT_TRUE(pumpUntilDone(started));
    auto stop = stopTunnelHelper(process);
    ASSERT_TRUE(pumpUntilDone(stop));
    auto messages = logMessages(logPath);
    // The exit line closes the log, so what the helper wrote to standard error has to be in the
    // file before it. It is checked and taken off first, leaving just the helper's own lines.
    EXPECT_EQ(messages.back(), "Tunnel helper exited (0)");
    messages.pop_back();
    EXPECT_EQ(messages, (std::vector<std::string> { "starting up", "warn: one", "warn: two" }));
    // The app log gets these lines at level info, whatever the text says: "warn: two" is part of
    // the message and not its level.
    EXPECT_TRUE(appLogHas("info warn: two"));
}

TEST_F(HelperProcess, AHelperThatIgnoresStopEndsWithSigterm)
{
    HelperTimings timings = fastTimings();
    // A short wait after "stop" brings the SIGTERM quickly.
    timings.stopTimeout = 100ms;
    auto host = hostFor("ignores-stop", timings);
    auto started = start(host);
    ASSERT_TRUE(pumpUntilDone(started));
    auto stop = stopTunnelHelper(process);
    ASSERT_TRUE(pumpUntilDone(stop));
    EXPECT_EQ(failureText(stop), "no error");
    // It read "stop" and the end of its input, and died of SIGTERM after ready: cleanup runs.
    EXPECT_EQ(record().at(1), stdinRecord("stop"));
    EXPECT_EQ(record().at(2), "eof");
    // Death by a signal is reported as 128 plus its number, so SIGTERM (15) gives 143. The stop
    // was asked for, but cleanup is still needed because the helper did not undo its network
    // changes itself.
    EXPECT_EQ(exitNotice(), (HelperExitNotice { 128 + SIGTERM, true }));
    waitForAppLog("info Network restored");
}

TEST_F(HelperProcess, AHelperThatIgnoresEverythingFailsTheStop)
{
    // The two 100ms values keep the waits of the stop short, since this helper lets them all run
    // out.
    auto host = hostFor("ignores-all", HelperTimings { 20s, 100ms, 100ms });
    auto started = start(host);
    ASSERT_TRUE(pumpUntilDone(started));
    auto stop = stopTunnelHelper(process);
    ASSERT_TRUE(pumpUntilDone(stop));
    EXPECT_EQ(failureText(stop), "Bad state: Helper did not stop; privileged cleanup required");
    // A failed stop is not an exit: no notice is sent, and the process stays attached so that its
    // later end can still be reported.
    EXPECT_FALSE(sawExitNotice());
    ASSERT_TRUE(process->process);

    // SIGKILL cannot be ignored. The end it brings takes the ordinary path: a notice with 128 + 9
    // = 137, then the cleanup.
    process->process->sendSignal(SIGKILL);
    waitForExitNotice();
    EXPECT_EQ(exitNotice(), (HelperExitNotice { 128 + SIGKILL, true }));
    waitForAppLog("info Network restored");
}

TEST_F(HelperProcess, ADaemonHoldingTheHelperPipesHoldsUpTheExit)
{
    // The helper exits at "stop", but its background child keeps the output pipes open, so its
    // end cannot be seen and the stop fails; the end is reported once the pipes close.
    auto host = hostFor("daemonises", HelperTimings { 20s, 100ms, 100ms });
    auto started = start(host);
    ASSERT_TRUE(pumpUntilDone(started));
    auto stop = stopTunnelHelper(process);
    ASSERT_TRUE(pumpUntilDone(stop));
    EXPECT_EQ(failureText(stop), "Bad state: Helper did not stop; privileged cleanup required");
    EXPECT_TRUE(contains(record(), stdinRecord("stop")));
    // The helper itself is gone here, yet there is no notice. An exit is reported only when the
    // process has ended and its output pipes are closed, so that no late output is lost.
    EXPECT_TRUE(process->process->hasExited());
    EXPECT_FALSE(sawExitNotice());

    // The child writes its process number to the record after "daemon: ", which is 8 characters
    // long. The number is needed to end the child, since the test holds no handle for it.
    std::string daemon;
    for (auto& line : record())
        if (line.rfind("daemon: ", 0) == 0)
            daemon = line.substr(8);
    ASSERT_FALSE(daemon.empty());
    kill(std::stoi(daemon), SIGKILL);
    waitForExitNotice();
    EXPECT_EQ(exitNotice(), (HelperExitNotice { 0, false }));
}

TEST_F(HelperProcess, OneTunnelAtATime)
{
    auto host = hostFor("ready-until-stop");
    auto started = start(host);
    // The first start has not reached ready yet. The host is taken from the moment a start begins,
    // so two starts in a row cannot both get through.
    auto second = startTunnel(host, kProfile, {}, {});
    ASSERT_TRUE(second.isDone());
    EXPECT_EQ(failureText(second), "Bad state: Tunnel already running");
    ASSERT_TRUE(pumpUntilDone(started));

    // The process object has a guard of its own, so going round the host does not help. The count
    // below shows that neither refused call reached pkexec.
    auto restart = startTunnelHelper(process, "{}", {}, {});
    ASSERT_TRUE(restart.isDone());
    EXPECT_EQ(failureText(restart), "Bad state: Tunnel already running");
    EXPECT_EQ(pkexecCalls().size(), 1u);

    auto stop = stopTunnelHelper(process);
    ASSERT_TRUE(pumpUntilDone(stop));
}

TEST_F(HelperProcess, APkexecThatCannotRunEndsTheStartAtOnce)
{
    // The file is found in PATH as an executable, but the kernel cannot run it because its
    // interpreter does not exist. So the failure comes from starting the process and not from the
    // install check.
    writeExecutable(root / "bin/pkexec", "#!/nonexistent/interpreter\n");
    auto host = hostFor("ready-until-stop");
    auto started = start(host);
    ASSERT_TRUE(pumpUntilDone(started));
    // Only the beginning is compared, as the rest of the message is left open. A value of 0 from
    // rfind means that the text starts with the prefix.
    EXPECT_EQ(failureText(started).rfind("Bad state: ", 0), 0u) << failureText(started);
    // No helper ran, so there are no events. The "disconnected" that takes back "connecting" has
    // to come through the status callback instead.
    EXPECT_EQ(statuses, (std::vector<std::string> { "connecting", "disconnected" }));
    EXPECT_FALSE(host->runningHelper);
    EXPECT_FALSE(host->log);
    EXPECT_TRUE(events.empty());
}

TEST_F(HelperProcess, ALogThatCannotBeSecuredEndsTheStartBeforeTheHelperRuns)
{
    auto host = hostFor("ready-until-stop");
    // Each fault is set anew before its start. Both starts use the same host, so the second also
    // shows that a failed start does not leave the host marked as running.
    for (auto fault : { TunnelLogFault::directoryMode, TunnelLogFault::fileMode }) {
        failNextTunnelLogModeForTesting(fault);
        auto started = start(host);
        ASSERT_TRUE(started.isDone());
        EXPECT_EQ(failureText(started),
            fault == TunnelLogFault::directoryMode ? "Bad state: Cannot secure tunnel logs" : "Bad state: Cannot secure tunnel log");
        EXPECT_FALSE(host->runningHelper);
    }
    // The log is secured before "connecting" is reported and before pkexec is called, so the
    // caller has no status to take back.
    EXPECT_TRUE(statuses.empty());
    EXPECT_TRUE(pkexecCalls().empty());
}

TEST_F(HelperProcess, RestoreNetwork)
{
    auto host = hostFor("ready-until-stop");
    // A restore does not open a log itself. The test opens one so that the lines can be checked in
    // the file as well as in the app log.
    openTunnelLog(*host);
    auto restored = restoreNetwork(host);
    ASSERT_TRUE(pumpUntilDone(restored));
    EXPECT_EQ(failureText(restored), "no error");
    EXPECT_EQ(pkexecCalls(), std::vector<std::string> { helper("ready-until-stop") + " --cleanup" });
    EXPECT_EQ(logMessages(host->log->path()), std::vector<std::string> { "Network restored" });
    EXPECT_TRUE(appLogHas("info Network restored"));

    // The variable makes the scripted helper end its cleanup with code 4. That code has to appear
    // in the failure and in both logs.
    environment.set("KESTRINE_FAKE_CLEANUP_EXIT", "4");
    auto failed = restoreNetwork(host);
    ASSERT_TRUE(pumpUntilDone(failed));
    EXPECT_EQ(failureText(failed), "Bad state: Network restore failed (exit 4)");
    EXPECT_TRUE(appLogHas("warning Network restore failed (exit 4)"));
    EXPECT_EQ(logMessages(host->log->path()).back(), "Network restore failed (exit 4)");

    // Not awaited: the failure is logged once and raised nowhere.
    appLog.clear();
    startNetworkRestore(host);
    waitForAppLog("warning Network restore failed (exit 4)");
    // The extra pumping gives a second log entry time to show up, so that the count of one means
    // something.
    pumpFor(50ms);
    EXPECT_EQ(appLog.size(), 1u);

    // Without an installed helper there is nothing to undo: nothing runs, nothing fails or logs.
    auto missing = hostFor("no-such-helper");
    auto skipped = restoreNetwork(missing);
    ASSERT_TRUE(skipped.isDone());
    EXPECT_EQ(failureText(skipped), "no error");
    appLog.clear();
    startNetworkRestore(missing);
    pumpFor(50ms);
    EXPECT_TRUE(appLog.empty());
    // The three calls are the restore that succeeded, the one that failed and the one not awaited.
    // The two for the missing helper add none.
    EXPECT_EQ(pkexecCalls().size(), 3u);
}
