// The box layouts over fake children with fixed sizes and an injected viewport.

#include "corvane_ui/kit/core/BoxLayout.h"

#include "corvane_core/support/Errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace cv::ui;

namespace {

// A child with a minimum and natural width and a height; a text-like child keeps its area, so it
// grows taller when it gets narrower than its natural width.
struct Fake final : LayoutChild {
    double minW = 0, natW = 0, h = 0;
    bool text = false;
    // A negative minimum, the default, means the natural width, so Fake(100, 20) cannot shrink,
    // while an explicit 0 is kept as a real minimum. Inside the initializers the bare names are
    // the parameters, which hide the members of the same name.
    Fake(double natW, double h, double minW = -1, bool text = false) : minW(minW < 0 ? natW : minW), natW(natW), h(h), text(text) { }
    SizeRequest width() const override { return { minW, natW }; }
    SizeRequest heightForWidth(double width) const override
    {
        // Also keeps a zero or negative width out of the division below.
        if (!text || width >= natW || width <= 0)
            return { h, h };
        // A text of natural width 250 and height 20 at width 100 needs ceil(2.5) = 3 lines and is
        // 60 high.
        double lines = std::ceil(natW / width);
        return { h * lines, h * lines };
    }
};

// The viewport drives the breakpoint and the folds. It is independent of the size a test later
// hands to layOut, so the two may differ, as in the tablet grid row with 900 and 908.
CVViewportInfo viewport(double width, double height = 800, std::vector<Rect> folds = {})
{
    CVViewportInfo info;
    info.size = { width, height };
    // Each fold is flat, and its last value is true when the bounds have an area. A fold from 500
    // to 500 gets false there, yet it still divides the panes in ThreePanesAroundFolds.
    for (auto& bounds : folds)
        info.folds.push_back({ bounds, CVFoldState::flat, bounds.width() > 0 && bounds.height() > 0 });
    return info;
}

// Every child's rectangle in a box of the given size.
std::vector<Rect> layOut(const BoxLayoutInput& input, const std::vector<Fake>& fakes, Size size, TextDirection direction = TextDirection::ltr)
{
    // These are plain pointers into the caller's fakes, which must stay alive and unmoved until
    // the arranging is done.
    std::vector<const LayoutChild*> leaves;
    for (auto& f : fakes)
        leaves.push_back(&f);
    auto plan = planBoxLayout(input);
    PlanChild root(plan, leaves);
    // Sized up front so that there is a slot for each child when arrangeLeaves writes into it.
    std::vector<Rect> out(fakes.size());
    root.arrangeLeaves(size, direction, out);
    return out;
}

// The default viewport of 1200 is the narrowest desktop one, so column counts are not reduced by
// the breakpoint unless a test passes a narrower view. Spacing is left at its default, which the
// expected positions show to be 8.
BoxLayoutInput box(CVBoxLayout layout, std::size_t children, CVViewportInfo info = viewport(1200))
{
    BoxLayoutInput input;
    input.layout = layout;
    input.children.resize(children);
    input.viewport = std::move(info);
    return input;
}

// Children of one size; a minimum width below the natural one lets a plain row shrink them.
std::vector<Fake> tiles(std::size_t count, double w = 100, double h = 50, double minW = -1)
{
    return std::vector<Fake>(count, Fake(w, h, minW));
}

} // namespace

// Each limit belongs to the wider class: 839 is mobile and 840 is tablet. NaN and negative widths
// end up in the narrowest class instead of failing.
TEST(BreakpointTest, WidthClasses)
{
    struct Row {
        double width;
        CVBreakpoint expected;
    };
    for (auto row : std::vector<Row> { { 839, CVBreakpoint::mobile }, { 840, CVBreakpoint::tablet }, { 1199, CVBreakpoint::tablet },
             { 1200, CVBreakpoint::desktop }, { 1599, CVBreakpoint::desktop }, { 1600, CVBreakpoint::wide },
             { std::numeric_limits<double>::quiet_NaN(), CVBreakpoint::mobile }, { -5, CVBreakpoint::mobile } }) {
        // Compared by printed name so that a failure shows the class in words.
        EXPECT_EQ(kBreakpointNames.print(breakpointOf(row.width)), kBreakpointNames.print(row.expected)) << row.width;
    }
    // The printed form carries an underscore before the type name, and the index is the position
    // in the enum's name table; both are pinned here so that renaming or reordering is noticed.
    EXPECT_EQ(kBoxLayoutNames.print(CVBoxLayout::threePane), "_CVBoxLayout.threePane");
    EXPECT_EQ(kBoxLayoutNames.index(CVBoxLayout::masonry), 6);
}

