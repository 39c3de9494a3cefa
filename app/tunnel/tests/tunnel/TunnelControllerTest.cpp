// connectTunnel and disconnectTunnel with the built engine, a fake pkexec and the scripted helper
// by-profile-name, run as real children on the GLib loop.

#include "app/tunnel/tests/tunnel/TunnelTestSupport.h"

#include "app/model/RuleGroups.h"
#include "app/tunnel/TunnelHelperProcess.h"

#include <gtest/gtest.h>

using namespace kestrine;
using namespace kestrine::testing;
using namespace std::chrono_literals;

namespace {

cv::Task<Profile> markRouted(Profile profile) { co_return profile.copyWith(cv::Value { { "routed", true } }); }

cv::Task<Profile> failRouting(Profile)
{
    throw cv::StateError("resolver gone");
    co_return Profile::empty("");
}

class TunnelControllerTest : public TunnelSandbox {
protected:
    Profile named(const std::string& name, bool withOnDemand = false)
    {
        Profile profile = testProfile(name, withOnDemand);
        remember(profile);
        return profile;
    }

    // Connects and waits until the connect has finished.
    void connectAndWait(const Profile& profile, OnDemand onDemand = OnDemand::no)
    {
        auto task = connectTunnel(profile, onDemand);
        ASSERT_TRUE(pumpUntilDone(task));
        EXPECT_EQ(failureText(task), "no error");
    }

    // The default script of by-profile-name is up once it has sent its last line, the log line.
    void waitUntilUp(const std::string& name)
    {
        ASSERT_TRUE(pumpUntil([&] { return appLogHas("info tunnel up"); }));
        appLog.clear();
        EXPECT_EQ(now(), name + ":connected");
        EXPECT_EQ(currentTunnelState().received, 10);
        EXPECT_EQ(currentTunnelState().sent, 20);
    }

    void disconnectAndWait()
    {
        auto task = disconnectTunnel();
        ASSERT_TRUE(pumpUntilDone(task));
        EXPECT_EQ(failureText(task), "no error");
    }

    // The part of the sequence from the first entry equal to `from`.
    std::vector<std::string> sequenceFrom(const std::string& from) const
    {
        auto all = sequence();
        auto it = std::find(all.begin(), all.end(), from);
        return std::vector<std::string>(it, all.end());
    }
};

} // namespace

TEST_F(TunnelControllerTest, ConnectThenDisconnectPublishesEachStepAndWritesOneLog)
{
    Profile a = named("A");
    connectAndWait(a);
    waitUntilUp("A");
    EXPECT_TRUE(currentTunnelState().connectedSince);
    EXPECT_TRUE(isProfileActive(currentTunnelState(), a.id()));
    // The helper got the profile as its one configuration line.
    EXPECT_EQ(record().front(), "stdin: " + cv::dumpValue(a.json()));

    disconnectAndWait();
    EXPECT_EQ(sequence(), (std::vector<std::string> { "A:connecting", "A:connecting", "A:connected", "A:connected",
                              "A:disconnecting", "-:disconnected", "-:disconnected" }));
    EXPECT_EQ(host()->runningHelper, nullptr);
    EXPECT_EQ(host()->log, nullptr);
    auto logs = listTunnelLogs().result();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(readText(logs[0]).find("tunnel up"), std::string::npos);
    EXPECT_EQ(record().back(), "stdin: stop");
}

TEST_F(TunnelControllerTest, ConnectingBWhileAIsConnectedDisconnectsAFirst)
{
    Profile a = named("A");
    Profile b = named("B");
    connectAndWait(a);
    waitUntilUp("A");
    published.clear();

    connectAndWait(b);
    waitUntilUp("B");
    auto seen = sequence();
    ASSERT_GE(seen.size(), 4u);
    // Disconnecting, the helper's exit, the end of the disconnect, then B.
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4),
        (std::vector<std::string> { "A:disconnecting", "-:disconnected", "-:disconnected", "B:connecting" }));
    EXPECT_EQ(listTunnelLogs().result().size(), 2u);
    disconnectAndWait();
}

