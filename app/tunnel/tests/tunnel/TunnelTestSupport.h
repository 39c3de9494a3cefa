#pragma once
// Test support for the controller: the helper sandbox (fake pkexec first on PATH, fake helpers, a
// cache directory for the tunnel logs) with a clean app model, the built engine behind the process's
// controller, a record of every TunnelState publication, and small profile documents.

#include "app/model/AppLog.h"
#include "app/model/DocumentStore.h"
#include "app/model/OnDemandState.h"
#include "app/model/Profile.h"
#include "app/model/ProfilesState.h"
#include "app/model/TunnelState.h"
#include "app/model/tests/support/ModelTestState.h"
#include "app/tunnel/LinuxTunnelController.h"
#include "app/tunnel/TunnelRoutes.h"
#include "app/tunnel/TunnelController.h"
#include "app/tunnel/tests/fixtures/HelperFixture.h"

#include "corvane_core/support/Errors.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrine::testing {

// A document store whose writes and removals can be made to fail.
class FlakyDocumentStore : public MemoryDocumentStore {
public:
    cv::Task<void> write(std::string key, cv::Bytes bytes) override
    {
        if (failWrites)
            throw cv::StateError("Cannot write " + key + ": No space left on device");
        writes.push_back(key);
        return MemoryDocumentStore::write(std::move(key), std::move(bytes));
    }
    cv::Task<void> remove(std::string key) override
    {
        if (failRemovals)
            throw cv::StateError("Cannot delete " + key + ": Permission denied");
        return MemoryDocumentStore::remove(std::move(key));
    }
    bool failWrites = false;
    bool failRemovals = false;
    std::vector<std::string> writes;
};

// A profile document with a fresh upper-case id, one active WireGuard module and, when asked,
// an active on-demand module.
inline Profile testProfile(const std::string& name, bool withOnDemand = false)
{
    std::vector<Module> modules { Module(std::string(kWireGuardModuleType), cv::Value { { "id", newModuleId() }, { "configuration", cv::Value::object() } }) };
    if (withOnDemand)
        modules.push_back(Module(std::string(kOnDemandModuleType), cv::Value { { "id", newModuleId() } }));
    IdSet active;
    for (auto& module : modules)
        active.insert(module.id());
    return Profile::empty(name).withModules(modules, active);
}

// The helper sandbox with a clean model whose store can fail, the process's controller over the
// built engine running the fake helper by-profile-name, and every TunnelState publication recorded.
class TunnelSandbox : public HelperSandbox {
protected:
    void SetUp() override
    {
        HelperSandbox::SetUp();
        model = std::make_unique<ModelTestState>();
        store = std::make_shared<FlakyDocumentStore>();
        setDocumentStore(store);
        environment.set("LUMETRA_LIBRARY", std::string(ENGINE_LIBRARY));
        resetTunnelControllerForTesting();
        useHelper("by-profile-name");
        setRuleGroupRouter({});
        publishTunnelState(TunnelState {});
        subscription = tunnelStatePublications().listen([this](const std::shared_ptr<const TunnelState>& state) {
            published.push_back(*state);
        });
        published.clear();
    }

    void TearDown() override
    {
        // No helper may outlive its test.
        if (auto* controller = existingTunnelController()) {
            if (auto running = controller->helperHost()->runningHelper) {
                if (running->process)
                    running->process->sendSignal(SIGKILL);
                pumpUntil([&] { return !running->process; }, std::chrono::seconds(5));
            }
            controller->helperHost()->runningHelper.reset();
            controller->helperHost()->log.reset();
        }
        for (auto& child : strayChildren) {
            child->sendSignal(SIGKILL);
            pumpUntil([&] { return child->hasExited(); }, std::chrono::seconds(5));
        }
        pumpFor(std::chrono::milliseconds(20));
        subscription.cancel();
        setRuleGroupRouter({});
        resetTunnelControllerForTesting();
        model.reset();
        HelperSandbox::TearDown();
    }

    void useHelper(const std::string& name, HelperTimings timings = fastTimings())
    {
        auto host = tunnelController().helperHost();
        host->helperPath = helper(name);
        host->timings = timings;
    }

    std::shared_ptr<TunnelHelperHost> host() { return tunnelController().helperHost(); }

    void remember(const Profile& profile) { names[profile.id()] = profile.name(); }

    // "A:connecting", "-:disconnected!error": a state in short, the profile's name for its id.
    std::string shortForm(const TunnelState& state) const
    {
        std::string who = "-";
        if (state.profileId) {
            auto it = names.find(*state.profileId);
            who = it == names.end() ? *state.profileId : it->second;
        }
        std::string text = who + ":" + enumName(state.status);
        if (state.error)
            text += "!" + *state.error;
        return text;
    }

    std::vector<std::string> sequence() const
    {
        std::vector<std::string> out;
        for (auto& state : published)
            out.push_back(shortForm(state));
        return out;
    }

    std::string now() const { return shortForm(currentTunnelState()); }

    bool waitForState(const std::string& expected)
    {
        return pumpUntil([&] { return now() == expected; });
    }

    std::unique_ptr<ModelTestState> model;
    std::shared_ptr<FlakyDocumentStore> store;
    std::map<std::string, std::string> names;
    std::vector<TunnelState> published;
    std::vector<std::shared_ptr<cv::ChildProcess>> strayChildren;
    cv::Subscription subscription;
};

} // namespace kestrine::testing
