// Arming on-demand: the record, "on-demand.json", and what connect and disconnect do to them.

#include "app/tunnel/OnDemandArming.h"

#include "app/model/StorageKeys.h"
#include "app/tunnel/TunnelServices.h"

#include "app/tunnel/tests/tunnel/TunnelTestSupport.h"

#include <gtest/gtest.h>

using namespace kestrine;
using namespace kestrine::testing;

namespace {

const std::string kOnDemandFile(kOnDemandKey);

class OnDemandArming : public TunnelSandbox {
protected:
    void SetUp() override
    {
        TunnelSandbox::SetUp();
        // Starts fail at once: these tests look only at what happens before the helper.
        useHelper("missing-helper");
    }

    void run(cv::Task<void> task)
    {
        ASSERT_TRUE(pumpUntilDone(task));
        task.result();
    }

    void runConnect(const Profile& profile, OnDemand onDemand)
    {
        auto task = connectTunnel(profile, onDemand);
        ASSERT_TRUE(pumpUntilDone(task));
    }

    std::string file() const { return store->files().count(kOnDemandFile) ? store->text(kOnDemandFile) : "(none)"; }

    void armWithNetwork(const std::string& id)
    {
        OnDemandState state;
        state.armedProfileId = id;
        state.network = CurrentNetwork { NetworkKind::wifi, "Home" };
        state.decision = OnDemandDecision::connect;
        publishOnDemandState(state);
    }
};

} // namespace

TEST_F(OnDemandArming, FileTextIsOneMember)
{
    EXPECT_EQ(onDemandFileText(std::string("ID")), R"({"armedProfileId":"ID"})");
    EXPECT_EQ(onDemandFileText(std::nullopt), R"({"armedProfileId":null})");
}

TEST_F(OnDemandArming, SetArmedProfileWritesOnlyWhenSomethingChanges)
{
    run(setArmedProfile(std::string("P1")));
    EXPECT_EQ(onDemandState().armedProfileId, "P1");
    EXPECT_EQ(file(), R"({"armedProfileId":"P1"})");
    EXPECT_EQ(store->writes.size(), 1u);

    // The same id with no network recorded: nothing happens.
    auto before = globalInstanceOf<OnDemandState>();
    run(setArmedProfile(std::string("P1")));
    EXPECT_EQ(globalInstanceOf<OnDemandState>(), before);
    EXPECT_EQ(store->writes.size(), 1u);

    // The same id after a network was recorded: the record starts afresh and the file is rewritten.
    armWithNetwork("P1");
    run(setArmedProfile(std::string("P1")));
    EXPECT_EQ(onDemandState().armedProfileId, "P1");
    EXPECT_FALSE(onDemandState().network);
    EXPECT_FALSE(onDemandState().decision);
    EXPECT_EQ(store->writes.size(), 2u);

    run(disarmOnDemand());
    EXPECT_EQ(onDemandState().armedProfileId, std::nullopt);
    EXPECT_EQ(file(), R"({"armedProfileId":null})");
}

TEST_F(OnDemandArming, FailedWriteIsAWarningOnly)
{
    store->failWrites = true;
    run(setArmedProfile(std::string("P1")));
    EXPECT_EQ(onDemandState().armedProfileId, "P1");
    auto log = globalInstanceOf<AppLog>();
    ASSERT_FALSE(log->entries.empty());
    EXPECT_EQ(log->entries.back().level, "warning");
    EXPECT_EQ(log->entries.back().message,
        "Unable to save on-demand state: Bad state: Cannot write on-demand.json: No space left on device");
}

TEST_F(OnDemandArming, ConnectByHandArmsOrDisarmsTheOnDemandCheckDoesNeither)
{
    Profile plain = testProfile("Plain");
    Profile ruled = testProfile("Ruled", true);

    runConnect(ruled, OnDemand::no);
    EXPECT_EQ(onDemandState().armedProfileId, ruled.id());
    EXPECT_EQ(file(), onDemandFileText(ruled.id()));

    // A profile without an on-demand module disarms when connected by hand.
    runConnect(plain, OnDemand::no);
    EXPECT_EQ(onDemandState().armedProfileId, std::nullopt);
    EXPECT_EQ(file(), onDemandFileText(std::nullopt));

    // The check's own connects and disconnects leave the arming alone.
    armWithNetwork(ruled.id());
    auto writes = store->writes.size();
    runConnect(plain, OnDemand::yes);
    auto task = disconnectTunnel(OnDemand::yes);
    ASSERT_TRUE(pumpUntilDone(task));
    EXPECT_EQ(onDemandState().armedProfileId, ruled.id());
    EXPECT_TRUE(onDemandState().network);
    EXPECT_EQ(store->writes.size(), writes);

    // A disconnect by hand disarms, also when no profile is named (and publishes no TunnelState).
    published.clear();
    auto byHand = disconnectTunnel();
    ASSERT_TRUE(pumpUntilDone(byHand));
    EXPECT_EQ(onDemandState().armedProfileId, std::nullopt);
    EXPECT_TRUE(published.empty());
}

// A profile whose OpenVPN module asks for credentials each time cannot be connected by the rules.
TEST_F(OnDemandArming, InteractiveCredentialsAreNeverArmed)
{
    Module openVpn(std::string(kOpenVpnModuleType),
        cv::Value { { "id", newModuleId() }, { "configuration", cv::Value::object() }, { "requiresInteractiveCredentials", true } });
    Module onDemand(std::string(kOnDemandModuleType), cv::Value { { "id", newModuleId() } });
    Profile interactive = Profile::empty("Interactive").withModules({ openVpn, onDemand }, IdSet { openVpn.id(), onDemand.id() });
    EXPECT_FALSE(canArmOnDemand(interactive));
    Profile stored = Profile::empty("Stored").withModules(
        { openVpn.withValueKey("requiresInteractiveCredentials", cv::Value(false)), onDemand }, IdSet { openVpn.id(), onDemand.id() });
    EXPECT_TRUE(canArmOnDemand(stored));
    // An inactive on-demand module does not count.
    EXPECT_FALSE(canArmOnDemand(Profile::empty("Off").withModules({ openVpn, onDemand }, IdSet { openVpn.id() })));
}

// The on-demand check's actions go through the controller with the on-demand flag.
TEST_F(OnDemandArming, InstalledTunnelActionsCarryTheOnDemandFlag)
{
    installTunnelServices();
    ASSERT_TRUE(tunnelActions());
    EXPECT_TRUE(hasNetworkReader());
    Profile ruled = testProfile("Ruled", true);
    armWithNetwork(ruled.id());

    auto connect = tunnelActions()->connectTunnel(testProfile("Plain"));
    ASSERT_TRUE(pumpUntilDone(connect));
    EXPECT_EQ(failureText(connect), "Unsupported operation: " + std::string(kHelperInstallHint));
    auto disconnect = tunnelActions()->disconnectTunnel();
    ASSERT_TRUE(pumpUntilDone(disconnect));
    EXPECT_EQ(onDemandState().armedProfileId, ruled.id());
    EXPECT_TRUE(onDemandState().network);

    run(tunnelActions()->setArmedProfile(std::nullopt));
    EXPECT_EQ(file(), onDemandFileText(std::nullopt));
    setTunnelActions(nullptr);
    setNetworkReader({});
}
