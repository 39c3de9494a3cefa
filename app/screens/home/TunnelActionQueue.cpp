/*
 * Runs tunnel actions one after another using two slots, m_running and m_waiting. request() either
 * starts the drive() loop, cancels a start that is still connecting, or settles which intent
 * occupies the waiting slot. drive() performs the running intent through the TunnelService,
 * answers its task and moves the waiting intent up until none is left. Slot changes are followed
 * by publish(), which passes them on to the views. No lock guards the slots, so calls have to stay
 * on one thread.
 */
#include "app/screens/home/TunnelActionQueue.h"

#include "app/model/AppGlobals.h"
#include "app/model/OnDemandCheck.h"
#include "app/tunnel/TunnelServices.h"

namespace kestrine {

namespace {

// The calls below reach the controller's free functions, since this class has no members of those
// names.
class ControllerTunnelService final : public TunnelService {
public:
    cv::Task<void> connect(Profile profile, OnDemand onDemand) override { return connectTunnel(std::move(profile), onDemand); }
    cv::Task<void> disconnect(OnDemand onDemand) override { return disconnectTunnel(onDemand); }
};

// Marks its requests as on-demand so that they yield to the user's. The queue is looked up on each
// call, so one set later through setTunnelActionQueue is used from then on.
class QueuedTunnelActions final : public TunnelActions {
public:
    cv::Task<void> connectTunnel(Profile profile) override { return tunnelActionQueue().connect(std::move(profile), OnDemand::yes); }
    cv::Task<void> disconnectTunnel() override { return tunnelActionQueue().disconnect(OnDemand::yes); }
    cv::Task<void> setArmedProfile(std::optional<std::string> profileId) override { return m_controller.setArmedProfile(std::move(profileId)); }

private:
    ControllerTunnelActions m_controller;
};

// Returns a reference to the pointer itself, so setTunnelActionQueue can assign through it.
std::shared_ptr<TunnelActionQueue>& processQueue()
{
    static std::shared_ptr<TunnelActionQueue> queue;
    return queue;
}

} // namespace

std::shared_ptr<TunnelService> controllerTunnelService() { return std::make_shared<ControllerTunnelService>(); }

TunnelIntent TunnelIntent::connect(Profile profile, OnDemand onDemand)
{
    return TunnelIntent { TunnelIntentKind::connect, std::move(profile), onDemand };
}

TunnelIntent TunnelIntent::disconnect(OnDemand onDemand) { return TunnelIntent { TunnelIntentKind::disconnect, std::nullopt, onDemand }; }

TunnelIntent TunnelIntent::reconnect(Profile profile) { return TunnelIntent { TunnelIntentKind::reconnect, std::move(profile), OnDemand::no }; }

std::optional<std::string> TunnelIntent::targetProfileId() const
{
    if (kind == TunnelIntentKind::disconnect || !profile)
        return std::nullopt;
    return profile->id();
}

std::shared_ptr<const TunnelActionsState> watchTunnelActions(cv::ViewHooks& view)
{
    // A view may be built before the first request has published anything, so an empty record is
    // registered before watching.
    if (!globalInstanceOrNull<TunnelActionsState>())
        globalInstanceOf(TunnelActionsState {});
    return watchGlobal<TunnelActionsState>(view);
}

bool tunnelShownOn(const TunnelState& tunnel, const TunnelActionsState& actions, std::string_view profileId)
{
    // An empty target equals no id, so a waiting disconnect shows every profile as off. With a
    // connect of B waiting, B shows on and A off, even while A's tunnel is still up.
    if (actions.waiting)
        return actions.waiting->targetProfileId() == profileId;
    bool own = tunnel.profileId && *tunnel.profileId == profileId;
    return own && (tunnel.status == TunnelStatus::connected || tunnel.status == TunnelStatus::connecting);
}

bool tunnelShownActive(const TunnelState& tunnel, const TunnelActionsState& actions, std::string_view profileId)
{
    if (actions.waiting)
        return actions.waiting->targetProfileId() == profileId;
    return isProfileActive(tunnel, profileId);
}

TunnelActionQueue::TunnelActionQueue(std::shared_ptr<TunnelService> service) : m_service(std::move(service)) { }

cv::Task<void> TunnelActionQueue::toggle(Profile profile) { return request(toggleIntent(profile)); }

cv::Task<void> TunnelActionQueue::connect(Profile profile, OnDemand onDemand) { return request(TunnelIntent::connect(std::move(profile), onDemand)); }

cv::Task<void> TunnelActionQueue::disconnect(OnDemand onDemand) { return request(TunnelIntent::disconnect(onDemand)); }

cv::Task<void> TunnelActionQueue::reconnect(Profile profile) { return request(TunnelIntent::reconnect(std::move(profile))); }

bool TunnelActionQueue::shownOn(std::string_view profileId) const
{
    if (m_waiting)
        return m_waiting->intent.targetProfileId() == profileId;
    return isProfileActive(currentTunnelState(), profileId);
}

// With a connect of A waiting, toggling A again gives a disconnect, although A's tunnel is not up
// yet.
TunnelIntent TunnelActionQueue::toggleIntent(const Profile& profile) const
{
    return shownOn(profile.id()) ? TunnelIntent::disconnect() : TunnelIntent::connect(profile);
}

const std::optional<TunnelIntent>& TunnelActionQueue::running() const { return m_runningIntent; }

const std::optional<TunnelIntent>& TunnelActionQueue::waiting() const { return m_waitingIntent; }

// True only for a disconnect against a running connect or reconnect.
bool TunnelActionQueue::cancelsRunningStart(const TunnelIntent& intent) const
{
    if (!m_running || intent.kind != TunnelIntentKind::disconnect || m_running->intent.kind == TunnelIntentKind::disconnect)
        return false;
    // The on-demand check never cancels what the user started.
    if (intent.onDemand == OnDemand::yes && m_running->intent.onDemand == OnDemand::no)
        return false;
    // The tunnel state must name the running intent's own profile as connecting. Until it does,
    // and again once connected, a disconnect takes its turn like other requests.
    TunnelState tunnel = currentTunnelState();
    return tunnel.status == TunnelStatus::connecting && tunnel.profileId && m_running->intent.targetProfileId() == *tunnel.profileId;
}

// Runs beside drive() and takes its arguments by value, so the service stays alive until the
// disconnect has ended. The caller's task follows the disconnect, not the end of the cancelled
// start.
cv::Task<void> TunnelActionQueue::cancelStart(std::shared_ptr<TunnelService> service, OnDemand onDemand, cv::Completer<void> done)
{
    std::exception_ptr failure;
    try {
        cv::Task<void> stop = service->disconnect(onDemand);
        co_await stop;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        done.completeError(failure);
    else
        done.complete();
}

cv::Task<void> TunnelActionQueue::request(TunnelIntent intent)
{
    Pending pending { std::move(intent), cv::Completer<void>() };
    // Taken first, because pending is moved into a slot below.
    cv::Task<void> answer = pending.done.task();
    if (cancelsRunningStart(pending.intent)) {
        // A start in progress is cancelled within its own turn: the disconnect stops its helper now,
        // the start then ends without a failure, and what waited behind it is dropped.
        std::optional<Pending> dropped = std::exchange(m_waiting, std::nullopt);
        publish();
        if (dropped)
            dropped->done.complete();
        // m_running is left set: drive() clears it when the start itself returns, so a request
        // made before then does not begin a second loop.
        cv::spawn(cancelStart(m_service, pending.intent.onDemand, pending.done));
        return answer;
    }
    if (!m_running) {
        // Has to be filled before drive() is spawned, which reads it without a check.
        m_running = std::move(pending);
        publish();
        cv::spawn(drive(shared_from_this()));
        return answer;
    }
    // The on-demand request is answered at once without having run, so a task that ends without a
    // failure does not prove that its action took place.
    if (m_waiting && pending.intent.onDemand == OnDemand::yes && m_waiting->intent.onDemand == OnDemand::no) {
        pending.done.complete();
        return answer;
    }
    // With A running and B waiting, a request for C takes B's place, and B's task ends without B
    // having run. The slots are updated and published before B's awaiters are told.
    std::optional<Pending> replaced = std::exchange(m_waiting, std::move(pending));
    publish();
    if (replaced)
        replaced->done.complete();
    return answer;
}

// Holds the queue through self, so a queue that is replaced while working still finishes its
// running and waiting intents.
cv::Task<void> TunnelActionQueue::drive(std::shared_ptr<TunnelActionQueue> self)
{
    for (;;) {
        Pending current = *self->m_running;
        std::exception_ptr failure;
        try {
            cv::Task<void> step = perform(self->m_service, current.intent);
            co_await step;
        } catch (...) {
            failure = std::current_exception();
        }
        // Still counted as running while its awaiters resume, so what they ask waits its turn.
        if (failure)
            current.done.completeError(failure);
        else
            current.done.complete();
        // Also picks up a request that an awaiter made while being resumed just above.
        self->m_running = std::exchange(self->m_waiting, std::nullopt);
        self->publish();
        // With nothing waiting the loop ends, and the next request() finds m_running empty and
        // spawns a new one.
        if (!self->m_running)
            co_return;
    }
}

// A failure leaves through the co_await and reaches drive(). In a reconnect, a failed disconnect
// therefore means that the connect is not tried.
cv::Task<void> TunnelActionQueue::perform(std::shared_ptr<TunnelService> service, TunnelIntent intent)
{
    if (intent.kind == TunnelIntentKind::disconnect) {
        cv::Task<void> stop = service->disconnect(intent.onDemand);
        co_await stop;
        co_return;
    }
    if (intent.kind == TunnelIntentKind::reconnect) {
        cv::Task<void> stop = service->disconnect(OnDemand::yes);
        co_await stop;
    }
    OnDemand onDemand = intent.kind == TunnelIntentKind::reconnect ? OnDemand::no : intent.onDemand;
    // Connect and reconnect intents must carry a profile, as those made by the factory functions
    // do; it is read here unchecked.
    cv::Task<void> start = service->connect(*intent.profile, onDemand);
    co_await start;
}

// Has to follow each change of a slot, or running(), waiting() and the views keep showing the old
// intents. Only the intents are copied out; the completers stay private to the queue.
void TunnelActionQueue::publish()
{
    m_runningIntent = m_running ? std::optional<TunnelIntent>(m_running->intent) : std::nullopt;
    m_waitingIntent = m_waiting ? std::optional<TunnelIntent>(m_waiting->intent) : std::nullopt;
    globalInstanceOf(TunnelActionsState { m_runningIntent, m_waitingIntent });
}

// The reference is not an owner: do not keep it across a call of setTunnelActionQueue, which may
// release the queue.
TunnelActionQueue& tunnelActionQueue()
{
    auto& queue = processQueue();
    if (!queue)
        queue = std::make_shared<TunnelActionQueue>(controllerTunnelService());
    return *queue;
}

void setTunnelActionQueue(std::shared_ptr<TunnelActionQueue> queue) { processQueue() = std::move(queue); }

std::shared_ptr<TunnelActions> makeQueuedTunnelActions() { return std::make_shared<QueuedTunnelActions>(); }

} // namespace kestrine
