// The framework controls in a real window: keys, the focus ring, tooltips, gathered labels,
// hover, the reveal, and the semantics snapshot against the in-process ATK tree.

#include "corvane_ui/kit/tests/gui/GuiSupport.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/BoxWidget.h"
#include "corvane_ui/kit/gtk/Controls.h"
#include "corvane_ui/kit/gtk/Demo.h"
#include "corvane_ui/kit/gtk/FocusNode.h"
#include "corvane_ui/kit/gtk/KeyboardScroll.h"
#include "corvane_ui/kit/gtk/Primitives.h"

#include "corvane_ui/kit/core/ViewportInfo.h"

#include <gtest/gtest.h>

using namespace cv::ui;
using namespace cv::ui::gui;
using namespace std::chrono_literals;

namespace {

// The key is optional because most tests look up the control around the text, whose key is
// "cv-control:" followed by its label.
ViewRef text(const std::string& t, std::optional<ViewKey> key = std::nullopt)
{
    return makeView<LabelView>(t, LabelStyle {}, std::move(key));
}

// The action and child passed in `fields` are overwritten; the other fields are kept. The action
// holds the bare pointer, so the counter must still exist whenever the control can be pressed.
ViewRef control(int* presses, ViewRef child, CVPressControl::Fields fields = {})
{
    fields.action = [presses] { ++*presses; };
    fields.child = std::move(child);
    return makeView<CVPressControl>(std::move(fields));
}

// A padded column, so the control does not touch the window's edges.
ViewRef padded(std::vector<ViewRef> children)
{
    return makeView<CVBox>(CVBox::Fields { .children = std::move(children), .crossAlign = CVCrossAlign::start, .spacing = 20 });
}

// The view with other display settings than the window's.
ViewRef withSettings(ViewContext& context, const std::function<void(DisplaySettings&)>& change, ViewRef child)
{
    // The change is applied to a copy of the settings in force, so whatever `change` leaves alone
    // stays as it was around the scope.
    DisplaySettings settings = displaySettingsOf(context);
    change(settings);
    return makeView<DisplaySettingsScope>(settings, std::move(child));
}

class ControlsTest : public GuiTest {
protected:
    // A new harness; the old one goes first, so that its virtual clock is not left installed.
    void fresh(Size size)
    {
        tester.reset();
        tester = std::make_unique<ViewTester>(size);
    }
};

} // namespace

