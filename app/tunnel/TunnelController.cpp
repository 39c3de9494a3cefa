/*
 * Keeps one app-wide record of the tunnel and drives it from two sides: connect and disconnect
 * requests, and the events of the helper that runs the tunnel. A connect takes a generation
 * number, publishes "connecting" and starts the helper; the callbacks it hands over carry the
 * attempt, so a late event can be matched against the counters before it touches the record. A
 * disconnect marks attempts as cancelled first, stops the helper, and marks them as ended only
 * afterwards. Because both are coroutines that can interleave at each wait, they read the counters
 * or the record again after waiting.
 */
#include "app/tunnel/TunnelController.h"

#include "app/model/AppGlobals.h"
#include "app/model/Localization.h"
#include "app/tunnel/LinuxTunnelController.h"
#include "app/tunnel/OnDemandArming.h"
#include "app/tunnel/TunnelRoutes.h"
#include "app/tunnel/TunnelHelperProcess.h"
#include "app/tunnel/TunnelLogs.h"

#include "corvane_core/support/Errors.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace kestrine {

namespace {

// The generation of the newest connect attempt, and the newest one a finished disconnect ended.
struct AttemptCounters {
    // Zero stands for no attempt: the first one gets 1 and so is already above an endedThrough of
    // 0.
    std::uint64_t latest = 0;
    std::uint64_t endedThrough = 0;
    // The newest attempt a disconnect cancelled: its start, still running then, ends without a failure.
    std::uint64_t cancelledThrough = 0;
    // Completed when the stop of the disconnect in progress is done; none while none runs.
    std::shared_ptr<cv::Completer<void>> stopping;
};

// One set of counters for the whole process, made on first use, so connects, disconnects and
// helper events compare the same numbers.
AttemptCounters& attempts()
{
    static AttemptCounters counters;
    return counters;
}

std::int64_t countValue(std::uint64_t count)
{
    // Counts above the signed maximum are held there; a plain cast of 2^63 would come out
    // negative.
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(count > most ? most : count);
}

// Starts from an empty record, so counts, connectedSince and an old error do not carry over into a
// new connect or disconnect. applyTunnelUpdate, in contrast, keeps what the update leaves out.
TunnelState freshState(std::optional<std::string> profileId, TunnelStatus status, std::optional<std::string> error = {})
{
    TunnelState state;
    state.profileId = std::move(profileId);
    state.status = status;
    state.error = std::move(error);
    return state;
}

bool isConnectingOrConnected(const TunnelState& state, const std::string& profileId)
{
    return state.profileId == profileId
        && (state.status == TunnelStatus::connecting || state.status == TunnelStatus::connected);
}

void applyIfCurrent(const TunnelAttempt& attempt, const TunnelStateUpdate& update)
{
    if (!isCurrentAttempt(attempt))
        return;
    // A disconnect is stopping this attempt: a "ready" that came before its "stop" does not bring
    // the tunnel back up on the record.
    bool goesUp = update.status == TunnelStatus::connecting || update.status == TunnelStatus::connected;
    // Only updates that go up are held back. Between the cancel and the end of the stop, counts,
    // errors and "disconnected" from the helper still reach the record.
    if (goesUp && attempt.generation <= attempts().cancelledThrough)
        return;
    applyTunnelUpdate(update);
}

// The status texts of startTunnel: "connecting" once the start has made its helper record (which
// the attempt keeps from then on), "disconnected" when the helper never ran.
void onStartStatus(const std::shared_ptr<TunnelAttempt>& attempt, const std::string& text)
{
    // handleHelperEvent later compares this record with the host's running helper, so it is taken
    // at the first status, while the host still points at the helper of this start.
    if (!attempt->process)
        attempt->process = attempt->host->runningHelper;
    if (auto status = parseEnum<TunnelStatus>(text))
        applyIfCurrent(*attempt, TunnelStateUpdate { .status = *status });
}

// After an unexpected exit: the state keeps naming the attempt's profile, disconnected, with the
// error the helper reported or else the one that names the exit.
void showUnexpectedExit(const TunnelAttempt& attempt, int code)
{
    if (!isCurrentAttempt(attempt))
        return;
    TunnelState state = currentTunnelState();
    // A plain "disconnected" from the helper may already have cleared the profile id, so it is set
    // again from the attempt.
    state.profileId = attempt.profileId;
    state.status = TunnelStatus::disconnected;
    state.connectedSince.reset();
    // The helper's own error says more than an exit code, so the general text only fills a gap.
    if (!state.error)
        state.error = unexpectedExitText(code);
    publishTunnelState(std::move(state));
}

void showRestoreFailure(const TunnelAttempt& attempt, const std::string& reason)
{
    TunnelState state = currentTunnelState();
    // Recorded even when the attempt is no longer current, since the network is still not
    // restored. It also saves the error as it was before the restore text is added, which
    // restoreNetworkAfterFailure puts back.
    publishNetworkRestoreState(NetworkRestoreState { reason, state.error });
    if (!isCurrentAttempt(attempt) || state.profileId != attempt.profileId || state.status != TunnelStatus::disconnected)
        return;
    state.error = restoreFailedText(state.error.value_or(""), reason);
    publishTunnelState(std::move(state));
}

// The attempt and profile are taken by value because the coroutine must own them across its waits.
// The two callbacks also hold the attempt, which keeps it alive for events that arrive after this
// start has returned.
cv::Task<void> startAttempt(std::shared_ptr<TunnelAttempt> attempt, Profile profile)
{
    auto& controller = tunnelController();
    attempt->host = controller.helperHost();
    auto routing = routedProfileForStart(std::move(profile));
    Profile routed = co_await routing;
    // A disconnect, or a newer connect, came while the routes were resolved: this start is over.
    if (!isCurrentAttempt(*attempt))
        co_return;
    auto start = startTunnel(
        attempt->host, routed.json(),
        [attempt](const std::string& status) { onStartStatus(attempt, status); },
        [attempt](const HelperEvent& event) { handleHelperEvent(attempt, event); });
    co_await start;
}

} // namespace

