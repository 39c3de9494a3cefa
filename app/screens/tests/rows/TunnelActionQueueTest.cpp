// Tunnel actions through the one queue, against a fake service: the toggle table, reconnect, and
// what waits, replaces and is dropped while an action runs.

#include "RowsFixtures.h"

#include "app/screens/home/ProfileActions.h"
#include "app/screens/home/TunnelActionQueue.h"

#include "app/model/OnDemandCheck.h"

#include "corvane_core/support/Errors.h"

#include <gtest/gtest.h>

using namespace kestrine;
using namespace kestrine::testing;

namespace {

using Calls = std::vector<std::string>;

// Fixture for queue tests without a window. Work started by a request moves on when a test runs
// the virtual scheduler, so a test decides exactly what has happened between two requests. With
// hold set on the service, an action also stays unfinished until release().
class TunnelQueue : public ::testing::Test {
protected:
    void SetUp() override { service = startRecords({ a, b }); }
    void TearDown() override
    {
        // The queue is app-wide and holds the service; both are dropped so the next test starts
        // with its own.
        setTunnelActionQueue(nullptr);
        appGlobals().resetForTesting();
    }

    // Declared first, so it outlives the service and the tasks a test body creates.
    cv::ScopedVirtualScheduler clock;
    Profile a = makeProfile(kIdA, "Alpha");
    Profile b = makeProfile(kIdB, "Beta");
    std::shared_ptr<FakeTunnelService> service;
};

} // namespace

