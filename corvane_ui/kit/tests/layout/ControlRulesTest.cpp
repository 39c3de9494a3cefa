// The label walk over view descriptions and the timing rules of the controls on the virtual clock.
// Views are only described here, never built: no display is needed.

#include "corvane_ui/kit/core/ControlStates.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Controls.h"
#include "corvane_ui/kit/gtk/Primitives.h"

#include "corvane_core/support/Scheduler.h"

#include <gtest/gtest.h>

using namespace cv::ui;
using namespace std::chrono_literals;

namespace {

ViewRef text(const std::string& t)
{
    return makeView<LabelView>(t);
}

ViewRef column(std::vector<ViewRef> children)
{
    return makeView<CVBox>(CVBox::Fields { .children = std::move(children) });
}

// Without a label this still makes a semantics node, which lets the tests tell an unlabelled node
// from no node at all.
ViewRef semantics(std::optional<std::string> label, ViewRef child)
{
    ProxyBehaviour behaviour;
    behaviour.semantics.label = std::move(label);
    return makeView<ProxyView>(behaviour, std::move(child));
}

// A view composed in its own build: opaque to the walk.
class Composed final : public StatelessView {
public:
    // The walk must not call this: it has no build context to offer, so the text in here never
    // reaches a label.
    ViewRef build(ViewContext&) const override { return text("Hidden"); }
};

} // namespace

TEST(LabelWalkTest, ResolvedLabels)
{
    struct Row {
        const char* name;
        std::optional<std::string> explicitLabel;
        ViewRef child;
        std::optional<std::string> expected;
    };
    // Labels are gathered depth first in child order, trimmed, and joined with single spaces;
    // blank pieces are dropped, and if nothing is left the result is nullopt, not an empty string.
    // A tooltip depends on what came before it: its message counts only while nothing has been
    // collected, and its child is skipped in both cases. After "Tip" the walk goes on, giving "Tip
    // After", whereas after "First" the message is ignored.
    std::vector<Row> rows = {
        { "a text child, trimmed", std::nullopt, text("  Connect \n"), "Connect" },
        { "the explicit label wins, trimmed", " Save ", text("Other"), "Save" },
        { "a blank explicit label counts as none", "   ", column({ text("Add"), text("peer") }), "Add peer" },
        { "a box's child, then its children", std::nullopt, makeView<CVBox>(CVBox::Fields { .child = text("One") }), "One" },
        { "a semantics label stops the walk below it", std::nullopt, column({ semantics("Close", column({ text("X"), text("button") })) }), "Close" },
        { "a semantics node without a label is walked", std::nullopt, semantics(std::nullopt, text("Inside")), "Inside" },
        { "a blank semantics label is walked through", std::nullopt, semantics(" ", text("Inside")), "Inside" },
        { "icon labels", std::nullopt, column({ makeView<IconView>(CVIcon::reveal, 20, std::string("Show")), text("password") }), "Show password" },
        { "a tooltip's message when nothing was collected", std::nullopt, column({ makeView<CVTooltip>("Tip", text("Not walked")), text("After") }),
            "Tip After" },
        { "no tooltip message after a text", std::nullopt, column({ text("First"), makeView<CVTooltip>("Tip", text("Not walked")) }), "First" },
        { "wrappers are walked", std::nullopt,
            column({ makeView<CVFlexible>(text("Flexible")), makeView<CVScrollArea>(text("Scrolled"), ScrollAxis::vertical),
                makeView<CVRevealOnScroll>(text("Revealed")) }),
            "Flexible Scrolled Revealed" },
        { "composed views are opaque", std::nullopt, column({ makeView<Composed>() }), std::nullopt },
        { "empty texts give no label", std::nullopt, column({ text("  "), text("") }), std::nullopt },
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The walk gets a plain pointer; the row's reference keeps the view alive meanwhile.
        EXPECT_EQ(resolvedSubtreeLabel(row.explicitLabel, row.child.get()), row.expected);
    }
}

TEST(LabelWalkTest, PressControlKeys)
{
    // The key uses the trimmed label, so changing the spaces around a text keeps the control's
    // key.
    EXPECT_EQ(pressControlKey(staticSubtreeLabel(*text(" Delete ")), std::nullopt), "cv-control:Delete");
    EXPECT_EQ(pressControlKey(std::nullopt, std::string("Named")), "cv-control:Named");
    // With neither a label nor a name the key ends in the word null, so all such controls share
    // one key.
    EXPECT_EQ(pressControlKey(staticSubtreeLabel(*column({})), std::nullopt), "cv-control:null");
}