// F2: A is still starting (the helper never gets ready, as behind a password prompt) when B is
// turned on. B's disconnect of A cancels A's start, which ends without a failure and must not touch
// B's state.
TEST_F(TunnelControllerTest, FailureOfASupersededStartLeavesTheNewerAttemptAlone)
{
    Profile a = named("hang");
    Profile b = named("B");
    auto first = connectTunnel(a);
    ASSERT_TRUE(pumpUntil([&] { return record().size() == 1; }));
    EXPECT_EQ(now(), "hang:connecting");

    auto second = connectTunnel(b);
    ASSERT_TRUE(pumpUntilDone(second));
    EXPECT_EQ(failureText(second), "no error");
    ASSERT_TRUE(pumpUntilDone(first));
    EXPECT_EQ(failureText(first), "no error");
    waitUntilUp("B");

    auto fromB = sequenceFrom("B:connecting");
    ASSERT_FALSE(fromB.empty());
    for (auto& entry : fromB)
        EXPECT_EQ(entry.rfind("B:", 0), 0u) << entry;
    disconnectAndWait();
}

// B and C are turned on at once while A runs: both stop A; B starts first, C is refused, and C's
// stop does not take B's state or helper away.
TEST_F(TunnelControllerTest, TwoConnectsDuringOneDisconnectKeepTheFirstThatStarts)
{
    Profile a = named("A");
    Profile b = named("B");
    Profile c = named("C");
    connectAndWait(a);
    waitUntilUp("A");

    auto toB = connectTunnel(b);
    auto toC = connectTunnel(c);
    ASSERT_TRUE(pumpUntilDone(toB));
    ASSERT_TRUE(pumpUntilDone(toC));
    EXPECT_EQ(failureText(toB), "no error");
    EXPECT_EQ(failureText(toC), "Bad state: Tunnel already running");
    waitUntilUp("B");
    ASSERT_NE(host()->runningHelper, nullptr);
    disconnectAndWait();
    EXPECT_EQ(host()->runningHelper, nullptr);
}

// F3: connecting the profile that runs is a success that changes nothing.
TEST_F(TunnelControllerTest, ConnectingTheRunningProfileAgainDoesNothing)
{
    Profile a = named("A");
    connectAndWait(a);
    waitUntilUp("A");
    auto running = host()->runningHelper;
    published.clear();

    connectAndWait(a);
    pumpFor(50ms);
    EXPECT_TRUE(published.empty()) << ::testing::PrintToString(sequence());
    EXPECT_EQ(host()->runningHelper, running);
    EXPECT_EQ(now(), "A:connected");

    // Also while it is still connecting.
    disconnectAndWait();
    Profile slow = named("hang");
    auto first = connectTunnel(slow);
    ASSERT_TRUE(pumpUntil([&] { return host()->runningHelper != nullptr; }));
    auto again = connectTunnel(slow);
    EXPECT_TRUE(again.isDone());
    EXPECT_EQ(failureText(again), "no error");
    EXPECT_EQ(now(), "hang:connecting");
    disconnectAndWait();
    ASSERT_TRUE(pumpUntilDone(first));
    // The user ended this start: its failure does not come back as an error record.
    EXPECT_EQ(now(), "-:disconnected");
}