TunnelState currentTunnelState()
{
    auto state = globalInstanceOrNull<TunnelState>();
    return state ? *state : TunnelState {};
}

cv::Broadcast<std::shared_ptr<const TunnelState>>& tunnelStatePublications()
{
    static cv::Broadcast<std::shared_ptr<const TunnelState>> publications;
    return publications;
}

std::shared_ptr<const TunnelState> publishTunnelState(TunnelState state)
{
    // Registered before it is announced, so a listener that asks for the current state gets this
    // record and not the one before.
    auto record = globalInstanceOf<TunnelState>(std::move(state));
    tunnelStatePublications().emit(record);
    return record;
}

std::shared_ptr<const TunnelState> applyTunnelUpdate(const TunnelStateUpdate& update)
{
    TunnelState current = currentTunnelState();
    TunnelState next;
    next.status = update.status.value_or(current.status);
    // After an unexpected exit the record is {p, disconnected, error}, and the exit watch then
    // sends one more plain "disconnected". This test lets p survive that second update; without it
    // the error would lose its profile.
    bool failedEnd = current.status == TunnelStatus::disconnected && current.error && current.profileId;
    bool clearsProfile = update.status == TunnelStatus::disconnected && !update.error && !failedEnd;
    next.profileId = clearsProfile ? std::nullopt : current.profileId;
    next.received = update.received.value_or(current.received);
    next.sent = update.sent.value_or(current.sent);
    next.error = update.error ? update.error : current.error;
    // The new record starts without a time, so leaving this branch out for other statuses is what
    // clears it.
    if (next.status == TunnelStatus::connected)
        next.connectedSince = current.connectedSince ? current.connectedSince : std::chrono::system_clock::now();
    return publishTunnelState(std::move(next));
}

NetworkRestoreState currentNetworkRestoreState()
{
    auto state = globalInstanceOrNull<NetworkRestoreState>();
    return state ? *state : NetworkRestoreState {};
}

void publishNetworkRestoreState(NetworkRestoreState state) { globalInstanceOf<NetworkRestoreState>(std::move(state)); }

std::string unexpectedExitText(int code)
{
    // Code 137 gives signal 9 and 192 gives signal 64, while 128 and 193 lie outside the range and
    // are shown as plain exit codes.
    if (code > 128 && code <= 128 + 64)
        return localize("errors.tunnel.helper_stopped_signal", { code - 128 });
    return localize("errors.tunnel.helper_stopped_code", { code });
}

std::string restoreFailedText(const std::string& before, const std::string& reason)
{
    std::string text = localize("errors.tunnel.restore_failed", { reason });
    return before.empty() ? text : before + " " + text;
}

