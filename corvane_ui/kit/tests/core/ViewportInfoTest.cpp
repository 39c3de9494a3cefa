/*
 * Checks how display settings become the viewport info that views read. The first tests call the
 * conversion directly, or compare and print its value types. The tree tests put the settings in a
 * scope above a reader and count its builds, which should follow changed settings only. With no
 * scope above it the read fails, and the fixture's error hook collects the message.
 */
#include "TreeFixture.h"

#include "corvane_ui/kit/core/ViewportInfo.h"

#include "corvane_core/support/Errors.h"

#include <gmock/gmock.h>

using namespace cv::ui;
using namespace cv::ui::testing;

TEST(ViewportInfoTest, FoldsFromDisplayFeatures)
{
    struct Row {
        const char* name;
        std::vector<DisplayFeature> features;
        std::vector<CVFold> folds;
    };
    auto hinge = Rect::fromLTRB(600, 0, 620, 800);
    auto zeroWidth = Rect::fromLTRB(600, 0, 600, 800);
    auto band = Rect::fromLTRB(0, 400, 1200, 420);
    // Only hinges and folds become CVFold entries, in the order given, each with its posture
    // translated. The last value of an entry tells whether the bounds have an area: zeroWidth has
    // left and right both at 600, so it gets false but is still listed.
    std::vector<Row> rows = {
        { "no features", {}, {} },
        { "a hinge, flat", { { hinge, DisplayFeatureType::hinge, DisplayFeatureState::postureFlat } },
            { { hinge, CVFoldState::flat, true } } },
        { "a zero-width hinge has no area", { { zeroWidth, DisplayFeatureType::hinge, DisplayFeatureState::postureHalfOpened } },
            { { zeroWidth, CVFoldState::halfOpened, false } } },
        { "a cut-out is skipped, order kept",
            { { band, DisplayFeatureType::fold, DisplayFeatureState::unknown }, { hinge, DisplayFeatureType::cutout, DisplayFeatureState::postureFlat },
                { hinge, DisplayFeatureType::hinge, DisplayFeatureState::postureHalfOpened } },
            { { band, CVFoldState::unknown, true }, { hinge, CVFoldState::halfOpened, true } } },
        { "a feature of unknown type is skipped", { { hinge, DisplayFeatureType::unknown, DisplayFeatureState::postureFlat } }, {} },
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        DisplaySettings settings;
        settings.size = { 1200, 800 };
        settings.displayFeatures = row.features;
        auto info = viewportInfoFrom(settings);
        EXPECT_EQ(info.folds, row.folds);
        EXPECT_EQ(info.size, (Size { 1200, 800 }));
    }
}

TEST(ViewportInfoTest, ReduceMotion)
{
    struct Row {
        bool appDisables, platformDisables, reduce;
    };
    // Either switch is enough to reduce motion; neither can overrule the other.
    for (auto row : { Row { false, false, false }, Row { true, false, true }, Row { false, true, true }, Row { true, true, true } }) {
        DisplaySettings settings;
        settings.disableAnimations = row.appDisables;
        settings.platformDisableAnimations = row.platformDisables;
        EXPECT_EQ(viewportInfoFrom(settings).reduceMotion, row.reduce) << row.appDisables << row.platformDisables;
    }
}

TEST(ViewportInfoTest, TextForms)
{
    EXPECT_EQ(Rect::fromLTRB(0, 0, 10, 20).text(), "Rect.fromLTRB(0.0, 0.0, 10.0, 20.0)");
    // Numbers are rounded to one decimal and the right edge is worked out first: 1.26 + 3 = 4.26,
    // printed as 4.3.
    EXPECT_EQ(Rect::fromLTWH(1.26, 2, 3, 4).text(), "Rect.fromLTRB(1.3, 2.0, 4.3, 6.0)");
    // Bounds and state are printed, while the true for the area leaves no trace in the text.
    EXPECT_EQ((CVFold { Rect::fromLTRB(600, 0, 620, 800), CVFoldState::flat, true }).text(),
        "CVFold(Rect.fromLTRB(600.0, 0.0, 620.0, 800.0), CVFoldState.flat)");
    EXPECT_EQ(kFoldStateNames.print(CVFoldState::halfOpened), "CVFoldState.halfOpened");
    EXPECT_EQ(kFoldStateNames.print(CVFoldState::unknown), "CVFoldState.unknown");
}

TEST(ViewportInfoTest, FoldEquality)
{
    CVFold a { Rect::fromLTRB(1, 2, 3, 4), CVFoldState::flat, true };
    CVFold b = a;
    EXPECT_EQ(a, b);
    b.state = CVFoldState::halfOpened;
    EXPECT_NE(a, b);
    // Starting from a fresh copy each time leaves just one field different, so every comparison
    // tests that field alone.
    b = a;
    b.hasArea = false;
    EXPECT_NE(a, b);
    b = a;
    b.bounds.right = 5;
    EXPECT_NE(a, b);
}

TEST_F(TreeTest, ViewportInfoOfRebuildsItsReaderOnChangesOnly)
{
    // Gains an entry with each build of the reader. The same reader object is used throughout, so
    // a later entry can come only from the settings it depends on.
    std::vector<CVViewportInfo> seen;
    auto reader = makeView<Builder>([&](ViewContext& c) {
        seen.push_back(viewportInfoOf(c));
        return makeView<Leaf>("reader");
    });
    DisplaySettings settings;
    settings.size = { 800, 600 };
    mount(makeView<DisplaySettingsScope>(settings, reader));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].size, (Size { 800, 600 }));

    // A new scope with equal settings: they are compared by value, so the reader is not built
    // again.
    root->setView(makeView<DisplaySettingsScope>(settings, reader));
    pump();
    EXPECT_EQ(seen.size(), 1u);

    // Any field counts, the brightness and the scale factor included.
    settings.platformBrightness = Brightness::dark;
    root->setView(makeView<DisplaySettingsScope>(settings, reader));
    pump();
    settings.platformDisableAnimations = true;
    root->setView(makeView<DisplaySettingsScope>(settings, reader));
    pump();
    // One build from mounting, one from the brightness and one from the animation switch. Checking
    // the count first also keeps the index below in range.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[2].reduceMotion);
}

TEST_F(TreeTest, ViewportInfoWithoutDisplaySettingsIsAStateError)
{
    mount(makeView<Builder>([](ViewContext& c) {
        viewportInfoOf(c);
        return makeView<Leaf>("never");
    }));
    // The failed build leaves a placeholder in the tree in place of the leaf, and the frame still
    // completes.
    EXPECT_EQ(tree(), "root(placeholder)");
    ASSERT_EQ(errors.size(), 1u);
    // The part before the first colon is the error's context, which the fixture's hook puts in
    // front of the error text.
    EXPECT_EQ(errors[0], "building Builder: Bad state: No display settings above Builder");
}
