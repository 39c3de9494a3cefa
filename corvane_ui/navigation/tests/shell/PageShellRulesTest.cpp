// The page shell's rules without a display: slugs and anchors, find blocks, the menu anchor, the
// fragment rules with their retries, the modes, the link items and the merged scrollbar theme.

#include "corvane_ui/kit/tests/core/TreeFixture.h"

#include "corvane_ui/kit/core/StockStylesheet.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/core/PageShellRules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace cv::ui::testing {
namespace {

using ::testing::HasSubstr;

TEST(PageShellRules, HeadingSlugs)
{
    // Letters are lowercased beyond ASCII, and a run of other characters becomes one hyphen, with
    // none left at the ends: "  --Hello   World--  " gives "hello-world". Full-width digits count
    // as digits and stay as they are. Text without a letter or digit gives "section", so a slug is
    // not empty.
    const std::pair<const char*, const char*> cases[] = {
        { "Getting Started!", "getting-started" },
        { "  --Hello   World--  ", "hello-world" },
        { "¿¡!?", "section" },
        { "Über uns", "über-uns" },
        { "", "section" },
        { "Step 2: Connect", "step-2-connect" },
        { "ÉTÉ ２０２６", "été-２０２６" },
    };
    for (auto& [text, slug] : cases)
        EXPECT_EQ(headingSlug(text), slug) << text;
}

TEST(PageShellRules, AnchorIdsCountEarlierHeadingsWithTheSameSlug)
{
    // Numbers follow the slug, not the text: "intro!" has the slug "intro" and is the third such
    // heading, so it gets "intro-2". The second block has no level, so it gets no anchor and does
    // not use up a number; the next heading is "intro-1".
    std::vector<CVFindBlock> blocks { { "Intro", 2 }, { "Intro", std::nullopt }, { "Intro", 3 }, { "Other", 2 }, { "intro!", 2 } };
    EXPECT_EQ(headingAnchorIds(blocks),
        (std::vector<std::optional<std::string>> { "intro", std::nullopt, "intro-1", "other", "intro-2" }));
}

TEST(PageShellRules, FindBlockTextForms)
{
    // Levels 7 and 0 print as a paragraph, like a missing level. Equality still compares the
    // stored level, so a block of level 1 differs from one with the same text and none.
    EXPECT_EQ((CVFindBlock { "Deep", 7 }).textForm(), "CVFindBlock(p: Deep)");
    EXPECT_EQ((CVFindBlock { "Intro", 3 }).textForm(), "CVFindBlock(h3: Intro)");
    EXPECT_EQ((CVFindBlock { "Body", std::nullopt }).textForm(), "CVFindBlock(p: Body)");
    EXPECT_EQ((CVFindBlock { "Zero", 0 }).textForm(), "CVFindBlock(p: Zero)");
    EXPECT_EQ((CVFindBlock { "a", 1 }), (CVFindBlock { "a", 1 }));
    EXPECT_NE((CVFindBlock { "a", 1 }), (CVFindBlock { "a", std::nullopt }));
}

// Fake views the classifier below reads: text paragraphs, heading annotations, excluded subtrees.
class Paragraph final : public RenderView {
public:
    explicit Paragraph(std::string text) : text(std::move(text)) { }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost& host) const override
    {
        // The cast is unchecked: these views may be mounted under the recording host of the tree
        // fixture and no other.
        return static_cast<RecordingRenderHost&>(host).createNode("p");
    }
    std::string text;
};

class Annotation final : public RenderView {
public:
    Annotation(int level, bool exclude, ViewRef child) : level(level), exclude(exclude), m_children { std::move(child) } { }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost& host) const override
    {
        return static_cast<RecordingRenderHost&>(host).createNode("semantics");
    }
    // The span points into m_children, so it is valid as long as the view lives.
    std::span<const ViewRef> renderChildren() const override { return m_children; }
    // 0 stands for an annotation that sets no heading level.
    int level;
    bool exclude;

private:
    std::vector<ViewRef> m_children;
};

// Tells the collector what a view means to it. The pointer form of dynamic_cast gives null for
// other types, so a view such as Column falls through to an empty role, and the blocks below it
// are still collected.
FindBlockRole classify(const View& view)
{
    if (auto* p = dynamic_cast<const Paragraph*>(&view))
        return { .paragraph = p->text };
    if (auto* a = dynamic_cast<const Annotation*>(&view))
        return { .headingLevel = a->level, .excludesSubtree = a->exclude };
    return {};
}

