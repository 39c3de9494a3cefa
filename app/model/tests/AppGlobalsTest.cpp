/*
 * Checks how one record per type is registered for the whole app and how the views that read it
 * are rebuilt. A test registers a record with globalInstanceOf, mounts fake views whose builders
 * call watchGlobal or watchGlobalPart, and pumps a frame; the build in that frame is what
 * subscribes the view. A later registration only marks the watching views, and the next pump
 * builds them. Subscriptions are counted on the global state container.
 */
#include "app/model/AppGlobals.h"
#include "app/model/ProfilesState.h"
#include "app/model/TunnelState.h"

#include "app/model/tests/support/FakeViewHost.h"
#include "app/model/tests/support/ModelTestState.h"

#include "corvane_core/support/Errors.h"

#include <gtest/gtest.h>

using namespace kestrine;
using kestrine::testing::FakeFrames;
using kestrine::testing::FakeView;

namespace {

class AppGlobalsTest : public ::testing::Test {
protected:
    // Declared before the frames so that it is destroyed after them: views still mounted at the
    // end of a test go while this state is there.
    kestrine::testing::ModelTestState state;
    FakeFrames frames;
};

// Looks the container up anew on each call, so the count is that of the container in use at that
// moment. Callers take the entry from appGlobals().entryOf.
std::size_t listenersOf(const std::shared_ptr<StateEntryBase>& entry)
{
    return globalStateContainer()->listenerCount(entry);
}

} // namespace

TEST_F(AppGlobalsTest, UnregisteredTypeIsAStateErrorNamingIt)
{
    try {
        globalInstanceOf<ProfilesState>();
        FAIL() << "no error";
    } catch (const cv::StateError& e) {
        EXPECT_EQ(e.message(), "Global instance of type ProfilesState not registered in app");
        EXPECT_EQ(cv::errorText(e), "Bad state: Global instance of type ProfilesState not registered in app");
    }
    // The view is only mounted here; its builder runs in the pump below, so the error from
    // watchGlobal comes out of pump, inside the try.
    FakeView& view = frames.mount([](FakeView& v) { watchGlobal<TunnelState>(v); });
    try {
        frames.pump();
        FAIL() << "no error";
    } catch (const cv::StateError& e) {
        EXPECT_EQ(e.message(), "Global instance of type TunnelState not registered in app");
    }
    // A build that throws is counted too.
    EXPECT_EQ(view.builds(), 1);
}

TEST_F(AppGlobalsTest, RegistrationAnswersTheRecordAndReplacesThePreviousOne)
{
    auto first = globalInstanceOf(ProfilesState { {}, true, "a" });
    // Both sides are shared pointers, so these comparisons ask for the same object and not for
    // equal contents.
    EXPECT_EQ(globalInstance<ProfilesState>(), first);
    auto second = globalInstanceOf(ProfilesState { {}, false, "b" });
    EXPECT_EQ(globalInstanceOf<ProfilesState>(), second);
    EXPECT_EQ(globalInstanceOf<ProfilesState>()->searchQuery, "b");
    // A null pointer is refused before anything is stored: the second record is still the
    // registered one afterwards.
    EXPECT_THROW(globalInstanceOf<ProfilesState>(std::shared_ptr<const ProfilesState>()), cv::ArgumentError);
    EXPECT_EQ(globalInstanceOf<ProfilesState>(), second);
}

TEST_F(AppGlobalsTest, IdentityDecidesWhetherWatchersRebuild)
{
    auto record = globalInstanceOf(TunnelState {});
    std::shared_ptr<const TunnelState> seen;
    FakeView& view = frames.mount([&](FakeView& v) { seen = watchGlobal<TunnelState>(v); });
    frames.pump();
    EXPECT_EQ(seen, record);

    // The record already held: nobody rebuilds.
    globalInstanceOf<TunnelState>(record);
    EXPECT_EQ(view.rebuildRequests(), 0);

    // An equal but new record: the view rebuilds, in the next frame and not inside the store.
    auto equal = globalInstanceOf(TunnelState {});
    EXPECT_EQ(view.rebuildRequests(), 1);
    EXPECT_EQ(view.builds(), 1);
    frames.pump();
    EXPECT_EQ(view.builds(), 2);
    EXPECT_EQ(seen, equal);
}

TEST_F(AppGlobalsTest, WatchingInEveryBuildSubscribesOncePerViewAndType)
{
    globalInstanceOf(TunnelState {});
    globalInstanceOf(ProfilesState {});
    FakeView& view = frames.mount([](FakeView& v) {
        watchGlobal<TunnelState>(v);
        watchGlobal<TunnelState>(v);
        watchGlobal<ProfilesState>(v);
    });
    FakeView& other = frames.mount([](FakeView& v) { watchGlobal<TunnelState>(v); });
    frames.pump();
    // With the first frame the view builds four times and watches TunnelState eight times in all,
    // yet the count below is 2: one for this view and one for the other.
    for (int i = 0; i < 3; ++i) {
        view.markNeedsBuild();
        frames.pump();
    }
    auto tunnelEntry = appGlobals().entryOf(AppGlobalsKey::of<TunnelState>());
    EXPECT_EQ(listenersOf(tunnelEntry), 2u);
    EXPECT_EQ(listenersOf(appGlobals().entryOf(AppGlobalsKey::of<ProfilesState>())), 1u);

    int before = view.builds();
    globalInstanceOf(TunnelState { "X" });
    frames.pump();
    EXPECT_EQ(view.builds(), before + 1);
    // One build at the start and one for the new record; the three marked rebuilds did not concern
    // this view.
    EXPECT_EQ(other.builds(), 2);
}