// Several limits apply together and the smallest wins. On desktop, 4 columns for 3 children give
// 3, but with no children the child count is ignored, since it would otherwise leave no column.
// The result stays between 1 and 64 whatever number is asked for.
TEST(BreakpointTest, ColumnCount)
{
    struct Row {
        const char* name;
        long long columns;
        std::size_t children;
        CVBreakpoint breakpoint;
        int expected;
    };
    std::vector<Row> rows = {
        { "0 is taken as 1", 0, 5, CVBreakpoint::desktop, 1 },
        { "negative is taken as 1", -3, 5, CVBreakpoint::wide, 1 },
        { "mobile caps at 1", 3, 5, CVBreakpoint::mobile, 1 },
        { "tablet caps at 2", 3, 5, CVBreakpoint::tablet, 2 },
        { "desktop keeps a", 3, 5, CVBreakpoint::desktop, 3 },
        { "fewer children than columns", 4, 3, CVBreakpoint::desktop, 3 },
        { "no children keeps a", 4, 0, CVBreakpoint::desktop, 4 },
        { "a billion is capped at 64", 1000000000, 0, CVBreakpoint::wide, 64 },
        { "a billion with many children", 1000000000, 100, CVBreakpoint::desktop, 64 },
    };
    for (auto& row : rows)
        EXPECT_EQ(boxColumnCount(row.columns, row.children, row.breakpoint), row.expected) << row.name;
}

