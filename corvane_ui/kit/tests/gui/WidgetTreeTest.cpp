/*
 * Checks how a view tree maps onto live GTK widgets: which widgets and editing state survive a
 * rebuild, how keys, pointer and focus travel through ProxyView regions, and what ATK reports. The
 * rebuild tests keep their model in local variables, save the builder's ViewContext in page,
 * change the model, call markNeedsBuild and settle before looking. Event tests append to a local
 * list in their callbacks, so both the order and the number of calls are compared. Errors thrown
 * in a build arrive in the fixture's errors list.
 */
#include "GuiSupport.h"

#include "corvane_ui/kit/gtk/FocusNode.h"
#include "corvane_ui/kit/gtk/Primitives.h"

#include <gmock/gmock.h>

using namespace cv::ui;
using namespace cv::ui::gui;
using ::testing::ElementsAre;

TEST_F(GuiTest, RebuildKeepsAnEntrysTextCaretAndFocus)
{
    std::string text;
    std::string note = "first";
    ViewContext* page = nullptr;
    t().mount(makeView<Builder>([&](ViewContext& c) {
        // The context stays usable after the build returns, for as long as the builder is mounted,
        // and lets the test ask for a rebuild from outside.
        page = &c;
        EntryProps props;
        props.text = text;
        // Closes the loop between entry and model: a typed character updates text, and the rebuild
        // hands the same text back as props.text. The entry must see that nothing differs, or the
        // caret would jump.
        props.onChanged = [&](const std::string& value) {
            text = value;
            page->markNeedsBuild();
        };
        return makeView<LinearView>(std::vector<ViewRef> { makeView<LabelView>(note, LabelStyle {}, ViewKey("note")),
            makeView<EntryView>(props, ViewKey("field")) });
    }));
    GtkWidget* entry = t().require("field");
    gtk_widget_grab_focus(entry);
    t().pump();
    ASSERT_EQ(t().focused(), entry);

    // Every keystroke rebuilds the page with the typed text.
    t().typeText("abc");
    t().settle();
    EXPECT_EQ(text, "abc");
    // The same pointer means the widget was updated in place. A new entry would have lost its
    // focus and caret.
    EXPECT_EQ(t().find("field"), entry);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "abc");
    EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(entry)), 3);
    EXPECT_TRUE(gtk_widget_has_focus(entry));

    // A rebuild for another reason leaves the caret where the user put it.
    gtk_editable_set_position(GTK_EDITABLE(entry), 1);
    note = "second";
    page->markNeedsBuild();
    t().settle();
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(t().require("note"))), "second");
    EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(entry)), 1);
    EXPECT_EQ(t().focused(), entry);

    // A text from the model replaces the entry's text without echoing it back.
    text = "hi";
    page->markNeedsBuild();
    t().settle();
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "hi");
    EXPECT_EQ(text, "hi");
    // The caret was at 1 before the replacement and is kept there, which is still inside the two
    // characters of "hi".
    EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(entry)), 1);
}

TEST_F(GuiTest, RebuildKeepsATextAreasTextAndCaret)
{
    std::string text = "one";
    ViewContext* page = nullptr;
    t().mount(makeView<Builder>([&](ViewContext& c) {
        page = &c;
        EntryProps props;
        props.text = text;
        props.onChanged = [&](const std::string& value) {
            text = value;
            page->markNeedsBuild();
        };
        return makeView<TextAreaView>(props, ViewKey("area"));
    }));
    GtkWidget* area = t().require("area");
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(area));
    GtkTextIter end;
    // Typing goes in at the cursor, so it is moved behind "one" first; otherwise " two" could land
    // elsewhere.
    gtk_text_buffer_get_end_iter(buffer, &end);
    gtk_text_buffer_place_cursor(buffer, &end);
    gtk_widget_grab_focus(area);
    t().typeText(" two");
    t().settle();
    EXPECT_EQ(text, "one two");
    EXPECT_EQ(t().find("area"), area);
    GtkTextIter caret;
    // Text edits invalidate existing iterators, so the caret is read from the insert mark through
    // a new one.
    gtk_text_buffer_get_iter_at_mark(buffer, &caret, gtk_text_buffer_get_insert(buffer));
    // Three characters of "one" and four of " two" put the caret at offset 7.
    EXPECT_EQ(gtk_text_iter_get_offset(&caret), 7);
    EXPECT_TRUE(gtk_widget_has_focus(area));
}