// Turning a profile on again while it is still going down: the stop ends with {none, disconnected},
// then the new attempt runs; no "Tunnel already running" record names the profile.
TEST_F(TunnelControllerTest, ConnectingTheProfileThatIsDisconnectingStartsAgainOnceTheStopIsDone)
{
    Profile a = named("A");
    connectAndWait(a);
    waitUntilUp("A");
    published.clear();

    auto off = disconnectTunnel();
    ASSERT_TRUE(pumpUntil([&] { return now() == "A:disconnecting"; }));
    auto on = connectTunnel(a);
    ASSERT_TRUE(pumpUntilDone(off));
    EXPECT_EQ(failureText(off), "no error");
    ASSERT_TRUE(pumpUntilDone(on));
    EXPECT_EQ(failureText(on), "no error");
    waitUntilUp("A");

    auto all = sequence();
    for (auto& entry : all)
        EXPECT_EQ(entry.find('!'), std::string::npos) << ::testing::PrintToString(all);
    auto stopped = std::find(all.begin(), all.end(), "-:disconnected");
    ASSERT_NE(stopped, all.end()) << ::testing::PrintToString(all);
    EXPECT_EQ(std::find(all.begin(), stopped, "A:connecting"), stopped) << "the new attempt comes after the stop: "
                                                                          << ::testing::PrintToString(all);
    EXPECT_NE(std::find(stopped, all.end(), "A:connecting"), all.end()) << ::testing::PrintToString(all);
    EXPECT_EQ(all.back(), "A:connected");
    disconnectAndWait();
}

TEST_F(TunnelControllerTest, FailedStartsPublishTheirErrorAndPassItOn)
{
    struct Case {
        std::string helper;
        std::string profile;
        std::string error;
    };
    const std::vector<Case> cases = {
        { "by-profile-name", "fail", "Bad state: Helper exited (1) before startup" },
        // The helper's reason follows its code.
        { "by-profile-name", "refused", "Bad state: InvalidConfiguration: The OpenVPN setting cipher is not a cipher name" },
        { "missing-helper", "fail", "Unsupported operation: " + std::string(kHelperInstallHint) },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.helper + " " + c.profile);
        useHelper(c.helper);
        Profile profile = named(c.profile);
        auto task = connectTunnel(profile);
        ASSERT_TRUE(pumpUntilDone(task));
        EXPECT_EQ(failureText(task), c.error);
        ASSERT_TRUE(waitForState(c.profile + ":disconnected!" + c.error));
        EXPECT_EQ(host()->runningHelper, nullptr);
        EXPECT_EQ(host()->log, nullptr);
    }
    // A cancelled password prompt is a start that fails the same way.
    useHelper("by-profile-name");
    usePkexec("cancelled");
    auto task = connectTunnel(named("A"));
    ASSERT_TRUE(pumpUntilDone(task));
    EXPECT_EQ(failureText(task), "Bad state: Helper exited (126) before startup: Authentication was refused or cancelled.");
    EXPECT_EQ(now(), "A:disconnected!Bad state: Helper exited (126) before startup: Authentication was refused or cancelled.");
}

TEST_F(TunnelControllerTest, ErrorEventAfterReadyStaysOnTheRecord)
{
    Profile profile = named("error-after-ready");
    connectAndWait(profile);
    ASSERT_TRUE(waitForState("error-after-ready:connected!E_LINK: peer gone"));
    disconnectAndWait();
    EXPECT_EQ(now(), "-:disconnected");
}

TEST_F(TunnelControllerTest, DisconnectWithoutAProfilePublishesNothing)
{
    disconnectAndWait();
    EXPECT_TRUE(published.empty());
}

// A stop that fails still ends at {none, disconnected}, runs the privileged cleanup and reports
// the failure.
TEST_F(TunnelControllerTest, FailedStopPublishesDisconnectedRunsCleanupAndFails)
{
    useHelper("ignores-all", HelperTimings { 20s, 50ms, 50ms });
    Profile profile = named("A");
    connectAndWait(profile);
    auto running = host()->runningHelper;
    ASSERT_TRUE(running && running->process);
    strayChildren.push_back(running->process);

    auto task = disconnectTunnel();
    ASSERT_TRUE(pumpUntilDone(task));
    EXPECT_EQ(failureText(task), "Bad state: Helper did not stop; privileged cleanup required");
    EXPECT_EQ(now(), "-:disconnected");
    EXPECT_EQ(sequence().back(), "-:disconnected");
    EXPECT_NE(std::find(record().begin(), record().end(), "cleanup"), record().end());
    EXPECT_EQ(host()->runningHelper, nullptr);
    EXPECT_EQ(host()->log, nullptr);
    EXPECT_TRUE(appLogHas("info Network restored"));

    // Whatever the hung helper says later is not the state's business any more.
    handleHelperEvent(std::make_shared<TunnelAttempt>(TunnelAttempt { 1, profile.id(), host(), running }),
        HelperStatusEvent { "connected" });
    EXPECT_EQ(now(), "-:disconnected");
}