cv::Task<void> restoreNetworkAfterFailure()
{
    // Read before the restore runs, because a successful restoreNetwork replaces this record with
    // an empty one. If the restore throws, the lines after the wait are not reached and the
    // tunnel's error stays.
    NetworkRestoreState before = currentNetworkRestoreState();
    auto restore = restoreNetwork(tunnelController().helperHost());
    co_await restore;
    TunnelState state = currentTunnelState();
    if (before.failure && state.status == TunnelStatus::disconnected && state.error) {
        state.error = before.tunnelError;
        // The restore text was the only error, so nothing is left to tell about the profile.
        if (!state.error)
            state.profileId.reset();
        publishTunnelState(std::move(state));
    }
}

// A profile that is disconnecting still counts as active here, unlike in isConnectingOrConnected.
bool isProfileActive(const TunnelState& state, std::string_view profileId)
{
    return state.profileId && *state.profileId == profileId && state.status != TunnelStatus::disconnected;
}

std::shared_ptr<TunnelAttempt> beginTunnelAttempt(std::string profileId, std::shared_ptr<TunnelHelperHost> host)
{
    auto attempt = std::make_shared<TunnelAttempt>();
    // Raising the counter is what supersedes the earlier attempts: isCurrentAttempt compares with
    // it, and no older attempt has to be told.
    attempt->generation = ++attempts().latest;
    attempt->profileId = std::move(profileId);
    attempt->host = std::move(host);
    return attempt;
}

std::uint64_t latestTunnelAttempt() { return attempts().latest; }

void endTunnelAttempts(std::uint64_t throughGeneration)
{
    // The mark only moves up: ending through 3 after 5 leaves it at 5.
    attempts().endedThrough = std::max(attempts().endedThrough, throughGeneration);
}

bool isCurrentAttempt(const TunnelAttempt& attempt)
{
    // With latest 3 and endedThrough 2, attempt 3 is current and attempt 2 is not. Once 3 has
    // ended, none is current until attempt 4 begins.
    return attempt.generation == attempts().latest && attempt.generation > attempts().endedThrough;
}

void handleHelperEvent(const std::shared_ptr<TunnelAttempt>& attempt, const HelperEvent& event)
{
    if (auto* status = std::get_if<HelperStatusEvent>(&event)) {
        if (auto parsed = parseEnum<TunnelStatus>(status->status))
            applyIfCurrent(*attempt, TunnelStateUpdate { .status = *parsed });
    } else if (auto* data = std::get_if<HelperDataEvent>(&event)) {
        applyIfCurrent(*attempt, TunnelStateUpdate { .received = countValue(data->received), .sent = countValue(data->sent) });
    } else if (auto* error = std::get_if<HelperErrorEvent>(&event)) {
        applyIfCurrent(*attempt, TunnelStateUpdate { .error = helperErrorText(*error) });
    } else if (auto* log = std::get_if<HelperLogEvent>(&event)) {
        if (attempt->host)
            writeTunnelLogLine(*attempt->host, log->message);
    } else if (auto* notice = std::get_if<HelperExitNotice>(&event)) {
        auto& host = attempt->host;
        if (!host)
            return;
        // Compared by identity, so a late notice from an old helper leaves a newer helper and its
        // log alone.
        if (attempt->process && host->runningHelper == attempt->process) {
            host->runningHelper.reset();
            cv::spawn(closeTunnelLog(host));
        }
        // The exit error is published before the restore starts, so that showRestoreFailure finds
        // it and can append to it.
        if (notice->unexpected)
            showUnexpectedExit(*attempt, notice->code);
        // Not tied to the attempt being current: the network needs its cleanup even when a newer
        // connect has taken over the state.
        if (notice->needsCleanup)
            startNetworkRestore(host, [attempt](const std::string& reason) { showRestoreFailure(*attempt, reason); });
    }
}