// Each row pairs an input with the size it is arranged in and one expected rectangle per child, in
// child order.
TEST(BoxLayoutTest, EdgeCases)
{
    struct Row {
        const char* name;
        BoxLayoutInput input;
        std::vector<Fake> children;
        Size size;
        std::vector<Rect> expected;
    };
    // These helpers take the input by value and return the changed copy, so they can be nested
    // around box() inside the table without affecting another row.
    auto spaced = [](BoxLayoutInput input, double spacing) {
        input.spacing = spacing;
        return input;
    };
    auto columns = [](BoxLayoutInput input, long long n) {
        input.columns = n;
        return input;
    };
    auto cross = [](BoxLayoutInput input, CVCrossAlign align) {
        input.crossAlign = align;
        return input;
    };
    // The index must be below the child count given to box(), because the subscript is not
    // checked.
    auto flexAt = [](BoxLayoutInput input, std::size_t index) {
        input.children[index].flex = 1;
        return input;
    };
    // Three columns share 1200 less two gaps of 8, so each is 1184 / 3 = 394.67 wide. Grid cells
    // are square here: the same number serves as the height and the children's own 50 is not used.
    double cell3 = (1200 - 2 * 8) / 3.0;
    // In the flexible row, 150 less two gaps leaves 134; the two fixed children shrink from 100 to
    // 67 each and the flexible one gets 0. With two children and one gap, 142 is split into 71
    // each. Masonry centres its children at 100 and 300, the middles of the two halves of 400,
    // hence lefts of 50 and 250. Three panes at 900 give columns of (900 - 8) / 2 = 446 and
    // right-hand panes of (400 - 8) / 2 = 196. Around a fold the spacing is not added: the pane
    // after the hinge starts at 620 and takes 1280 - 620 = 660.
    std::vector<Row> rows = {
        { "a single child gets no gap", box(CVBoxLayout::vertical, 1), tiles(1), { 300, 400 }, { Rect::fromLTWH(0, 0, 300, 50) } },
        { "spacing 0 gives no gaps", spaced(box(CVBoxLayout::vertical, 3), 0), tiles(3), { 300, 400 },
            { Rect::fromLTWH(0, 0, 300, 50), Rect::fromLTWH(0, 50, 300, 50), Rect::fromLTWH(0, 100, 300, 50) } },
        { "spacing 8 between children", box(CVBoxLayout::vertical, 2), tiles(2), { 300, 400 },
            { Rect::fromLTWH(0, 0, 300, 50), Rect::fromLTWH(0, 58, 300, 50) } },
        { "negative spacing gives no gaps", spaced(box(CVBoxLayout::vertical, 2), -20), tiles(2), { 300, 400 },
            { Rect::fromLTWH(0, 0, 300, 50), Rect::fromLTWH(0, 50, 300, 50) } },
        { "grid of 4 columns with 3 children shows 3 on desktop", columns(box(CVBoxLayout::grid, 3), 4), tiles(3), { 1200, 800 },
            { Rect::fromLTWH(0, 0, cell3, cell3), Rect::fromLTWH(cell3 + 8, 0, cell3, cell3), Rect::fromLTWH(2 * (cell3 + 8), 0, cell3, cell3) } },
        { "grid of 3 columns on mobile shows 1", columns(box(CVBoxLayout::grid, 2, viewport(600)), 3), tiles(2), { 600, 800 },
            { Rect::fromLTWH(0, 0, 600, 600), Rect::fromLTWH(0, 608, 600, 600) } },
        { "grid of 3 columns on tablet shows 2", columns(box(CVBoxLayout::grid, 3, viewport(900)), 3), tiles(3), { 908, 800 },
            { Rect::fromLTWH(0, 0, 450, 450), Rect::fromLTWH(458, 0, 450, 450), Rect::fromLTWH(0, 458, 450, 450) } },
        { "grid columns 0 is 1", columns(box(CVBoxLayout::grid, 2), 0), tiles(2), { 200, 800 },
            { Rect::fromLTWH(0, 0, 200, 200), Rect::fromLTWH(0, 208, 200, 200) } },
        { "a row with a flexible child is plain and never stacks", flexAt(box(CVBoxLayout::row, 3), 1), tiles(3, 100, 50, 20), { 150, 100 },
            { Rect::fromLTWH(0, 0, 67, 100), Rect::fromLTWH(75, 0, 0, 100), Rect::fromLTWH(83, 0, 67, 100) } },
        { "a row with crossAlign start is plain and never stacks", cross(box(CVBoxLayout::row, 2), CVCrossAlign::start), tiles(2, 100, 40, 20),
            { 150, 100 }, { Rect::fromLTWH(0, 0, 71, 40), Rect::fromLTWH(79, 0, 71, 40) } },
        { "a row with crossAlign end aligns to the bottom", cross(box(CVBoxLayout::row, 2), CVCrossAlign::end), tiles(2, 50, 40), { 300, 100 },
            { Rect::fromLTWH(0, 60, 50, 40), Rect::fromLTWH(58, 60, 50, 40) } },
        { "masonry of 5 in 2 columns", columns(box(CVBoxLayout::masonry, 5), 2), tiles(5, 100, 50), { 400, 800 },
            { Rect::fromLTWH(50, 0, 100, 50), Rect::fromLTWH(250, 0, 100, 50), Rect::fromLTWH(50, 58, 100, 50), Rect::fromLTWH(250, 58, 100, 50),
                Rect::fromLTWH(50, 116, 100, 50) } },
        { "three panes at 900: first left, second and third stacked right", box(CVBoxLayout::threePane, 3, viewport(900)), tiles(3, 100, 120),
            { 900, 400 }, { Rect::fromLTWH(0, 0, 446, 400), Rect::fromLTWH(454, 0, 446, 196), Rect::fromLTWH(454, 204, 446, 196) } },
        { "three panes at 1200: side by side", box(CVBoxLayout::threePane, 3, viewport(1200)), tiles(3, 100, 120), { 1200, 400 },
            { Rect::fromLTWH(0, 0, 394.6666666666667, 400), Rect::fromLTWH(402.6666666666667, 0, 394.6666666666667, 400),
                Rect::fromLTWH(805.3333333333334, 0, 394.6666666666667, 400) } },
        { "three panes at 839: under each other", box(CVBoxLayout::threePane, 3, viewport(839)), tiles(3, 100, 120), { 839, 400 },
            { Rect::fromLTWH(0, 0, 839, 120), Rect::fromLTWH(0, 128, 839, 120), Rect::fromLTWH(0, 256, 839, 120) } },
        { "two panes around a vertical hinge at 600", box(CVBoxLayout::twoPane, 2, viewport(1280, 800, { Rect::fromLTRB(600, 0, 620, 800) })),
            tiles(2), { 1280, 800 }, { Rect::fromLTWH(0, 0, 600, 800), Rect::fromLTWH(620, 0, 660, 800) } },
        { "two panes around a horizontal fold at 300", box(CVBoxLayout::twoPane, 2, viewport(1280, 800, { Rect::fromLTRB(0, 300, 1280, 310) })),
            tiles(2), { 1280, 800 }, { Rect::fromLTWH(0, 0, 1280, 300), Rect::fromLTWH(0, 310, 1280, 490) } },
        { "two panes on mobile stack with the spacing", box(CVBoxLayout::twoPane, 2, viewport(500)), tiles(2), { 500, 800 },
            { Rect::fromLTWH(0, 0, 500, 50), Rect::fromLTWH(0, 58, 500, 50) } },
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto rects = layOut(row.input, row.children, row.size);
        // Must stop the test on a mismatch, because the loop below indexes the expected list by
        // the number of actual rectangles.
        ASSERT_EQ(rects.size(), row.expected.size());
        for (std::size_t i = 0; i < rects.size(); ++i) {
            // Half a unit of tolerance, since widths such as 1184 / 3 have no exact binary value.
            EXPECT_NEAR(rects[i].left, row.expected[i].left, 0.5) << "child " << i << ": " << rects[i].text();
            EXPECT_NEAR(rects[i].top, row.expected[i].top, 0.5) << "child " << i << ": " << rects[i].text();
            EXPECT_NEAR(rects[i].width(), row.expected[i].width(), 0.5) << "child " << i << ": " << rects[i].text();
            EXPECT_NEAR(rects[i].height(), row.expected[i].height(), 0.5) << "child " << i << ": " << rects[i].text();
        }
    }
}