TEST_F(TunnelControllerTest, DisconnectWhileRoutesAreResolvedEndsTheStartBeforeItsHelper)
{
    cv::Completer<Profile> routes;
    setRuleGroupRouter([&routes](Profile) { return routes.task(); });
    Profile profile = named("A");
    auto connect = connectTunnel(profile);
    EXPECT_EQ(now(), "A:connecting");
    disconnectAndWait();
    routes.complete(profile);
    ASSERT_TRUE(pumpUntilDone(connect));
    EXPECT_EQ(failureText(connect), "no error");
    pumpFor(50ms);
    EXPECT_EQ(now(), "-:disconnected");
    EXPECT_TRUE(pkexecCalls().empty());
    EXPECT_EQ(host()->runningHelper, nullptr);
}

TEST_F(TunnelControllerTest, TheHelperGetsTheRoutedProfile)
{
    // The profile's rule groups, as routes of an IP module for this start only.
    const std::string group = "1B4E28BA-2FA1-41D2-883F-0016D3CCA427";
    publishRuleGroups(RuleGroupsState { { RuleGroup { group, "Office", { "10.1.2.3" }, {} } }, true });
    Profile grouped = named("grouped").withRuleGroupIds({ group });
    remember(grouped);
    connectAndWait(grouped);
    ASSERT_FALSE(record().empty());
    EXPECT_NE(record().front().find(R"({"destination":"10.1.2.3/32"})"), std::string::npos) << record().front();
    EXPECT_EQ(record().front().find(R"("type":"IP")"), record().front().rfind(R"("type":"IP")"));
    disconnectAndWait();
    fs::remove(root / "record.log");

    setRuleGroupRouter(markRouted);
    Profile profile = named("A");
    connectAndWait(profile);
    ASSERT_FALSE(record().empty());
    EXPECT_EQ(record().front(), "stdin: " + cv::dumpValue(profile.copyWith(cv::Value { { "routed", true } }).json()));
    disconnectAndWait();

    // A failure of the routing is a failed start.
    setRuleGroupRouter(failRouting);
    auto task = connectTunnel(profile);
    ASSERT_TRUE(pumpUntilDone(task));
    EXPECT_EQ(failureText(task), "Bad state: resolver gone");
    EXPECT_EQ(now(), "A:disconnected!Bad state: resolver gone");
}

// A helper that ends after "ready" without being asked is a failure: the record keeps the profile,
// disconnected, with an error that names the exit; the automatic restore runs. A helper that ends
// its own tunnel and says so ends plain.
TEST_F(TunnelControllerTest, AnExitNobodyAskedForKeepsTheProfileWithItsReason)
{
    struct DeathCase {
        std::string helper;
        int signal; // 0: the helper ends by itself
        std::string final;
        bool cleanup;
    };
    const std::vector<DeathCase> cases = {
        { "by-profile-name", SIGKILL, "A:disconnected!The tunnel helper stopped unexpectedly (signal 9).", true },
        { "by-profile-name", SIGTERM, "A:disconnected!The tunnel helper stopped unexpectedly (signal 15).", true },
        { "ready-then-exit3", 0, "A:disconnected!The tunnel helper stopped unexpectedly (exit code 3).", true },
        { "ready-then-exit0", 0, "A:disconnected!The tunnel helper stopped unexpectedly (exit code 0).", false },
        { "ready-disconnected-exit0", 0, "-:disconnected", false },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.helper + " " + std::to_string(c.signal));
        fs::remove(root / "record.log");
        useHelper(c.helper);
        Profile profile = named("A");
        auto task = connectTunnel(profile);
        ASSERT_TRUE(pumpUntilDone(task));
        EXPECT_EQ(failureText(task), "no error");
        if (c.signal) {
            waitUntilUp("A");
            auto running = host()->runningHelper;
            ASSERT_TRUE(running && running->process);
            running->process->sendSignal(c.signal);
        }
        ASSERT_TRUE(waitForState(c.final)) << now();
        ASSERT_TRUE(pumpUntil([&] { return !host()->runningHelper; }));
        if (c.cleanup)
            EXPECT_TRUE(pumpUntil([&] { return !record().empty() && record().back() == "cleanup"; }));
        pumpFor(50ms);
        // The later "disconnected" of the exit does not clear the profile.
        EXPECT_EQ(now(), c.final);
        EXPECT_FALSE(currentNetworkRestoreState().failure);
    }
}

