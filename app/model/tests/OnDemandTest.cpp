/*
 * Drives the on-demand rules with a fake tunnel, a scripted network reader and a virtual clock, so
 * the outcome of a check can be tested without a real network. The policy tests pass JSON straight
 * to evaluateOnDemand. The fixture tests publish a profile and an armed id as global state, run
 * applyOnDemandRules, then look at the recorded tunnel calls, the log and the published
 * OnDemandState. That state also remembers the last network handled, which stops a repeated check
 * from acting twice, so arming clears it first. The last suite loads the armed id from a stored
 * file, including missing, null and unreadable contents.
 */
#include "app/model/AppLog.h"
#include "app/model/NetworkReader.h"
#include "app/model/OnDemandCheck.h"
#include "app/model/OnDemandRules.h"
#include "app/model/ProfilesState.h"
#include "app/model/TunnelState.h"

#include "app/model/tests/support/ModelTestState.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Scheduler.h"

#include <gtest/gtest.h>

namespace kestrine {
namespace {

using Decision = OnDemandDecision;

// A null ssid stands for Wi-Fi whose name is not known, which the rules must tell apart from a
// named network.
CurrentNetwork wifi(std::optional<std::string> ssid) { return { NetworkKind::wifi, std::move(ssid) }; }
CurrentNetwork kind(NetworkKind k) { return { k, std::nullopt }; }

// Crosses the policies with networks. An unnamed Wi-Fi matches no listed SSID, so "including"
// disconnects on it and "excluding" connects. Offline gives ignore under the three known policies,
// so a lost network does not itself bring the tunnel down.
TEST(EvaluateOnDemand, PolicyTable)
{
    struct Case {
        const char* value;
        CurrentNetwork network;
        Decision expected;
    };
    const char* including = R"({"policy":"including","withSSIDs":{"Home":true},"withOtherNetworks":[]})";
    const char* excluding = R"({"policy":"excluding","withSSIDs":{"Home":true},"withOtherNetworks":["mobile"]})";
    const char* any = R"({"policy":"any","withSSIDs":{"Home":true}})";
    // An unrecognised policy string is not an error: it behaves like "excluding", so Home
    // disconnects and ethernet, which is not listed, connects.
    const char* unknown = R"({"policy":"sometimes","withSSIDs":{"Home":true}})";
    // With no policy key the result is that of "any": Home connects although it is listed.
    const char* missing = R"({"withSSIDs":{"Home":true}})";
    // An SSID mapped to false counts as not listed, so "excluding" connects on Home.
    const char* homeOff = R"({"policy":"excluding","withSSIDs":{"Home":false}})";
    // Without withSSIDs no Wi-Fi is listed, so under "including" Home disconnects while mobile and
    // ethernet connect.
    const char* kinds = R"({"policy":"including","withOtherNetworks":["mobile","ethernet"]})";
    const Case cases[] = {
        { including, wifi("Home"), Decision::connect },
        { including, wifi("Cafe"), Decision::disconnect },
        { including, wifi(std::nullopt), Decision::disconnect },
        { including, kind(NetworkKind::ethernet), Decision::disconnect },
        { including, kind(NetworkKind::mobile), Decision::disconnect },
        { including, kind(NetworkKind::other), Decision::disconnect },
        { including, kind(NetworkKind::offline), Decision::ignore },
        { excluding, wifi("Home"), Decision::disconnect },
        { excluding, wifi("Cafe"), Decision::connect },
        { excluding, wifi(std::nullopt), Decision::connect },
        { excluding, kind(NetworkKind::mobile), Decision::disconnect },
        { excluding, kind(NetworkKind::ethernet), Decision::connect },
        { excluding, kind(NetworkKind::offline), Decision::ignore },
        { any, wifi("Home"), Decision::connect },
        { any, wifi("Cafe"), Decision::connect },
        { any, kind(NetworkKind::other), Decision::connect },
        { any, kind(NetworkKind::offline), Decision::ignore },
        { unknown, wifi("Home"), Decision::disconnect },
        { unknown, kind(NetworkKind::ethernet), Decision::connect },
        { missing, wifi("Home"), Decision::connect },
        { homeOff, wifi("Home"), Decision::connect },
        { kinds, kind(NetworkKind::mobile), Decision::connect },
        { kinds, kind(NetworkKind::ethernet), Decision::connect },
        { kinds, kind(NetworkKind::other), Decision::disconnect },
        { kinds, wifi("Home"), Decision::disconnect },
    };
    for (const auto& c : cases)
        EXPECT_EQ(evaluateOnDemand(cv::parseValue(c.value), c.network), c.expected) << c.value << " on " << c.network.text();
}

// Wrong JSON types throw, in contrast to an unknown policy string, which is accepted. The four
// values put the wrong type at the top level, in policy, in withSSIDs and in withOtherNetworks.
TEST(EvaluateOnDemand, MalformedValuesFail)
{
    for (const char* value : { R"([])", R"({"policy":3})", R"({"policy":"including","withSSIDs":[]})",
             R"({"withOtherNetworks":"mobile"})" })
        EXPECT_THROW(evaluateOnDemand(cv::parseValue(value), wifi("Home")), cv::TypeError) << value;
}

// Records tunnel requests as text in call order, such as "connect Work" or "arm none", so a test
// can compare the whole sequence. It does not touch TunnelState; a test that needs an active
// tunnel publishes one itself.
struct FakeTunnel : TunnelActions {
    std::vector<std::string> calls;
    std::optional<cv::Completer<void>> connectGate;
    bool failConnect = false;

