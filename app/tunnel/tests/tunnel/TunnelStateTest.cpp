// The merge rules of TunnelState and the attempt generations, without any process.

#include "app/tunnel/TunnelController.h"

#include "app/model/tests/support/ModelTestState.h"

#include <gtest/gtest.h>

using namespace kestrine;
using namespace kestrine::testing;

namespace {

// Builds each starting record with stateOf and publishes it, then merges partial updates into it
// with applyTunnelUpdate and checks the record that call returns. The later tests go one level up:
// they begin attempts on a bare TunnelHelperHost and feed events through handleHelperEvent, which
// lets only the current attempt reach the published state. The published state and the attempt
// counter are shared, so the order of publish, begin and end calls inside a test matters.
TunnelState stateOf(std::optional<std::string> id, TunnelStatus status, std::optional<std::string> error = {})
{
    TunnelState state;
    state.profileId = std::move(id);
    state.status = status;
    state.error = std::move(error);
    return state;
}

// GoogleTest constructs the fixture anew for every test, so no test works on the ModelTestState of
// another.
class TunnelStateRules : public ::testing::Test {
protected:
    ModelTestState model;
};

} // namespace

TEST_F(TunnelStateRules, UnregisteredStateIsTheStartRecord)
{
    TunnelState state = currentTunnelState();
    EXPECT_EQ(state.text(), TunnelState {}.text());
    // A record without a profile must not match an empty id.
    EXPECT_FALSE(isProfileActive(state, ""));
}

TEST_F(TunnelStateRules, ErrorAfterReadyKeepsProfileAndStatusThenExitClearsProfileKeepsError)
{
    publishTunnelState(stateOf("A", TunnelStatus::connected));
    auto errored = applyTunnelUpdate({ .error = "E_LINK" });
    EXPECT_EQ(errored->profileId, "A");
    EXPECT_EQ(errored->status, TunnelStatus::connected);
    EXPECT_EQ(errored->error, "E_LINK");

    // This update carries no error of its own, so the profile is cleared even though the record
    // still holds E_LINK from before. The kept error is what remains to explain the exit.
    auto exited = applyTunnelUpdate({ .status = TunnelStatus::disconnected });
    EXPECT_EQ(exited->profileId, std::nullopt);
    EXPECT_EQ(exited->status, TunnelStatus::disconnected);
    EXPECT_EQ(exited->error, "E_LINK");

    // A "disconnected" that brings its own error keeps the profile.
    publishTunnelState(stateOf("A", TunnelStatus::connecting));
    auto failed = applyTunnelUpdate({ .status = TunnelStatus::disconnected, .error = "E_AUTH" });
    EXPECT_EQ(failed->profileId, "A");
    EXPECT_EQ(failed->error, "E_AUTH");
}

TEST_F(TunnelStateRules, CountsMergeEachOnItsOwn)
{
    publishTunnelState(stateOf("A", TunnelStatus::connected));
    applyTunnelUpdate({ .received = 10, .sent = 20 });
    // A field left out of the update means "unchanged", not zero: received moves from 10 to 15
    // while sent stays at 20.
    auto received = applyTunnelUpdate({ .received = 15 });
    EXPECT_EQ(received->received, 15);
    EXPECT_EQ(received->sent, 20);
    auto status = applyTunnelUpdate({ .status = TunnelStatus::disconnecting });
    EXPECT_EQ(status->received, 15);
    EXPECT_EQ(status->sent, 20);
}

TEST_F(TunnelStateRules, ConnectedSinceIsSetOnceAndClearedByAnyOtherStatus)
{
    publishTunnelState(stateOf("A", TunnelStatus::connecting));
    // Traffic counts alone do not start the clock; only the connected status does.
    EXPECT_FALSE(applyTunnelUpdate({ .received = 1 })->connectedSince);

    auto connected = applyTunnelUpdate({ .status = TunnelStatus::connected });
    ASSERT_TRUE(connected->connectedSince);
    auto since = *connected->connectedSince;
    // A repeated connected must keep the first time, or the shown duration would start over.
    EXPECT_EQ(applyTunnelUpdate({ .status = TunnelStatus::connected })->connectedSince, since);
    EXPECT_EQ(applyTunnelUpdate({ .received = 5, .sent = 6 })->connectedSince, since);
    EXPECT_EQ(applyTunnelUpdate({ .error = "E1" })->connectedSince, since);

    for (auto status : { TunnelStatus::disconnecting, TunnelStatus::connecting, TunnelStatus::disconnected }) {
        publishTunnelState(stateOf("A", TunnelStatus::connected));
        // stateOf leaves connectedSince unset. Without this update the check below would pass even
        // if the merge cleared nothing.
        applyTunnelUpdate({ .status = TunnelStatus::connected });
        EXPECT_FALSE(applyTunnelUpdate({ .status = status })->connectedSince) << enumName(status);
    }
}

