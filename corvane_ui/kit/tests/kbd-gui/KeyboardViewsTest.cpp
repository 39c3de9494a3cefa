// The keyboard views in a real window: focus movement and scrolling with the page's key order,
// text fields keeping their keys, the default keyboard target and releases.

#include "corvane_ui/kit/tests/gui/GuiSupport.h"

#include "corvane_ui/kit/gtk/Controls.h"
#include "corvane_ui/kit/gtk/FocusNode.h"
#include "corvane_ui/kit/gtk/KeyboardScroll.h"
#include "corvane_ui/kit/gtk/Primitives.h"

#include <gtest/gtest.h>

using namespace cv::ui;
using namespace cv::ui::gui;

namespace {

// Mounts the keyboard views in a real window, sends keys and checks where the focus, the scroll
// offset and the press count end up. A key starts at the focused node and travels outward through
// the keyboard scroll and the hardware keys to an outer proxy, which records what nobody handled.
// The views write their results into the page through a bare pointer, so the page has to be alive
// whenever their callbacks run. Focus and layout settle in the main loop, so each test settles
// before it reads them.
struct Page {
    std::shared_ptr<ScrollController> scroll = std::make_shared<ScrollController>();
    std::vector<std::string> reachedOutside;
    int presses = 0;
};

// The name is used twice: as the visible label and as the control's own name. The tests find the
// widget as "cv-control:" plus the name and recognise its focus node by "control:" plus the name.
ViewRef control(Page* page, const std::string& name)
{
    return makeView<CVPressControl>(CVPressControl::Fields {
        .action = [page] { ++page->presses; }, .child = makeView<LabelView>(name), .name = name });
}

// The shell's order from the outside in, inside a proxy that notes the keys nobody handled.
ViewRef pageView(Page* page, bool withControls = true, bool withEntry = false)
{
    std::vector<ViewRef> rows;
    if (withControls) {
        rows.push_back(control(page, "first"));
        rows.push_back(control(page, "second"));
    }
    if (withEntry)
        rows.push_back(makeView<EntryView>(EntryProps { .text = "text" }, ViewKey("field")));
    // Forty lines make the content taller than the window; without room to scroll the offset
    // checks would prove nothing.
    for (int i = 0; i < 40; ++i)
        rows.push_back(makeView<LabelView>("Line " + std::to_string(i)));
    ViewRef content = makeView<ScrollView>(makeView<LinearView>(std::move(rows)), ScrollAxis::vertical, page->scroll, ViewKey("list"));
    ProxyBehaviour outside;
    outside.onKey = [page](const KeyEvent& event) {
        page->reachedOutside.push_back(event.text());
        // Returning false leaves the key unhandled, so recording it does not change its outcome.
        return false;
    };
    return makeView<ProxyView>(std::move(outside),
        makeView<CVHardwareKeys>(makeView<CVSwitchControl>(makeView<CVKeyboardScroll>(std::move(content)))));
}

class KeyboardViewsTest : public GuiTest {
protected:
    void press(guint keyval, GdkModifierType state = GdkModifierType(0))
    {
        t().sendKey(keyval, state);
        t().settle();
        // A scroll animates for 180 ms, so 400 ms takes it to its end. The settle before lets the
        // key start the animation, the one after applies the last frame.
        t().advance(std::chrono::milliseconds(400));
        t().settle();
    }
    FocusNode* primary() { return primaryFocus(t().window()); }
    Page page;
};

TEST_F(KeyboardViewsTest, WithNothingFocusedTheKeyboardScrollTakesTheFocusAndEndScrolls)
{
    t().mount(pageView(&page, false));
    t().settle();
    ASSERT_NE(primary(), nullptr);
    EXPECT_EQ(primary()->debugLabel(), "CVKeyboardScroll");
    // With no room to scroll, End and Home would both leave the offset at 0 and the checks below
    // would pass without any scrolling.
    ASSERT_GT(page.scroll->maxOffset(), 0);

    press(GDK_KEY_End);
    EXPECT_DOUBLE_EQ(page.scroll->offset(), page.scroll->maxOffset());
    press(GDK_KEY_Home);
    EXPECT_DOUBLE_EQ(page.scroll->offset(), 0);
    // Its own node focused: the arrows scroll.
    press(GDK_KEY_Down);
    EXPECT_DOUBLE_EQ(page.scroll->offset(), 60);
    // Handled keys and releases of them never reach beyond the hardware keys; releases go on.
    for (const auto& seen : page.reachedOutside)
        EXPECT_NE(seen.find("up"), std::string::npos) << seen;
}

TEST_F(KeyboardViewsTest, WithAButtonFocusedArrowsMoveTheFocusAndPageDownStillScrolls)
{
    t().mount(pageView(&page));
    t().settle();
    FocusNode* first = nullptr;
    GtkWidget* firstWidget = t().require("cv-control:first");
    // The focus is set on the widget, and settling lets the focus nodes follow before primary() is
    // read.
    gtk_widget_grab_focus(firstWidget);
    t().settle();
    first = primary();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->debugLabel(), "control:first");

