#pragma once
// What the row tests share: profiles, a tunnel service that records its calls and completes them
// when the test says so, and the app-wide records they start from.

#include "app/screens/home/TunnelActionQueue.h"

#include "app/model/AppGlobals.h"
#include "app/model/Profile.h"
#include "app/model/ProfilesState.h"
#include "app/model/TunnelState.h"
#include "app/tunnel/TunnelController.h"

#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"

#include <deque>
#include <exception>
#include <string>
#include <vector>

namespace kestrine::testing {

inline Profile makeProfile(const std::string& id, const std::string& name, bool withTunnel = false)
{
    cv::Value document = { { "version", 1 }, { "id", id }, { "name", name }, { "modules", cv::Value::array() },
        { "activeModulesIds", cv::Value::array() } };
    if (withTunnel) {
        std::string moduleId = "0F5C3C63-3A8E-4C1B-9D2B-6D1D0B2E" + id.substr(id.size() - 4);
        document["modules"].push_back({ { "type", "WireGuard" }, { "value", { { "id", moduleId } } } });
        document["activeModulesIds"].push_back(moduleId);
    }
    return Profile(std::move(document));
}

inline constexpr const char* kIdA = "6E0C3F0A-5B1E-4E55-9C43-0D9D6B0E0A01";
inline constexpr const char* kIdB = "6E0C3F0A-5B1E-4E55-9C43-0D9D6B0E0B02";
inline constexpr const char* kIdC = "6E0C3F0A-5B1E-4E55-9C43-0D9D6B0E0C03";

inline TunnelState tunnelOf(std::optional<std::string> profileId, TunnelStatus status, std::optional<std::string> error = std::nullopt)
{
    TunnelState state;
    state.profileId = std::move(profileId);
    state.status = status;
    state.error = std::move(error);
    return state;
}

// Records "connect <name>[ on-demand]" and "disconnect[ on-demand]"; publishes connecting or
// disconnecting at once and the end state when the call completes. Held calls complete only on
// release(), in order.
class FakeTunnelService final : public TunnelService {
public:
    std::vector<std::string> calls;
    bool hold = false;
    std::exception_ptr failNext;

    cv::Task<void> connect(Profile profile, OnDemand onDemand) override
    {
        calls.push_back("connect " + profile.name() + (onDemand == OnDemand::yes ? " on-demand" : ""));
        publishTunnelState(tunnelOf(profile.id(), TunnelStatus::connecting));
        return finish(gate(), tunnelOf(profile.id(), TunnelStatus::connected));
    }
    cv::Task<void> disconnect(OnDemand onDemand) override
    {
        calls.push_back(std::string("disconnect") + (onDemand == OnDemand::yes ? " on-demand" : ""));
        TunnelState now = currentTunnelState();
        if (now.profileId)
            publishTunnelState(tunnelOf(now.profileId, TunnelStatus::disconnecting));
        return finish(gate(), tunnelOf(std::nullopt, TunnelStatus::disconnected));
    }

    // Completes the oldest held call; false when none is held.
    bool release()
    {
        if (m_held.empty())
            return false;
        cv::Completer<void> next = m_held.front();
        m_held.pop_front();
        next.complete();
        return true;
    }
    std::size_t heldCount() const { return m_held.size(); }

private:
    struct Gate {
        cv::Completer<void> completer;
        std::exception_ptr failure;
    };
    Gate gate()
    {
        Gate g { cv::Completer<void>(), std::exchange(failNext, nullptr) };
        if (hold)
            m_held.push_back(g.completer);
        else
            g.completer.complete();
        return g;
    }
    static cv::Task<void> finish(Gate g, TunnelState end)
    {
        co_await g.completer;
        if (g.failure) {
            end.profileId = currentTunnelState().profileId;
            end.status = TunnelStatus::disconnected;
            end.error = "failed";
            publishTunnelState(end);
            std::rethrow_exception(g.failure);
        }
        publishTunnelState(end);
    }

    std::deque<cv::Completer<void>> m_held;
};

// Fresh records: the profiles (loaded), a disconnected tunnel, and a queue over a new fake.
inline std::shared_ptr<FakeTunnelService> startRecords(std::vector<Profile> profiles)
{
    appGlobals().resetForTesting();
    publishProfilesState(ProfilesState { std::move(profiles), true, "" });
    publishTunnelState(TunnelState {});
    auto service = std::make_shared<FakeTunnelService>();
    setTunnelActionQueue(std::make_shared<TunnelActionQueue>(service));
    return service;
}

} // namespace kestrine::testing
