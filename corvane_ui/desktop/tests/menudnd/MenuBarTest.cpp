// The menu bar on the main window: wrapping a RootHost window's root and a plain window's content,
// swapping bars, the item rules and the accepted ids.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_ui/desktop/BindingTable.h"
#include "corvane_ui/desktop/MenuBar.h"
#include "corvane_ui/desktop/tests/support/DesktopHarness.h"
#include "corvane_ui/kit/gtk/MainWindow.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/RootHost.h"
#include "corvane_ui/kit/gtk/ViewTester.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace cv {
namespace {

using namespace cv::testing;

// Drives the menu binding on real GTK windows and reads the widget tree back. Each test sends JSON
// items through the fixture's `setMenu`, then checks its answer and what became of the window's
// child, the box that holds bar and content, or the recorded leaf ids. Bar, box, id map and
// accepted ids are reached through free functions, not through a window object, so the fixture's
// teardown resets what a test may have left set. A window has to exist before the menu call; the
// last test covers the call without one.
std::vector<GtkWidget*> childrenOf(GtkWidget* container)
{
    std::vector<GtkWidget*> out;
    GList* list = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* item = list; item; item = item->next)
        out.push_back(GTK_WIDGET(item->data));
    // The list nodes belong to the caller but the widgets do not, so only the nodes are freed. The
    // returned pointers hold no reference and go stale once a widget is destroyed.
    g_list_free(list);
    return out;
}

// Cleared by GObject when the widget is finalised or destroyed.
struct WeakWatch {
    // GObject writes null through the address of this member, so the watch has to stay where it
    // was constructed. A copy would not be registered itself.
    explicit WeakWatch(GtkWidget* target) : widget(target) { g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&widget)); }
    ~WeakWatch()
    {
        // After the target is gone the field is null and the registration went with it. While the
        // widget lives the registration must be removed, or GObject would later write into a dead
        // stack slot.
        if (widget)
            g_object_remove_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&widget));
    }
    GtkWidget* widget;
};

std::vector<std::string> idsOf(const std::map<GtkWidget*, std::string>& ids)
{
    std::vector<std::string> out;
    for (auto& [widget, id] : ids)
        out.push_back(id);
    // The map is ordered by widget address, which differs between runs. Sorting the ids gives the
    // tests a fixed order to compare with.
    std::sort(out.begin(), out.end());
    return out;
}

// Searches the id map backwards, from text to widget. An item that opens a submenu is not in the
// map, so its id gives null, as does an unknown one; callers here pass the result straight to GTK
// and must ask for a leaf.
GtkWidget* leafWithId(const std::string& id)
{
    for (auto& [widget, text] : menuBarItemIds())
        if (text == id)
            return widget;
    return nullptr;
}

class MenuBar : public DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        // A fatal failure inside a helper only returns from that helper. The wrapper ends SetUp
        // too, and gtest then skips the test body.
        ASSERT_NO_FATAL_FAILURE(loadTableOnDisplay());
    }
    void TearDown() override
    {
        // The test's locals are already destroyed here. Without these two resets the next test
        // would start with this one's accepted ids and with a main window that belonged to a
        // finished test.
        setAcceptedMenuIdsForTesting({});
        ui::setMainWindow(nullptr);
        DesktopTest::TearDown();
    }

    // Does not run the main loop, so the binding has to finish its task within the call. A task
    // still pending is recorded as a failure and gives a default Value instead of a result that
    // does not exist yet.
    static Value setMenu(const char* itemsJson)
    {
        auto answer = callNativeBinding<Value>("menus.setApplicationMenu", Value { { "items", parseValue(itemsJson) } });
        EXPECT_TRUE(answer.isDone());
        return answer.isDone() ? answer.result() : Value();
    }
};