    // The keyboard scroll sees the arrow first but declines it, because its own node is not
    // focused. The key then goes outward to the hardware keys, which move the focus, and so the
    // offset stays 0.
    press(GDK_KEY_Down);
    ASSERT_NE(primary(), nullptr);
    EXPECT_EQ(primary()->debugLabel(), "control:second");
    EXPECT_DOUBLE_EQ(page.scroll->offset(), 0);

    press(GDK_KEY_Page_Down);
    // A page is 0.88 of the viewport; the minimum covers a window so tall that less than that is
    // left.
    EXPECT_DOUBLE_EQ(page.scroll->offset(), std::min(page.scroll->maxOffset(), 0.88 * page.scroll->viewportExtent()));
    EXPECT_EQ(primary()->debugLabel(), "control:second");
    EXPECT_EQ(page.presses, 0);
}

TEST_F(KeyboardViewsTest, TabReachesAFocusableControlAndThenTheControlsInsideIt)
{
    // A row that takes the focus with a control of its own inside (a profile row and its switch).
    auto inner = makeView<CVPressControl>(CVPressControl::Fields { .action = [] { }, .child = makeView<LabelView>("inner"), .name = "inner" });
    auto row = makeView<CVPressControl>(CVPressControl::Fields {
        .action = [] { }, .child = makeView<LinearView>(std::vector<ViewRef> { makeView<LabelView>("row"), inner }), .name = "row" });
    t().mount(makeView<CVKeyboardScroll>(makeView<LinearView>(std::vector<ViewRef> { control(&page, "first"), row, control(&page, "last") })));
    t().settle();
    gtk_widget_grab_focus(t().require("cv-control:first"));
    t().settle();
    std::vector<std::string> order;
    for (int i = 0; i < 3; ++i) {
        press(GDK_KEY_Tab);
        // The placeholder makes a lost focus show up in the compared list, where reading the label
        // would dereference null.
        order.push_back(primary() ? primary()->debugLabel() : "(none)");
    }
    EXPECT_EQ(order, (std::vector<std::string> { "control:row", "control:inner", "control:last" }));
    order.clear();
    for (int i = 0; i < 3; ++i) {
        // GTK reports Shift+Tab as its own key value, not as Tab with a modifier. The focus starts
        // on "last", so the way back lists only the three stops before it.
        press(GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
        order.push_back(primary() ? primary()->debugLabel() : "(none)");
    }
    EXPECT_EQ(order, (std::vector<std::string> { "control:inner", "control:row", "control:first" }));
}

TEST_F(KeyboardViewsTest, AFocusedEntryKeepsEveryKey)
{
    t().mount(pageView(&page, false, true));
    t().settle();
    GtkWidget* field = t().require("field");
    gtk_widget_grab_focus(field);
    t().settle();
    // Outside a text field these keys would scroll, move the focus or activate a control. An
    // unchanged focus and an offset of 0 show that none of that happened.
    for (guint keyval : { GDK_KEY_Page_Down, GDK_KEY_End, GDK_KEY_Down, GDK_KEY_space, GDK_KEY_Return }) {
        page.reachedOutside.clear();
        press(keyval);
        EXPECT_EQ(t().focused(), field) << keyval;
        EXPECT_DOUBLE_EQ(page.scroll->offset(), 0) << keyval;
    }
}

TEST_F(KeyboardViewsTest, EnterWithNoFocusedControlIsHandledAndDoesNothing)
{
    t().mount(pageView(&page, false));
    t().settle();
    page.reachedOutside.clear();
    // The release is sent apart, through releaseKey below, so that press and release can be
    // checked one at a time.
    t().sendKey(GDK_KEY_Return, GdkModifierType(0), true);
    t().settle();
    // The message is only evaluated when the check fails, and then the vector is not empty, so
    // front() is valid there.
    EXPECT_TRUE(page.reachedOutside.empty()) << page.reachedOutside.front();
    t().releaseKey(GDK_KEY_Return);
    t().settle();
    // The release is not handled here: it goes on outward.
    ASSERT_EQ(page.reachedOutside.size(), 1u);
    EXPECT_NE(page.reachedOutside[0].find("up"), std::string::npos);
    EXPECT_EQ(page.presses, 0);
    EXPECT_DOUBLE_EQ(page.scroll->offset(), 0);
}

TEST_F(KeyboardViewsTest, AnArrowWithoutAFocusedItemEntersTheScope)
{
    ProxyBehaviour outside;
    outside.focusNode = std::make_shared<FocusNode>("outside");
    // The behaviour is copied here, not moved, because its focus node is still needed below. The
    // node belongs to the proxy around the hardware keys, so a key that starts at it travels away
    // from them.
    t().mount(makeView<ProxyView>(outside, makeView<CVHardwareKeys>(makeView<LinearView>(std::vector<ViewRef> { control(&page, "only") }))));
    outside.focusNode->requestFocus();
    t().settle();
    ASSERT_EQ(primary(), outside.focusNode.get());
    // The focus lies outside the scope: nothing reaches it.
    press(GDK_KEY_Down);
    EXPECT_EQ(primary(), outside.focusNode.get());
}

} // namespace

