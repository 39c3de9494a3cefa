// Page text inside a page shell under the real pointer (XTest through the harness): every text is a
// selectable label whose own window lies above the input windows of the links, rows and hover regions
// around it, so these checks aim at the words themselves.

#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Controls.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/Text.h"
#include "corvane_ui/kit/gtk/ViewTester.h"
#include "corvane_ui/navigation/core/Navigation-private.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/gtk/Links.h"
#include "corvane_ui/navigation/gtk/PageShell.h"

#include <gtest/gtest.h>

namespace cv::ui {
namespace {

using namespace std::chrono_literals;

// The item labels of the menus shown now, in order.
std::vector<std::string> shownMenuItems()
{
    // Popup menus are found by walking the toplevel windows, since GTK shows a menu as the child
    // of a toplevel of its own. The result joins the items of all menus on screen, so a second
    // open menu shows up as repeated labels, which the count checks below rely on.
    std::vector<std::string> items;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* t = toplevels; t; t = t->next) {
        GtkWidget* window = GTK_WIDGET(t->data);
        GtkWidget* child = GTK_IS_BIN(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
        // A closed menu can keep its toplevel, so a window that is not mapped is passed over.
        // Without this, items of a menu closed earlier in the test would be counted again.
        if (!gtk_widget_get_mapped(window) || !child || !GTK_IS_MENU(child))
            continue;
        // The list belongs to the caller and the widgets in it do not, hence g_list_free on the
        // list alone, here and for the toplevels.
        GList* entries = gtk_container_get_children(GTK_CONTAINER(child));
        for (GList* e = entries; e; e = e->next)
            if (GTK_IS_MENU_ITEM(e->data) && !GTK_IS_SEPARATOR_MENU_ITEM(e->data) && gtk_widget_get_visible(GTK_WIDGET(e->data)))
                if (const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(e->data)))
                    items.push_back(label);
        g_list_free(entries);
    }
    g_list_free(toplevels);
    return items;
}

bool has(const std::vector<std::string>& items, const std::string& item)
{
    return std::find(items.begin(), items.end(), item) != items.end();
}

class PointerInShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hook captures the fixture, so TearDown has to put the previous one back before the
        // fixture is destroyed.
        m_previous = setToolkitErrorHook([this](const ToolkitErrorDetails& d) { errors.push_back(d.context + ": " + d.text()); });
    }
    void TearDown() override
    {
        // The order matters: menus close while the tester still exists, the tester goes while the
        // hook is still in place so that errors from unmounting are recorded too, and the list is
        // checked last. The message reads errors.front() just on failure, when the list is not
        // empty.
        closeMenus();
        tester.reset();
        lastLinkPress.reset();
        setToolkitErrorHook(std::move(m_previous));
        EXPECT_TRUE(errors.empty()) << errors.front();
    }
    void mount(std::vector<ViewRef> children)
    {
        // Settling here means that tests can look up keys and allocations as soon as mount
        // returns.
        tester->mount(makeView<CVPageShell>(makeView<CVBox>(CVBox::Fields { .children = std::move(children), .crossAlign = CVCrossAlign::start, .spacing = 16 })));
        tester->settle();
    }
    void closeMenus()
    {
        // TearDown also comes here when a test mounted no shell, and back() on an empty list would
        // be undefined.
        if (mountedPageShells().empty())
            return;
        if (GtkWidget* menu = mountedPageShells().back()->toolbarMenu())
            gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
        // Lets the closing take effect, so that the next shownMenuItems sees just the menu opened
        // after it.
        tester->settle();
    }
    static ViewRef linkTo(const std::string& location, const std::string& words, EdgeInsets insets = {})
    {
        // The text gets no key of its own; tests reach the link through linkWidgetKey(location).
        return makeView<CVNavLink>(CVNavLink::Fields { .location = CVLocation(location), .child = makeView<CVText>(words), .insets = insets });
    }

    std::unique_ptr<ViewTester> tester = std::make_unique<ViewTester>(Size { 500, 400 });
    std::vector<std::string> errors;

private:
    ToolkitErrorHook m_previous;
};