TEST_F(TreeTest, FindBlocksCarryTheNearestHeadingLevelAndSkipExcludedSubtrees)
{
    auto p = [](const char* text) { return makeView<Paragraph>(text); };
    // "Nested" and "More" sit two levels below the annotation with level 3 and still take h3,
    // while the outer level 0 adds nothing. The blank paragraph and the excluded "Hidden" give no
    // block. Spaces around " Nested " are kept, so trimming decides just whether a block is blank.
    mount(makeView<Column>("content",
        std::vector<ViewRef> { makeView<Annotation>(2, false, p("Title")), p("Body text"), p("   "),
            makeView<Annotation>(0, false, makeView<Annotation>(3, false, makeView<Column>("c", std::vector<ViewRef> { p(" Nested "), p("More") }))),
            makeView<Annotation>(0, true, p("Hidden")), p("End") }));
    std::vector<std::string> forms;
    for (auto& [element, block] : collectFindBlocksBelow(*root->rootContext(), classify))
        forms.push_back(block.textForm());
    EXPECT_EQ(forms,
        (std::vector<std::string> { "CVFindBlock(h2: Title)", "CVFindBlock(p: Body text)", "CVFindBlock(h3:  Nested )", "CVFindBlock(h3: More)",
            "CVFindBlock(p: End)" }));
}

TEST(PageShellRules, TheMenuAnchorFindsALinkPressWithinFourPixels)
{
    // The distance is measured in a straight line and the limit is included. An offset of (0, 4)
    // is 4 away and matches; (4, 3) is within 4 on both axes but 5 away, so it does not.
    CVLinkPress press { "/settings", { 100, 100 } };
    EXPECT_EQ(linkAtMenuAnchor(press, { 100, 104 }), "/settings");
    EXPECT_EQ(linkAtMenuAnchor(press, { 96, 100 }), "/settings");
    EXPECT_EQ(linkAtMenuAnchor(press, { 100, 105 }), std::nullopt);
    EXPECT_EQ(linkAtMenuAnchor(press, { 104, 103 }), std::nullopt); // 5 away
    EXPECT_EQ(linkAtMenuAnchor(std::nullopt, { 100, 100 }), std::nullopt);
}

TEST(PageShellRules, LinkItemsLeaveOutOpenInANewTabWhileNothingOpensOutside)
{
    // The opener is global state, so the test sets it to none first instead of relying on what ran
    // before.
    setOpenLinkOutside(nullptr);
    // Set so that the check after onPressed can show that choosing an item forgets the press.
    lastLinkPress = CVLinkPress { "/a", {} };
    int before = 0;
    auto items = pageShellLinkItems("/a", [&] { ++before; });
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, "Copy link address");

    std::vector<std::string> opened;
    setOpenLinkOutside([&](const std::string& location, bool newTab) { opened.push_back(location + (newTab ? " new tab" : "")); });
    items = pageShellLinkItems("/a", [&] { ++before; });
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].label, "Open in a new tab");
    // Pressing the item runs the given callback, clears the remembered press and calls the opener
    // with newTab true. The callback count is 1 although two item lists were built, so building a
    // list does not run it.
    items[0].onPressed();
    EXPECT_EQ(before, 1);
    EXPECT_EQ(lastLinkPress, std::nullopt);
    EXPECT_EQ(opened, std::vector<std::string> { "/a new tab" });
    // The opener captures the local list by reference and must not stay installed after the test
    // returns.
    setOpenLinkOutside(nullptr);
}

TEST(PageShellRules, FragmentsOfLocations)
{
    EXPECT_EQ(uriFragment("/guide#getting-started"), "getting-started");
    // Percent escapes are decoded as UTF-8: the bytes C3 BC are "ü", which makes the fragment
    // match the slug of a heading with that letter. A plus sign stays a plus, unlike in form data.
    EXPECT_EQ(uriFragment("/guide#%C3%BCber-uns"), "über-uns");
    EXPECT_EQ(uriFragment("/guide#a+b"), "a+b");
    // A missing fragment and an empty one both give the empty string, so callers cannot tell them
    // apart.
    EXPECT_EQ(uriFragment("/guide"), "");
    EXPECT_EQ(uriFragment("/guide?x=1#"), "");
    EXPECT_EQ(uriFragment("https://example.com/p#top"), "top");
}