// Each row sends one key press, then `repeats` more without a release between them, as a held key
// does, and a single release at the end. Only a control that opts in counts the repeats.
TEST_F(ControlsTest, KeysRunTheActionOncePerPress)
{
    struct Row {
        const char* name;
        guint keyval;
        int repeats;
        bool repeatWhileHeld;
        int expected;
    };
    // With repeats allowed, the first press and five repeats give 1 + 5 = 6 actions; otherwise the
    // same keys give 1.
    std::vector<Row> rows = {
        { "Space held: a press, five repeats, a release", GDK_KEY_space, 5, false, 1 },
        { "Enter", GDK_KEY_Return, 0, false, 1 },
        { "keypad Enter", GDK_KEY_KP_Enter, 0, false, 1 },
        { "Enter held", GDK_KEY_Return, 3, false, 1 },
        { "another key", GDK_KEY_a, 0, false, 0 },
        { "a control that opts in to repeats", GDK_KEY_space, 5, true, 6 },
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        int presses = 0;
        fresh(Size { 300, 200 });
        t().mount(padded({ control(&presses, text("Go"), { .repeatWhileHeld = row.repeatWhileHeld }) }));
        // Keys go to the focused widget, so the control needs the focus before anything is sent.
        gtk_widget_grab_focus(t().require("cv-control:Go"));
        t().sendKey(row.keyval, GdkModifierType(0), true);
        for (int i = 0; i < row.repeats; ++i)
            t().sendKey(row.keyval, GdkModifierType(0), true);
        t().releaseKey(row.keyval);
        t().settle();
        EXPECT_EQ(presses, row.expected);
    }
    // A release alone does nothing.
    int presses = 0;
    fresh(Size { 300, 200 });
    t().mount(padded({ control(&presses, text("Go")) }));
    gtk_widget_grab_focus(t().require("cv-control:Go"));
    // No press came before this release. An action here would mean that a key pressed elsewhere
    // and let go over the control could trigger it.
    t().releaseKey(GDK_KEY_space);
    EXPECT_EQ(presses, 0);
    // The tap shows that this same control does respond, so the zero above is not the result of a
    // dead control.
    t().tap("cv-control:Go");
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(ControlsTest, TheFocusRingIsPaintedOnlyWhileFocusedAndFollowsTheRadius)
{
    int presses = 0;
    fresh(Size { 300, 200 });
    // A short first line, centred, leaves the control's left edge and top corner free of text.
    auto child = makeView<CVBox>(CVBox::Fields { .children = { text("x"), text("A wide enough control") }, .crossAlign = CVCrossAlign::center });
    // The label is given explicitly, so the key is "cv-control:Ring" and does not depend on the
    // two texts inside.
    t().mount(padded({ control(&presses, child, { .label = std::string("Ring"), .radius = CornerRadii::all(12) }), control(&presses, text("after")) }));
    // Measured once and used for all probes below, which relies on focus not moving or resizing
    // the control.
    auto rect = t().allocation("cv-control:Ring");
    // Whether the pixel is the ring's colour (anti-aliasing may shift a channel a little).
    auto isRing = [&](int x, int y) {
        // Every call takes a new screenshot, so the answer reflects the focus at that moment.
        cairo_surface_t* shot = t().screenshot();
        auto pixel = pixelAt(shot, x, y);
        cairo_surface_destroy(shot);
        int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
        return std::abs(r - 0x1D) <= 12 && std::abs(g - 0x4E) <= 12 && std::abs(b - 0xD8) <= 12;
    };
    // The rounded corner takes up the first 12 pixels, so 14 down is already on the straight left
    // edge.
    int midY = rect.y + 14;
    // At a height of 30 or more the lower corner starts at 18 or later, which keeps the probe at
    // 14 clear of it.
    ASSERT_GE(rect.height, 30);
    EXPECT_FALSE(isRing(rect.x, midY));

    gtk_widget_grab_focus(t().require("cv-control:Ring"));
    t().settle();
    // On the straight edge, and just inside the rounded corner along its diagonal.
    EXPECT_TRUE(isRing(rect.x, midY));
    // The corner's circle has its centre 12 pixels in from both edges. A point on radius 11 along
    // the diagonal lies 11 * 0.7071 = 7.78 back from it, so 12 - 7.78 = 4.22, cut to 4.
    int d = int(12 - 11 * 0.7071);
    EXPECT_TRUE(isRing(rect.x + d, rect.y + d));
    // The corner itself lies outside the rounded ring.
    EXPECT_FALSE(isRing(rect.x, rect.y));

    // Another control takes the focus, and the ring has to go from the first one.
    gtk_widget_grab_focus(t().require("cv-control:after"));
    t().settle();
    EXPECT_FALSE(isRing(rect.x, midY));
}

TEST_F(ControlsTest, TheTooltipShowsTheTrimmedTextAfterARestAndOnKeyboardFocus)
{
    int presses = 0;
    fresh(Size { 300, 200 });
    // An icon-only control: its label exists only as the icon's name.
    auto icon = makeView<IconView>(CVIcon::info, 24, std::string("   Save  "));
    t().mount(padded({ control(&presses, icon), control(&presses, text("Other")) }));
    ASSERT_TRUE(t().find("cv-control:Save"));

    t().hover("cv-control:Save");
    // One millisecond short of the rest time. The next step completes 400 ms, which pins the delay
    // from both sides.
    t().advance(399ms);
    EXPECT_EQ(visibleTooltipMessage(), std::nullopt);
    t().advance(1ms);
    EXPECT_EQ(visibleTooltipMessage(), "Save");
    ASSERT_TRUE(t().find("cv-tooltip"));
    // Under the control, as wide as its text.
    auto bubble = t().allocation("cv-tooltip"), target = t().allocation("cv-control:Save");
    EXPECT_GT(bubble.y, target.y);
    t().unhover("cv-control:Save");
    // The clock has not moved since the pointer left, so the bubble must close at once and not
    // after a delay.
    EXPECT_EQ(visibleTooltipMessage(), std::nullopt);
    EXPECT_FALSE(t().find("cv-tooltip"));

    // Keyboard focus in the traditional highlight mode shows it; focus leaving hides it.
    gtk_window_set_focus_visible(t().window(), TRUE);
    gtk_widget_grab_focus(t().require("cv-control:Save"));
    t().settle();
    EXPECT_EQ(visibleTooltipMessage(), "Save");
    gtk_window_set_focus_visible(t().window(), FALSE);
    gtk_widget_grab_focus(t().require("cv-control:Other"));
    t().settle();
    EXPECT_EQ(visibleTooltipMessage(), std::nullopt);
    // Not in the touch highlight mode.
    gtk_widget_grab_focus(t().require("cv-control:Save"));
    t().settle();
    EXPECT_EQ(visibleTooltipMessage(), std::nullopt);
    // A control that shows its whole text gets no bubble repeating it.
    t().hover("cv-control:Other");
    // 450 ms is past the 400 ms rest, so a bubble that was going to appear would be up by now.
    t().advance(450ms);
    EXPECT_EQ(visibleTooltipMessage(), std::nullopt);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(ControlsTest, APressHidesTheTooltipUntilThePointerLeavesAndComesBack)
{
    int presses = 0;
    fresh(Size { 300, 200 });
    auto icon = makeView<IconView>(CVIcon::info, 24, std::string("Copy"));
    // The control has its own label as well as the tooltip around it, both "Copy", so the bubble's
    // text and the control's key agree.
    t().mount(padded({ makeView<CVTooltip>("Copy", control(&presses, icon, { .label = "Copy" })) }));

    // Clicked before the rest is over: the resting pointer does not bring the bubble up.
    t().hover("cv-control:Copy");
    // Half of the 400 ms rest, so the press falls while the tooltip is still waiting.
    t().advance(200ms);
    t().tap("cv-control:Copy");
    // Far beyond the rest time: a wait that the press had only postponed would show up here.
    t().advance(2s);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(visibleTooltipMessage(), std::nullopt);

    // Leaving and coming back starts over; a click on the shown bubble's control hides it.
    t().unhover("cv-control:Copy");
    t().hover("cv-control:Copy");
    t().advance(400ms);
    EXPECT_EQ(visibleTooltipMessage(), "Copy");
    t().tap("cv-control:Copy");
    EXPECT_EQ(visibleTooltipMessage(), std::nullopt);
    // The pointer is still over the control, and resting there after the press must not bring the
    // bubble back.
    t().advance(2s);
    EXPECT_EQ(visibleTooltipMessage(), std::nullopt);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(ControlsTest, ARowTooltipShowsOnlyWhileItsTextIsCutOff)
{
    int presses = 0;
    fresh(Size { 400, 200 });
    // One line without wrapping makes a long name get cut off. If it wrapped, the whole text would
    // be visible and there would be no reason for a tooltip.
    LabelStyle oneLine;
    oneLine.maxLines = 1;
    oneLine.wrap = false;
    auto row = [&](const std::string& name) {
        // The 120 pixel limit leaves room for "Home" but not for the long name, which is the only
        // difference between the two rows.
        auto narrow = makeView<CVBox>(CVBox::Fields { .child = makeView<LabelView>(name, oneLine),
            .style = CVBoxStyle({ .constraints = BoxConstraints { .maxWidth = 120 } }) });
        return cutOffTooltip(name, control(&presses, narrow, { .label = name }));
    };
    std::string longName = "A profile name far too long for its row";
    t().mount(padded({ row("Home"), row(longName) }));

    struct Case {
        std::string key;
        std::optional<std::string> shown;
    } cases[] = { { "cv-control:Home", std::nullopt }, { "cv-control:" + longName, longName } };
    // Each case ends by leaving the control and letting 50 ms pass, so that its hover is over
    // before the next one begins.
    for (const auto& c : cases) {
        t().hover(c.key);
        t().advance(450ms);
        EXPECT_EQ(visibleTooltipMessage(), c.shown) << c.key;
        t().unhover(c.key);
        t().advance(50ms);
    }
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(ControlsTest, AComposedChildGetsItsLabelAfterTheFirstFrame)
{
    int presses = 0;
    fresh(Size { 300, 200 });
    // The view is set and shown by hand instead of through mount(), so that the state after a
    // single pump can be seen before things settle.
    t().root().setView(padded({ control(&presses, makeView<Builder>([](ViewContext&) { return text("Composed"); })) }));
    gtk_widget_show_all(GTK_WIDGET(t().window()));
    t().pump();
    EXPECT_TRUE(t().find("cv-control:null")) << "no label before the first frame";
    // The builder's text exists only once the child has been built. The control then picks it up
    // as its label, and its key changes from "null" to the text.
    t().settle();
    EXPECT_FALSE(t().find("cv-control:null"));
    ASSERT_TRUE(t().find("cv-control:Composed"));
    t().tap("cv-control:Composed");
    EXPECT_EQ(presses, 1);
    // A control without any text keeps the null key.
    fresh(Size { 300, 200 });
    // An empty box never supplies a text, so even a complete mount leaves the null key in place.
    t().mount(padded({ control(&presses, makeView<CVBox>(CVBox::Fields {})) }));
    EXPECT_TRUE(t().find("cv-control:null"));
}

TEST_F(ControlsTest, HoverIsReportedOncePerChange)
{
    std::vector<bool> reported;
    std::vector<bool> built;
    fresh(Size { 300, 200 });
    t().mount(padded({ makeView<CVHoverRegion>(
        [&built](ViewContext&, bool hovering) {
            built.push_back(hovering);
            return text(hovering ? "hovered" : "idle", ViewKey("region-text"));
        },
        [&reported](bool hovering) { reported.push_back(hovering); }) }));
    // The region has no key of its own. It is reached as the parent of its text and given a widget
    // name, by which hover() and unhover() can find it.
    GtkWidget* proxy = gtk_widget_get_parent(t().require("region-text"));
    gtk_widget_set_name(proxy, "region");
    t().hover("region");
    t().settle();
    // A second hover with no leave between is not a change, so the list of reports must not grow.
    t().hover("region");
    t().settle();
    EXPECT_EQ(reported, (std::vector<bool> { true }));
    // The label is looked up again instead of being kept, since the change of hover rebuilds the
    // content.
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(t().require("region-text"))), "hovered");
    t().unhover("region");
    t().settle();
    EXPECT_EQ(reported, (std::vector<bool> { true, false }));
    // Only the last build is checked; how many builds a change takes is left open.
    EXPECT_EQ(built.back(), false);
}

// The same page is tried with three display settings: text inside the band is revealed soon, text
// below it waits for the fallback, and reduced motion skips the effect altogether.
TEST_F(ControlsTest, RevealFollowsTheScreenHeightAndReducedMotion)
{
    struct Row {
        const char* name;
        double screenHeight;
        bool reduceMotion;
        bool shownAfterFirstFrames;
    };
    // 88 % of a 1000 high screen is 880, more than the 400 high window can show. With 100 the band
    // ends at 88, and eight lines push the last text below it.
    for (auto row : std::vector<Row> { { "in the upper 88 % of the screen", 1000, false, true }, { "below the band", 100, false, false },
             { "reduced motion", 100, true, true } }) {
        SCOPED_TRACE(row.name);
        fresh(Size { 300, 400 });
        std::vector<ViewRef> lines;
        for (int i = 0; i < 8; ++i)
            lines.push_back(text("line " + std::to_string(i)));
        lines.push_back(makeView<CVRevealOnScroll>(text("late", ViewKey("late"))));
        // A builder is needed because the settings can be read only from a view context. It refers
        // to `row` and `lines` of this round, so its tree must not be built again in a later one.
        t().mount(makeView<Builder>([&](ViewContext& context) {
            return withSettings(
                context,
                [&](DisplaySettings& s) {
                    s.screenSize = { 1000, row.screenHeight };
                    s.disableAnimations = row.reduceMotion;
                },
                makeView<CVBox>(CVBox::Fields { .children = lines }));
        }));
        GtkWidget* wrapper = gtk_widget_get_parent(t().require("late"));
        if (row.reduceMotion) {
            // The parent may be the page's own box here, which is a linear box too, so what really
            // decides is the opacity. The type check comes first because layout and effects are
            // read only from box widgets.
            EXPECT_FALSE(cvIsBoxWidget(wrapper) && cvBoxWidgetLayout(wrapper).kind == LayoutKind::linear && gtk_widget_get_parent(wrapper) != nullptr
                && cvBoxWidgetEffects(wrapper).opacity < 1)
                << "shown unchanged";
            // With nothing to animate, the fallback timer must not have been started either.
            EXPECT_EQ(t().clock().pendingTimers(), 0u) << "no timer";
            continue;
        }
        ASSERT_TRUE(cvIsBoxWidget(wrapper));
        t().advance(620ms);
        // Inside the band 620 ms is enough for the fade to finish. Below it the text must still be
        // fully transparent, not somewhere in between.
        EXPECT_EQ(cvBoxWidgetEffects(wrapper).opacity, row.shownAfterFirstFrames ? 1 : 0);
        // Together with the step before and the one after, the clock moves on by 620 + 1600 + 620
        // = 2840 ms, by which time the fallback must have started and finished its fade.
        t().advance(1600ms);
        t().advance(620ms);
        EXPECT_EQ(cvBoxWidgetEffects(wrapper).opacity, 1) << "the fallback reveals it";
        EXPECT_EQ(cvBoxWidgetEffects(wrapper).slideY, 0);
        EXPECT_TRUE(t().atk("late")) << "in the accessibility tree throughout";
    }
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(ControlsTest, ScrollingIntoTheBandReveals)
{
    fresh(Size { 300, 200 });
    std::vector<ViewRef> lines;
    for (int i = 0; i < 40; ++i)
        lines.push_back(text("line " + std::to_string(i)));
    // It follows forty lines in a 200 high window, so it starts well outside the band, which ends
    // at 264 for a 300 high screen.
    lines.push_back(makeView<CVRevealOnScroll>(text("late", ViewKey("late"))));
    t().mount(makeView<Builder>([&](ViewContext& context) {
        return withSettings(
            context, [](DisplaySettings& s) { s.screenSize = { 1000, 300 }; }, makeView<CVBox>(CVBox::Fields { .children = lines, .scrollable = true }));
    }));
    GtkWidget* wrapper = gtk_widget_get_parent(t().require("late"));
    // Longer than the 620 ms a reveal takes, so an opacity of 0 means that none has begun.
    t().advance(700ms);
    EXPECT_EQ(cvBoxWidgetEffects(wrapper).opacity, 0);
    GtkWidget* scrolled = gtk_widget_get_ancestor(wrapper, GTK_TYPE_SCROLLED_WINDOW);
    ASSERT_TRUE(scrolled);
    GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
    // GTK limits the value to the upper end less the page size, so asking for the upper end
    // scrolls exactly to the bottom.
    gtk_adjustment_set_value(adjustment, gtk_adjustment_get_upper(adjustment));
    t().settle();
    // The clock has moved 700 + 620 = 1320 ms in all, so the scroll has to be what revealed the
    // text.
    t().advance(620ms);
    EXPECT_EQ(cvBoxWidgetEffects(wrapper).opacity, 1) << "revealed by the scroll, before the fallback";
}

// The wrong number of panes does not break out of mount(): it arrives as one entry in `errors`,
// and a placeholder stands where the box would be.
TEST_F(ControlsTest, PaneCountsFailWhenTheBoxIsBuilt)
{
    fresh(Size { 300, 200 });
    t().mount(CVBox::twoPane({ text("a"), text("b"), text("c") }));
    ASSERT_EQ(errors.size(), 1u);
    // The message is checked in pieces: the argument's name, the number of panes received, and the
    // rule that was broken.
    EXPECT_NE(errors[0].find("Invalid argument (children): "), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(": 3"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("CVBox.twoPane takes exactly two panes"), std::string::npos) << errors[0];
    EXPECT_TRUE(t().find("cv-error-placeholder"));
    // This error was wanted, so it is taken out before anything else looks at the list.
    errors.clear();
}

namespace {

// The in-process ATK tree in the snapshot's text form: the same roles, containers without a role
// or name left out.
std::string atkRole(AtkRole role)
{
    switch (role) {
    case ATK_ROLE_PUSH_BUTTON:
        return "button";
    case ATK_ROLE_HEADING:
        return "heading";
    case ATK_ROLE_GROUPING:
        return "group";
    case ATK_ROLE_IMAGE:
        return "image";
    case ATK_ROLE_LINK:
        return "link";
    case ATK_ROLE_STATIC:
        return "text";
    case ATK_ROLE_LABEL:
        return "label";
    case ATK_ROLE_ICON:
        return "icon";
    case ATK_ROLE_ENTRY:
        return "entry";
    case ATK_ROLE_PASSWORD_TEXT:
        return "password";
    case ATK_ROLE_PANEL:
        return "panel";
    default:
        // An empty role makes atkNodes leave the object out while still visiting its children. A
        // role that a compared view starts to use needs a case above, or its node will be absent
        // from the comparison.
        return "";
    }
}

// Walks the tree depth first and appends to `out`. The children of an object that is left out join
// the list of its nearest shown ancestor, so containers without meaning do not add a level.
void atkNodes(AtkObject* object, std::vector<SemanticsNode>& out)
{
    std::string role = atkRole(atk_object_get_role(object));
    // This call returns a reference that belongs to the caller, hence the unref once the three
    // states are read.
    AtkStateSet* states = atk_object_ref_state_set(object);
    bool focusable = atk_state_set_contains_state(states, ATK_STATE_FOCUSABLE);
    bool focused = atk_state_set_contains_state(states, ATK_STATE_FOCUSED);
    bool enabled = atk_state_set_contains_state(states, ATK_STATE_ENABLED);
    g_object_unref(states);
    const char* name = atk_object_get_name(object);
    // A panel counts only with a name that is not empty or when it can take the focus; the other
    // known roles are shown in any case.
    bool shown = !role.empty() && (role != "panel" || (name && *name) || focusable);
    std::vector<SemanticsNode>* target = &out;
    if (shown) {
        SemanticsNode node;
        node.role = role;
        // A null name leaves the field unset. An empty one is kept for every role but a panel.
        if (name && (*name || role != "panel"))
            node.name = name;
        if (const char* description = atk_object_get_description(object); description && *description)
            node.description = description;
        // Labels are written as not focusable, and labels and icons below as enabled, whatever ATK
        // reports, to agree with the snapshot's form.
        node.focusable = focusable && role != "label";
        node.focused = focused;
        node.enabled = enabled || role == "label" || role == "icon";
        AtkAttributeSet* attributes = atk_object_get_attributes(object);
        for (GSList* a = attributes; a; a = a->next) {
            auto* attribute = static_cast<AtkAttribute*>(a->data);
            if (std::string(attribute->name) == "level")
                node.headingLevel = std::stoi(attribute->value);
            if (std::string(attribute->name) == "live")
                node.live = attribute->value;
        }
        // The attribute list belongs to the caller. It is freed only now, after its strings have
        // been copied into the node.
        atk_attribute_set_free(attributes);
        if (const char* id = atk_object_get_accessible_id(object); id && *id)
            node.identifier = id;
        out.push_back(std::move(node));
        // Taken after the push, since the node has just been moved into the list. The pointer
        // stays good because the loop below adds to this node's children and not to `out`.
        target = &out.back().children;
    }
    for (int i = 0; i < atk_object_get_n_accessible_children(object); ++i) {
        // Each child comes with a reference of its own, released after its subtree is done; a null
        // child is skipped.
        AtkObject* child = atk_object_ref_accessible_child(object, i);
        if (child) {
            atkNodes(child, *target);
            g_object_unref(child);
        }
    }
}

} // namespace

TEST_F(ControlsTest, TheSemanticsSnapshotAgreesWithTheAtkTree)
{
    int presses = 0;
    fresh(Size { 400, 300 });
    t().mount(padded({ control(&presses, text("Connect")) }));
    gtk_widget_grab_focus(t().require("cv-control:Connect"));
    t().settle();
    // The snapshot is kept in a variable because `button` points into it.
    auto snapshot = t().semanticsSnapshot();
    const SemanticsNode* button = snapshot.find("cv-control:Connect");
    ASSERT_TRUE(button) << snapshot.text();
    EXPECT_EQ(button->text(), "button \"Connect\" #cv-control:Connect focusable focused (label \"Connect\")");

    for (const char* demo : { "a11y", "layouts" }) {
        SCOPED_TRACE(demo);
        fresh(Size { 900, 700 });
        t().mount(demoView(demo));
        // A made-up root holds the ATK nodes, so that both sides print with the same outermost
        // line.
        SemanticsNode fromAtk { .role = "root" };
        atkNodes(gtk_widget_get_accessible(t().root().rootWidget()), fromAtk.children);
        EXPECT_EQ(t().semanticsSnapshot().text(), fromAtk.text());
    }
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// Giving `checked` a value, even false, is what turns a control into a toggle button. Everything
// around the controls that has a focus node must not show up as focusable.
TEST_F(ControlsTest, OnlyFocusStopsAreFocusableAndAnOnOffControlIsAToggleButton)
{
    int presses = 0;
    fresh(Size { 400, 300 });
    // The page's keyboard scroll holds the focus for its keys only; the scopes never take it.
    t().mount(makeView<CVHardwareKeys>(makeView<CVSwitchControl>(makeView<CVKeyboardScroll>(padded({
        control(&presses, text("List"), { .label = std::string("List"), .checked = true }),
        control(&presses, text("Grid"), { .label = std::string("Grid"), .description = std::string("Tiles"), .checked = false }),
    })))));
    t().settle();
    auto states = [&](AtkObject* object) {
        AtkStateSet* set = atk_object_ref_state_set(object);
        std::string out;
        // The names are joined in this fixed order with one space between them, and the expected
        // strings below depend on it.
        for (auto [state, name] : { std::pair { ATK_STATE_FOCUSABLE, "focusable" }, { ATK_STATE_CHECKABLE, "checkable" }, { ATK_STATE_CHECKED, "checked" } })
            if (atk_state_set_contains_state(set, state))
                out += std::string(out.empty() ? "" : " ") + name;
        g_object_unref(set);
        return out;
    };
    // Starts at the control's parent and climbs to the top of the window, so every ancestor with a
    // focus node is checked and the control itself is not.
    for (GtkWidget* w = gtk_widget_get_parent(t().require("cv-control:List")); w; w = gtk_widget_get_parent(w))
        if (FocusNode* node = focusNodeOf(w)) {
            EXPECT_EQ(states(gtk_widget_get_accessible(w)), "") << node->debugLabel() << " is no focus stop";
        }
    AtkObject* list = t().atk("cv-control:List");
    AtkObject* grid = t().atk("cv-control:Grid");
    EXPECT_EQ(atk_object_get_role(list), ATK_ROLE_TOGGLE_BUTTON);
    EXPECT_EQ(states(list), "focusable checkable checked");
    // Off still means checkable: only "checked" is missing compared with the other control.
    EXPECT_EQ(states(grid), "focusable checkable");
    EXPECT_STREQ(atk_object_get_description(grid), "Tiles");
    auto snapshot = t().semanticsSnapshot();
    const SemanticsNode* node = snapshot.find("cv-control:Grid");
    ASSERT_TRUE(node);
    // ATK has a role of its own for toggle buttons, while the snapshot writes "button" and tells
    // the state with "unchecked".
    EXPECT_EQ(node->text(), "button \"Grid\" desc=\"Tiles\" #cv-control:Grid focusable unchecked (label \"Grid\")");
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(ControlsTest, ThemeIconsTakeARasterPictureUpToTwoPixelsSmallerCentredInTheAskedBox)
{
    fresh(Size { 100, 100 });
    // Asked sizes against the pixels drawn, for a symbolic icon the theme holds as rasters at 16,
    // 24, 32, 48 … and as a scalable picture.
    struct Case {
        const char* name;
        int size;
        int pixels;
    };
    // 18 and 17 take the 16 pixel raster, being 2 and 1 above it. 20 is 4 above 16, and 40 is 8
    // above 32, so both are drawn at the asked size. An unknown name also gives back the asked
    // size.
    const Case cases[] = {
        { "view-list-symbolic", 16, 16 },
        { "view-list-symbolic", 18, 16 },
        { "view-list-symbolic", 17, 16 },
        { "view-list-symbolic", 24, 24 },
        // Nothing within two pixels below: the scalable picture at the asked size.
        { "view-list-symbolic", 20, 20 },
        { "view-list-symbolic", 40, 40 },
        { "no-such-icon-kestrine-test", 18, 18 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.size));
        EXPECT_EQ(themeIconPixelSize(c.name, c.size), c.pixels);
        // A new widget starts with a floating reference. It is not put into a container here, so
        // the test takes ownership and releases it at the end of the round.
        GtkWidget* image = g_object_ref_sink(gtk_image_new());
        gtk_widget_show(image);
        applyThemeIcon(image, c.name, c.size, std::string("Label"));
        EXPECT_EQ(gtk_image_get_pixel_size(GTK_IMAGE(image)), c.pixels);
        int width = 0, height = 0;
        gtk_widget_get_preferred_width(image, nullptr, &width);
        gtk_widget_get_preferred_height(image, nullptr, &height);
        // The widget asks for the full box even when the picture is smaller: 18 asked with 16
        // drawn leaves 2 pixels to spare in each direction, so layouts do not shift with the
        // raster chosen.
        EXPECT_EQ(width, c.size);
        EXPECT_EQ(height, c.size);
        EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(image)), "Label");
        g_object_unref(image);
    }
}
