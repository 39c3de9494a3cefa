// The model's page-state helpers on the real window's frames: the periodic refresh and the
// subscriptions of pages that come and go.

#include "app/model/AppGlobals.h"
#include "app/model/ProfilesState.h"
#include "app/model/StateSlots.h"

#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/ViewTester.h"

#include <gtest/gtest.h>

using namespace kestrine;
using namespace cv::ui;
using namespace std::chrono_literals;

namespace {

// Mounts small pages that use a periodic refresh or a watched global, then replaces them to see
// whether their timers and listeners end. Time is virtual and moves through advance, so the
// intervals are exact and the test does not wait for them.
class RefreshingPage final : public StatelessView {
public:
    explicit RefreshingPage(int* calls) : m_calls(calls) { }
    ViewRef build(ViewContext& context) const override
    {
        // The callback copies the pointer and not the view, so it does not depend on how long this
        // view object lives.
        int* calls = m_calls;
        refreshPeriodically(context, [calls] { ++*calls; });
        return makeView<LabelView>("Refreshing");
    }

private:
    int* m_calls;
};

class WatchingPage final : public StatelessView {
public:
    ViewRef build(ViewContext& context) const override
    {
        auto profiles = watchGlobal<ProfilesState>(context);
        return makeView<LabelView>(std::to_string(profiles->profiles.size()));
    }
};

} // namespace

TEST(RealWindowSlots, ThePeriodicRefreshRunsEveryFiveSecondsAndStopsWithItsPage)
{
    int calls = 0;
    ViewTester tester({ 300, 200 });
    tester.mount(makeView<RefreshingPage>(&calls));
    tester.settle();
    tester.advance(4s);
    EXPECT_EQ(calls, 0);
    tester.advance(1s);
    EXPECT_EQ(calls, 1);
    tester.advance(5s);
    EXPECT_EQ(calls, 2);
    // At 12 s the next tick is due at 15 s. If the refresh outlived its page, the 10 s that follow
    // would add calls at 15 s and 20 s and give 4.
    tester.advance(2s);
    tester.mount(makeView<LabelView>("Another page"));
    tester.settle();
    tester.advance(10s);
    EXPECT_EQ(calls, 2) << "cancelled at its next tick after the page closed";
}

TEST(RealWindowSlots, APageOpenedAndClosedAHundredTimesLeavesNoListeners)
{
    globalInstanceOf<ProfilesState>(ProfilesState { .loaded = true });
    ViewTester tester({ 300, 200 });
    tester.mount(makeView<WatchingPage>());
    tester.settle();
    auto entry = appGlobals().entryOf(AppGlobalsKey::of<ProfilesState>());
    auto container = appGlobals().rememberedContainer();
    ASSERT_TRUE(container);
    // The baseline is taken with the page mounted, so it includes the page's own listener. The
    // loop also ends with the page mounted, which makes the two counts comparable; one listener
    // left per round would give 100 more.
    std::size_t before = container->listenerCount(entry);
    for (int i = 0; i < 100; ++i) {
        tester.mount(makeView<LabelView>("Away"));
        tester.settle();
        tester.mount(makeView<WatchingPage>());
        tester.settle();
    }
    EXPECT_EQ(container->listenerCount(entry), before);
    // Removes the seeded profiles state, so that a later test does not start with it.
    appGlobals().resetForTesting();
}