// The same input is arranged at two widths, because the choice between row and stack is made from
// the width at hand and not when planning. These children have a minimum equal to their natural
// width, so shrinking is no way out.
TEST(BoxLayoutTest, OverflowingRowStacksAtTheStartEdgeWhenTooNarrow)
{
    auto input = box(CVBoxLayout::row, 3);
    input.align = CVAlign::center;
    auto children = std::vector<Fake> { Fake(100, 20), Fake(160, 30), Fake(80, 20) };
    // 100 + 160 + 80 + 2 × 8 = 356 fits into 400: side by side, centred, cross-centred in the row.
    auto wide = layOut(input, children, { 400, 30 });
    // The free 400 - 356 = 44 is halved, so the first child starts at 22 and the next at 22 + 100
    // + 8 = 130. The 20 high children sit (30 - 20) / 2 = 5 down.
    EXPECT_EQ(wide[0], Rect::fromLTWH(22, 5, 100, 20));
    EXPECT_EQ(wide[1], Rect::fromLTWH(130, 0, 160, 30));
    EXPECT_EQ(wide[2], Rect::fromLTWH(298, 5, 80, 20));
    // At 300 they go under each other, at the start edge, with the spacing.
    auto narrow = layOut(input, children, { 300, 86 });
    // Centring is dropped once stacked: all lefts are 0. Tops add up as 20 + 8 = 28 and 28 + 30 +
    // 8 = 66, and the last child ends at 86.
    EXPECT_EQ(narrow[0], Rect::fromLTWH(0, 0, 100, 20));
    EXPECT_EQ(narrow[1], Rect::fromLTWH(0, 28, 160, 30));
    EXPECT_EQ(narrow[2], Rect::fromLTWH(0, 66, 80, 20));
    // Mirrored in a right-to-left direction.
    auto rtl = layOut(input, children, { 300, 86 }, TextDirection::rtl);
    // The start edge is now the right one: 300 - 160 = 140. The tops do not change.
    EXPECT_EQ(rtl[1], Rect::fromLTWH(140, 28, 160, 30));

    std::vector<const LayoutChild*> leaves = { &children[0], &children[1], &children[2] };
    auto plan = planBoxLayout(input);
    EXPECT_EQ(plan.spec.kind, LayoutKind::overflowRow);
    // Measuring has to make the same choice as arranging: 30 is the tallest child side by side, 86
    // the sum of the heights and two gaps when stacked.
    EXPECT_EQ(measureHeight(plan.spec, leaves, 400).natural, 30);
    EXPECT_EQ(measureHeight(plan.spec, leaves, 300).natural, 86);
    // With align start the row is only as wide as its content needs, at most the available width.
    input.align = CVAlign::start;
    // The plan is built from the input, so it has to be made again after the alignment changes.
    plan = planBoxLayout(input);
    EXPECT_EQ(measure(plan.spec, leaves, 1000).width, 356);
    // Once stacked, the widest child needs only 160, but the row still reports the full 300: the
    // limit is applied to the side-by-side width of 356.
    EXPECT_EQ(measure(plan.spec, leaves, 300).width, 300);
}

