/*
 * Runs the privileged helper through pkexec and turns its output and its exit into events. A start
 * launches the child, sends the configuration over standard input, and spawns readers for both
 * output streams and a watch on the exit; it then waits until the readiness completer is settled
 * by a "ready", an error, an early exit or the timeout. These coroutines share one start state,
 * whose flags let the exit watch judge how the run ended. Stopping waits on that same exit watch,
 * and the network restore runs the helper once more with a cleanup command.
 */
#include "app/tunnel/TunnelHelperProcess.h"

#include "app/tunnel/TunnelLogs.h"

#include "app/model/AppGlobals.h"
#include "app/model/Localization.h"
#include "app/model/TunnelState.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Firewall.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

namespace kestrine {

namespace {

// An empty handler is skipped, so callers need no test of their own.
void deliver(const HelperEventHandler& onEvent, const HelperEvent& event)
{
    if (onEvent)
        cv::guardCallback([&] { onEvent(event); });
}

void note(const HelperLineHandler& onLogLine, const std::string& line)
{
    if (onLogLine)
        cv::guardCallback([&] { onLogLine(line); });
}

// Takes the task by value, so a spawned write stays alive after the function that began it has
// moved on.
cv::Task<void> ignoreFailure(cv::Task<void> task)
{
    try {
        co_await task;
    } catch (...) {
    }
}

// Owns the child and the start state by shared pointer, so reading can go on to the end of the
// stream after the start has returned. An empty result from the reader is that end.
cv::Task<void> readHelperOutput(std::shared_ptr<cv::ChildProcess> child, std::shared_ptr<HelperStartState> state,
    HelperEventHandler onEvent, HelperLineHandler onLogLine)
{
    for (;;) {
        auto next = child->readStdoutLine();
        std::optional<std::string> line = co_await next;
        if (!line)
            break;
        onHelperLine(*state, cv::sanitizeUtf8(*line), onEvent, onLogLine);
    }
}

// The start state and the restore keep this many error lines, from which pkexecFailureReason picks
// an explanation.
constexpr std::size_t kErrorTailLines = 4;

void keepErrorLine(std::vector<std::string>& tail, const std::string& line)
{
    tail.push_back(line);
    // With a, b, c, d kept, adding e drops a and leaves b, c, d, e, oldest first.
    if (tail.size() > kErrorTailLines)
        tail.erase(tail.begin());
}

cv::Task<void> readHelperErrors(std::shared_ptr<cv::ChildProcess> child, std::shared_ptr<HelperStartState> state,
    HelperLineHandler onLogLine)
{
    for (;;) {
        auto next = child->readStderrLine();
        std::optional<std::string> line = co_await next;
        if (!line)
            break;
        std::string text = cv::sanitizeUtf8(*line);
        // Kept in the start state because the exit watch needs it when the helper ends before it
        // was ready.
        keepErrorLine(state->errorTail, text);
        note(onLogLine, text);
    }
}

// Like readHelperErrors, but for a restore, which has no start state and reports its reason only
// after the exit.
cv::Task<void> collectErrors(std::shared_ptr<cv::ChildProcess> child, std::shared_ptr<std::vector<std::string>> tail)
{
    for (;;) {
        auto next = child->readStderrLine();
        std::optional<std::string> line = co_await next;
        if (!line)
            break;
        keepErrorLine(*tail, cv::sanitizeUtf8(*line));
    }
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// pkexec's closing remark after a refusal, which says nothing about the reason.
bool isPkexecRemark(const std::string& line) { return line.empty() || line == "This incident has been reported."; }

// Turns the end of the watch into a completer that can be waited on more than once;
// stopTunnelHelper does so twice. It completes only after watchHelperExit has delivered its
// events, so whoever waits for it finds the exit notice already handled.
cv::Task<void> runExitWatch(std::shared_ptr<TunnelHelperProcess> process, std::shared_ptr<cv::ChildProcess> child,
    cv::Completer<int> done, HelperEventHandler onEvent, HelperLineHandler onLogLine)
{
    std::exception_ptr failure;
    int status = 0;
    try {
        auto watch = watchHelperExit(std::move(process), std::move(child), std::move(onEvent), std::move(onLogLine));
        status = co_await watch;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        done.completeError(failure);
    else
        done.complete(status);
}

// True when the watch ended within the limit; its own failure passes on.
cv::Task<bool> exitedWithin(cv::Task<int> watch, cv::Duration limit)
{
    bool timedOut = false;
    try {
        auto limited = cv::withTimeout(std::move(watch), limit, "Helper did not stop");
        co_await limited;
    } catch (const cv::TimeoutError&) {
        // Only the time limit becomes false; another exception from the watch is not caught here.
        timedOut = true;
    }
    co_return !timedOut;
}

// The returned handler shares ownership of the host, as the output readers may call it long after
// startTunnel has returned.
HelperLineHandler tunnelLogOf(std::shared_ptr<TunnelHelperHost> host)
{
    return [host](const std::string& line) { writeTunnelLogLine(*host, line); };
}

void reportStatus(const TunnelStatusUpdate& onUpdate, const std::string& status)
{
    if (onUpdate)
        cv::guardCallback([&] { onUpdate(status); });
}

cv::Task<void> restoreInBackground(std::shared_ptr<TunnelHelperHost> host, std::function<void(const std::string&)> onFailure)
{
    std::string failure;
    std::string reason;
    try {
        auto restore = restoreNetwork(host);
        co_await restore;
    } catch (const NetworkRestoreError& error) {
        // restoreNetwork has already logged this failure, so only the reason is taken over. The
        // other handlers set the failure text, which is logged below and then serves as the
        // reason.
        reason = error.reason;
    } catch (const std::exception& error) {
        failure = cv::errorText(error);
    } catch (...) {
        failure = "unknown failure";
    }
    if (!failure.empty()) {
        writeTunnelLogLine(*host, "Network restore failed: " + failure, "warning");
        reason = failure;
    }
    if (!reason.empty() && onFailure)
        cv::guardCallback([&] { onFailure(reason); });
}

} // namespace

// Explains an exit of pkexec itself, which uses 126 and 127 for a dismissed or refused
// authorization and for errors of its own. Other codes come from the helper and give no reason
// here. The known phrases are matched first and become localized texts; failing that, the newest
// meaningful line is answered as it stands.
std::optional<std::string> pkexecFailureReason(int code, const std::vector<std::string>& errorTail)
{
    if (code != 126 && code != 127)
        return std::nullopt;
    std::string refused = localize("errors.tunnel.polkit_refused");
    std::string noAgent = localize("errors.tunnel.polkit_no_agent");
    const std::string* last = nullptr;
    // Goes from the newest line to the oldest. For "Not authorized" followed by the incident
    // remark, the remark is passed over and the line before it gives the refusal.
    for (auto line = errorTail.rbegin(); line != errorTail.rend(); ++line) {
        if (contains(*line, "No authentication agent found") || contains(*line, "Error creating textual authentication agent")
            || contains(*line, "Error registering local authentication agent"))
            return noAgent;
        if (contains(*line, "Not authorized") || contains(*line, "Request dismissed"))
            return refused;
        // Remembered but not returned yet, since an older line may still hold one of the known
        // phrases.
        if (!last && !isPkexecRemark(*line))
            last = &*line;
    }
    if (last)
        return *last;
    // With no usable line, the code decides: 126 reads as a refusal, 127 as a missing agent.
    return code == 126 ? refused : noAgent;
}

NetworkRestoreError::NetworkRestoreError(std::string message, std::string reason)
    : cv::StateError(std::move(message))
    , reason(std::move(reason))
{
}

TunnelHelperProcess::TunnelHelperProcess(std::string executable, std::vector<std::string> arguments, HelperTimings timings)
    : executable(std::move(executable))
    , arguments(std::move(arguments))
    , startTimeout(timings.startTimeout)
    , stopTimeout(timings.stopTimeout)
    , terminateTimeout(timings.terminateTimeout)
{
}

bool helperInstalled(const std::string& path)
{
    struct stat info {};
    // Follows symbolic links, then asks for a regular file with an execute bit for owner, group or
    // others: mode 0755 passes, 0644 and directories do not.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

std::optional<std::string> findPkexec()
{
    const char* raw = std::getenv("PATH");
    std::string path = raw ? raw : "";
    std::size_t start = 0;
    // For "/a:/b" the entries start at 0 and 3, and the next start, 6, is past the size 5 and ends
    // the loop. An empty PATH runs it once with an empty entry.
    while (start <= path.size()) {
        auto end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string entry = path.substr(start, end - start);
        start = end + 1;
        // POSIX reads an empty entry as the current directory. It is passed over here; joined as
        // below it would name /pkexec in the root instead.
        if (entry.empty())
            continue;
        std::string candidate = entry + "/pkexec";
        if (helperInstalled(candidate))
            return candidate;
    }
    return std::nullopt;
}

// The missing helper is named before the missing pkexec, so one hint is shown at a time; no value
// means that both were found.
std::optional<std::string> tunnelHelperProblem(const TunnelHelperHost& host)
{
    if (!helperInstalled(host.helperPath))
        return std::string(kHelperInstallHint);
    if (!findPkexec())
        return std::string(kPkexecInstallHint);
    return std::nullopt;
}

bool isTunnelHelperReady(const TunnelHelperHost& host) { return !tunnelHelperProblem(host); }

// Handles one line of helper output: it first updates the start state, which settles the waiting
// start and feeds the exit watch, and then passes the event on.
void onHelperLine(HelperStartState& state, const std::string& line, const HelperEventHandler& onEvent,
    const HelperLineHandler& onLogLine)
{
    std::optional<HelperEvent> event;
    try {
        event = decodeHelperEvent(line);
    } catch (const cv::FormatError&) {
        // A line that cannot be decoded costs only itself: it leaves a fixed note in the log, and
        // the flags and the waiting start stay as they were.
        note(onLogLine, "Invalid helper event");
        return;
    }
    if (std::holds_alternative<HelperReadyEvent>(*event)) {
        state.readySeen = true;
        state.readiness.complete();
    } else if (auto* error = std::get_if<HelperErrorEvent>(&*event)) {
        // Before "ready" an error makes the start fail with its text. Afterwards readiness is
        // settled, so the error only goes to the event handler.
        if (!state.readiness.isCompleted())
            state.readiness.completeError(std::make_exception_ptr(cv::StateError(helperErrorText(*error))));
    } else if (std::holds_alternative<HelperNetworkRestoredEvent>(*event)) {
        state.networkRestoredSeen = true;
    } else if (auto* status = std::get_if<HelperStatusEvent>(&*event); status && status->status == "disconnected") {
        // Lets the exit watch tell an orderly end with code 0 from a helper that left without a
        // word.
        state.disconnectedSeen = true;
    }
    deliver(onEvent, *event);
}

cv::Task<int> watchHelperExit(std::shared_ptr<TunnelHelperProcess> process, std::shared_ptr<cv::ChildProcess> child,
    HelperEventHandler onEvent, HelperLineHandler onLogLine)
{
    // Taken before the wait, so the exit is judged by the flags of its own run even if a later
    // start puts a new state into the process record.
    auto state = process->startState;
    auto finished = child->finished();
    int code = co_await finished;
    std::string shown = std::to_string(code);
    // Releases a start that still waits for "ready", so it need not run into its timeout. Exit 127
    // with a known reason reads "Helper exited (127) before startup: " and then the reason.
    if (state && !state->readiness.isCompleted()) {
        std::string text = "Helper exited (" + shown + ") before startup";
        if (auto reason = pkexecFailureReason(code, state->errorTail))
            text += ": " + *reason;
        state->readiness.completeError(std::make_exception_ptr(cv::StateError(text)));
    }
    note(onLogLine, "Tunnel helper exited (" + shown + ")");
    // A helper that was ready, did not report the network as restored and ended with code 1 needs
    // cleanup. Code 0 counts as having cleaned up after itself.
    bool needsCleanup = state && state->readySeen && !state->networkRestoredSeen && code != 0;
    // Code 0 without a "disconnected" before it is unexpected too, though it needs no cleanup. A
    // requested stop is not unexpected, whatever the code.
    bool unexpected = state && state->readySeen && !process->stopRequested && (code != 0 || !state->disconnectedSeen);
    // The notice goes before the status: it records the error of an unexpected exit, and the plain
    // "disconnected" that follows then keeps the profile id beside that error.
    deliver(onEvent, HelperExitNotice { code, needsCleanup, unexpected });
    deliver(onEvent, HelperStatusEvent { "disconnected" });
    if (process->process == child)
        process->process.reset();
    co_return code;
}

cv::Task<void> startTunnelHelper(std::shared_ptr<TunnelHelperProcess> process, std::string configuration,
    HelperEventHandler onEvent, HelperLineHandler onLogLine)
{
    // The flag covers the time of the start and the stop after a failed one; the child covers the
    // running time until the exit watch clears it.
    if (process->starting || process->process)
        throw cv::StateError("Tunnel already running");
    process->starting = true;
    auto state = std::make_shared<HelperStartState>();
    // A fresh state for each run, so flags and error lines of an earlier one cannot affect it.
    process->startState = state;

    std::exception_ptr failure;
    try {
        cv::ChildProcessOptions options;
        options.argv.push_back(process->executable);
        options.argv.insert(options.argv.end(), process->arguments.begin(), process->arguments.end());
        options.argv.push_back("--stdin");
        auto child = cv::ChildProcess::start(std::move(options));
        process->process = child;
        cv::Completer<int> exitWatch;
        // Set only once the child exists. startTunnel takes an empty exitWatch as the sign that no
        // child ran, and stopTunnelHelper does nothing without one.
        process->exitWatch = exitWatch;
        // Input failures (a broken pipe after an early exit) show up as the exit instead.
        cv::spawn(ignoreFailure(child->writeStdin(configurationLine(configuration))));
        cv::spawn(readHelperOutput(child, state, onEvent, onLogLine));
        cv::spawn(readHelperErrors(child, state, onLogLine));
        cv::spawn(runExitWatch(process, child, exitWatch, onEvent, onLogLine));
        auto ready = cv::withTimeout(state->readiness.task(), process->startTimeout, "Tunnel helper was not ready in time");
        co_await ready;
    } catch (...) {
        failure = std::current_exception();
    }
    // The stop has to wait, which C++ forbids inside a catch block, so the failure is stored and
    // dealt with here. A helper that was merely too slow is still running and must be ended before
    // the start gives up.
    if (failure) {
        std::exception_ptr stopFailure;
        try {
            auto stop = stopTunnelHelper(process);
            co_await stop;
        } catch (...) {
            stopFailure = std::current_exception();
        }
        process->starting = false;
        // A failed stop outweighs the start's own failure, as the helper may still be running.
        std::rethrow_exception(stopFailure ? stopFailure : failure);
    }
    process->starting = false;
}

cv::Task<void> stopTunnelHelper(std::shared_ptr<TunnelHelperProcess> process)
{
    // A copy of its own, because the exit watch resets the process's pointer while this function
    // waits.
    auto child = process->process;
    if (!child || !process->exitWatch)
        co_return;
    // Set before the helper is told to stop, so the exit that follows is not reported as
    // unexpected.
    process->stopRequested = true;
    // The end of input stops the helper too, where SIGTERM cannot reach it.
    cv::spawn(ignoreFailure(child->writeStdin(std::string(kHelperStopLine))));
    cv::spawn(ignoreFailure(child->closeStdin()));
    // Two waits in a row on the same exit watch: with the default timings a helper gets 5 seconds
    // after "stop" and 5 more after SIGTERM, so this gives up after about 10.
    auto afterStop = exitedWithin(process->exitWatch->task(), process->stopTimeout);
    if (co_await afterStop)
        co_return;
    child->sendSignal(SIGTERM);
    auto afterTerminate = exitedWithin(process->exitWatch->task(), process->terminateTimeout);
    if (co_await afterTerminate)
        co_return;
    throw cv::StateError("Helper did not stop; privileged cleanup required");
}

cv::Task<void> startTunnel(std::shared_ptr<TunnelHelperHost> host, cv::Value profile, TunnelStatusUpdate onUpdate,
    HelperEventHandler onEvent)
{
    if (auto hint = tunnelHelperProblem(*host))
        throw cv::UnsupportedError(*hint);
    if (host->runningHelper)
        throw cv::StateError("Tunnel already running");
    auto pkexec = findPkexec();
    if (!pkexec)
        throw cv::UnsupportedError(std::string(kPkexecInstallHint));
    openTunnelLog(*host);
    // The program started is pkexec, with the helper's path as its first argument;
    // startTunnelHelper adds "--stdin" after it.
    auto process = std::make_shared<TunnelHelperProcess>(*pkexec, std::vector<std::string> { host->helperPath }, host->timings);
    // Set before "connecting" is reported, because the controller picks up its helper record from
    // the host in that callback. It also makes a second start fail at the check above while this
    // one waits.
    host->runningHelper = process;
    reportStatus(onUpdate, "connecting");

    std::exception_ptr failure;
    try {
        auto start = startTunnelHelper(process, cv::dumpValue(profile), onEvent, tunnelLogOf(host));
        co_await start;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // A child that ran reports its end through the exit notice; one that never ran ends here.
    if (!process->exitWatch && host->runningHelper == process) {
        host->runningHelper.reset();
        auto close = closeTunnelLog(host);
        co_await close;
        reportStatus(onUpdate, "disconnected");
    }
    std::rethrow_exception(failure);
}

cv::Task<void> restoreNetwork(std::shared_ptr<TunnelHelperHost> host)
{
    if (tunnelHelperProblem(*host))
        co_return;
    cv::ChildProcessOptions options;
    options.argv = helperCleanupCommand(findPkexec().value(), host->helperPath);
    // The cleanup takes no input and its output is dropped; only the error stream is read, to
    // explain a failure.
    options.stdinPipe = false;
    options.stdoutMode = cv::ChildOutput::silence;
    auto child = cv::ChildProcess::start(std::move(options));
    auto tail = std::make_shared<std::vector<std::string>>();
    cv::spawn(collectErrors(child, tail));
    auto exit = child->finished();
    int code = co_await exit;
    if (code != 0) {
        std::string text = "Network restore failed (exit " + std::to_string(code) + ")";
        writeTunnelLogLine(*host, text, "warning");
        std::string reason = pkexecFailureReason(code, *tail).value_or("");
        // Outside the pkexec codes the newest line that is not empty is the reason: exit 1 with
        // "a", "b" and an empty line gives "b". With no such line the general text stands in, so
        // the reason is not empty.
        for (auto line = tail->rbegin(); reason.empty() && line != tail->rend(); ++line)
            if (!line->empty())
                reason = *line;
        throw NetworkRestoreError(text, reason.empty() ? text : reason);
    }
    writeTunnelLogLine(*host, "Network restored");
    // Replaced only when a failure is on record, which spares watching views a rebuild after an
    // ordinary restore.
    if (auto restore = globalInstanceOrNull<NetworkRestoreState>(); restore && restore->failure)
        globalInstanceOf<NetworkRestoreState>(NetworkRestoreState {});
}

// Returns at once. The host and the callback move into the spawned coroutine, which owns them
// until the restore has ended; the callback runs only on a failure.
void startNetworkRestore(std::shared_ptr<TunnelHelperHost> host, std::function<void(const std::string& reason)> onFailure)
{
    cv::spawn(restoreInBackground(std::move(host), std::move(onFailure)));
}

} // namespace kestrine
