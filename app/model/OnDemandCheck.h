#pragma once
// The periodic on-demand check: every 10 s the armed profile is connected or disconnected as its
// rules decide, whenever the network differs from the last one acted on. Also the loading of the
// armed id from "on-demand.json" at start.

#include "app/model/AppEnums.h"
#include "app/model/OnDemandState.h"
#include "app/model/Profile.h"

#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/Task.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace kestrine {

// What the check needs of the tunnel side. The tunnel installs its controller's operations; tests
// install fakes.
class TunnelActions {
public:
    virtual ~TunnelActions() = default;
    // connectTunnel with the on-demand flag set: it neither arms nor disarms.
    virtual cv::Task<void> connectTunnel(Profile profile) = 0;
    // disconnectTunnel with the on-demand flag set.
    virtual cv::Task<void> disconnectTunnel() = 0;
    // Arms the profile (none disarms): the OnDemandState with only that id, and "on-demand.json".
    virtual cv::Task<void> setArmedProfile(std::optional<std::string> profileId) = 0;
};

// Installs the process's tunnel actions (nullptr uninstalls). Without them a check that has to act
// fails with a StateError, which it logs.
void setTunnelActions(std::shared_ptr<TunnelActions> actions);
std::shared_ptr<TunnelActions> tunnelActions();

inline constexpr cv::Duration kOnDemandCheckPeriod = std::chrono::seconds(10);

// True when the active OpenVPN module of the profile asks for credentials interactively: such a
// profile cannot be connected by the check and is never followed.
bool requiresInteractiveCredentials(const Profile& profile);

// One check. Answers none at once while another check runs. Otherwise: no armed id, none; the armed
// profile gone, without an active on-demand module, or asking for credentials interactively:
// disarmed once the profiles are loaded, none; the network unreadable or the one last acted on,
// none. Else the decision is recorded in OnDemandState with the network, and the tunnel is
// connected ("On-demand: connecting <name> on <kind>") or disconnected ("On-demand: disconnecting
// …") when it is not already in that state; the answer is the decision. Failures are logged as
// "On-demand: <error>" and answer none.
cv::Task<std::optional<OnDemandDecision>> applyOnDemandRules();
bool onDemandCheckRunning();

// Stops any timer, then checks at once and every 10 s after, never waiting for a check.
void startOnDemandTimer();
void stopOnDemandTimer();
bool onDemandTimerRunning();

// Reads "on-demand.json" when it exists and registers an OnDemandState with only its armed id (a
// text or null; a document that is not a map arms nothing). Any error is the warning "Unable to
// read on-demand state: <error>" and the registered state stays.
cv::Task<void> loadOnDemandState();

} // namespace kestrine