TEST(BoxLayoutTest, WrapRuns)
{
    auto input = box(CVBoxLayout::wrap, 4);
    auto children = std::vector<Fake> { Fake(100, 20), Fake(100, 40), Fake(100, 20), Fake(100, 30) };
    struct Row {
        const char* name;
        CVAlign align;
        CVCrossAlign cross;
        std::vector<Rect> expected;
    };
    // 250 wide: runs of two (100 + 8 + 100 = 208, free 42), each run as tall as its tallest child.
    std::vector<Row> rows = {
        { "start, stretch counts as start", CVAlign::start, CVCrossAlign::stretch,
            { Rect::fromLTWH(0, 0, 100, 20), Rect::fromLTWH(108, 0, 100, 40), Rect::fromLTWH(0, 48, 100, 20), Rect::fromLTWH(108, 48, 100, 30) } },
        { "spaceBetween pushes the second to the end", CVAlign::spaceBetween, CVCrossAlign::start,
            { Rect::fromLTWH(0, 0, 100, 20), Rect::fromLTWH(150, 0, 100, 40), Rect::fromLTWH(0, 48, 100, 20), Rect::fromLTWH(150, 48, 100, 30) } },
        { "end, centred in the run", CVAlign::end, CVCrossAlign::center,
            { Rect::fromLTWH(42, 10, 100, 20), Rect::fromLTWH(150, 0, 100, 40), Rect::fromLTWH(42, 53, 100, 20), Rect::fromLTWH(150, 48, 100, 30) } },
        { "cross end", CVAlign::start, CVCrossAlign::end,
            { Rect::fromLTWH(0, 20, 100, 20), Rect::fromLTWH(108, 0, 100, 40), Rect::fromLTWH(0, 58, 100, 20), Rect::fromLTWH(108, 48, 100, 30) } },
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        input.align = row.align;
        input.crossAlign = row.cross;
        // 78 is exactly the two runs and their gap, 40 + 8 + 30. All positions are whole numbers,
        // so exact comparison works.
        EXPECT_EQ(layOut(input, children, { 250, 78 }), row.expected);
    }
}

TEST(BoxLayoutTest, StackIsSizedByItsLargestUnpositionedChild)
{
    auto input = box(CVBoxLayout::stack, 3);
    // Setting a position takes this child out of the sizing, so its 500 by 500 does not enlarge
    // the stack. Left and top stay unset, leaving it anchored by its right and bottom edges.
    input.children[2].position = ChildPosition { .right = 10.0, .bottom = 5.0 };
    auto children = std::vector<Fake> { Fake(120, 40), Fake(80, 90), Fake(500, 500) };
    std::vector<const LayoutChild*> leaves = { &children[0], &children[1], &children[2] };
    auto plan = planBoxLayout(input);
    // A positioned child may reach outside the stack, as this one does, so the plan asks for
    // clipping.
    EXPECT_TRUE(plan.spec.clip);
    PlanChild stack(plan, leaves);
    // Each axis takes its own maximum: the width 120 comes from the first child and the height 90
    // from the second.
    EXPECT_EQ(stack.width(), (SizeRequest { 120, 120 }));
    EXPECT_EQ(stack.heightForWidth(120).natural, 90);
    auto rects = layOut(input, children, { 300, 200 });
    EXPECT_EQ(rects[0], Rect::fromLTWH(0, 0, 120, 40));
    EXPECT_EQ(rects[1], Rect::fromLTWH(0, 0, 80, 90));
    // Measured back from the far edges: 300 - 10 - 500 = -210 and 200 - 5 - 500 = -305. The child
    // keeps its size and is not pulled inside.
    EXPECT_EQ(rects[2], Rect::fromLTWH(-210, -305, 500, 500));
    // Unpositioned children sit at the top-start corner: the top right in a right-to-left direction.
    EXPECT_EQ(layOut(input, children, { 300, 200 }, TextDirection::rtl)[0], Rect::fromLTWH(180, 0, 120, 40));
}

