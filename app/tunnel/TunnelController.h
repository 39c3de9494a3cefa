#pragma once
// Connecting and disconnecting one profile at a time, and the app-wide TunnelState that follows the
// tunnel helper. Every connect attempt gets a generation; a start that a newer connect or a finished
// disconnect has superseded never changes the state again.

#include "app/model/Profile.h"
#include "app/model/TunnelState.h"
#include "app/tunnel/HelperEvent.h"
#include "app/tunnel/TunnelHelperHost.h"

#include "corvane_core/support/Broadcast.h"
#include "corvane_core/support/Task.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrine {

class LinuxTunnelController;
class TunnelHelperProcess;

// Whether a connect or disconnect comes from the on-demand check (which neither arms nor disarms).
enum class OnDemand : bool { no = false, yes = true };

// A partial change of TunnelState; what is not given stays.
struct TunnelStateUpdate {
    std::optional<TunnelStatus> status {};
    std::optional<std::int64_t> received {};
    std::optional<std::int64_t> sent {};
    std::optional<std::string> error {};
};

// The registered TunnelState, or the start record {none, disconnected, 0, 0, none, none}.
TunnelState currentTunnelState();
// Registers the state (watching views rebuild), tells tunnelStatePublications() and answers it.
std::shared_ptr<const TunnelState> publishTunnelState(TunnelState state);
// Every TunnelState that publishTunnelState registers, in order (the developer CLI and tests).
cv::Broadcast<std::shared_ptr<const TunnelState>>& tunnelStatePublications();

// Merges an update into the registered state and publishes the result: a "disconnected" without an
// error clears the profile id, unless the state is already disconnected with an error (the end of a
// tunnel that failed keeps naming its profile); the error stays until connect or disconnect
// publishes a new record; connectedSince is kept while connected (set to now when it becomes
// connected), else cleared.
std::shared_ptr<const TunnelState> applyTunnelUpdate(const TunnelStateUpdate& update);

// The registered NetworkRestoreState, or one with no failure.
NetworkRestoreState currentNetworkRestoreState();
// Registers the state (watching views rebuild).
void publishNetworkRestoreState(NetworkRestoreState state);

// The text of an exit the client did not ask for: "The tunnel helper stopped unexpectedly (signal
// 9)." for 128 + a signal number, else with the exit code.
std::string unexpectedExitText(int code);
// The row's error once the automatic restore after that exit failed too.
std::string restoreFailedText(const std::string& before, const std::string& reason);

// The restore offered after a failed automatic one: runs restoreNetwork on the controller's helper
// host; once it succeeded, the tunnel's error no longer says that the network could not be restored.
cv::Task<void> restoreNetworkAfterFailure();

// The state's profile id is the id and its status is not disconnected.
bool isProfileActive(const TunnelState& state, std::string_view profileId);

// Connects the profile: disconnects another profile first (with the same flag), arms on-demand for
// it unless the on-demand check asks, publishes "connecting", resolves its rule groups into routes
// and starts the helper. A failure publishes {id, disconnected, error: its text form} and passes on.
// Connecting the profile that is already connecting or connected is a success that does nothing.
// A connect that a newer connect or a disconnect overtook before its helper started ends quietly.
cv::Task<void> connectTunnel(Profile profile, OnDemand onDemand = OnDemand::no);

// Disarms on-demand unless the on-demand check asks; when the state names a profile, publishes
// "disconnecting", stops the helper (a helper that is still starting too: it reads "stop" while
// it connects, and the connect it cancels ends without a failure) and publishes {none, disconnected}, also when the stop fails (its
// failure then passes on). It ends the attempts that had begun when it was called; a connect that
// began while it stopped the helper keeps its own state.
cv::Task<void> disconnectTunnel(OnDemand onDemand = OnDemand::no);

// Stops the controller's running helper and closes its log. A stop that fails runs the network
// restore before its failure passes on (the restore's own failure instead, when it fails too).
cv::Task<void> stopTunnel(LinuxTunnelController& controller);
cv::Task<void> stopTunnel(std::shared_ptr<TunnelHelperHost> host);

// One connect attempt: its generation, its profile, the host it runs on and, once the start has
// made it, the helper record of its start.
struct TunnelAttempt {
    std::uint64_t generation = 0;
    std::string profileId;
    std::shared_ptr<TunnelHelperHost> host;
    std::shared_ptr<TunnelHelperProcess> process;
};

// Begins a new attempt for the profile on the host; every earlier attempt is superseded.
std::shared_ptr<TunnelAttempt> beginTunnelAttempt(std::string profileId, std::shared_ptr<TunnelHelperHost> host);
// The generation of the newest attempt (0 before the first).
std::uint64_t latestTunnelAttempt();
// Ends the attempts up to that generation (a disconnect that began when it was the newest has
// finished); newer ones stay current.
void endTunnelAttempts(std::uint64_t throughGeneration);
// No newer attempt began and no disconnect finished since this one began.
bool isCurrentAttempt(const TunnelAttempt& attempt);

// The controller's handler of every event of one start: status, counts and errors change the state
// while the attempt is current; log lines go to the tunnel log; the exit notice forgets the helper
// and closes its log (when it is still the running one) and starts the network restore when needed.
// An unexpected exit sets the error that names it (the state keeps the profile id); a failed restore
// after it adds that the network could not be restored and sets NetworkRestoreState.
void handleHelperEvent(const std::shared_ptr<TunnelAttempt>& attempt, const HelperEvent& event);

} // namespace kestrine