TEST_F(GuiTest, KeyEventsBubbleThroughNestedFocusRegionsInOrder)
{
    std::vector<std::string> seen;
    auto inner = std::make_shared<FocusNode>("inner");
    // Makes a key callback that logs its name and the event kind. The name is captured by value
    // because the callback outlives this call, while seen is shared by reference. Returning true
    // marks the key as handled and ends the bubbling; that happens only for Enter, and only where
    // handlesEnter is set.
    auto handler = [&](std::string name, bool handlesEnter) {
        return [&seen, name, handlesEnter](const KeyEvent& key) {
            seen.push_back(name + " " + std::string(kKeyEventKindNames.name(key.kind)));
            return handlesEnter && key.logicalKey == Keys::enter;
        };
    };
    ProxyBehaviour outerBehaviour, middleBehaviour, innerBehaviour;
    outerBehaviour.onKey = handler("outer", false);
    middleBehaviour.onKey = handler("middle", true);
    innerBehaviour.onKey = handler("inner", false);
    // Only the innermost region has a focus node, so the other two can see keys solely because
    // they enclose it.
    innerBehaviour.focusNode = inner;
    t().mount(makeView<ProxyView>(outerBehaviour,
        makeView<ProxyView>(middleBehaviour, makeView<ProxyView>(innerBehaviour, makeView<LabelView>("x"), ViewKey("inner")))));
    inner->requestFocus();
    t().pump();
    ASSERT_TRUE(inner->hasFocus());
    ASSERT_EQ(primaryFocus(t().window()), inner.get());

    // Unhandled: every region from the focus outwards.
    t().sendKey(GDK_KEY_a);
    EXPECT_THAT(seen, ElementsAre("inner down", "middle down", "outer down", "inner up", "middle up", "outer up"));

    // Enter stops at the middle region; a held key's second press is a repeat.
    seen.clear();
    // The last argument keeps the key down, so the two calls without a release between them give a
    // down and then a repeat. The middle region handles down, repeat and up alike, which is why
    // outer is missing from all three.
    t().sendKey(GDK_KEY_Return, GdkModifierType(0), true);
    t().sendKey(GDK_KEY_Return, GdkModifierType(0), true);
    t().releaseKey(GDK_KEY_Return);
    EXPECT_THAT(seen, ElementsAre("inner down", "middle down", "inner repeat", "middle repeat", "inner up", "middle up"));
}

TEST_F(GuiTest, HardwareKeyHandlersRunBeforeTheFocusedRegions)
{
    std::vector<std::string> seen;
    auto node = std::make_shared<FocusNode>("region");
    ProxyBehaviour behaviour;
    behaviour.focusNode = node;
    behaviour.onKey = [&](const KeyEvent&) {
        seen.push_back("region");
        return false;
    };
    t().mount(makeView<ProxyView>(behaviour, makeView<LabelView>("x")));
    node->requestFocus();
    // Runs ahead of the focused region and claims Ctrl+K alone by returning true. Any other key
    // goes on to the region.
    auto subscription = t().root().addHardwareKeyHandler([&](const KeyEvent& key) {
        seen.push_back("hardware");
        return key.logicalKey == 'k' && key.modifiers.control;
    });
    // Both keys stay held, so there are no release events in the list. Ctrl+K gives "hardware"
    // only; Ctrl+J gives "hardware" and then "region".
    t().sendKey(GDK_KEY_k, GDK_CONTROL_MASK, true);
    t().sendKey(GDK_KEY_j, GdkModifierType(GDK_CONTROL_MASK | GDK_MOD2_MASK), true);
    EXPECT_THAT(seen, ElementsAre("hardware", "hardware", "region"));
}

TEST_F(GuiTest, EnterAndLeaveFireOnceEach)
{
    std::vector<bool> hovers;
    ProxyBehaviour behaviour;
    behaviour.onHover = [&](bool hovering) { hovers.push_back(hovering); };
    t().mount(makeView<ProxyView>(behaviour, makeView<LabelView>("hover me"), ViewKey("region")));
    t().hover("region");
    // A second enter without a leave between, and likewise a second leave, must not call onHover
    // again: four pointer moves give two calls.
    t().hover("region");
    t().unhover("region");
    t().unhover("region");
    EXPECT_THAT(hovers, ElementsAre(true, false));
}

TEST_F(GuiTest, TapLongPressAndSecondaryTap)
{
    std::vector<std::string> seen;
    ProxyBehaviour behaviour;
    behaviour.onTap = [&] { seen.push_back("tap"); };
    behaviour.onLongPress = [&] { seen.push_back("long press"); };
    behaviour.onSecondaryTap = [&] { seen.push_back("secondary"); };
    t().mount(makeView<ProxyView>(behaviour, makeView<LabelView>("press me"), ViewKey("control")));

    t().tap("control");
    EXPECT_THAT(seen, ElementsAre("tap"));

    // Held past the delay: a long press, and the release is no tap.
    t().press("control");
    // The long press is due at 500 ms. At 499 nothing has been added, and one more millisecond
    // fires it while the button is still down.
    t().advance(std::chrono::milliseconds(499));
    EXPECT_THAT(seen, ElementsAre("tap"));
    t().advance(std::chrono::milliseconds(1));
    t().release("control");
    EXPECT_THAT(seen, ElementsAre("tap", "long press"));

    t().secondaryTap("control");
    EXPECT_THAT(seen, ElementsAre("tap", "long press", "secondary"));
}