TEST(BoxLayoutTest, ADecoratedBoxGivenLessThanItsSetWidthTakesWhatItIsGiven)
{
    LayoutSpec spec;
    spec.kind = LayoutKind::decorated;
    spec.width = 140;
    spec.height = 40;
    spec.padding = EdgeInsets { 10, 4, 10, 4 };
    spec.margin = EdgeInsets { 2, 0, 2, 0 };
    // A text that may shrink to nothing, so the set width of the box, not the content's minimum,
    // decides the results.
    Fake text(250, 20, 0, true);
    std::vector<const LayoutChild*> children { &text };
    // It asks for its set width (and margin) whatever it holds.
    EXPECT_EQ(measureWidth(spec, children), (SizeRequest { 144, 144 }));
    struct Case {
        const char* name;
        Size size;
        Rect box;
    };
    // With 100 by 30 on offer, the margin leaves 96 and the set height of 40 gives way to 30. The
    // content then runs from 12 to 88 across and from 4 to 26 down.
    for (const Case& c : { Case { "room to spare", { 200, 60 }, Rect::fromLTWH(2, 0, 140, 40) }, Case { "less room", { 100, 30 }, Rect::fromLTWH(2, 0, 96, 30) } }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decoratedBoxRect(spec, c.size), c.box);
        EXPECT_EQ(arrange(spec, children, c.size)[0], Rect::fromLTRB(c.box.left + 10, 4, c.box.right - 10, c.box.bottom - 4)) << "the content inside the padding";
    }
    // Its height is measured at the width it gets.
    EXPECT_EQ(measureHeight(LayoutSpec { .kind = LayoutKind::decorated, .width = 140.0 }, children, 100).natural, 60) << "three lines at 100";
}

TEST(BoxLayoutTest, ThreePanesAroundFolds)
{
    auto children = tiles(3);
    // Two vertical hinges given right one first: sorted by their left edges.
    auto twoFolds = box(CVBoxLayout::threePane, 3, viewport(1300, 800, { Rect::fromLTRB(900, 0, 920, 800), Rect::fromLTRB(400, 0, 410, 800) }));
    auto rects = layOut(twoFolds, children, { 1300, 800 });
    EXPECT_EQ(rects[0], Rect::fromLTWH(0, 0, 400, 800));
    EXPECT_EQ(rects[1], Rect::fromLTWH(410, 0, 490, 800));
    EXPECT_EQ(rects[2], Rect::fromLTWH(920, 0, 380, 800));
    // Vertical folds in a right-to-left direction: the panes are reversed, the row stays left to right.
    auto rtl = layOut(twoFolds, children, { 1300, 800 }, TextDirection::rtl);
    // Hinges are physical places, so the strips stay put and only the children swap. Mirroring the
    // rectangles instead would put the first pane at 900 to 1300, across the hinge at 900 to 920.
    EXPECT_EQ(rtl[2], Rect::fromLTWH(0, 0, 400, 800));
    EXPECT_EQ(rtl[1], Rect::fromLTWH(410, 0, 490, 800));
    EXPECT_EQ(rtl[0], Rect::fromLTWH(920, 0, 380, 800));

    // One horizontal fold: the first pane above it, the second and third sharing the rest.
    auto oneFold = box(CVBoxLayout::threePane, 3, viewport(1000, 800, { Rect::fromLTRB(0, 300, 1000, 320) }));
    // Below the fold 800 - 320 = 480 remain; less one gap of 8, each pane gets 236, and the last
    // starts at 320 + 236 + 8 = 564.
    rects = layOut(oneFold, children, { 1000, 800 });
    EXPECT_EQ(rects[0], Rect::fromLTWH(0, 0, 1000, 300));
    EXPECT_EQ(rects[1], Rect::fromLTWH(0, 320, 1000, 236));
    EXPECT_EQ(rects[2], Rect::fromLTWH(0, 564, 1000, 236));

    // Two folds of different orientations: only the first (vertical) one counts.
    auto mixed = box(CVBoxLayout::threePane, 3, viewport(1000, 800, { Rect::fromLTRB(500, 0, 500, 800), Rect::fromLTRB(0, 300, 1000, 300) }));
    rects = layOut(mixed, children, { 1000, 800 });
    EXPECT_EQ(rects[0], Rect::fromLTWH(0, 0, 500, 800));
    EXPECT_EQ(rects[1], Rect::fromLTWH(500, 0, 500, 396));
}