// A follower over fake hooks: the anchors that exist, the frames to come.
struct FollowerFixture {
    std::vector<std::string> anchors;
    std::vector<std::string> attempts;
    std::vector<std::function<void()>> frames;
    bool mounted = true;
    // The hooks capture the fixture's address, so a fixture must not be copied or moved.
    // scrollToAnchor answers before it returns, and tells whether the anchor exists at that
    // moment; afterNextFrame just stores the callback until frame() runs it.
    FragmentFollower follower { FragmentFollower::Hooks {
        .scrollToAnchor = [this](const std::string& f, std::function<void(bool)> done) {
            attempts.push_back(f);
            done(std::find(anchors.begin(), anchors.end(), f) != anchors.end());
        },
        .afterNextFrame = [this](std::function<void()> fn) { frames.push_back(std::move(fn)); },
        .mounted = [this] { return mounted; } } };
    // Runs the after-frame callbacks of one frame.
    void frame()
    {
        // The list is emptied before the callbacks run. A retry that schedules another one then
        // lands in the next frame, and does not grow the vector being looped over.
        auto due = std::exchange(frames, {});
        for (auto& fn : due)
            fn();
    }
};

TEST(FragmentFollowerTest, IgnoredFragmentsAreForgottenAndTheSameFragmentScrollsOnce)
{
    FollowerFixture f;
    f.anchors = { "intro" };
    f.follower.follow("intro");
    f.follower.follow("intro");
    // The second call with the same fragment makes no attempt, since the follower remembers the
    // last one.
    EXPECT_EQ(f.attempts, std::vector<std::string> { "intro" });
    for (const char* ignored : { ":~:text=foo", "/settings", "" }) {
        f.follower.follow(ignored);
        EXPECT_EQ(f.follower.lastFragment(), std::nullopt) << ignored;
        // After it, the same plain fragment is scrolled to again.
        f.follower.follow("intro");
    }
    // One attempt from the start and one after each of the three ignored fragments make four.
    EXPECT_EQ(f.attempts, (std::vector<std::string> { "intro", "intro", "intro", "intro" }));
    // An attempt that finds its anchor schedules no retry.
    EXPECT_TRUE(f.frames.empty());
}

TEST(FragmentFollowerTest, OneAttemptAndThirtyRetriesThenItGivesUp)
{
    FollowerFixture f;
    f.follower.follow("later");
    // 40 frames are more than the 30 retries, so the count of 31 (one attempt at once, then 30)
    // shows that the follower stopped by itself.
    for (int i = 0; i < 40; ++i)
        f.frame();
    EXPECT_EQ(f.attempts.size(), 31u);

    // An anchor that appears after a few frames is reached.
    FollowerFixture g;
    g.follower.follow("later");
    for (int i = 0; i < 5; ++i)
        g.frame();
    g.anchors = { "later" };
    for (int i = 0; i < 10; ++i)
        g.frame();
    // One attempt at once, five failing ones in the five frames, and one that succeeds in the
    // sixth frame: 7. The other nine frames add nothing.
    EXPECT_EQ(g.attempts.size(), 7u);
    EXPECT_TRUE(g.frames.empty());
}

TEST(FragmentFollowerTest, AChangedFragmentOrAnUnmountedShellEndsTheRetries)
{
    FollowerFixture f;
    f.follower.follow("old");
    f.frame();
    f.anchors = { "new" };
    // The retry for "old" is still queued here. When its frame comes, the fragment has changed, so
    // it ends without an attempt and the list holds "old" twice: the first try and one retry.
    f.follower.follow("new");
    for (int i = 0; i < 5; ++i)
        f.frame();
    EXPECT_EQ(f.attempts, (std::vector<std::string> { "old", "old", "new" }));

    FollowerFixture g;
    g.follower.follow("gone");
    // The first attempt was made while mounted; the queued callback asks the mounted hook before
    // trying again.
    g.mounted = false;
    for (int i = 0; i < 5; ++i)
        g.frame();
    EXPECT_EQ(g.attempts.size(), 1u);
}