// The restore after such an exit fails: the row's error says the network could not be restored,
// NetworkRestoreState holds the reason, and a later restore that works takes that back.
TEST_F(TunnelControllerTest, AFailedRestoreAfterACrashIsShownUntilARestoreWorks)
{
    struct RestoreCase {
        std::string pkexec;
        std::optional<std::string> cleanupExit;
        std::string reason;
        std::string logged;
    };
    const std::vector<RestoreCase> cases = {
        { "refuses-cleanup", std::nullopt, "Authentication was refused or cancelled.", "Network restore failed (exit 127)" },
        { "recording", "1", "lumetra-tunnel: ip route del 10.77.0.0/24: Operation not permitted", "Network restore failed (exit 1)" },
    };
    const std::string crashed = "A:disconnected!The tunnel helper stopped unexpectedly (signal 9).";
    for (auto& c : cases) {
        SCOPED_TRACE(c.pkexec);
        usePkexec(c.pkexec);
        environment.set("KESTRINE_FAKE_CLEANUP_EXIT", c.cleanupExit);
        appLog.clear();
        Profile profile = named("A");
        connectAndWait(profile);
        waitUntilUp("A");
        host()->runningHelper->process->sendSignal(SIGKILL);
        ASSERT_TRUE(waitForState(crashed + " The network could not be restored: " + c.reason)) << now();
        EXPECT_EQ(currentNetworkRestoreState().failure, c.reason);
        // The tunnel log is closed by then: the restore's line reaches the app log.
        EXPECT_TRUE(pumpUntil([&] { return appLogHas("warning " + c.logged); })) << ::testing::PrintToString(appLog);

        // "Restore network" again, now allowed.
        usePkexec("recording");
        environment.set("KESTRINE_FAKE_CLEANUP_EXIT", std::nullopt);
        auto restore = restoreNetworkAfterFailure();
        ASSERT_TRUE(pumpUntilDone(restore));
        EXPECT_EQ(failureText(restore), "no error");
        EXPECT_EQ(now(), crashed);
        EXPECT_FALSE(currentNetworkRestoreState().failure);
    }
}

// Turning off a profile whose helper is still starting stops that helper at once ("stop" while
// connecting); the cancelled connect ends without a failure and no error reaches the record.
TEST_F(TunnelControllerTest, ADisconnectWhileConnectingCancelsTheStart)
{
    Profile profile = named("hang");
    auto connect = connectTunnel(profile);
    ASSERT_TRUE(pumpUntil([&] { return record().size() == 1; }));
    EXPECT_EQ(now(), "hang:connecting");

    auto disconnect = disconnectTunnel();
    ASSERT_TRUE(pumpUntilDone(disconnect));
    EXPECT_EQ(failureText(disconnect), "no error");
    ASSERT_TRUE(pumpUntilDone(connect));
    EXPECT_EQ(failureText(connect), "no error");
    EXPECT_EQ(now(), "-:disconnected");
    EXPECT_EQ(record().back(), "stdin: stop");
    for (auto& entry : sequence())
        EXPECT_EQ(entry.find('!'), std::string::npos) << entry;
    EXPECT_EQ(host()->runningHelper, nullptr);
}