TEST_F(GuiTest, AccessibleRoleNameAndIdInProcess)
{
    std::vector<std::string> taps;
    ProxyBehaviour heading;
    heading.semantics.role = SemanticsRole::heading;
    heading.semantics.headingLevel = 2;
    heading.semantics.label = "Status";
    ProxyBehaviour button;
    button.semantics.role = SemanticsRole::button;
    button.semantics.label = "Connect";
    button.onTap = [&] { taps.push_back("tap"); };
    ProxyBehaviour merged;
    // Merging turns the two labels into one accessible node, whose name is their texts joined with
    // a space, "Connected to Home".
    merged.semantics.mergeChildren = true;
    merged.semantics.live = LiveRegion::polite;
    ProxyBehaviour excluded;
    // Excluded children are hidden from assistive technology, though their widgets are still built
    // and shown.
    excluded.semantics.excludeChildren = true;
    t().mount(makeView<LinearView>(std::vector<ViewRef> {
        makeView<ProxyView>(heading, makeView<LabelView>("Status"), ViewKey("status-heading")),
        makeView<ProxyView>(button, makeView<LabelView>("Connect now"), ViewKey("connect")),
        makeView<ProxyView>(merged,
            makeView<LinearView>(std::vector<ViewRef> { makeView<LabelView>("Connected"), makeView<LabelView>("to Home") }), ViewKey("merged")),
        makeView<ProxyView>(excluded, makeView<LabelView>("decoration"), ViewKey("excluded")),
    }));

    AtkObject* h = t().atk("status-heading");
    EXPECT_EQ(atk_object_get_role(h), ATK_ROLE_HEADING);
    EXPECT_STREQ(atk_object_get_name(h), "Status");
    EXPECT_STREQ(atk_object_get_accessible_id(h), "status-heading");
    // The caller owns the returned attribute set and its strings, so the value is copied into
    // level before the set is freed.
    AtkAttributeSet* attributes = atk_object_get_attributes(h);
    std::string level;
    for (GSList* l = attributes; l; l = l->next) {
        auto* attribute = static_cast<AtkAttribute*>(l->data);
        if (std::string(attribute->name) == "level")
            level = attribute->value;
    }
    atk_attribute_set_free(attributes);
    EXPECT_EQ(level, "2");

    AtkObject* b = t().atk("connect");
    EXPECT_EQ(atk_object_get_role(b), ATK_ROLE_PUSH_BUTTON);
    // The semantics label wins over the visible text, which is "Connect now".
    EXPECT_STREQ(atk_object_get_name(b), "Connect");
    EXPECT_STREQ(atk_object_get_accessible_id(b), "connect");
    ASSERT_TRUE(ATK_IS_ACTION(b));
    EXPECT_EQ(atk_action_get_n_actions(ATK_ACTION(b)), 1);
    // Assistive technology presses the button through its single action, and this must end in the
    // same onTap callback as a pointer tap.
    EXPECT_TRUE(atk_action_do_action(ATK_ACTION(b), 0));
    t().pump();
    EXPECT_THAT(taps, ElementsAre("tap"));

    AtkObject* m = t().atk("merged");
    EXPECT_EQ(atk_object_get_n_accessible_children(m), 0);
    EXPECT_STREQ(atk_object_get_name(m), "Connected to Home");
    AtkAttributeSet* live = atk_object_get_attributes(m);
    std::string politeness;
    for (GSList* l = live; l; l = l->next)
        if (std::string(static_cast<AtkAttribute*>(l->data)->name) == "live")
            politeness = static_cast<AtkAttribute*>(l->data)->value;
    atk_attribute_set_free(live);
    EXPECT_EQ(politeness, "polite");

    EXPECT_EQ(atk_object_get_n_accessible_children(t().atk("excluded")), 0);
}