TEST_F(TunnelQueue, TheToggleTableDecidesFromTheStateTheUserSees)
{
    struct Case {
        const char* row;
        TunnelState state;
        std::string expected;
    };
    // Another profile's tunnel counts as off for Alpha, and Alpha is connected without a
    // disconnect first. A tunnel going down is shown off, yet a toggle still asks for a
    // disconnect. A failed connect leaves the profile id in the state, but the disconnected status
    // makes the next toggle try again.
    const Case cases[] = {
        { "another profile's tunnel", tunnelOf(kIdB, TunnelStatus::connected), "connect Alpha" },
        { "no tunnel", tunnelOf(std::nullopt, TunnelStatus::disconnected), "connect Alpha" },
        { "connecting", tunnelOf(kIdA, TunnelStatus::connecting), "disconnect" },
        { "connected", tunnelOf(kIdA, TunnelStatus::connected), "disconnect" },
        { "disconnecting (shown off)", tunnelOf(kIdA, TunnelStatus::disconnecting), "disconnect" },
        { "failed connect", tunnelOf(kIdA, TunnelStatus::disconnected, "Tunnel already running"), "connect Alpha" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // The cases share one service, so the calls of the previous one are removed first.
        service->calls.clear();
        // Sets the state directly, without the service, so the queue is idle and the decision
        // rests on this record alone.
        publishTunnelState(c.state);
        cv::Task<void> toggled = toggleProfileTunnel(a);
        clock->runUntilIdle();
        ASSERT_TRUE(toggled.isDone());
        // Reading the result rethrows an exception the task ended with, so this also proves that
        // the action succeeded.
        EXPECT_NO_THROW(toggled.result());
        EXPECT_EQ(service->calls, Calls { c.expected });
    }
}

TEST_F(TunnelQueue, ReconnectDisconnectsKeepingOnDemandThenConnectsArmingIt)
{
    publishTunnelState(tunnelOf(kIdA, TunnelStatus::connected));
    cv::Task<void> done = reconnectProfile(a);
    clock->runUntilIdle();
    ASSERT_TRUE(done.isDone());
    // The on-demand flag goes with the disconnect and not with the connect that follows.
    EXPECT_EQ(service->calls, (Calls { "disconnect on-demand", "connect Alpha" }));
    EXPECT_EQ(currentTunnelState().profileId, std::optional<std::string>(kIdA));

    service->calls.clear();
    // The next service call takes the failure, and in a reconnect that is the disconnect. The
    // connect is therefore never sent, and the error reaches the caller's task.
    service->failNext = std::make_exception_ptr(cv::StateError("helper refused"));
    cv::Task<void> failed = reconnectProfile(a);
    clock->runUntilIdle();
    ASSERT_TRUE(failed.isDone());
    EXPECT_THROW(failed.result(), cv::StateError);
    EXPECT_EQ(service->calls, Calls { "disconnect on-demand" }) << "a failed disconnect ends the reconnect";
}

TEST_F(TunnelQueue, FlippingBWhileAIsConnectedConnectsOnlyB)
{
    publishTunnelState(tunnelOf(kIdA, TunnelStatus::connected));
    cv::Task<void> done = toggleProfileTunnel(b);
    clock->runUntilIdle();
    EXPECT_TRUE(done.isDone());
    // Beta's connect replaces Alpha's tunnel by itself; a disconnect in this list would mean the
    // queue took Alpha down first.
    EXPECT_EQ(service->calls, Calls { "connect Beta" });
    EXPECT_EQ(currentTunnelState().profileId, std::optional<std::string>(kIdB));
}

TEST_F(TunnelQueue, FlipsDuringAHeldConnectEndOnTheLastChoice)
{
    // While the start connects, turning it off cancels it at once: the disconnect runs in the
    // start's turn, nothing is queued behind it. A flip after that waits for its turn.
    struct Case {
        int flips;
        Calls expected;
    };
    // The first flip starts a connect and the second cancels it. By then the state is
    // disconnecting, for which a toggle asks for a disconnect, so the third flip adds a second one
    // that waits for its turn.
    const Case cases[] = {
        { 2, { "connect Alpha", "disconnect" } },
        { 3, { "connect Alpha", "disconnect", "disconnect" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flips);
        // The cases share the records and the service, so each starts again from no tunnel and an
        // empty call list.
        publishTunnelState(TunnelState {});
        service->calls.clear();
        service->hold = true;
        std::vector<cv::Task<void>> tasks;
        for (int i = 0; i < c.flips; ++i) {
            tasks.push_back(toggleProfileTunnel(a));
            // Run after each flip, because a toggle decides from the current state and has to see
            // what the previous flip published.
            clock->runUntilIdle();
        }
        EXPECT_EQ(service->calls, (Calls { "connect Alpha", "disconnect" })) << "the cancel does not wait behind the start";
        // Two flips leave nothing waiting; the third is the one request that waits, which is why
        // the calls above are still the same for both cases.
        EXPECT_EQ(tunnelActionQueue().waiting().has_value(), c.flips == 3);
        EXPECT_FALSE(tunnelShownOn(currentTunnelState(), *globalInstance<TunnelActionsState>(), kIdA)) << "the switch shows off";
        // Running the scheduler between releases lets the queue start a waiting request. With hold
        // still set, that call is held in turn, so the loop goes on until nothing new appears:
        // three releases for three flips.
        while (service->release())
            clock->runUntilIdle();
        EXPECT_EQ(service->calls, c.expected);
        // The task of the cancelled start ends normally too; being cancelled is not reported as an
        // error.
        for (auto& task : tasks) {
            ASSERT_TRUE(task.isDone());
            EXPECT_NO_THROW(task.result());
        }
        EXPECT_FALSE(isProfileActive(currentTunnelState(), kIdA));
        EXPECT_FALSE(tunnelActionQueue().running());
        // The record that views read must agree with the queue, or a switch would go on showing a
        // finished intent.
        EXPECT_FALSE(globalInstance<TunnelActionsState>()->waiting);
    }
}

TEST_F(TunnelQueue, ACancelDropsWhatWaitedAndOnDemandNeverCancelsAUsersStart)
{
    publishTunnelState(TunnelState {});
    service->hold = true;
    cv::Task<void> start = toggleProfileTunnel(a);
    // Alpha's start holds the turn, so Beta's connect can only wait.
    cv::Task<void> queued = tunnelActionQueue().connect(b);
    clock->runUntilIdle();
    ASSERT_TRUE(tunnelActionQueue().waiting());

    // The on-demand check's disconnect cancels nothing the user started.
    cv::Task<void> onDemand = tunnelActionQueue().disconnect(OnDemand::yes);
    clock->runUntilIdle();
    EXPECT_EQ(service->calls, Calls { "connect Alpha" });
    // The dropped request still ends its task, so a caller awaiting it does not hang; Beta's
    // request keeps its place.
    EXPECT_TRUE(onDemand.isDone());
    EXPECT_FALSE(queued.isDone());

    // Without the on-demand flag this counts as the user's own choice: it cancels the running
    // start and empties the waiting place as well.
    cv::Task<void> cancel = tunnelActionQueue().disconnect();
    clock->runUntilIdle();
    EXPECT_EQ(service->calls, (Calls { "connect Alpha", "disconnect" }));
    EXPECT_TRUE(queued.isDone()) << "what waited is dropped";
    EXPECT_FALSE(tunnelActionQueue().waiting());
    while (service->release())
        clock->runUntilIdle();
    // Still two calls after everything has completed: Beta was dropped for good, not merely
    // delayed.
    EXPECT_EQ(service->calls, (Calls { "connect Alpha", "disconnect" }));
    EXPECT_TRUE(start.isDone());
    EXPECT_TRUE(cancel.isDone());
    EXPECT_EQ(currentTunnelState().status, TunnelStatus::disconnected);
}

TEST_F(TunnelQueue, AnOnDemandRequestNeverReplacesAUsersWaitingRequest)
{
    // Gives the on-demand side an interface over the same queue, so its disconnects meet the
    // user's requests there.
    setTunnelActions(makeQueuedTunnelActions());
    service->hold = true;
    cv::Task<void> connect = toggleProfileTunnel(a);
    cv::Task<void> userNext = tunnelActionQueue().connect(b);
    auto actions = tunnelActions();
    // Beta already waits at the user's request, and one request can wait at a time, so this one
    // gives way instead of replacing it.
    cv::Task<void> onDemand = actions->disconnectTunnel();
    clock->runUntilIdle();
    EXPECT_TRUE(onDemand.isDone()) << "dropped; its task ends";
    EXPECT_NO_THROW(onDemand.result());
    EXPECT_FALSE(userNext.isDone());
    while (service->release())
        clock->runUntilIdle();
    EXPECT_EQ(service->calls, (Calls { "connect Alpha", "connect Beta" }));

    // With nothing waiting an on-demand request waits like any other, and runs with its flag; a
    // user's request replaces it.
    service->calls.clear();
    // Hold is still set, so Alpha's connect keeps the turn again, this time with nothing waiting
    // behind it.
    cv::Task<void> first = toggleProfileTunnel(a);
    cv::Task<void> waitingOnDemand = actions->disconnectTunnel();
    clock->runUntilIdle();
    EXPECT_FALSE(waitingOnDemand.isDone());
    // Alpha is connecting, so the toggle of Beta asks for a connect. It takes over the waiting
    // place, and the replaced on-demand task ends without reaching the service.
    cv::Task<void> user = toggleProfileTunnel(b);
    clock->runUntilIdle();
    EXPECT_TRUE(waitingOnDemand.isDone());
    while (service->release())
        clock->runUntilIdle();
    EXPECT_EQ(service->calls, (Calls { "connect Alpha", "connect Beta" }));
    // TearDown does not clear these actions, so the test removes them itself.
    setTunnelActions(nullptr);
}

TEST_F(TunnelQueue, AFailureReachesItsOwnTaskAndTheNextRequestStillRuns)
{
    service->hold = true;
    // The service takes the failure when the connect is called, not when it is released, so it
    // belongs to Alpha's held call and Beta's later one succeeds.
    service->failNext = std::make_exception_ptr(cv::StateError("Tunnel already running"));
    cv::Task<void> failing = toggleProfileTunnel(a);
    cv::Task<void> next = tunnelActionQueue().connect(b, OnDemand::yes);
    clock->runUntilIdle();
    // One release ends Alpha's call alone. The queue then starts Beta's, which is held in turn, so
    // its task is still open at the check below.
    service->release();
    clock->runUntilIdle();
    ASSERT_TRUE(failing.isDone());
    EXPECT_THROW(failing.result(), cv::StateError);
    EXPECT_FALSE(next.isDone());
    service->release();
    clock->runUntilIdle();
    ASSERT_TRUE(next.isDone());
    EXPECT_NO_THROW(next.result());
    // Beta's call kept its on-demand flag while it waited.
    EXPECT_EQ(service->calls, (Calls { "connect Alpha", "connect Beta on-demand" }));
}