TEST(PageShellRules, ModesAndOptions)
{
    // The platform matters for adaptive alone; an explicit mode comes back unchanged, even
    // material on iOS.
    EXPECT_EQ(resolvePageShellMode(CVPageShellMode::adaptive, TargetPlatform::linux), CVPageShellMode::material);
    EXPECT_EQ(resolvePageShellMode(CVPageShellMode::adaptive, TargetPlatform::iOS), CVPageShellMode::cupertino);
    EXPECT_EQ(resolvePageShellMode(CVPageShellMode::adaptive, TargetPlatform::macOS), CVPageShellMode::cupertino);
    EXPECT_EQ(resolvePageShellMode(CVPageShellMode::material, TargetPlatform::iOS), CVPageShellMode::material);
    EXPECT_EQ(resolvePageShellMode(CVPageShellMode::cupertino, TargetPlatform::linux), CVPageShellMode::cupertino);
    EXPECT_EQ(kPageShellModeNames.print(CVPageShellMode::adaptive), "CVPageShellMode.adaptive");

    CVPageShellOptions defaults;
    // Fixes the defaults in one comparison: showsTitle and resizesForKeyboard are off, the other
    // five on. The vector follows the order of the names above it.
    EXPECT_EQ((std::vector<bool> { defaults.selectableText, defaults.showsTitle, defaults.keyboardScrolling, defaults.resizesForKeyboard,
                  defaults.hardwareKeyFocus, defaults.headingAnchors, defaults.frameworkScrollbars }),
        (std::vector<bool> { true, false, true, false, true, true, true }));
    EXPECT_EQ(defaults, CVPageShellOptions {});
    EXPECT_NE(defaults, CVPageShellOptions { .title = "Settings" });
}

TEST(PageShellTheme, MergesTheScrollbarsWithTheFrameworkValues)
{
    ThemeData bare = frameworkTheme(Brightness::light);
    // Sets two values and leaves the rest unset, so the checks can tell kept values (2 and 30)
    // from those filled in.
    bare.scrollbarTheme = ScrollbarTheme { .crossAxisMargin = 2, .minThumbLength = 30 };
    ThemeData merged = pageShellTheme(bare);
    const ScrollbarTheme& bar = merged.scrollbarTheme;
    EXPECT_EQ(bar.thumbVisibility, true);
    EXPECT_EQ(bar.trackVisibility, true);
    EXPECT_EQ(bar.interactive, true);
    EXPECT_EQ(bar.thickness, 10);
    EXPECT_EQ(bar.radius, 6);
    EXPECT_EQ(bar.thumbColor, Color(0xFFC2C9D8));
    EXPECT_EQ(bar.trackColor, Color(0xFFF1F3F8));
    EXPECT_EQ(bar.trackBorderColor, Color(0xFFE3E7EF));
    EXPECT_EQ(bar.crossAxisMargin, 2);
    EXPECT_EQ(bar.minThumbLength, 30);

    // The theme's own values win; a dark theme falls back to the dark framework values.
    ThemeData dark = frameworkTheme(Brightness::dark);
    dark.scrollbarTheme = ScrollbarTheme { .thumbVisibility = false, .thumbColor = Color(0xFF112233) };
    ScrollbarTheme darkBar = pageShellTheme(dark).scrollbarTheme;
    EXPECT_EQ(darkBar.thumbVisibility, true);
    EXPECT_EQ(darkBar.thumbColor, Color(0xFF112233));
    // The track colour was not set, so it comes from the dark values; the light one above is
    // 0xFFF1F3F8.
    EXPECT_EQ(darkBar.trackColor, Color(0xFF161B25));

    // The stylesheet scopes the merged rules to the shell's style class.
    ThemeData red = frameworkTheme(Brightness::light);
    // An empty scrollbar theme makes the stylesheet show the filled-in values: the same track and
    // thumb colours as in the first part, and the thickness of 10 as min-width.
    red.scrollbarTheme = ScrollbarTheme {};
    std::string css = stockWidgetCss(red);
    // The substrings include line breaks and indentation, so a change in how the stylesheet is
    // laid out fails here as well as a change of colour.
    EXPECT_THAT(css, HasSubstr(".cv-page-shell scrollbar {\n  background-color: #F1F3F8;\n"));
    EXPECT_THAT(css, HasSubstr(".cv-page-shell scrollbar slider, .cv-page-shell scrollbar slider:hover, .cv-page-shell scrollbar slider:active {\n"
                               "  background-color: #C2C9D8;\n"));
    EXPECT_THAT(css, HasSubstr(".cv-page-shell scrollbar.vertical slider { min-width: 10px; }"));
}

} // namespace
} // namespace cv::ui::testing
