/*
 * Tests values that a view keeps between builds, along with the helpers that run work after a
 * frame or at intervals. Slots are matched by their position in the build, so a build function has
 * to ask for them in the same order each time. The fake frames object mounts views and builds them
 * when pumped, and the virtual scheduler moves the timers. Slot handles are often carried out of
 * the build so that a test can store values later and count the rebuilds this requests.
 */
#include "app/model/AppGlobals.h"
#include "app/model/StateSlots.h"

#include "app/model/tests/support/FakeViewHost.h"
#include "app/model/tests/support/ModelTestState.h"

#include "corvane_core/support/Scheduler.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace kestrine;
using namespace std::chrono_literals;
using kestrine::testing::FakeFrames;
using kestrine::testing::FakeView;

namespace {

class StateSlotsTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the frames and their views go while the scheduler
    // and the model state still exist.
    kestrine::testing::ModelTestState state;
    cv::ScopedVirtualScheduler loop;
    FakeFrames frames;
};

struct Counter {
    static constexpr std::string_view kRecordName = "Counter";
    int value = 0;
};

} // namespace

TEST_F(StateSlotsTest, SlotsKeepTheirValuesAcrossBuilds)
{
    std::vector<std::tuple<int, std::string, bool>> seen;
    FakeView& view = frames.mount([&](FakeView& v) {
        auto count = stateSlot<int>(v, 0);
        auto text = stateSlot(v, "start");
        auto flag = stateSlot<bool>(v, false);
        seen.emplace_back(count.value(), text.value(), flag.value());
        // The values were read above, so the first build records the initial ones and only later
        // builds see what is stored here.
        if (v.builds() == 1) {
            count.setValue(3);
            text.setValue("typed");
            flag.setValue(true);
        }
    });
    frames.pump();
    for (int i = 0; i < 2; ++i) {
        view.markNeedsBuild();
        frames.pump();
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_tuple(0, std::string("start"), false));
    EXPECT_EQ(seen[1], std::make_tuple(3, std::string("typed"), true));
    EXPECT_EQ(seen[2], std::make_tuple(3, std::string("typed"), true));
}

TEST_F(StateSlotsTest, ATypeChangeAtAPositionGivesAFreshSlot)
{
    int build = 0;
    std::vector<std::string> seen;
    FakeView& view = frames.mount([&](FakeView& v) {
        ++build;
        // Builds 1 and 3 ask for text at the first position and build 2 asks for a bool there, so
        // the type changes twice.
        if (build == 2) {
            auto flag = stateSlot<bool>(v, true);
            seen.push_back(flag.value() ? "bool:true" : "bool:false");
            flag.setValue(false);
        } else {
            auto text = stateSlot(v, "initial");
            seen.push_back("text:" + text.value());
            text.setValue("changed in build " + std::to_string(build));
        }
    });
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            view.markNeedsBuild();
        frames.pump();
    }
    // The text stored in build 1 is gone by build 3: the bool slot replaced it, and coming back to
    // the old type does not revive it.
    EXPECT_EQ(seen, (std::vector<std::string> { "text:initial", "bool:true", "text:initial" }));
}

TEST_F(StateSlotsTest, StoringTheIdenticalValueRebuildsOnce)
{
    std::optional<StateSlot<int>> number;
    std::optional<StateSlot<std::vector<int>>> list;
    FakeView& view = frames.mount([&](FakeView& v) {
        number = stateSlot<int>(v, 0);
        list = stateSlot<std::vector<int>>(v, {});
        watchProvider(*number);
        watchProvider(*list);
    });
    frames.pump();

    // Going from 0 to 7 asks for a rebuild; storing 7 again does not.
    number->setValue(7);
    number->setValue(7);
    EXPECT_EQ(view.rebuildRequests(), 1);
    frames.pump();

    // A list is a new object on every store, even when it is equal to the held one.
    list->setValue({ 1, 2 });
    list->setValue({ 1, 2 });
    // One request from the number and two from the list make 3. Requests alone build nothing, and
    // the next pump serves both list requests with one build, the third.
    EXPECT_EQ(view.rebuildRequests(), 3);
    EXPECT_EQ(view.builds(), 2);
    frames.pump();
    EXPECT_EQ(view.builds(), 3);
}

TEST_F(StateSlotsTest, WatchingEveryBuildNotifiesOncePerChange)
{
    std::optional<StateSlot<int>> slot;
    std::vector<int> seen;
    FakeView& view = frames.mount([&](FakeView& v) {
        slot = stateSlot<int>(v, 0);
        seen.push_back(watchProvider(*slot));
    });
    frames.pump();
    for (int i = 0; i < 3; ++i) {
        view.markNeedsBuild();
        frames.pump();
    }
    // Four builds have watched the slot by now. A listener added per build would give a count of 4
    // and as many requests for one change.
    EXPECT_EQ(globalStateContainer()->listenerCount(slot->entry()), 1u);
    // The count so far serves as a baseline, so only the request caused by the store is measured.
    int requests = view.rebuildRequests();
    slot->setValue(5);
    EXPECT_EQ(view.rebuildRequests(), requests + 1);
    frames.pump();
    EXPECT_EQ(seen.back(), 5);
}