    cv::Task<void> connectTunnel(Profile profile) override { return connect(this, std::move(profile)); }
    cv::Task<void> disconnectTunnel() override { return record(this, "disconnect"); }
    // Publishes the new armed id before recording the call, so the check sees the disarmed state
    // as soon as this returns. Network and decision are cleared along with it.
    cv::Task<void> setArmedProfile(std::optional<std::string> id) override
    {
        publishOnDemandState(OnDemandState { id, std::nullopt, std::nullopt });
        return record(this, "arm " + id.value_or("none"));
    }

    static cv::Task<void> record(FakeTunnel* self, std::string call)
    {
        self->calls.push_back(std::move(call));
        co_return;
    }
    // The profile is taken by value so that it lives in the coroutine frame and stays valid if the
    // call suspends. The call is recorded first, so a failed connect still counts as an attempt.
    static cv::Task<void> connect(FakeTunnel* self, Profile profile)
    {
        self->calls.push_back("connect " + profile.name());
        if (self->connectGate) {
            auto gate = *self->connectGate;
            co_await gate;
        }
        if (self->failConnect)
            throw cv::StateError("helper missing");
    }
};

constexpr const char* kProfileId = "0B7E5F1C-3C7D-4F0A-9B6E-2D9A1C3E5F70";

// The value is pasted in as raw JSON, so it must be valid JSON itself. Its id has to be "M1" for
// the module to count as active, since that is the one id in activeModulesIds.
Profile workProfile(const char* onDemandValue)
{
    return parseProfile(std::string(R"({"id":")") + kProfileId + R"(","name":"Work","modules":[{"type":"OnDemand","value":)"
        + onDemandValue + R"(}],"activeModulesIds":["M1"]})");
}

class OnDemandCheckTest : public ::testing::Test {
protected:
    OnDemandCheckTest()
    {
        setTunnelActions(tunnel);
        setNetworkReader([this] { return readNetwork(this); });
    }
    // The reader captures this fixture, so it must be unhooked before the fixture goes. The timer
    // is stopped first so that no tick can run against a missing reader or tunnel; the members are
    // still alive while this body runs.
    ~OnDemandCheckTest() override
    {
        stopOnDemandTimer();
        setNetworkReader({});
        setTunnelActions(nullptr);
    }

    static cv::Task<std::optional<CurrentNetwork>> readNetwork(OnDemandCheckTest* self)
    {
        // Counted before the gate, so a read that is still waiting is already visible in reads.
        ++self->reads;
        if (self->networkGate) {
            // The local copy shares its state with the member, so completing networkGate resumes
            // this wait, and the copy keeps it alive in the coroutine frame.
            auto gate = *self->networkGate;
            co_await gate;
        }
        co_return self->network;
    }

    // Leaves the stored network empty, so the next check treats whatever it reads as new. Calling
    // this again therefore also resets the "same network" memory between steps of a test.
    void arm(const Profile& profile, bool loaded = true)
    {
        publishProfilesState(ProfilesState { { profile }, loaded, "" });
        publishOnDemandState(OnDemandState { kProfileId, std::nullopt, std::nullopt });
    }

    // Runs one check to its end. A check held by networkGate would fail the isDone expectation, so
    // tests using the gate call applyOnDemandRules themselves.
    std::optional<Decision> check()
    {
        auto task = applyOnDemandRules();
        loop->runUntilIdle();
        EXPECT_TRUE(task.isDone());
        return task.result();
    }

    // The log may not exist yet if nothing was written, in which case the result is empty.
    std::vector<std::string> logLines() const
    {
        std::vector<std::string> lines;
        if (auto log = globalInstanceOrNull<AppLog>())
            for (const auto& entry : log->entries)
                lines.push_back(entry.level + " " + entry.message);
        return lines;
    }

    testing::ModelTestState model;
    cv::ScopedVirtualScheduler loop;
    std::shared_ptr<FakeTunnel> tunnel = std::make_shared<FakeTunnel>();
    std::optional<CurrentNetwork> network = wifi("Home");
    std::optional<cv::Completer<void>> networkGate;
    int reads = 0;
};

const char* kIncludingHome = R"({"id":"M1","policy":"including","withSSIDs":{"Home":true}})";

// The first check on Home connects, logs and stores both network and decision.
TEST_F(OnDemandCheckTest, ConnectsOnceOnANewNetwork)
{
    arm(workProfile(kIncludingHome));
    EXPECT_EQ(check(), Decision::connect);
    EXPECT_EQ(tunnel->calls, std::vector<std::string> { "connect Work" });
    EXPECT_EQ(logLines(), std::vector<std::string> { "info On-demand: connecting Work on wifi" });
    auto state = onDemandState();
    EXPECT_EQ(state.network, wifi("Home"));
    EXPECT_EQ(state.decision, Decision::connect);

    // The same network again does nothing, even with the tunnel still off.
    auto published = globalInstanceOf<OnDemandState>();
    // The answer is none rather than connect, because the network equals the stored one. The state
    // must also be unchanged by this second check.
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_EQ(tunnel->calls.size(), 1u);
    EXPECT_EQ(globalInstanceOf<OnDemandState>(), published);
}

// The decision is returned and stored even when there is nothing to do: on Cafe it is disconnect,
// yet no tunnel call is made because the tunnel is off.
TEST_F(OnDemandCheckTest, DisconnectsOnlyAnActiveTunnel)
{
    arm(workProfile(kIncludingHome));
    network = wifi("Cafe");
    EXPECT_EQ(check(), Decision::disconnect);
    EXPECT_TRUE(tunnel->calls.empty());

    // A tunnel that is still connecting counts as active. The network changes too, because a
    // second check on Cafe would stop before reaching the tunnel.
    globalInstanceOf(TunnelState { .profileId = kProfileId, .status = TunnelStatus::connecting });
    network = kind(NetworkKind::ethernet);
    EXPECT_EQ(check(), Decision::disconnect);
    EXPECT_EQ(tunnel->calls, std::vector<std::string> { "disconnect" });
    EXPECT_EQ(logLines().back(), "info On-demand: disconnecting Work on ethernet");

    // Connected already: connect does nothing more.
    network = wifi("Home");
    EXPECT_EQ(check(), Decision::connect);
    EXPECT_EQ(tunnel->calls.size(), 1u);
}

// The first check runs as far as the gated network read inside the call itself, so the running
// flag is set before the loop turns. The second then finishes at once without its own read, which
// is why reads stays at 1.
TEST_F(OnDemandCheckTest, ASecondCheckDuringTheFirstAnswersNone)
{
    arm(workProfile(kIncludingHome));
    networkGate.emplace();
    auto first = applyOnDemandRules();
    EXPECT_TRUE(onDemandCheckRunning());
    auto second = applyOnDemandRules();
    ASSERT_TRUE(second.isDone());
    EXPECT_EQ(second.result(), std::nullopt);
    EXPECT_EQ(reads, 1);
    networkGate->complete();
    loop->runUntilIdle();
    EXPECT_EQ(first.result(), Decision::connect);
    EXPECT_FALSE(onDemandCheckRunning());
    EXPECT_EQ(tunnel->calls.size(), 1u);
}

// An error from the tunnel does not escape the check: it becomes a warning and the answer is none.
// The network is kept so that a broken setup is not tried again on every tick.
TEST_F(OnDemandCheckTest, AFailedConnectIsLoggedAndKeepsTheNetwork)
{
    arm(workProfile(kIncludingHome));
    tunnel->failConnect = true;
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_EQ(logLines().back(), "warning On-demand: Bad state: helper missing");
    EXPECT_EQ(onDemandState().network, wifi("Home"));
    EXPECT_FALSE(onDemandCheckRunning());
    // Not retried until the network changes.
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_EQ(tunnel->calls.size(), 1u);
}

// Walks through the cases in which an armed profile cannot be followed. Disarming must wait for
// loaded profiles, since an empty list before that does not prove the profile is gone.
TEST_F(OnDemandCheckTest, GoneOrUnfitProfilesAreDisarmedOnceLoaded)
{
    // Deleted before the profiles are loaded: stays armed.
    publishProfilesState(ProfilesState {});
    publishOnDemandState(OnDemandState { kProfileId, std::nullopt, std::nullopt });
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_TRUE(tunnel->calls.empty());
    EXPECT_EQ(onDemandState().armedProfileId, kProfileId);

    publishProfilesState(ProfilesState { {}, true, "" });
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_EQ(tunnel->calls, std::vector<std::string> { "arm none" });
    // The profile is judged before the network is read, so a disarm costs no read.
    EXPECT_EQ(reads, 0);

    // An inactive on-demand module.
    tunnel->calls.clear();
    auto inactive = parseProfile(std::string(R"({"id":")") + kProfileId
        + R"(","name":"Work","modules":[{"type":"OnDemand","value":{"id":"M1"}}],"activeModulesIds":[]})");
    // The previous check disarmed the state through the fake, so it has to be armed again here.
    arm(inactive);
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_EQ(tunnel->calls, std::vector<std::string> { "arm none" });

    // Interactive credentials: never connected, disarmed.
    tunnel->calls.clear();
    auto interactive = parseProfile(std::string(R"({"id":")") + kProfileId
        + R"(","name":"Work","modules":[{"type":"OpenVPN","value":{"id":"V1","requiresInteractiveCredentials":true}},)"
        + R"({"type":"OnDemand","value":{"id":"M1"}}],"activeModulesIds":["V1","M1"]})");
    EXPECT_TRUE(requiresInteractiveCredentials(interactive));
    arm(interactive);
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_EQ(tunnel->calls, std::vector<std::string> { "arm none" });
    EXPECT_EQ(reads, 0);
}

// Two early exits at different points: with nothing armed the network is not read at all, while an
// unknown network is found out by one read and then leaves the stored network empty.
TEST_F(OnDemandCheckTest, NothingArmedOrNoNetworkAnswersNone)
{
    publishProfilesState(ProfilesState { { workProfile(kIncludingHome) }, true, "" });
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_EQ(reads, 0);

    arm(workProfile(kIncludingHome));
    network.reset();
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_EQ(reads, 1);
    EXPECT_FALSE(onDemandState().network);
    EXPECT_TRUE(tunnel->calls.empty());
}

// The numeric policy makes evaluateOnDemand throw inside the check, which must log it and still
// clear the running flag, or later checks would answer none. Searching with rfind from position 0
// tests for a prefix.
TEST_F(OnDemandCheckTest, AMalformedModuleValueIsLogged)
{
    arm(workProfile(R"({"id":"M1","policy":7})"));
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_EQ(logLines().back().rfind("warning On-demand: ", 0), 0u) << logLines().back();
    EXPECT_FALSE(onDemandCheckRunning());
}

// Reads serve as the tick count, since a check reads the network even when it has not changed.
// Offline keeps the tunnel out of it.
TEST_F(OnDemandCheckTest, TimerChecksAtOnceThenEveryTenSeconds)
{
    arm(workProfile(kIncludingHome));
    network = kind(NetworkKind::offline);
    startOnDemandTimer();
    loop->runUntilIdle();
    EXPECT_EQ(reads, 1);
    loop->advance(std::chrono::milliseconds(9999));
    EXPECT_EQ(reads, 1);
    loop->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(reads, 2);
    // Ticks at 20 and 30 seconds take the count from 2 to 4.
    loop->advance(std::chrono::seconds(20));
    EXPECT_EQ(reads, 4);

    // A restart replaces the timer; a stop ends it.
    startOnDemandTimer();
    loop->runUntilIdle();
    EXPECT_EQ(reads, 5);
    loop->advance(std::chrono::seconds(10));
    // The restart falls exactly on the old timer's beat, so if both were running this step would
    // add two reads and give 7.
    EXPECT_EQ(reads, 6);
    stopOnDemandTimer();
    EXPECT_FALSE(onDemandTimerRunning());
    loop->advance(std::chrono::seconds(60));
    EXPECT_EQ(reads, 6);
}

// Adds nothing to the fixture; it gives the loading tests their own suite name.
class LoadOnDemandStateTest : public OnDemandCheckTest { };

// Separates a file that says nothing is armed from one that cannot be used: null clears the armed
// id, while a wrong type, invalid UTF-8 or cut-off JSON keeps the current id and logs a warning.
TEST_F(LoadOnDemandStateTest, FileTable)
{
    struct Case {
        // No value means that no file is stored, which leaves the state as it was, without a
        // warning.
        std::optional<std::string> file;
        std::optional<std::string> armed;
        std::optional<std::string> warning;
    };
    const Case cases[] = {
        { std::nullopt, "KEPT", std::nullopt },
        { R"({"armedProfileId":"X"})", "X", std::nullopt },
        { R"({"armedProfileId":null})", std::nullopt, std::nullopt },
        { "null", std::nullopt, std::nullopt },
        { R"({"armedProfileId":5})", "KEPT", "Unable to read on-demand state: " },
        { "{\"armedProfileId\":\"\xff\"}", "KEPT", "Unable to read on-demand state: " },
        { "{", "KEPT", "Unable to read on-demand state: " },
    };
    for (const auto& c : cases) {
        // The removal is asynchronous, so the loop must run before the next file is written, or
        // one case could affect the next.
        model.store->remove("on-demand.json").detach();
        loop->runUntilIdle();
        if (c.file)
            model.store->put("on-demand.json", *c.file);
        // Starts from a recognisable state, so "KEPT" afterwards proves that the load left the
        // armed id alone.
        publishOnDemandState(OnDemandState { "KEPT", wifi("Home"), Decision::connect });
        // The log grows across the cases, so the test compares how many lines were added.
        auto before = logLines().size();
        auto load = loadOnDemandState();
        loop->runUntilIdle();
        ASSERT_TRUE(load.isDone());
        load.result();
        EXPECT_EQ(onDemandState().armedProfileId, c.armed) << c.file.value_or("(missing)");
        auto lines = logLines();
        if (c.warning) {
            ASSERT_EQ(lines.size(), before + 1) << *c.file;
            EXPECT_EQ(lines.back().rfind("warning " + *c.warning, 0), 0u) << lines.back();
        } else {
            EXPECT_EQ(lines.size(), before) << c.file.value_or("(missing)");
            // A successful load also drops the remembered network, so the next check acts on the
            // network it finds.
            if (c.file)
                EXPECT_FALSE(onDemandState().network);
        }
    }
}

} // namespace
} // namespace kestrine
