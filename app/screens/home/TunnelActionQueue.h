#pragma once
// The one path of every connect, disconnect and reconnect the app starts: one action runs at a time;
// of the requests made meanwhile only the newest waits, and it runs once the running one has ended.
// A disconnect while the running start is still connecting cancels it: it stops that start's helper
// at once (the start then ends without a failure) rather than waiting behind it.
// A request's intent is fixed when it is made, from the state the user sees: TunnelState, or where
// the waiting request leads. An on-demand request never replaces a user's waiting request.
//
// Every request answers a task that ends when its action has run (with the action's failure), or
// when it was replaced or dropped (without one).

#include "app/model/Profile.h"
#include "app/model/TunnelState.h"
#include "app/tunnel/TunnelController.h"

#include "corvane_core/support/Task.h"
#include "corvane_core/support/ViewHooks.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrine {

class TunnelActions;

// The tunnel operations the queue runs: the controller's, or a test's fake.
class TunnelService {
public:
    virtual ~TunnelService() = default;
    virtual cv::Task<void> connect(Profile profile, OnDemand onDemand) = 0;
    virtual cv::Task<void> disconnect(OnDemand onDemand) = 0;
};

// connectTunnel and disconnectTunnel of the controller.
std::shared_ptr<TunnelService> controllerTunnelService();

enum class TunnelIntentKind { connect, disconnect, reconnect };

struct TunnelIntent {
    TunnelIntentKind kind = TunnelIntentKind::disconnect;
    // The profile to connect (connect and reconnect).
    std::optional<Profile> profile {};
    OnDemand onDemand = OnDemand::no;

    static TunnelIntent connect(Profile profile, OnDemand onDemand = OnDemand::no);
    static TunnelIntent disconnect(OnDemand onDemand = OnDemand::no);
    // Disconnects with the on-demand flag (on-demand stays armed), then connects the profile
    // without it (on-demand is armed for it).
    static TunnelIntent reconnect(Profile profile);

    // The profile whose tunnel is up once the intent has run; none after a disconnect.
    std::optional<std::string> targetProfileId() const;
};

// The queue's state as an app-wide record, so switches and tiles can show a waiting intent.
struct TunnelActionsState {
    static constexpr std::string_view kRecordName = "TunnelActionsState";

    std::optional<TunnelIntent> running {};
    std::optional<TunnelIntent> waiting {};
};

// The registered record (an empty one is registered on first need); the view rebuilds on changes.
std::shared_ptr<const TunnelActionsState> watchTunnelActions(cv::ViewHooks& view);

// Whether the profile's switch shows on: the waiting intent's target when one waits, else
// connecting or connected in the tunnel state.
bool tunnelShownOn(const TunnelState& tunnel, const TunnelActionsState& actions, std::string_view profileId);
// Whether the profile's tile shows active: the waiting intent's target when one waits, else
// isProfileActive.
bool tunnelShownActive(const TunnelState& tunnel, const TunnelActionsState& actions, std::string_view profileId);

class TunnelActionQueue : public std::enable_shared_from_this<TunnelActionQueue> {
public:
    explicit TunnelActionQueue(std::shared_ptr<TunnelService> service);

    // Disconnects when the profile is on as the user sees it (the waiting intent, else
    // isProfileActive of TunnelState), otherwise connects it.
    cv::Task<void> toggle(Profile profile);
    cv::Task<void> connect(Profile profile, OnDemand onDemand = OnDemand::no);
    cv::Task<void> disconnect(OnDemand onDemand = OnDemand::no);
    cv::Task<void> reconnect(Profile profile);
    cv::Task<void> request(TunnelIntent intent);

    // What toggle would request now.
    TunnelIntent toggleIntent(const Profile& profile) const;
    const std::optional<TunnelIntent>& running() const;
    const std::optional<TunnelIntent>& waiting() const;

private:
    struct Pending {
        TunnelIntent intent;
        cv::Completer<void> done;
    };
    static cv::Task<void> drive(std::shared_ptr<TunnelActionQueue> self);
    static cv::Task<void> perform(std::shared_ptr<TunnelService> service, TunnelIntent intent);
    static cv::Task<void> cancelStart(std::shared_ptr<TunnelService> service, OnDemand onDemand, cv::Completer<void> done);
    // A disconnect while the running connect's profile is still connecting: it cancels that start
    // instead of waiting behind it.
    bool cancelsRunningStart(const TunnelIntent& intent) const;
    bool shownOn(std::string_view profileId) const;
    void publish();

    std::shared_ptr<TunnelService> m_service;
    std::optional<Pending> m_running;
    std::optional<Pending> m_waiting;
    std::optional<TunnelIntent> m_runningIntent;
    std::optional<TunnelIntent> m_waitingIntent;
};

// The process's queue, made over the controller on first use.
TunnelActionQueue& tunnelActionQueue();
// Replaces the process's queue (main, tests); nullptr makes a fresh one over the controller on the
// next use.
void setTunnelActionQueue(std::shared_ptr<TunnelActionQueue> queue);

// The on-demand check's TunnelActions through the process's queue: connect and disconnect enter it
// as on-demand requests; setArmedProfile is the controller's.
std::shared_ptr<TunnelActions> makeQueuedTunnelActions();

} // namespace kestrine