TEST_F(StateSlotsTest, RunOnceAfterFrameRunsOnceAfterTheFirstFrame)
{
    int calls = 0;
    // Starts at -1, a number no build count can have, so a callback that never ran cannot look
    // like one that ran before the first build.
    int buildsAtCall = -1;
    FakeView& view = frames.mount([&](FakeView& v) {
        runOnceAfterFrame(v, [&] {
            ++calls;
            buildsAtCall = v.builds();
        });
    });
    frames.pump();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(buildsAtCall, 1);
    for (int i = 0; i < 3; ++i) {
        view.markNeedsBuild();
        frames.pump();
    }
    EXPECT_EQ(calls, 1);
}

TEST_F(StateSlotsTest, RunOnceAfterFrameSkipsAViewRemovedBeforeTheFrameEnds)
{
    int calls = 0;
    FakeView* removed = nullptr;
    frames.mount([&](FakeView& v) {
        runOnceAfterFrame(v, [&] { ++calls; });
        removed = &v;
    });
    // The build runs in the frame; the view goes before the after-frame callbacks run.
    frames.afterFrame([&] { frames.discard(*removed); });
    // The discard was queued before this pump, ahead of the callback that the build queues. The
    // view is therefore gone when that callback's turn comes.
    frames.pump();
    EXPECT_EQ(calls, 0);
}

TEST_F(StateSlotsTest, RefreshPeriodicallyTicksEveryFiveSecondsWhileShown)
{
    std::vector<long> calls;
    auto start = loop->now();
    FakeView& view = frames.mount([&](FakeView& v) {
        refreshPeriodically(v, [&] {
            calls.push_back(std::chrono::duration_cast<std::chrono::seconds>(loop->now() - start).count());
        });
    });
    frames.pump();
    loop->advance(12s);
    // Ticks fall at 5 s and 10 s, and the next is due at 15 s. The first call waits a full
    // interval.
    EXPECT_EQ(calls, (std::vector<long> { 5, 10 }));
    view.markNeedsBuild();
    frames.pump();

    frames.discard(view);
    // Removing the view at 12 s leaves the pending timer in place. A single timer also shows that
    // the rebuild did not start a second one.
    EXPECT_EQ(loop->pendingTimers(), 1u);
    // The timer runs out at 15 s without calling back and is not set again, so nothing is left
    // pending.
    loop->advance(5s);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(loop->pendingTimers(), 0u);
}

TEST_F(StateSlotsTest, StoringIntoARemovedViewsSlotRebuildsNothing)
{
    std::optional<StateSlot<int>> slot;
    FakeView& view = frames.mount([&](FakeView& v) {
        slot = stateSlot<int>(v, 0);
        watchProvider(*slot);
    });
    frames.pump();
    // Taken while the view is shown, so listeners can still be counted for the same entry after
    // its removal.
    auto entry = slot->entry();
    EXPECT_EQ(globalStateContainer()->listenerCount(entry), 1u);

    frames.discard(view);
    EXPECT_EQ(globalStateContainer()->listenerCount(entry), 0u);
    // The handle outlives its view: the value is still stored and can be read back, but nobody
    // listens and no view becomes dirty.
    slot->setValue(9);
    EXPECT_EQ(slot->value(), 9);
    EXPECT_EQ(frames.dirtyCount(), 0u);
}

TEST_F(StateSlotsTest, ANewViewStartsFromTheInitialValues)
{
    std::vector<int> seen;
    // Reads before it stores, so a slot carried over from the first view would show up as 11 in
    // the second.
    auto build = [&](FakeView& v) {
        auto slot = stateSlot<int>(v, 1);
        seen.push_back(slot.value());
        slot.setValue(slot.value() + 10);
    };
    FakeView& first = frames.mount(build);
    frames.pump();
    frames.discard(first);
    frames.mount(build);
    frames.pump();
    EXPECT_EQ(seen, (std::vector<int> { 1, 1 }));
}

TEST_F(StateSlotsTest, OneContainerServesSlotsAndRecords)
{
    globalInstanceOf(Counter { 1 });
    std::shared_ptr<StateContainer> seenBySlot;
    frames.mount([&](FakeView& v) {
        seenBySlot = stateSlot<int>(v, 0).container();
        watchGlobal<Counter>(v);
    });
    // A second view with a slot of its own, so that a container made per view would not go
    // unnoticed.
    frames.mount([&](FakeView& v) { stateSlot<int>(v, 0); });
    frames.pump();
    EXPECT_EQ(seenBySlot, globalStateContainer());
    EXPECT_EQ(appGlobals().rememberedContainer(), globalStateContainer());
}

TEST_F(StateSlotsTest, ADisposedContainerRefusesStores)
{
    std::optional<StateSlot<int>> slot;
    frames.mount([&](FakeView& v) { slot = stateSlot<int>(v, 0); });
    frames.pump();
    // The slot was created before this, so the store fails because of the disposed container and
    // not for want of a slot.
    globalStateContainer()->dispose();
    EXPECT_THROW(slot->setValue(1), cv::StateError);
}