TEST_F(PointerInShellTest, ARightClickOnALinkOpensThePageMenuWithTheLinkItems)
{
    // The insets leave a band of at least 4 pixels around the words, which the second click below
    // needs as its target.
    mount({ linkTo("/profiles/42", "Open the profile", EdgeInsets { 4, 6, 4, 6 }), makeView<CVLinkButton>(CVLocation("/"), "Go to the home page"),
        makeView<CVText>("Plain words", std::nullopt, ViewKey("plain")) });
    std::string link = linkWidgetKey("/profiles/42");

    // On the words of the link.
    tester->secondaryTap(link);
    tester->settle();
    // An assertion that stops the test, because the next line dereferences the optional.
    ASSERT_TRUE(lastLinkPress);
    EXPECT_EQ(lastLinkPress->link, "/profiles/42");
    auto items = shownMenuItems();
    EXPECT_TRUE(has(items, "Copy link address")) << "menu: " << ::testing::PrintToString(items);
    // The label and the link around it both lie under the pointer; a count of 1 shows that the
    // press did not open a menu for each.
    EXPECT_EQ(std::count(items.begin(), items.end(), "Copy link address"), 1) << "one menu";
    closeMenus();

    // On the link's padding, beside the words.
    GdkRectangle box = tester->allocation(link);
    int rx = 0, ry = 0;
    // The real pointer moves in root coordinates, so the point is translated from the widget's
    // window. One pixel in from the corner is inside the insets of 4 and 6, and so off the words.
    gdk_window_get_root_coords(gtk_widget_get_window(tester->require(link)), box.x + 1, box.y + 1, &rx, &ry);
    tester->movePointer({ double(rx), double(ry) });
    tester->pointerButton(GDK_BUTTON_SECONDARY, true);
    tester->pointerButton(GDK_BUTTON_SECONDARY, false);
    tester->settle();
    items = shownMenuItems();
    EXPECT_TRUE(has(items, "Copy link address")) << "menu: " << ::testing::PrintToString(items);
    closeMenus();

    // On the label of a link button.
    tester->secondaryTap(linkWidgetKey("/"));
    tester->settle();
    ASSERT_TRUE(lastLinkPress);
    EXPECT_EQ(lastLinkPress->link, "/");
    items = shownMenuItems();
    EXPECT_EQ(std::count(items.begin(), items.end(), "Copy link address"), 1) << "menu: " << ::testing::PrintToString(items);
    closeMenus();

    // Plain text: the text menu without link items.
    lastLinkPress.reset();
    // The press left by the link button was cleared just before, so a link item in this menu could
    // come from this click alone.
    tester->secondaryTap("plain");
    tester->settle();
    items = shownMenuItems();
    // Needed beside the next check, which would also pass if no menu had opened at all.
    EXPECT_FALSE(items.empty()) << "the text menu";
    EXPECT_FALSE(has(items, "Copy link address"));
}

TEST_F(PointerInShellTest, HoverOnTheWordsReachesTheRegionsAroundThem)
{
    std::vector<bool> reports;
    // The padding of 12 makes the hover region larger than its text, yet the pointer below goes to
    // the words, where the label's window is on top.
    ViewRef hoverBox = makeView<CVBox>(CVBox::Fields {
        .child = makeView<CVText>("Hover these words", std::nullopt, ViewKey("words")),
        .style = CVBoxStyle({ .padding = EdgeInsets::all(12), .onHoverChanged = [&reports](bool inside) { reports.push_back(inside); } }) });
    mount({ hoverBox, makeView<CVText>("Elsewhere", std::nullopt, ViewKey("elsewhere")) });

    tester->hover("words");
    tester->settle();
    // The whole list is compared, so a doubled or flickering report, such as true, false, true,
    // fails as well as a lost one.
    EXPECT_EQ(reports, (std::vector<bool> { true })) << "straight onto the text";
    tester->hover("elsewhere");
    tester->settle();
    EXPECT_EQ(reports, (std::vector<bool> { true, false })) << "from the text to other text";
    tester->hover("words");
    tester->parkPointer();
    tester->settle();
    EXPECT_EQ(reports, (std::vector<bool> { true, false, true, false })) << "from the text out of the window";
}

TEST_F(PointerInShellTest, ACutOffRowShowsItsTooltipWhileThePointerRestsOnItsWords)
{
    const std::string whole = "A row whose words are far too many for the width it is given here";
    CVPressControl::Fields row;
    row.action = [] { };
    row.name = "row";
    row.child = makeView<CVText>(whole, CVBoxStyle({ .maxLines = 1, .overflow = TextOverflow::ellipsis }), ViewKey("row words"));
    // At a width of 160 with one line allowed, the long text ends in an ellipsis, which is the
    // state the tooltip is for.
    ViewRef narrow = makeView<CVBox>(CVBox::Fields { .child = cutOffTooltip(whole, makeView<CVPressControl>(std::move(row))), .style = CVBoxStyle({ .width = 160.0 }) });
    mount({ narrow });

    tester->hover("row words");
    // The tooltip appears after the pointer has rested, so the test moves time on by 400 ms rather
    // than just settling.
    tester->advance(400ms);
    EXPECT_EQ(visibleTooltipMessage(), std::optional<std::string>(whole));
    tester->unhover("row words");
    tester->settle();
    EXPECT_EQ(visibleTooltipMessage(), std::nullopt);
}

TEST_F(PointerInShellTest, DraggingAcrossPageTextSelectsIt)
{
    mount({ makeView<CVText>("Select some of these words", std::nullopt, ViewKey("words")) });
    GtkWidget* label = tester->require("words");
    GdkRectangle box = tester->allocation("words");
    int rx = 0, ry = 0;
    // The drag starts one pixel inside the left edge at half height, before the middle of the
    // first letter, so the selection begins at the first character.
    gdk_window_get_root_coords(gtk_widget_get_window(label), box.x + 1, box.y + box.height / 2, &rx, &ry);
    tester->movePointer({ double(rx), double(ry) });
    tester->pointerButton(GDK_BUTTON_PRIMARY, true);
    tester->dragTo("words");
    tester->release("words");
    tester->settle();
    std::string selected = selectedText(tester->window());
    EXPECT_FALSE(selected.empty());
    // rfind with position 0 is a prefix test: "Select some" gives 0, while "some" gives npos. An
    // empty string would give 0 too, hence the check before it.
    EXPECT_EQ(std::string("Select some of these words").rfind(selected, 0), 0u) << "from the first word: " << selected;
}

} // namespace
} // namespace cv::ui