TEST(RevealStateTest, Rules)
{
    // Has to exist before the state is made, so that its timers run on virtual time, and is
    // destroyed after it.
    cv::ScopedVirtualScheduler clock;
    struct Row {
        const char* name;
        cv::Duration delay;
        std::optional<double> top;
        cv::Duration waited;
        bool revealed;
    };
    // A screen 1000 high: the band ends at 880.
    std::vector<Row> rows = {
        { "inside the band at once", {}, 879, {}, true },
        { "at the band's edge not yet", {}, 880, {}, false },
        { "below the band: the fallback reveals after 1.6 s", {}, 2000, 1600ms, true },
        { "below the band: not before the fallback", {}, 2000, 1599ms, false },
        { "not laid out: only the fallback", {}, std::nullopt, 1600ms, true },
        { "with a 300 ms delay, not at once", 300ms, 10, 299ms, false },
        { "with a 300 ms delay, after it", 300ms, 10, 300ms, true },
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        int revealed = 0;
        RevealState state({ .delay = row.delay }, [&revealed] { ++revealed; });
        // The fallback is started first, as a view would do before its position is known, so check
        // also has to deal with a fallback that is already running.
        state.startFallback();
        state.check(row.top, 1000);
        clock->advance(row.waited);
        EXPECT_EQ(state.revealed(), row.revealed);
        EXPECT_EQ(revealed, row.revealed ? 1 : 0);
        // Goes well past the delay and the fallback: a row still hidden gets its one reveal now,
        // and one already revealed must not get a second.
        clock->advance(5s);
        EXPECT_EQ(revealed, 1) << "revealed once, never again";
    }
}

TEST(RevealStateTest, LaterChecksAndDisposal)
{
    cv::ScopedVirtualScheduler clock;
    int revealed = 0;
    {
        RevealState state({}, [&revealed] { ++revealed; });
        state.startFallback();
        // Outside the band, so this leaves the fallback running with 1100 ms to go after the next
        // advance.
        state.check(2000, 1000);
        clock->advance(500ms);
        // Scrolled into the band.
        state.check(500, 1000);
        // With no delay the reveal happens inside check itself, without the clock moving.
        EXPECT_TRUE(state.revealed());
        EXPECT_EQ(clock->pendingTimers(), 0u) << "the fallback is cancelled";
    }
    {
        RevealState state({ .delay = 300ms }, [&revealed] { ++revealed; });
        state.startFallback();
        state.check(10, 1000);
        // Both the 300 ms delay and the fallback are waiting at this point, and cancel has to stop
        // both; a timer left over would call back into a state that may be gone.
        state.cancel();
        EXPECT_EQ(clock->pendingTimers(), 0u);
        clock->advance(5s);
        EXPECT_FALSE(state.revealed());
    }
    // The single reveal comes from the first block; the cancelled state added none.
    EXPECT_EQ(revealed, 1);
}

TEST(TooltipTimerTest, ShowsAndHides)
{
    cv::ScopedVirtualScheduler clock;
    // Records each report in order, so that a repeated or missing one shows up, which showing()
    // alone would not reveal.
    std::vector<bool> changes;
    TooltipTimer timer({}, [&changes](bool showing) { changes.push_back(showing); });

    timer.pointerEntered();
    // The pointer has to rest for 400 ms by default, and the tooltip appears on the last
    // millisecond.
    clock->advance(399ms);
    EXPECT_FALSE(timer.showing());
    clock->advance(1ms);
    EXPECT_TRUE(timer.showing());
    timer.pointerLeft();
    EXPECT_FALSE(timer.showing());

    // Leaving before the rest ends shows nothing.
    timer.pointerEntered();
    clock->advance(200ms);
    timer.pointerLeft();
    clock->advance(1s);
    // The visit of 200 ms added no entry, neither a show nor a hide.
    EXPECT_EQ(changes, (std::vector<bool> { true, false }));

    // Focus shows it only in the traditional highlight mode; focus leaving dismisses it.
    timer.focusEntered(false);
    EXPECT_FALSE(timer.showing());
    timer.focusEntered(true);
    EXPECT_TRUE(timer.showing());
    timer.pointerEntered();
    clock->advance(400ms);
    // The pointer has rested its full 400 ms and has not left, yet the loss of focus alone hides
    // the tooltip.
    timer.focusLeft();
    EXPECT_FALSE(timer.showing());

    // A long press shows it for 1.5 s.
    timer.longPressed();
    EXPECT_TRUE(timer.showing());
    clock->advance(1499ms);
    EXPECT_TRUE(timer.showing());
    clock->advance(1ms);
    EXPECT_FALSE(timer.showing());
}

TEST(HoverStateTest, ReportsEachChangeOnce)
{
    // Starts as not hovered, so the first true counts as a change. set returns whether the value
    // changed, which reduces five events to three reports.
    HoverState hover;
    std::vector<bool> reported;
    for (bool event : { true, true, false, false, true })
        if (hover.set(event))
            reported.push_back(event);
    EXPECT_EQ(reported, (std::vector<bool> { true, false, true }));
}

TEST(BoxViewTest, PaneCountFailsWhenBuiltNotWhenMade)
{
    std::shared_ptr<const CVBox> box;
    // Three panes are accepted here because making the view just stores its fields; the count is
    // checked by planBoxLayout.
    EXPECT_NO_THROW(box = CVBox::twoPane({ text("a"), text("b"), text("c") }));
    EXPECT_EQ(box->fields().children.size(), 3u);
    EXPECT_EQ(box->fields().layout, CVBoxLayout::twoPane);
    // The copy turns scrolling on and keeps the layout, again without checking the panes.
    auto copy = box->copyWith(std::nullopt, true);
    EXPECT_TRUE(copy->fields().scrollable);
    EXPECT_EQ(copy->fields().layout, CVBoxLayout::twoPane);
}
