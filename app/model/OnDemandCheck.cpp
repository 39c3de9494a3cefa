/*
 * Connects or disconnects the armed profile as its rules decide for the current network. Each
 * timer tick schedules the next one and spawns applyOnDemandRules, which lets one check through at
 * a time. The check takes the armed id from OnDemandState, reads the network, publishes its
 * decision there and then calls the installed TunnelActions. The running flag, the timer slot and
 * the actions are process-wide, and loadOnDemandState supplies the armed id at start.
 */
#include "app/model/OnDemandCheck.h"

#include "app/model/AppLog.h"
#include "app/model/DocumentStore.h"
#include "app/model/NetworkReader.h"
#include "app/model/OnDemandRules.h"
#include "app/model/ProfilesState.h"
#include "app/model/StorageKeys.h"
#include "app/model/TunnelState.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Value.h"

namespace kestrine {

namespace {

std::shared_ptr<TunnelActions>& installedActions()
{
    static std::shared_ptr<TunnelActions> actions;
    return actions;
}

bool g_checkRunning = false;

struct TimerSlot {
    std::optional<cv::TimerId> id;
    // Bumped by every start and stop, so a tick of an old timer does not schedule again.
    std::uint64_t generation = 0;
};

TimerSlot& timerSlot()
{
    static TimerSlot slot;
    return slot;
}

// Clears the running flag on every way out of a check, also when its coroutine is dropped.
struct CheckRunningGuard {
    CheckRunningGuard() { g_checkRunning = true; }
    ~CheckRunningGuard() { g_checkRunning = false; }
    CheckRunningGuard(const CheckRunningGuard&) = delete;
    CheckRunningGuard& operator=(const CheckRunningGuard&) = delete;
};

// The returned pointer shares ownership, so the actions outlive a wait even when setTunnelActions
// replaces them meanwhile. In a check the StateError ends up in the catch of runOnDemandCheck.
std::shared_ptr<TunnelActions> requireTunnelActions()
{
    auto actions = installedActions();
    if (!actions)
        throw cv::StateError("No tunnel actions installed");
    return actions;
}

// Every status but disconnected counts as active, so a tunnel that is still coming up is not
// connected a second time, and a disconnect decision applies to it too.
bool isArmedProfileActive(const std::string& id)
{
    auto tunnel = globalInstanceOrNull<TunnelState>();
    return tunnel && tunnel->profileId == id && tunnel->status != TunnelStatus::disconnected;
}

cv::Task<std::optional<OnDemandDecision>> noDecision()
{
    co_return std::nullopt;
}

cv::Task<std::optional<OnDemandDecision>> runOnDemandCheck()
{
    CheckRunningGuard running;
    std::exception_ptr failure;
    try {
        OnDemandState state = onDemandState();
        if (!state.armedProfileId)
            co_return std::nullopt;
        std::string armedId = *state.armedProfileId;
        auto profiles = globalInstanceOrNull<ProfilesState>();
        std::optional<Profile> profile = profiles ? profiles->byId(armedId) : std::nullopt;
        std::optional<Module> module = profile ? activeOnDemandModule(*profile) : std::nullopt;
        // A module is found only when there is a profile, so testing the module first makes the
        // dereference of profile valid.
        if (!module || requiresInteractiveCredentials(*profile)) {
            // Until the profiles are loaded, a missing profile does not prove that it is gone, so
            // the armed id is kept for a later check.
            if (profiles && profiles->loaded) {
                auto actions = requireTunnelActions();
                auto disarm = actions->setArmedProfile(std::nullopt);
                co_await disarm;
            }
            co_return std::nullopt;
        }

        auto read = networkReader();
        std::optional<CurrentNetwork> network = co_await read;
        // The state is read afresh because it may have changed during the wait. With Wi-Fi "Home"
        // already recorded, the next tick on "Home" stops here, so a tunnel switched by hand on
        // that network is left alone.
        if (!network || network == onDemandState().network)
            co_return std::nullopt;

        OnDemandDecision decision = evaluateOnDemand(module->valueRef(), *network);
        // Recorded before the tunnel is touched: when connectTunnel throws, later ticks on the
        // same network stop at the comparison above instead of trying again.
        publishOnDemandState(OnDemandState { armedId, network, decision });

        bool active = isArmedProfileActive(armedId);
        std::string where = profile->name() + " on " + enumName(network->kind);
        if (decision == OnDemandDecision::connect && !active) {
            auto actions = requireTunnelActions();
            appLog("info", "On-demand: connecting " + where);
            auto connect = actions->connectTunnel(*profile);
            co_await connect;
        } else if (decision == OnDemandDecision::disconnect && active) {
            auto actions = requireTunnelActions();
            appLog("info", "On-demand: disconnecting " + where);
            auto disconnect = actions->disconnectTunnel();
            co_await disconnect;
        }
        co_return decision;
    } catch (...) {
        failure = std::current_exception();
    }
    logWarning("On-demand: " + cv::errorText(failure));
    co_return std::nullopt;
}

void scheduleTick(std::uint64_t generation)
{
    // The next tick is scheduled before the check is spawned, so a slow check does not delay the
    // timer; a tick that comes during a check gets none from applyOnDemandRules.
    timerSlot().id = cv::scheduler().schedule(kOnDemandCheckPeriod, [generation] {
        if (timerSlot().generation != generation)
            return;
        scheduleTick(generation);
        cv::spawn(applyOnDemandRules());
    });
}

} // namespace

void setTunnelActions(std::shared_ptr<TunnelActions> actions)
{
    installedActions() = std::move(actions);
}

std::shared_ptr<TunnelActions> tunnelActions()
{
    return installedActions();
}

// Looks at the first active tunnel module only. A missing flag or one that is not a boolean, such
// as the text "true", counts as false.
bool requiresInteractiveCredentials(const Profile& profile)
{
    auto tunnel = profile.firstActiveTunnelModule();
    if (!tunnel || tunnel->type() != kOpenVpnModuleType)
        return false;
    const cv::Value& value = tunnel->valueRef();
    auto interactive = value.find("requiresInteractiveCredentials");
    return interactive != value.end() && interactive->is_boolean() && interactive->get<bool>();
}

cv::Task<std::optional<OnDemandDecision>> applyOnDemandRules()
{
    // The flag is read and set before the first wait of a check.
    if (g_checkRunning)
        return noDecision();
    return runOnDemandCheck();
}

bool onDemandCheckRunning()
{
    return g_checkRunning;
}

void startOnDemandTimer()
{
    // Stopping first bumps the generation, and the new timer takes the bumped number: going from 4
    // to 5, a late tick holding 4 returns without scheduling or checking.
    stopOnDemandTimer();
    scheduleTick(timerSlot().generation);
    cv::spawn(applyOnDemandRules());
}

void stopOnDemandTimer()
{
    auto& slot = timerSlot();
    ++slot.generation;
    if (slot.id) {
        cv::scheduler().cancel(*slot.id);
        slot.id.reset();
    }
}

bool onDemandTimerRunning()
{
    return timerSlot().id.has_value();
}

cv::Task<void> loadOnDemandState()
{
    std::exception_ptr failure;
    try {
        auto store = documentStore();
        std::string key(kOnDemandKey);
        auto exists = store->exists(key);
        if (!co_await exists)
            co_return;
        auto read = store->read(key);
        std::string text = bytesText(co_await read);
        // Sanitizing changes the text only when it held malformed bytes, so a difference rejects
        // the document before it is parsed.
        if (cv::sanitizeUtf8(text) != text)
            throw cv::FormatError("The on-demand state is not valid UTF-8");
        cv::Value document = cv::parseValue(text);
        std::optional<std::string> armed;
        if (document.is_object()) {
            auto id = document.find("armedProfileId");
            if (id != document.end() && !id->is_null()) {
                if (!id->is_string())
                    throw cv::FormatError("armedProfileId is a " + cv::valueTypeName(*id) + ", not a String");
                armed = id->get<std::string>();
            }
        }
        // The network is left empty, so the first check that can read a network finds a difference
        // and evaluates the rules.
        publishOnDemandState(OnDemandState { armed, std::nullopt, std::nullopt });
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    logWarning("Unable to read on-demand state: " + cv::errorText(failure));
}

} // namespace kestrine