TEST_F(AppGlobalsTest, APartWatcherRebuildsOnlyWhenItsPartChanges)
{
    globalInstanceOf(TunnelState { "A", TunnelStatus::connected });
    std::shared_ptr<const TunnelState> seen;
    // Its part is the profile and status; a whole-record watcher of the same type rebuilds always.
    FakeView& part = frames.mount([&](FakeView& v) {
        // The selector returns the value that is compared between records: ("A", connected) stays
        // equal while received goes from 1000 to 3000.
        seen = watchGlobalPart<TunnelState>(v, [](const TunnelState& s) { return std::pair(s.profileId, s.status); });
    });
    FakeView& whole = frames.mount([](FakeView& v) { watchGlobal<TunnelState>(v); });
    frames.pump();

    // Traffic counts only: the part watcher stays, the other rebuilds.
    for (int i = 1; i <= 3; ++i) {
        globalInstanceOf(TunnelState { "A", TunnelStatus::connected, i * 1000, i * 10 });
        frames.pump();
    }
    EXPECT_EQ(part.builds(), 1);
    EXPECT_EQ(part.rebuildRequests(), 0);
    EXPECT_EQ(whole.builds(), 4);

    // The part changes: one rebuild, with the newest record; a change back after it rebuilds again.
    globalInstanceOf(TunnelState { "A", TunnelStatus::disconnecting, 5000, 50 });
    frames.pump();
    EXPECT_EQ(part.builds(), 2);
    EXPECT_EQ(seen->status, TunnelStatus::disconnecting);
    EXPECT_EQ(seen->received, 5000);
    globalInstanceOf(TunnelState { "A", TunnelStatus::connected, 6000, 60 });
    frames.pump();
    EXPECT_EQ(part.builds(), 3);

    // A rebuild for another reason compares later records with what that build saw.
    globalInstanceOf(TunnelState { "A", TunnelStatus::connected, 7000, 70 });
    // The record just registered leaves the part equal, so this mark is the sole cause of the
    // fourth build.
    part.markNeedsBuild();
    frames.pump();
    EXPECT_EQ(seen->received, 7000);
    globalInstanceOf(TunnelState { "A", TunnelStatus::connected, 8000, 80 });
    frames.pump();
    EXPECT_EQ(part.builds(), 4);

    // One subscription however often it builds, released with the view.
    auto entry = appGlobals().entryOf(AppGlobalsKey::of<TunnelState>());
    EXPECT_EQ(listenersOf(entry), 2u);
    frames.discard(part);
    EXPECT_EQ(listenersOf(entry), 1u);
    globalInstanceOf(TunnelState { "B", TunnelStatus::connecting });
    frames.pump();
    // The first build and one for each of the eight records registered since.
    EXPECT_EQ(whole.builds(), 9);
}

TEST_F(AppGlobalsTest, ARemovedViewReleasesItsSubscriptions)
{
    globalInstanceOf(TunnelState {});
    FakeView& first = frames.mount([](FakeView& v) { watchGlobal<TunnelState>(v); });
    FakeView& second = frames.mount([](FakeView& v) { watchGlobal<TunnelState>(v); });
    frames.pump();
    auto entry = appGlobals().entryOf(AppGlobalsKey::of<TunnelState>());
    EXPECT_EQ(listenersOf(entry), 2u);

    // Two ways to remove a view are covered: unmounting it, which leaves the object readable for
    // the last check, and discarding it through the frames.
    first.unmount();
    EXPECT_EQ(listenersOf(entry), 1u);
    frames.discard(second);
    EXPECT_EQ(listenersOf(entry), 0u);
    // Registering afterwards reaches nobody and fails nothing.
    globalInstanceOf(TunnelState { "X" });
    EXPECT_EQ(first.rebuildRequests(), 0);
}

TEST_F(AppGlobalsTest, RegistrationsBeforeAnyWatcherTouchNoContainer)
{
    globalInstanceOf(TunnelState {});
    // Registering alone needs no container; the first watch is what makes appGlobals remember the
    // global one.
    EXPECT_FALSE(appGlobals().rememberedContainer());
    auto latest = globalInstanceOf(TunnelState { "Y" });
    std::shared_ptr<const TunnelState> seen;
    frames.mount([&](FakeView& v) { seen = watchGlobal<TunnelState>(v); });
    frames.pump();
    EXPECT_EQ(seen, latest);
    EXPECT_EQ(appGlobals().rememberedContainer(), globalStateContainer());
}

TEST_F(AppGlobalsTest, ADisposedContainerIsForgottenAndTheRegistrationStands)
{
    globalInstanceOf(TunnelState {});
    FakeView& view = frames.mount([](FakeView& v) { watchGlobal<TunnelState>(v); });
    frames.pump();
    globalStateContainer()->dispose();

    // This registration meets the disposed container: it drops the remembered reference, asks no
    // view to rebuild and still stores the record.
    auto record = globalInstanceOf(TunnelState { "Z" });
    EXPECT_EQ(globalInstanceOf<TunnelState>(), record);
    EXPECT_FALSE(appGlobals().rememberedContainer());
    EXPECT_EQ(view.rebuildRequests(), 0);

    // A new container picks up the registered record.
    setGlobalStateContainerForTesting(nullptr);
    std::shared_ptr<const TunnelState> seen;
    frames.mount([&](FakeView& v) { seen = watchGlobal<TunnelState>(v); });
    frames.pump();
    EXPECT_EQ(seen, record);
}