TEST(BoxLayoutTest, NegativeExtentsAreClampedToZero)
{
    auto children = tiles(2);
    // A hinge whose left edge lies beyond the view's start, and one beyond its end.
    auto before = box(CVBoxLayout::twoPane, 2, viewport(800, 600, { Rect::fromLTRB(-50, 0, -30, 600) }));
    for (auto& r : layOut(before, children, { 800, 600 }))
        EXPECT_GE(r.width(), 0) << r.text();
    // Here it is the last pane that would go negative: 800 - 1010 = -210.
    auto beyond = box(CVBoxLayout::threePane, 3, viewport(800, 600, { Rect::fromLTRB(900, 0, 950, 600), Rect::fromLTRB(1000, 0, 1010, 600) }));
    for (auto& r : layOut(beyond, tiles(3), { 800, 600 }))
        EXPECT_GE(r.width(), 0) << r.text();
    // Spacing wider than the space.
    auto wideGap = box(CVBoxLayout::twoPane, 2, viewport(900));
    // Two panes sharing 900 - 2000 would get -550 each, so both collapse to exactly 0.
    wideGap.spacing = 2000;
    for (auto& r : layOut(wideGap, children, { 900, 600 }))
        EXPECT_EQ(r.width(), 0) << r.text();
}

TEST(BoxLayoutTest, PaneCountsAreCheckedWhenPlanned)
{
    struct Row {
        CVBoxLayout layout;
        std::size_t children;
        const char* message;
    };
    for (auto row : std::vector<Row> { { CVBoxLayout::twoPane, 3, "CVBox.twoPane takes exactly two panes" },
             { CVBoxLayout::twoPane, 0, "CVBox.twoPane takes exactly two panes" }, { CVBoxLayout::threePane, 2, "CVBox.threePane takes exactly three panes" } }) {
        // Caught by hand instead of with a throw macro, because the name, value and text of the
        // error are checked too. An exception of another type is not caught here and fails the
        // test.
        try {
            planBoxLayout(box(row.layout, row.children));
            ADD_FAILURE() << row.message << " did not fail";
        } catch (const cv::ArgumentError& e) {
            EXPECT_EQ(e.name(), "children");
            // The value is the number of children actually given, as text.
            EXPECT_EQ(e.value(), std::to_string(row.children));
            EXPECT_NE(e.text().find(row.message), std::string::npos) << e.text();
        }
    }
}

TEST(BoxLayoutTest, TooltipPlacement)
{
    // Tooltips keep a distance of 4 from the target. Below, the first one starts at 50 + 20 + 4 =
    // 74, centred at 150 - 30 = 120. The second would end at 290 + 4 + 24 = 318, past 300, so it
    // flips to 270 - 4 - 24 = 242. The third would start at 10 - 30 = -20 and is moved to 0.
    Size area { 400, 300 };
    // Centred under the target.
    EXPECT_EQ(placeTooltip(Rect::fromLTWH(100, 50, 100, 20), { 60, 24 }, area), Rect::fromLTWH(120, 74, 60, 24));
    // No room below: above it.
    EXPECT_EQ(placeTooltip(Rect::fromLTWH(100, 270, 100, 20), { 60, 24 }, area), Rect::fromLTWH(120, 242, 60, 24));
    // Kept inside the area at the edges.
    EXPECT_EQ(placeTooltip(Rect::fromLTWH(0, 50, 20, 20), { 60, 24 }, area).left, 0);
    // Centred on 395 it would end at 425, so it is shifted left without being narrowed.
    EXPECT_EQ(placeTooltip(Rect::fromLTWH(390, 50, 10, 20), { 60, 24 }, area).right, 400);
}
