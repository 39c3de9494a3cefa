#pragma once
// The privileged tunnel helper as a child of the client: install checks, the start with its
// configuration line and the wait for "ready", the line readers, the exit watch, the stop escalation
// and the network restore.

#include "corvane_core/support/ChildProcess.h"
#include "app/tunnel/HelperEvent.h"
#include "app/tunnel/TunnelHelperHost.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

inline constexpr std::string_view kHelperInstallHint = "Install the Linux tunnel helper. See docs/TUNNEL.md.";
inline constexpr std::string_view kPkexecInstallHint = "Install pkexec (polkit) to authorize the Linux tunnel helper.";

using HelperEventHandler = std::function<void(const HelperEvent&)>;
using HelperLineHandler = std::function<void(const std::string&)>;

// What one start shares between the start, its line reader and its exit watch.
struct HelperStartState {
    // Completed by "ready"; failed by an "error" event, an exit before "ready" or the time-out.
    cv::Completer<void> readiness;
    bool readySeen = false;
    bool networkRestoredSeen = false;
    // The helper reported the status "disconnected" (it ended its tunnel itself).
    bool disconnectedSeen = false;
    // The last lines of standard error (pkexec's own refusal comes there).
    std::vector<std::string> errorTail;
};

// The reason of a pkexec failure (exit 126 or 127) in words, from the last lines of its standard
// error: a sentence of ours for a refused or cancelled authentication and for a session without an
// authentication agent, else pkexec's own last line, else the sentence for the code. None for
// other codes.
std::optional<std::string> pkexecFailureReason(int code, const std::vector<std::string>& errorTail);

// A failed network restore: the message is "Network restore failed (exit N)"; the reason says why in
// words (pkexecFailureReason, else the helper's own last line, else the message).
class NetworkRestoreError : public cv::StateError {
public:
    NetworkRestoreError(std::string message, std::string reason);
    std::string reason;
};

// One start of the helper. It is made without a process, runs one child, and ends with the process
// cleared by its exit watch.
class TunnelHelperProcess {
public:
    TunnelHelperProcess(std::string executable, std::vector<std::string> arguments, HelperTimings timings = {});

    // The full path of pkexec.
    std::string executable;
    // The helper path; "--stdin" is appended at the start.
    std::vector<std::string> arguments;
    cv::Duration startTimeout;
    cv::Duration stopTimeout;
    cv::Duration terminateTimeout;
    // The running child; none before the start and after its exit.
    std::shared_ptr<cv::ChildProcess> process;
    // The exit status once the exit watch has run; none before the start.
    std::optional<cv::Completer<int>> exitWatch;
    // From the beginning of the start until "ready" or a failed start.
    bool starting = false;
    // Set by stopTunnelHelper: the exit that follows was asked for.
    bool stopRequested = false;
    std::shared_ptr<HelperStartState> startState;
};

// An existing file (links followed) with at least one execute bit.
bool helperInstalled(const std::string& path);
// The first PATH entry (empty entries skipped) whose "pkexec" is installed.
std::optional<std::string> findPkexec();
// The install hint for what is missing (the helper first, then pkexec), or none.
std::optional<std::string> tunnelHelperProblem(const TunnelHelperHost& host);
bool isTunnelHelperReady(const TunnelHelperHost& host);

// Starts the process with the configuration (JSON text, sent as one line) and completes at "ready".
// Every decoded event, and at the end HelperExitNotice and the status "disconnected", goes to
// onEvent. onLogLine receives the lines of the helper's standard error and this layer's own notes
// for the tunnel log ("Invalid helper event", "Tunnel helper exited (N)"). A failed start stops the
// process before it passes the failure on (the stop's own failure instead, when it fails too).
cv::Task<void> startTunnelHelper(std::shared_ptr<TunnelHelperProcess> process, std::string configuration,
    HelperEventHandler onEvent, HelperLineHandler onLogLine);

// The reader of one line of standard output: decodes it, records "ready", "error" and "network"
// in the start state, and hands the event on. Undecodable lines are logged and dropped.
void onHelperLine(HelperStartState& state, const std::string& line, const HelperEventHandler& onEvent,
    const HelperLineHandler& onLogLine);

// Waits for the child's exit and the end of both of its output streams, then reports the end.
// Answers the exit status.
cv::Task<int> watchHelperExit(std::shared_ptr<TunnelHelperProcess> process, std::shared_ptr<cv::ChildProcess> child,
    HelperEventHandler onEvent, HelperLineHandler onLogLine);

// Writes "stop" and closes standard input, waits the stop time-out for the exit, then sends SIGTERM
// and waits the terminate time-out; fails with "Helper did not stop; privileged cleanup required".
// Without a process it does nothing. A helper started through a setuid pkexec does not take SIGTERM
// from the user; "stop" and the end of its input are what stop it.
cv::Task<void> stopTunnelHelper(std::shared_ptr<TunnelHelperProcess> process);

// The status texts startTunnel reports: "connecting", and "disconnected" when the helper never ran.
using TunnelStatusUpdate = std::function<void(const std::string& status)>;

// The controller's start of a tunnel for a profile whose routes are resolved: the install checks,
// "Tunnel already running", a new tunnel log, the host's running helper, then startTunnelHelper
// with the profile's JSON. When the child never ran, the host forgets the helper and closes the log;
// when it ran, the exit notice reaches onEvent, whose handler does that.
cv::Task<void> startTunnel(std::shared_ptr<TunnelHelperHost> host, cv::Value profile, TunnelStatusUpdate onUpdate,
    HelperEventHandler onEvent);

// Runs "pkexec <helper> --cleanup" and waits for it; logs "Network restored", or logs and fails
// with "Network restore failed (exit N)". Without an installed helper (or pkexec) there is nothing
// to undo: nothing runs and the call succeeds.
cv::Task<void> restoreNetwork(std::shared_ptr<TunnelHelperHost> host);
// The restore that nobody awaits (after a helper exit that needs cleanup): its failures are logged
// as warnings, never raised.
// onFailure, when given, receives the reason of a failed restore (NetworkRestoreError::reason, or
// the failure's text form).
void startNetworkRestore(std::shared_ptr<TunnelHelperHost> host, std::function<void(const std::string& reason)> onFailure = {});

} // namespace kestrine