TEST_F(GuiTest, FocusRingIsPaintedOnlyWhileFocused)
{
    auto node = std::make_shared<FocusNode>("ringed");
    ProxyBehaviour behaviour;
    behaviour.focusNode = node;
    behaviour.focusRing = true;
    t().mount(makeView<LinearView>(std::vector<ViewRef> { makeView<ProxyView>(behaviour, makeView<LabelView>("Focus me"), ViewKey("ringed")) }));
    auto area = t().allocation("ringed");
    // Takes a new screenshot on each call and reads the middle of the region's top edge, where the
    // ring is drawn. The mask drops the alpha byte, so only the colour is compared.
    auto ringColourAtEdge = [&] {
        cairo_surface_t* shot = t().screenshot();
        std::uint32_t pixel = pixelAt(shot, area.x + area.width / 2, area.y);
        cairo_surface_destroy(shot);
        return pixel & 0xFFFFFF;
    };
    // Checked before focusing as well, so the later match proves that focus painted the ring and
    // that the colour was not there already.
    EXPECT_NE(ringColourAtEdge(), 0x1D4ED8u);
    node->requestFocus();
    t().pump();
    EXPECT_TRUE(node->hasFocus());
    EXPECT_EQ(ringColourAtEdge(), 0x1D4ED8u);
}

TEST_F(GuiTest, SkippedFocusNodesArePassedOverByTraversal)
{
    // The second argument takes the node out of Tab traversal only; requestFocus still works on
    // it, as the end of the test shows.
    auto skipped = std::make_shared<FocusNode>("skipped", true);
    auto reached = std::make_shared<FocusNode>("reached");
    ProxyBehaviour a, b;
    a.focusNode = skipped;
    b.focusNode = reached;
    t().mount(makeView<LinearView>(std::vector<ViewRef> {
        makeView<ProxyView>(a, makeView<LabelView>("a")),
        makeView<ProxyView>(b, makeView<LabelView>("b")),
    }));
    // Moves the focus as the Tab key would. Region a comes first in the column, so landing on b
    // shows that a was passed over.
    gtk_widget_child_focus(GTK_WIDGET(t().window()), GTK_DIR_TAB_FORWARD);
    t().pump();
    EXPECT_FALSE(skipped->hasFocus());
    EXPECT_TRUE(reached->hasFocus());
    // It can still be focused on request.
    skipped->requestFocus();
    t().pump();
    EXPECT_TRUE(skipped->hasFocus());
    EXPECT_EQ(primaryFocus(t().window()), skipped.get());
}

TEST_F(GuiTest, LabelsShowDataAsPlainText)
{
    t().mount(makeView<LabelView>("<b>not bold</b> & <i>", LabelStyle {}, ViewKey("label")));
    GtkLabel* label = GTK_LABEL(t().require("label"));
    // The tags and the ampersand must come back unchanged. Read as Pango markup, the tags would
    // vanish from the text and the unclosed one would be an error.
    EXPECT_STREQ(gtk_label_get_text(label), "<b>not bold</b> & <i>");
    EXPECT_FALSE(gtk_label_get_use_markup(label));
}

TEST_F(GuiTest, FailedBuildShowsThePlaceholderAndReports)
{
    t().mount(makeView<LinearView>(std::vector<ViewRef> {
        makeView<LabelView>("before", LabelStyle {}, ViewKey("before")),
        makeView<Builder>([](ViewContext&) -> ViewRef { throw std::runtime_error("no data"); }),
    }));
    // One failing child must not take its siblings down: the label built before it is still in the
    // tree.
    EXPECT_NE(t().find("before"), nullptr);
    GtkWidget* placeholder = t().find("cv-error-placeholder");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(placeholder)), "no data");
    ASSERT_EQ(errors.size(), 1u);
    // The fixture's hook joins the report's context, "building Builder", and the exception's text
    // with a colon.
    EXPECT_EQ(errors[0], "building Builder: no data");
}

TEST_F(GuiTest, RemovedViewsTakeTheirWidgetsWithThem)
{
    bool shown = true;
    ViewContext* page = nullptr;
    t().mount(makeView<Builder>([&](ViewContext& c) {
        page = &c;
        std::vector<ViewRef> children { makeView<LabelView>("stays", LabelStyle {}, ViewKey("stays")) };
        if (shown)
            children.push_back(makeView<EntryView>(EntryProps {}, ViewKey("goes")));
        return makeView<LinearView>(children);
    }));
    // The container is fetched before the rebuild and used after it, which relies on the
    // LinearView keeping its widget.
    GtkWidget* box = gtk_widget_get_parent(t().require("stays"));
    GtkWidget* goes = t().require("goes");
    // GObject sets goes to null when the widget is disposed, so the check below shows that it was
    // really destroyed and not merely taken out of the tree.
    g_object_add_weak_pointer(G_OBJECT(goes), reinterpret_cast<gpointer*>(&goes));
    shown = false;
    page->markNeedsBuild();
    t().settle();
    EXPECT_EQ(t().find("goes"), nullptr);
    EXPECT_EQ(goes, nullptr);
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    EXPECT_EQ(g_list_length(children), 1u);
    // Frees the list cells only; the widgets in it still belong to the container.
    g_list_free(children);
}