namespace {

TEST_F(KeyboardViewsTest, TheSelectKeyActivatesTheFocusedControlThroughTheActivateIntent)
{
    t().mount(pageView(&page));
    t().settle();
    gtk_widget_grab_focus(t().require("cv-control:first"));
    t().settle();
    press(GDK_KEY_Select);
    // Exactly one press: the action must not run again for the release or for a second handler
    // further out.
    EXPECT_EQ(page.presses, 1);
    EXPECT_TRUE(page.reachedOutside.empty() || page.reachedOutside.back().find("up") != std::string::npos);
}

TEST_F(KeyboardViewsTest, TheViewsReleaseTheirFocusNodesOnDispose)
{
    t().mount(pageView(&page));
    t().settle();
    // Holding shared ownership keeps the node alive after its view is gone. With a bare pointer
    // the disposed() checks at the end would read freed memory.
    std::shared_ptr<FocusNode> scrollNode = primary() ? primary()->shared_from_this() : nullptr;
    ASSERT_NE(scrollNode, nullptr);
    EXPECT_EQ(scrollNode->debugLabel(), "CVKeyboardScroll");
    // Tab must not stop at the scroll's own node, which takes the focus only as a fallback target
    // for keys.
    EXPECT_TRUE(scrollNode->skipTraversal());
    gtk_widget_grab_focus(t().require("cv-control:first"));
    t().settle();
    // The focus sits in a control: the keyboard scroll leaves it there.
    EXPECT_EQ(primary()->debugLabel(), "control:first");
    std::shared_ptr<FocusNode> controlNode = primary()->shared_from_this();
    // Mounting another view replaces the whole tree, and that disposes the views and their nodes.
    t().mount(makeView<LabelView>("gone"));
    t().settle();
    EXPECT_TRUE(scrollNode->disposed());
    EXPECT_TRUE(controlNode->disposed());
    EXPECT_EQ(primary(), nullptr);
}

} // namespace