cv::Task<void> connectTunnel(Profile profile, OnDemand onDemand)
{
    const std::string id = profileId(profile);
    if (isConnectingOrConnected(currentTunnelState(), id))
        co_return;
    // The profile is still going down: its stop ends first ({none, disconnected}), then this connect
    // starts it again. Its helper would otherwise still run and refuse the start.
    if (TunnelState before = currentTunnelState();
        attempts().stopping && before.profileId == id && before.status == TunnelStatus::disconnecting) {
        // Copied because disconnectTunnel clears the shared pointer before it completes the
        // completer.
        cv::Completer<void> stopped = *attempts().stopping;
        co_await stopped.wait();
        if (isConnectingOrConnected(currentTunnelState(), id))
            co_return;
    }
    // Taken after the wait above and before the next ones. Only beginTunnelAttempt changes this
    // number, so a difference later means that another connect began; the disconnect below does
    // not alter it.
    const std::uint64_t seenAtEntry = attempts().latest;

    TunnelState state = currentTunnelState();
    if (state.profileId && *state.profileId != id) {
        auto disconnect = disconnectTunnel(onDemand);
        co_await disconnect;
    }
    if (onDemand == OnDemand::no) {
        auto arm = armOnDemandFor(profile);
        co_await arm;
    }
    // Another connect went ahead while this one waited.
    if (isConnectingOrConnected(currentTunnelState(), id))
        co_return;
    // Entering at 4 and finding 5 here means that a connect for another profile won, or one that
    // has ended already.
    if (attempts().latest != seenAtEntry)
        throw cv::StateError("Tunnel already running");

    // No wait lies between the check above and this line, so no other connect can slip in there.
    // The host is filled in by startAttempt.
    auto attempt = beginTunnelAttempt(id, nullptr);
    publishTunnelState(freshState(id, TunnelStatus::connecting));

    std::exception_ptr failure;
    try {
        auto start = startAttempt(attempt, std::move(profile));
        co_await start;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // A disconnect stopped this start: the user cancelled it, which is no failure.
    if (attempt->generation <= attempts().cancelledThrough)
        co_return;
    // A superseded start still passes its failure to its caller but leaves the record to whoever
    // owns it now.
    if (isCurrentAttempt(*attempt))
        publishTunnelState(freshState(id, TunnelStatus::disconnected, cv::errorText(failure)));
    std::rethrow_exception(failure);
}

cv::Task<void> disconnectTunnel(OnDemand onDemand)
{
    // Fixes which attempts this disconnect covers. With 3 here, a connect that begins as 4 during
    // the stop is neither cancelled nor ended by it.
    const std::uint64_t latestAtEntry = attempts().latest;
    std::optional<std::string> id = currentTunnelState().profileId;
    if (onDemand == OnDemand::no) {
        auto disarm = disarmOnDemand();
        co_await disarm;
    }
    if (!id)
        co_return;
    // Set before the stop, since stopping makes a start in progress fail, and connectTunnel reads
    // this mark to tell a cancel from a real failure.
    attempts().cancelledThrough = std::max(attempts().cancelledThrough, latestAtEntry);
    publishTunnelState(freshState(id, TunnelStatus::disconnecting));
    auto stopped = std::make_shared<cv::Completer<void>>();
    attempts().stopping = stopped;

    std::exception_ptr failure;
    try {
        // Without a controller no helper can be running.
        if (auto* controller = existingTunnelController()) {
            auto stop = stopTunnel(*controller);
            co_await stop;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Done before the final record, so later events of the stopped helper can no longer change it.
    endTunnelAttempts(latestAtEntry);
    // A connect that began meanwhile owns the state now.
    if (attempts().latest == latestAtEntry)
        publishTunnelState(freshState(std::nullopt, TunnelStatus::disconnected));
    // Connects that waited for this stop go on now, after its final record.
    if (attempts().stopping == stopped)
        attempts().stopping.reset();
    // Completed also when the stop failed, before the failure is thrown; otherwise waiting
    // connects would hang.
    stopped->complete();
    if (failure)
        std::rethrow_exception(failure);
}

cv::Task<void> stopTunnel(LinuxTunnelController& controller)
{
    auto stop = stopTunnel(controller.helperHost());
    co_await stop;
}

cv::Task<void> stopTunnel(std::shared_ptr<TunnelHelperHost> host)
{
    // Holds the helper across the waits, as the exit notice may reset the host's pointer
    // meanwhile.
    auto process = host->runningHelper;
    if (!process)
        co_return;
    std::exception_ptr failure;
    try {
        auto stop = stopTunnelHelper(process);
        co_await stop;
    } catch (...) {
        failure = std::current_exception();
    }
    std::exception_ptr restoreFailure;
    // Handled after the catch block because C++ does not allow co_await inside a handler.
    if (failure) {
        try {
            auto restore = restoreNetwork(host);
            co_await restore;
        } catch (...) {
            restoreFailure = std::current_exception();
        }
    }
    // The exit notice has usually done this already; a helper that did not stop is forgotten here.
    if (host->runningHelper == process) {
        host->runningHelper.reset();
        auto close = closeTunnelLog(host);
        co_await close;
    }
    if (restoreFailure)
        std::rethrow_exception(restoreFailure);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace kestrine
