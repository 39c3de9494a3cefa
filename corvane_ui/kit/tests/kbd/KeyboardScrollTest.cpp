// The keyboard scroll decisions and the key tables over element trees of the recording renderer
// with fake scroll positions.

#include "corvane_ui/kit/tests/core/TreeFixture.h"

#include "corvane_ui/kit/core/Actions.h"
#include "corvane_ui/kit/core/KeyboardScroll.h"

#include <gtest/gtest.h>

namespace cv::ui::testing {
namespace {

// A render node that answers the given scroll position.
class FakeScroll final : public RenderView {
public:
    // The position is shared with the test, which reads its offset and changes its extents after
    // mounting without building the tree again.
    FakeScroll(std::string name, std::shared_ptr<ScrollPosition> position, std::vector<ViewRef> children = {})
        : m_name(std::move(name)), m_position(std::move(position)), m_children(std::move(children))
    {
    }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost& host) const override
    {
        // The cast holds because these trees are built with the recording host; with another host
        // it would be undefined behaviour.
        auto node = static_cast<RecordingRenderHost&>(host).createNode(m_name);
        node->setScrollPosition(m_position);
        return node;
    }
    // The children let one scrollable sit inside another. The span points into the member vector,
    // so it is valid only while the view lives.
    std::span<const ViewRef> renderChildren() const override { return m_children; }

private:
    std::string m_name;
    std::shared_ptr<ScrollPosition> m_position;
    std::vector<ViewRef> m_children;
};

// The defaults give a plain press, so a test row spells out only what differs, such as a release
// or a held shift.
KeyEvent key(std::uint32_t logicalKey, KeyEventKind kind = KeyEventKind::down, bool shift = false)
{
    KeyEvent event;
    event.kind = kind;
    event.logicalKey = logicalKey;
    event.modifiers.shift = shift;
    return event;
}

class KeyboardScrollTest : public TreeTest {
protected:
    // The offset runs from 0 to max, and a max of 0 means a scrollable with no room. The tests
    // keep the returned pointer to watch the animation from outside.
    std::shared_ptr<RecordingScrollPosition> position(ScrollAxis axis, double viewport, double max, double offset = 0)
    {
        return std::make_shared<RecordingScrollPosition>(owner, axis, viewport, max, offset);
    }
    // The context the keyboard scroll walks below: the page column's.
    ViewContext& page() { return *root->rootContext(); }
    // The column is needed because the search walks below page(): the scrollable has to be a
    // descendant of that context, not the context itself.
    void mountPage(ViewRef content) { mount(makeView<Column>("page", std::vector<ViewRef> { std::move(content) })); }
    // Runs frames until the animation has ended.
    void finishAnimations()
    {
        // Frames are 10 ms apart, so 40 of them cover 400 ms, well past the 180 ms of one scroll.
        for (int i = 0; i < 40; ++i)
            pump();
    }
};

TEST_F(KeyboardScrollTest, TargetsFollowTheTableAndStayInsideTheExtents)
{
    struct Case {
        const char* name;
        KeyEvent event;
        double offset;
        double expected;
    };
    // Viewport 500, extents 0..2000.
    const Case cases[] = {
        { "page down", key(Keys::pageDown), 0, 440 },
        { "page down 100 from the end", key(Keys::pageDown), 1900, 2000 },
        { "page down at the end", key(Keys::pageDown), 2000, 2000 },
        { "page up", key(Keys::pageUp), 1000, 560 },
        { "page up near the start", key(Keys::pageUp), 100, 0 },
        { "space", key(Keys::space), 1000, 1440 },
        { "shift space", key(Keys::space, KeyEventKind::down, true), 1000, 560 },
        { "arrow down", key(Keys::down), 1000, 1060 },
        { "arrow up", key(Keys::up), 30, 0 },
        { "arrow right", key(Keys::right), 0, 60 },
        { "home", key(Keys::home), 700, 0 },
        { "end", key(Keys::end), 700, 2000 },
    };
    // A page is 0.88 × 500 = 440 and an arrow step is 60. Near the ends the sum is clamped: 1900 +
    // 440 = 2340 becomes 2000, 100 - 440 = -340 becomes 0, and 30 - 60 = -30 becomes 0. Space
    // moves by a page, and shift turns it round.
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(keyboardScrollTarget(c.event, c.offset, 500, 0, 2000), c.expected) << c.name;

    EXPECT_EQ(keyboardScrollAxis(Keys::pageDown), ScrollAxis::vertical);
    EXPECT_EQ(keyboardScrollAxis(Keys::left), ScrollAxis::horizontal);
    // A key outside the table has no axis, which differs from a key whose axis merely has nothing
    // to scroll.
    EXPECT_EQ(keyboardScrollAxis(Keys::enter), std::nullopt);
}

TEST_F(KeyboardScrollTest, PageDownAnimatesOverTheEaseOutCubicAndStopsAtTheEnd)
{
    // The start is chosen so that one full page, 1460 + 440, ends at 1900 and leaves exactly 100
    // for the second, shortened one.
    auto list = position(ScrollAxis::vertical, 500, 2000, 1460);
    mountPage(makeView<FakeScroll>("list", list));

    EXPECT_TRUE(handleKeyboardScroll(key(Keys::pageDown), false, false, page()));
    finishAnimations();
    EXPECT_DOUBLE_EQ(list->offset(), 1900);

    // 100 from the end: +100, halfway through the 180 ms on the curve.
    EXPECT_TRUE(handleKeyboardScroll(key(Keys::pageDown), false, false, page()));
    // Frames come every 10 ms: the first that moves is 10 ms into the animation.
    for (int i = 0; i < 5 && list->offset() == 1900; ++i)
        pump();
    EXPECT_NEAR(list->offset(), 1900 + 100 * Curves::easeOutCubic.transform(10.0 / 180), 0.01);
    // Eight more frames after the first 10 ms make 90 ms, half of the 180.
    for (int i = 0; i < 8; ++i)
        pump();
    EXPECT_NEAR(list->offset(), 1900 + 100 * Curves::easeOutCubic.transform(0.5), 0.01);
    finishAnimations();
    EXPECT_DOUBLE_EQ(list->offset(), 2000);
    // Reaching the end is not enough: an animation still marked as running would keep asking for
    // frames.
    EXPECT_FALSE(list->animating());

    // At the end the key is still handled and nothing moves.
    EXPECT_TRUE(handleKeyboardScroll(key(Keys::pageDown), false, false, page()));
    EXPECT_FALSE(list->animating());
    EXPECT_DOUBLE_EQ(list->offset(), 2000);
}

TEST_F(KeyboardScrollTest, RepeatsScrollAgainAndANewAnimationReplacesTheRunningOne)
{
    auto list = position(ScrollAxis::vertical, 500, 5000);
    mountPage(makeView<FakeScroll>("list", list));
    EXPECT_TRUE(handleKeyboardScroll(key(Keys::pageDown), false, false, page()));
    // Two frames leave the first animation partly done, somewhere between 0 and its target of 440.
    pump();
    pump();
    // A held key arrives as a repeat and has to scroll like a first press.
    EXPECT_TRUE(handleKeyboardScroll(key(Keys::pageDown, KeyEventKind::repeat), false, false, page()));
    finishAnimations();
    // The second target counts from where the first animation was when it was replaced.
    EXPECT_GT(list->offset(), 440);
    EXPECT_LT(list->offset(), 880);
}

TEST_F(KeyboardScrollTest, IgnoredEvents)
{
    auto list = position(ScrollAxis::vertical, 500, 2000, 1000);
    mountPage(makeView<FakeScroll>("list", list));
    struct Case {
        const char* name;
        KeyEvent event;
        bool textFocus;
        bool ownFocus;
    };
    // The first four rows have the own node focused, so the focus rule for arrows cannot be what
    // rejects them. The last two use arrow keys that would scroll if it were focused.
    const Case cases[] = {
        { "release", key(Keys::pageDown, KeyEventKind::up), false, true },
        { "text field focused", key(Keys::pageDown), true, true },
        { "text field focused, arrow", key(Keys::down), true, true },
        { "key outside the table", key(Keys::enter), false, true },
        { "arrow while another item has the focus", key(Keys::down), false, false },
        { "left arrow while another item has the focus", key(Keys::left), false, false },
    };
    for (const Case& c : cases) {
        // The decision and the function that carries it out are both checked, so that the two
        // cannot drift apart on which events they take.
        EXPECT_FALSE(decideKeyboardScroll(c.event, c.textFocus, c.ownFocus, page()).handled) << c.name;
        EXPECT_FALSE(handleKeyboardScroll(c.event, c.textFocus, c.ownFocus, page())) << c.name;
    }
    // One check after the loop is enough: a scroll started by one of the rows would still be
    // running, since no frame has been pumped.
    EXPECT_FALSE(list->animating());
    // Page keys do not need the own node focused; arrows do.
    EXPECT_TRUE(decideKeyboardScroll(key(Keys::pageUp), false, false, page()).handled);
    EXPECT_TRUE(decideKeyboardScroll(key(Keys::down), false, true, page()).handled);
}

TEST_F(KeyboardScrollTest, TheScrollableIsTheFirstWithRoomOnTheAxisElseOnTheOther)
{
    // A max of 0 leaves this list without room, so the search has to pass it by although it comes
    // first and has the right axis.
    auto full = position(ScrollAxis::vertical, 500, 0);
    auto horizontal = position(ScrollAxis::horizontal, 300, 900);
    auto vertical = position(ScrollAxis::vertical, 500, 800);
    // Document order: a vertical list without room, a horizontal strip, then a vertical list.
    mount(makeView<Column>("page",
        std::vector<ViewRef> { makeView<FakeScroll>("full", full), makeView<Column>("row", std::vector<ViewRef> { makeView<FakeScroll>("strip", horizontal) }),
            makeView<FakeScroll>("list", vertical) }));

    auto down = decideKeyboardScroll(key(Keys::pageDown), false, false, page());
    // The horizontal strip comes earlier in the tree and has room, yet the vertical list wins: a
    // match on the key's own axis goes before document order.
    EXPECT_EQ(down.scrollable, vertical.get());
    EXPECT_DOUBLE_EQ(down.target, 440);
    // The arrows right and left look for a horizontal one first.
    EXPECT_EQ(decideKeyboardScroll(key(Keys::right), false, true, page()).scrollable, horizontal.get());

    // Only the horizontal one has room: page down scrolls it.
    vertical->setExtents(0, 0);
    auto sideways = decideKeyboardScroll(key(Keys::pageDown), false, false, page());
    EXPECT_EQ(sideways.scrollable, horizontal.get());
    // The step is 0.88 × 300 = 264, so the page size comes from the scrollable that was found, not
    // from the axis the key asked for.
    EXPECT_DOUBLE_EQ(sideways.target, 0.88 * 300);

    // Nothing with room: ignored.
    horizontal->setExtents(0, 0);
    EXPECT_FALSE(decideKeyboardScroll(key(Keys::pageDown), false, false, page()).handled);
}

TEST_F(KeyboardScrollTest, NestedScrollablesAreFoundDepthFirst)
{
    auto outer = position(ScrollAxis::vertical, 500, 3000);
    auto inner = position(ScrollAxis::vertical, 200, 400);
    mountPage(makeView<FakeScroll>("outer", outer, std::vector<ViewRef> { makeView<FakeScroll>("inner", inner) }));
    // The outer list is met before its own children, so it wins as long as it has room.
    EXPECT_EQ(findKeyboardScrollable(page(), ScrollAxis::vertical), outer.get());
    // Without room the outer list is skipped, but the search still goes on into its children.
    outer->setExtents(0, 0);
    EXPECT_EQ(findKeyboardScrollable(page(), ScrollAxis::vertical), inner.get());
}

TEST(HardwareKeyTable, DirectionsActivationAndIgnoredEvents)
{
    EXPECT_EQ(hardwareKeyDirection(Keys::up), FocusDirection::up);
    EXPECT_EQ(hardwareKeyDirection(Keys::down), FocusDirection::down);
    EXPECT_EQ(hardwareKeyDirection(Keys::left), FocusDirection::left);
    EXPECT_EQ(hardwareKeyDirection(Keys::right), FocusDirection::right);
    // A page key has no direction, so it cannot move the focus and is left to the scrolling.
    EXPECT_EQ(hardwareKeyDirection(Keys::pageDown), std::nullopt);

    struct Case {
        const char* name;
        KeyEvent event;
        bool textFocus;
        HardwareKeyAction expected;
    };
    // A repeated arrow keeps moving the focus. The release row uses Enter and the text field row
    // an arrow, keys that act in the rows above, so the kind of event and the text focus alone
    // account for the ignored result.
    const Case cases[] = {
        { "arrow", key(Keys::down), false, HardwareKeyAction::moveFocus },
        { "arrow repeat", key(Keys::left, KeyEventKind::repeat), false, HardwareKeyAction::moveFocus },
        { "select", key(Keys::select), false, HardwareKeyAction::activate },
        { "enter", key(Keys::enter), false, HardwareKeyAction::activate },
        { "keypad enter", key(Keys::numpadEnter), false, HardwareKeyAction::activate },
        { "game-pad A", key(Keys::gamepadA), false, HardwareKeyAction::activate },
        { "space is not an activation key here", key(Keys::space), false, HardwareKeyAction::ignore },
        { "release", key(Keys::enter, KeyEventKind::up), false, HardwareKeyAction::ignore },
        { "text field focused", key(Keys::down), true, HardwareKeyAction::ignore },
    };
    for (const Case& c : cases)
        EXPECT_EQ(decideHardwareKey(c.event, c.textFocus), c.expected) << c.name;
}

TEST_F(KeyboardScrollTest, IntentsFindTheNearestEnclosingActionThatMapsThem)
{
    Events invoked;
    bool outerEnabled = true;
    // The enabled check captures the flag by reference, so the test can switch the action off
    // later without mounting again.
    auto outer = std::make_shared<CallbackAction>([&](ViewContext&) { invoked.push_back("outer dismiss"); }, [&] { return outerEnabled; });
    auto inner = std::make_shared<CallbackAction>([&](ViewContext&) { invoked.push_back("inner activate"); });
    ViewContext* leaf = nullptr;
    mount(makeView<ActionsScope>(ActionMap { { Intent::dismiss, outer } },
        makeView<ActionsScope>(ActionMap { { Intent::activate, inner } }, makeView<Builder>([&](ViewContext& c) {
            // The builder hands out its own context, which lies below both scopes. The pointer is
            // usable only while this tree stays mounted.
            leaf = &c;
            return makeView<Leaf>("leaf");
        }))));
    ASSERT_NE(leaf, nullptr);
    // The inner scope maps only activate, so the search has to go on outward past it.
    EXPECT_EQ(findAction(*leaf, Intent::dismiss), outer);
    // An intent that no scope maps gives null, and invokeIntent below turns that into false.
    EXPECT_EQ(findAction(*leaf, Intent::buttonActivate), nullptr);
    EXPECT_TRUE(invokeIntent(*leaf, Intent::activate));
    EXPECT_TRUE(invokeIntent(*leaf, Intent::dismiss));
    outerEnabled = false;
    // The disabled action is still the one found, but it is not run and the caller gets false.
    EXPECT_FALSE(invokeIntent(*leaf, Intent::dismiss));
    EXPECT_FALSE(invokeIntent(*leaf, Intent::buttonActivate));
    // Exactly two entries, in the order of the calls: the two refused intents have run no
    // callback.
    EXPECT_EQ(invoked, (Events { "inner activate", "outer dismiss" }));
}

} // namespace
} // namespace cv::ui::testing