TEST_F(MenuBar, TheRootOfARootHostWindowMovesBelowTheBarAndKeepsItsHost)
{
    ui::ViewTester tester({ 400, 300 });
    tester.mount(ui::makeView<ui::LabelView>("Connected", ui::LabelStyle {}, ui::ViewKey("status")));
    ui::setMainWindow(tester.window());
    GtkWidget* window = GTK_WIDGET(tester.window());
    // Taken before the menu call, so the later comparisons show that this very widget was moved
    // and not rebuilt.
    GtkWidget* root = tester.root().rootWidget();

    EXPECT_EQ(setMenu(R"([{"label": "File", "children": [{"label": "Open", "id": "open"}, {"label": "Quit", "id": "quit", "enabled": false}]},
                          {"label": "Help", "id": "help"}])"),
        true);
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
    ASSERT_TRUE(GTK_IS_BOX(box));
    EXPECT_EQ(box, menuBarBox());
    auto children = childrenOf(box);
    // Fatal, because the next lines index both entries. A box lists its children in packing order:
    // bar first, content second.
    ASSERT_EQ(children.size(), 2u);
    EXPECT_TRUE(GTK_IS_MENU_BAR(children[0]));
    EXPECT_EQ(children[0], currentMenuBar());
    EXPECT_EQ(children[1], root);
    EXPECT_STREQ(gtk_widget_get_name(root), "cv-root");
    EXPECT_TRUE(gtk_widget_get_vexpand(root));
    // File has children and therefore no entry, while the disabled Quit still has one: four items
    // give three ids.
    EXPECT_EQ(idsOf(menuBarItemIds()), (std::vector<std::string> { "help", "open", "quit" }));

    // The host still finds itself and still builds: a new view shows in the moved root.
    EXPECT_EQ(ui::RootHost::of(window), &tester.root());
    tester.mount(ui::makeView<ui::LabelView>("Disconnected", ui::LabelStyle {}, ui::ViewKey("status")));
    GtkWidget* label = tester.require("status");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "Disconnected");
    // Asked from a widget inside the root as well as from the window, since the box now sits
    // between the two and the lookup must work from either side.
    EXPECT_EQ(ui::RootHost::of(label), &tester.root());
    // The content takes the height the bar leaves.
    GtkAllocation barArea, rootArea;
    gtk_widget_get_allocation(children[0], &barArea);
    gtk_widget_get_allocation(root, &rootArea);
    EXPECT_GT(barArea.height, 0);
    // Bar and root must meet without gap or overlap and end at the window's lower edge. With a bar
    // at y 0 that is 25 high in a window of 300, the root would start at 25 and be 275 high.
    EXPECT_EQ(rootArea.y, barArea.y + barArea.height);
    EXPECT_EQ(rootArea.y + rootArea.height, gtk_widget_get_allocated_height(window));

    // A second call swaps the bar in the same box and forgets the old ids.
    WeakWatch oldBar(children[0]);
    EXPECT_EQ(setMenu(R"([{"label": "View", "id": "view"}])"), true);
    // Null shows that the old bar was destroyed and not merely taken out of the box. `children[0]`
    // is stale until the list is read again below.
    EXPECT_EQ(oldBar.widget, nullptr);
    EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window)), box);
    children = childrenOf(box);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_TRUE(GTK_IS_MENU_BAR(children[0]));
    EXPECT_EQ(children[1], root);
    EXPECT_EQ(idsOf(menuBarItemIds()), std::vector<std::string> { "view" });
    EXPECT_EQ(ui::RootHost::of(window), &tester.root());
}

TEST_F(MenuBar, AContentThatIsABoxIsWrappedAndALaterRootHostTakesTheBarAway)
{
    MainWindowFixture fixture("menu test");
    GtkWidget* window = fixture.widget();
    // The application's own content is a GtkBox too.
    GtkWidget* own = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(own), gtk_label_new("content"));
    gtk_container_add(GTK_CONTAINER(window), own);
    // A hidden part of the content stays hidden.
    GtkWidget* hidden = gtk_label_new("hidden");
    gtk_container_add(GTK_CONTAINER(own), hidden);
    // Shows the box alone; the labels inside keep their initial hidden state. If wrapping called
    // gtk_widget_show_all on the content, `hidden` would turn visible and the check below would
    // fail.
    gtk_widget_show(own);

    ASSERT_EQ(setMenu(R"([{"label": "File", "id": "file"}])"), true);
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
    // Being a GtkBox does not make a window's child the wrapper. The bar must not be packed into
    // the application's box, so a new box goes around it.
    EXPECT_NE(box, own);
    ASSERT_EQ(childrenOf(box).size(), 2u);
    EXPECT_EQ(childrenOf(box)[1], own);
    EXPECT_FALSE(gtk_widget_get_visible(hidden));

    ASSERT_EQ(setMenu(R"([{"label": "Edit", "id": "edit"}])"), true);
    // The second call has to recognise its own box and reuse it; otherwise each call would nest
    // the content one box deeper.
    EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window)), box);
    EXPECT_EQ(childrenOf(box)[1], own);
    EXPECT_EQ(childrenOf(own).size(), 2u);

    // A RootHost made for the window replaces its child: the bar goes with it.
    WeakWatch bar(currentMenuBar());
    {
        // The owner is declared first so that it outlives the host built on it. The inner block
        // ends the host while the window stays, which the last check needs.
        ui::BuildOwner owner;
        ui::RootHost host(fixture.window(), owner);
        EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window)), host.rootWidget());
        EXPECT_EQ(bar.widget, nullptr);
        // No menu call happened in between: losing the box is enough to clear this state, so the
        // accessors give null or empty and not pointers to destroyed widgets.
        EXPECT_EQ(currentMenuBar(), nullptr);
        EXPECT_EQ(menuBarBox(), nullptr);
        EXPECT_TRUE(menuBarItemIds().empty());

        // The next call wraps the host's root anew.
        ASSERT_EQ(setMenu(R"([])"), true);
        EXPECT_EQ(childrenOf(menuBarBox())[1], host.rootWidget());
        EXPECT_EQ(ui::RootHost::of(window), &host);
    }
    // The host took its root out of our box when it went.
    EXPECT_EQ(childrenOf(menuBarBox()).size(), 1u);
}