TEST_F(TunnelStateRules, ProfileIsActiveUnlessDisconnected)
{
    EXPECT_TRUE(isProfileActive(stateOf("A", TunnelStatus::connecting), "A"));
    EXPECT_TRUE(isProfileActive(stateOf("A", TunnelStatus::connected), "A"));
    EXPECT_TRUE(isProfileActive(stateOf("A", TunnelStatus::disconnecting), "A"));
    // A failed start keeps its profile id beside the error, so the id alone does not make a
    // profile active; the status decides too.
    EXPECT_FALSE(isProfileActive(stateOf("A", TunnelStatus::disconnected, "E"), "A"));
    EXPECT_FALSE(isProfileActive(stateOf("A", TunnelStatus::connected), "B"));
    EXPECT_FALSE(isProfileActive(stateOf(std::nullopt, TunnelStatus::connected), "A"));
}

// A late event of a superseded start never changes the state of a newer one.
TEST_F(TunnelStateRules, EventsOfSupersededAttemptsAreDropped)
{
    auto host = std::make_shared<TunnelHelperHost>();
    auto first = beginTunnelAttempt("A", host);
    EXPECT_TRUE(isCurrentAttempt(*first));
    // Beginning an attempt supersedes the one before it, even on the same host.
    auto second = beginTunnelAttempt("B", host);
    EXPECT_FALSE(isCurrentAttempt(*first));
    publishTunnelState(stateOf("B", TunnelStatus::connected));

    // One event of each kind, since status, counts and error could each overwrite B's record by a
    // separate path.
    handleHelperEvent(first, HelperStatusEvent { "disconnected" });
    handleHelperEvent(first, HelperDataEvent { 99, 99 });
    handleHelperEvent(first, HelperErrorEvent { "E_OLD", std::nullopt });
    EXPECT_EQ(currentTunnelState().text(), stateOf("B", TunnelStatus::connected).text());

    handleHelperEvent(second, HelperDataEvent { 7, 8 });
    EXPECT_EQ(currentTunnelState().received, 7);

    // A finished disconnect ends the attempts that had begun when it was called, not later ones.
    endTunnelAttempts(latestTunnelAttempt());
    EXPECT_FALSE(isCurrentAttempt(*second));
    auto third = beginTunnelAttempt("C", host);
    // Ending works up to a generation: second's is older than third's, so third stays current.
    endTunnelAttempts(second->generation);
    EXPECT_TRUE(isCurrentAttempt(*third));
    endTunnelAttempts(third->generation);
    publishTunnelState(stateOf(std::nullopt, TunnelStatus::disconnected));
    // Being the latest is not enough once an attempt has ended: with all three over, this late
    // connected must not revive the tunnel.
    handleHelperEvent(second, HelperStatusEvent { "connected" });
    EXPECT_EQ(currentTunnelState().status, TunnelStatus::disconnected);
}

TEST_F(TunnelStateRules, CountsAboveTheSignedRangeAreClamped)
{
    auto host = std::make_shared<TunnelHelperHost>();
    auto attempt = beginTunnelAttempt("A", host);
    publishTunnelState(stateOf("A", TunnelStatus::connected));
    // The helper counts unsigned and the state signed. A plain conversion of UINT64_MAX would give
    // -1; the clamp gives INT64_MAX, and sent passes through as 3.
    handleHelperEvent(attempt, HelperDataEvent { UINT64_MAX, 3 });
    EXPECT_EQ(currentTunnelState().received, INT64_MAX);
    EXPECT_EQ(currentTunnelState().sent, 3);
}
