// The windowed list's arithmetic: which items a band meets, and when the built items change.

#include "corvane_ui/kit/core/WindowedRange.h"

#include <gtest/gtest.h>

using namespace cv::ui;

TEST(WindowedRange, ItemsMeetingABand)
{
    // Ten items of 50 with 10 between: item i spans [60 i, 60 i + 50).
    WindowedListGeometry ten { 10, 50, 10 };
    EXPECT_DOUBLE_EQ(ten.height(), 590);
    struct Case {
        double top, bottom;
        IndexRange expected;
    };
    const Case cases[] = {
        { 0, 100, { 0, 2 } },
        { 0, 60, { 0, 1 } },
        // The band starts in the gap after item 0: item 0 is not met.
        { 55, 121, { 1, 3 } },
        { 50, 60, { 1, 1 } },
        // Above and below the list, and a band reaching past either end.
        { -200, -1, { 0, 0 } },
        { 600, 900, { 0, 0 } },
        { -100, 10000, { 0, 10 } },
        { 529, 541, { 8, 10 } },
        { 100, 100, { 0, 0 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(itemsMeeting(ten, c.top, c.bottom), c.expected) << c.top << ".." << c.bottom;

    EXPECT_TRUE(itemsMeeting({ 0, 50, 0 }, 0, 100).empty());
    // Without a known extent every item counts as met.
    EXPECT_EQ(itemsMeeting({ 7, 0, 0 }, 0, 1), (IndexRange { 0, 7 }));
}

TEST(WindowedRange, TheBuiltItemsChangeOnlyWhenTheViewLeavesThem)
{
    WindowedListGeometry thousand { 1000, 50, 0 };
    // Nothing built yet: the view of 500 and a margin of 500 either side.
    IndexRange first = nextBuiltRange({}, thousand, 0, 500, 500);
    EXPECT_EQ(first, (IndexRange { 0, 20 }));
    // Scrolled within the built items: the same.
    EXPECT_EQ(nextBuiltRange(first, thousand, 400, 900, 500), first);
    // One item past them: built anew around the view.
    EXPECT_EQ(nextBuiltRange(first, thousand, 520, 1020, 500), (IndexRange { 0, 31 }));
    // A jump to the end.
    EXPECT_EQ(nextBuiltRange(first, thousand, 49500, 50000, 500), (IndexRange { 980, 1000 }));
    // The list got shorter than what was built: clamped to the count.
    EXPECT_EQ(nextBuiltRange({ 980, 1000 }, { 990, 50, 0 }, 49000, 49500, 500), (IndexRange { 980, 990 }));
    // A list below the view, none of it shown: what is built stays.
    EXPECT_EQ(nextBuiltRange({ 0, 5 }, thousand, -3000, -2500, 500), (IndexRange { 0, 5 }));
    EXPECT_TRUE(nextBuiltRange({}, { 0, 50, 0 }, 0, 500, 500).empty());
}

TEST(WindowedRange, ItemsOfTheirOwnHeights)
{
    // Five items, 10 apart; the second measured 100, the fourth 20, the others at the estimate 50:
    // tops 0, 60, 170, 230, 260; the list ends at 310.
    ItemExtents extents;
    extents.reset(5);
    EXPECT_FALSE(extents.meanMeasured());
    EXPECT_FALSE(extents.geometry(50, 10).tops) << "nothing measured: items of the estimate";
    EXPECT_TRUE(extents.record(1, 100));
    EXPECT_TRUE(extents.record(3, 20));
    EXPECT_FALSE(extents.record(3, 20)) << "the same height is no change";
    EXPECT_DOUBLE_EQ(*extents.meanMeasured(), 60);
    WindowedListGeometry g = extents.geometry(50, 10);
    const double tops[] = { 0, 60, 170, 230, 260 };
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_DOUBLE_EQ(g.itemTop(i), tops[i]) << i;
    EXPECT_DOUBLE_EQ(g.itemExtent(1), 100);
    EXPECT_DOUBLE_EQ(g.itemExtent(3), 20);
    EXPECT_DOUBLE_EQ(g.height(), 310);
    struct Case {
        double top, bottom;
        IndexRange expected;
    };
    const Case cases[] = {
        { 0, 1, { 0, 1 } },
        { 55, 61, { 1, 2 } },
        { 159, 171, { 1, 3 } },
        { 161, 169, { 2, 2 } },
        { 250, 400, { 4, 5 } },
        { -50, 0, { 0, 0 } },
        { 310, 400, { 0, 0 } },
        { -10, 1000, { 0, 5 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(itemsMeeting(g, c.top, c.bottom), c.expected) << c.top << ".." << c.bottom;
    // A height measured again moves the items below it only.
    extents.record(1, 40);
    g = extents.geometry(50, 10);
    EXPECT_DOUBLE_EQ(g.itemTop(1), 60);
    EXPECT_DOUBLE_EQ(g.itemTop(2), 110);
    EXPECT_EQ(nextBuiltRange({}, g, 90, 130, 0), (IndexRange { 1, 3 }));
    extents.reset(3);
    EXPECT_FALSE(extents.measured(1));
}