TEST_F(MenuBar, ItemsFollowTheirMapsAndLeavesGetTheActivateHandler)
{
    MainWindowFixture fixture("menu items");
    ASSERT_EQ(setMenu(R"([])"), true);
    ASSERT_NE(currentMenuBar(), nullptr);
    EXPECT_TRUE(childrenOf(currentMenuBar()).empty()) << "an empty list still places an empty bar";

    // Eight entries make six items, as the two that are not maps are skipped. An empty `children`
    // list still makes a leaf, the boolean false greys an item out while the string "no" does not,
    // and numbers used as label or id become text.
    ASSERT_EQ(setMenu(R"([
        {"label": "Leaf", "id": "leaf", "children": []},
        {"label": "Sub", "id": "sub", "children": [{"label": "Inner", "id": "inner"}, "not a map"]},
        {"label": "Off", "id": "off", "enabled": false},
        {"label": "No", "id": "no", "enabled": "no"},
        {"label": 12, "id": 7},
        {"id": "unlabelled"},
        "not a map", 3
    ])"),
        true);
    struct Expected {
        const char* label;
        bool sensitive;
        bool submenu;
        // Empty for Sub: its map has an id, but an item with a submenu is not recorded.
        std::optional<std::string> id;
    };
    const std::vector<Expected> expected = {
        { "Leaf", true, false, "leaf" },
        { "Sub", true, true, std::nullopt },
        { "Off", false, false, "off" },
        { "No", true, false, "no" },
        { "12", true, false, "7" },
        { "", true, false, "unlabelled" },
    };
    auto items = childrenOf(currentMenuBar());
    // Fatal, because the loop walks both lists by one index and a surplus item would read past the
    // end of `expected`.
    ASSERT_EQ(items.size(), expected.size());
    // GObject knows a signal only once its class is loaded, which the items created above have
    // seen to.
    guint activate = g_signal_lookup("activate", GTK_TYPE_MENU_ITEM);
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(expected[i].label);
        EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[i])), expected[i].label);
        EXPECT_EQ(gtk_widget_get_sensitive(items[i]), expected[i].sensitive);
        EXPECT_EQ(gtk_menu_item_get_submenu(GTK_MENU_ITEM(items[i])) != nullptr, expected[i].submenu);
        auto found = menuBarItemIds().find(items[i]);
        EXPECT_EQ(found != menuBarItemIds().end() ? std::optional<std::string>(found->second) : std::nullopt, expected[i].id);
        // The FALSE leaves blocked handlers out, so a leaf needs a live one. Sub must have none,
        // since opening a submenu is not a selection.
        EXPECT_EQ(g_signal_has_handler_pending(items[i], activate, 0, FALSE) != 0, !expected[i].submenu);
    }
    // The submenu's map children are items; its leaf is recorded.
    auto inner = childrenOf(gtk_menu_item_get_submenu(GTK_MENU_ITEM(items[1])));
    // The submenu's list holds a map and a string; the string is skipped there just as on the top
    // level.
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(menuBarItemIds().at(inner[0]), "inner");
}

TEST_F(MenuBar, OnlyAcceptedIdsReachTheMenuSelections)
{
    MainWindowFixture fixture("menu selections");
    ASSERT_EQ(setMenu(R"([{"label": "File", "children": [{"label": "Open", "id": "open"}]}, {"label": "Help", "id": "help"}])"), true);
    // Declared before the subscription, whose callback refers to it, so that it is destroyed after
    // it.
    std::vector<std::string> selected;
    auto subscription = menuSelections().listen([&](const std::string& id) { selected.push_back(id); });

    EXPECT_TRUE(acceptedMenuIds().empty());
    // Activation emits the signal before it returns, so the result can be checked without running
    // the loop.
    gtk_menu_item_activate(GTK_MENU_ITEM(leafWithId("open")));
    EXPECT_TRUE(selected.empty());

    // Set after the bar was built: the ids are compared when an item is activated, so a changed
    // list needs no new menu call.
    setAcceptedMenuIdsForTesting({ "open" });
    gtk_menu_item_activate(GTK_MENU_ITEM(leafWithId("open")));
    gtk_menu_item_activate(GTK_MENU_ITEM(leafWithId("help")));
    EXPECT_EQ(selected, std::vector<std::string> { "open" });
}

TEST_F(MenuBar, WithoutAWindowNothingIsPlaced)
{
    // A precondition: a toplevel left over from an earlier test would give the menu call a window
    // to use.
    ASSERT_EQ(findToplevelWindow(), nullptr);
    EXPECT_EQ(setMenu(R"([{"label": "File", "id": "file"}])"), false);
    // The drop binding answers the same way without a window: a finished task holding false, not
    // an error.
    auto accepted = callNativeBinding<Value>("dragDrop.accept", Value::object());
    ASSERT_TRUE(accepted.isDone());
    EXPECT_EQ(accepted.result(), false);
}

} // namespace
} // namespace cv
