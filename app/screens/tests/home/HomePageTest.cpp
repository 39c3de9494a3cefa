// The main window in a real window: its title bar by width, the body by state, the header rule, the
// toolbar menu and its export, the search field's keys.

#include "app/screens/tests/rows/RowsFixtures.h"
#include "corvane_ui/kit/gtk/GtkHost.h"

#include "app/screens/home/HomeOperations.h"
#include "app/screens/home/HomePage.h"
#include "app/screens/home/PopoverMenu.h"
#include "app/screens/home/ProfileRows.h"
#include "app/screens/home/ProfileSearch.h"

#include "app/screens/controls/Dialogs.h"

#include "app/model/AppPreferences.h"
#include "app/model/ProfileDraft.h"
#include "app/model/Localization.h"
#include "app/tunnel/ConfigurationExport.h"

#include "corvane_core/support/Errors.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/ViewTester.h"
#include "corvane_ui/kit/gtk/WindowedList.h"
#include "corvane_ui/navigation/core/Router.h"
#include "corvane_ui/navigation/gtk/Navigator.h"
#include "corvane_ui/navigation/gtk/PageShell.h"

#include "corvane_ui/navigation/core/Navigation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

using namespace kestrine;
using namespace kestrine::testing;
using namespace cv::ui;
using namespace std::chrono_literals;

namespace {

// Mounts the home page in a router and page shell inside a tester window, with a fake tunnel
// service behind it. A test publishes profiles, tunnel state, preferences or a search query as
// app-wide state, settles the tester so the views catch up, and then looks widgets up by key to
// check text, geometry, focus or accessibility data. The fixture sets up the defaults before a
// page is mounted and clears the shared state afterwards, so one test's state does not reach the
// next. Helpers read label text, drag rows and make long profile lists whose order on screen
// differs from their stored order.
std::string textBelow(GtkWidget* widget)
{
    std::string text;
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
        // Texts are joined in child order without a separator, so two labels "No profile" and "Tap
        // list to connect" come out as "No profileTap list to connect".
        if (GTK_IS_LABEL(w))
            text += gtk_label_get_text(GTK_LABEL(w));
        if (GTK_IS_CONTAINER(w)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(w));
            for (GList* it = children; it; it = it->next)
                walk(GTK_WIDGET(it->data));
            // The list belongs to the caller and must be freed, while the widgets in it still
            // belong to the container.
            g_list_free(children);
        }
    };
    if (widget)
        walk(widget);
    return text;
}

// A primary-button drag through the X server from near the widget's right edge by dx, in steps;
// with `hold`, the clock moves on that long before the release.
void dragLeft(ViewTester& tester, GtkWidget* widget, double dx, cv::Duration hold = cv::Duration::zero())
{
    GtkAllocation box;
    gtk_widget_get_allocation(widget, &box);
    int rootX = 0, rootY = 0;
    // The allocation is relative to the GdkWindow the widget draws in, so that window turns it
    // into the root coordinates the pointer needs.
    gdk_window_get_root_coords(gtk_widget_get_window(widget), box.x, box.y, &rootX, &rootY);
    // Six pixels inside the right edge and halfway down: a widget 300 wide at root x 100 is
    // pressed at 394.
    double x = rootX + box.width - 6, y = rootY + box.height / 2.0;
    tester.movePointer({ x, y });
    tester.pointerButton(GDK_BUTTON_PRIMARY, true);
    for (int i = 1; i <= 12; ++i)
        tester.movePointer({ x + dx * i / 12, y });
    // The button is still down here, so timers such as a long press run as they would under a held
    // pointer.
    if (hold > cv::Duration::zero())
        tester.advance(hold);
    tester.pointerButton(GDK_BUTTON_PRIMARY, false);
    tester.settle();
}

// Fixture for a home page in a real window. The state the page reads is shared by the whole
// process and not held here, so it has to be set before showHome and cleared in TearDown.
class HomeInWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests compare English texts, so the locale must not come from the machine.
        resolveAppLocale({ "en" });
        service = startRecords({});
        // Default preferences, which a test replaces by publishing its own before or after the
        // page is mounted.
        globalInstanceOf(AppPreferences {});
    }
    void TearDown() override
    {
        // A test may end with its menu still open; it is hidden before the state under it is
        // reset.
        if (GtkWidget* menu = shownPopoverMenu())
            gtk_widget_hide(menu);
        // An operation installed by a test can refer to locals of the test body, which are gone by
        // now, so it must not outlive the test.
        setHomeOperations(std::nullopt);
        setTunnelActionQueue(nullptr);
        appGlobals().resetForTesting();
    }

    // Publishes the profiles and then mounts a fresh router and page over them, so the first build
    // already sees the state. It can be called again within one test, as the width loops do. With
    // `loaded` false the page is shown as still waiting for its profiles.
    void showHome(double width, std::vector<Profile> profiles, bool loaded = true, std::string query = "")
    {
        publishProfilesState(ProfilesState { std::move(profiles), loaded, std::move(query) });
        // Wraps a view as a route builder without a transition, so no page animation gets in the
        // way of the checks.
        auto page = [](ViewRef view) {
            return [view](const RouteState& state) { return RoutePage { state.pageKey, view, PageTransition::none() }; };
        };
        // Only the home page is real; the editor and the import page are plain labels, since the
        // tests check where a push leads and not what opens there.
        router = std::make_shared<CVRouter>(RouterSettings {
            .routes = { Route { .path = "/", .builder = page(makeView<HomePage>()) },
                Route { .path = "/profiles/:id", .builder = page(makeView<LabelView>("Editor")) },
                Route { .path = "/import-text", .builder = page(makeView<LabelView>("Import text")) }, dialogRoute() },
            .errorPageBuilder = page(makeView<LabelView>("error")),
        });
        // Tests compare currentLocation() with pushed pages such as /import-text, so pushes have
        // to show in the location.
        router->setReportPushedLocations(true);
        // The pages push through the attached router; an earlier test's must not get the pushes.
        CVNavigation::attach(router);
        // Resized before mounting, so the first layout is already at the test's width. The height
        // of 500 is what the row-count checks reckon with.
        tester.resize({ width, 500 });
        tester.mount(makeView<CVPageShell>(makeView<NavigatorView>(router)));
        tester.settle();
    }

    bool has(const std::string& key) { return tester.find(key) != nullptr; }
    // Measured from the window's left edge, so widgets with different parents can be compared.
    int leftOf(const std::string& key)
    {
        GtkWidget* widget = tester.require(key);
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(widget, GTK_WIDGET(tester.window()), 0, 0, &x, &y);
        return x;
    }
    // The same for the top edge; a row scrolled above the view can give a negative value.
    int topOf(const std::string& key)
    {
        GtkWidget* widget = tester.require(key);
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(widget, GTK_WIDGET(tester.window()), 0, 0, &x, &y);
        return y;
    }
    // Has to come before shownPopoverMenuItem can find an entry, since the menu is not there until
    // the button is tapped.
    void openToolbarMenu()
    {
        tester.tap("cv-control:Add");
        tester.settle();
    }

    ViewTester tester { { 700, 500 } };
    std::shared_ptr<FakeTunnelService> service;
    std::shared_ptr<CVRouter> router;
    Profile alpha = makeProfile(kIdA, "Alpha", true);
    Profile beta = makeProfile(kIdB, "beta");
};

} // namespace

TEST_F(HomeInWindow, At699TheWindowIsNarrowAndAt700ItFollowsThePreference)
{
    // The preference is grid at both widths, so the list at 699 can only come from the width.
    AppPreferences grid;
    grid.layout = ProfilesLayout::grid;
    globalInstanceOf(grid);
    struct Case {
        double width;
        const char* placeholder;
        int widest;
        bool toggle;
        bool settingsLeads;
        bool grid;
    };
    // The search box must be at most `widest` and more than 20 below it: 121 to 140 in the narrow
    // window, 201 to 220 in the wide one.
    const Case cases[] = { { 699, "Search", 140, false, true, false }, { 700, "Search name or server", 220, true, false, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        showHome(c.width, { alpha, beta });
        GtkWidget* search = tester.require("home/search");
        EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(search)), c.placeholder);
        EXPECT_LE(tester.allocation("home/search-box").width, c.widest);
        EXPECT_GT(tester.allocation("home/search-box").width, c.widest - 20);
        EXPECT_EQ(has("cv-control:List") && has("cv-control:Grid"), c.toggle);
        EXPECT_EQ(leftOf("cv-control:Settings") < leftOf("home/title"), c.settingsLeads);
        // In the wide window the settings button is not merely after the title but also to the
        // right of the Add button.
        if (!c.settingsLeads)
            EXPECT_GT(leftOf("cv-control:Settings"), leftOf("cv-control:Add"));
        EXPECT_EQ(has("home/grid"), c.grid);
        EXPECT_EQ(has("home/list"), !c.grid);
    }
}

TEST_F(HomeInWindow, WithoutProfilesNoSearchNoExportAndCtrlKDoesNothing)
{
    // Loaded with an empty list, which is a different state from not loaded yet.
    showHome(800, {});
    EXPECT_EQ(textBelow(tester.find("home/empty")), "No profiles");
    EXPECT_FALSE(has("home/search"));
    // There is no search field to take the focus, so the shortcut must leave it exactly where it
    // was.
    GtkWidget* focusBefore = tester.focused();
    tester.sendKey(GDK_KEY_k, GDK_CONTROL_MASK);
    tester.settle();
    EXPECT_EQ(tester.focused(), focusBefore);
    openToolbarMenu();
    ASSERT_TRUE(shownPopoverMenu());
    EXPECT_TRUE(shownPopoverMenuItem("import-text"));
    EXPECT_FALSE(shownPopoverMenuItem("export-all"));
    // Without the export entry there is nothing to divide off, so no separator may stay behind.
    std::vector<GtkWidget*> dividers;
    collectWidgetsOfType(shownPopoverMenu(), GTK_TYPE_SEPARATOR, dividers);
    EXPECT_TRUE(dividers.empty());

    gtk_button_clicked(GTK_BUTTON(shownPopoverMenuItem("import-text")));
    tester.settle();
    EXPECT_EQ(router->currentLocation().text(), "/import-text");
}

TEST_F(HomeInWindow, TheBodyByStateAndThePinnedHeaderRule)
{
    // The empty list is not an answer yet while `loaded` is false, so the body shows loading and
    // not "No profiles".
    showHome(800, {}, false);
    EXPECT_TRUE(has("home/loading"));
    EXPECT_STREQ(atk_object_get_name(tester.atk("home/loading")), "Loading");

    // This id belongs to neither alpha nor beta, so the header has a tunnel but no profile to
    // name.
    publishTunnelState(tunnelOf("6E0C3F0A-5B1E-4E55-9C43-0D9D6B0EFFFF", TunnelStatus::connected));
    showHome(800, { alpha, beta });
    ASSERT_TRUE(has("home/header"));
    EXPECT_EQ(textBelow(tester.find("home/header")), "No profileTap list to connect") << "the tunnel's profile is unknown";

    publishTunnelState(tunnelOf(kIdA, TunnelStatus::connected));
    tester.settle();
    EXPECT_EQ(textBelow(tester.find("home/header/name")), "Alpha");
    EXPECT_TRUE(has(std::string(kIdA) + "/status"));

    setProfileSearchQuery("   ");
    tester.settle();
    EXPECT_TRUE(has("home/header")) << "a blank search keeps the header";
    // The query matches beta only. The header goes although Alpha's tunnel is still connected, and
    // so does Alpha's row.
    setProfileSearchQuery("bet");
    tester.settle();
    EXPECT_FALSE(has("home/header"));
    EXPECT_FALSE(has(std::string("profile/") + kIdA));
    EXPECT_TRUE(has(std::string("profile/") + kIdB));

    // Published before the query is cleared: once the search is over, the preference is the only
    // thing left that keeps the header away.
    AppPreferences unpinned;
    unpinned.pinsActiveProfile = false;
    globalInstanceOf(unpinned);
    setProfileSearchQuery("");
    tester.settle();
    EXPECT_FALSE(has("home/header"));
}

TEST_F(HomeInWindow, AShortListStartsUnderTheTitleBarAndIsCentredAcross)
{
    showHome(800, { alpha });
    GtkWidget* list = tester.require("home/list");
    // The bottom edge of the title bar, from which the gap to the first content is measured.
    int below = topOf("home/title-bar") + tester.allocation("home/title-bar").height;
    EXPECT_LT(topOf("home/header") - below, 40) << "not pushed down to the middle of the window";
    int left = leftOf("home/header");
    // What is left of the window's 800 on the right: a header 720 wide starting at 40 leaves 40
    // there too.
    int right = 800 - left - tester.allocation("home/header").width;
    EXPECT_NEAR(left, right, 2);
    EXPECT_NE(list, nullptr);
}

TEST_F(HomeInWindow, TwoProfilesWithOneIdAreTwoRows)
{
    // Same id as alpha under another name. The second row with an id gets "#1" after its key, so
    // both rows can be told apart.
    Profile twin = makeProfile(kIdA, "Alpha copy");
    showHome(800, { alpha, twin, beta });
    EXPECT_TRUE(has(std::string("row/") + kIdA));
    EXPECT_TRUE(has(std::string("row/") + kIdA + "#1"));
    std::string rows = textBelow(tester.find("home/list"));
    EXPECT_NE(rows.find("Alpha copy"), std::string::npos);
    // The twins change places and beta goes; the suffix follows the position, so the key with "#1"
    // must still be there.
    publishProfilesState(ProfilesState { { twin, alpha }, true, "" });
    tester.settle();
    EXPECT_TRUE(has(std::string("row/") + kIdA + "#1"));
}

// A search that matches nothing leaves the section its title, with no card under it.
TEST_F(HomeInWindow, ASearchWithoutMatchesShowsTheSectionTitleOnly)
{
    showHome(800, { alpha, beta });
    // The section's key contains its localized title, so it is built from the same string the page
    // uses.
    std::string title = "section/" + localize("views.app.folders.default");
    ASSERT_TRUE(has(title));
    ASSERT_TRUE(has("home/rows"));
    setProfileSearchQuery("istanbul nowhere");
    tester.settle();
    EXPECT_TRUE(has(title));
    EXPECT_FALSE(has("home/rows")) << "no empty card";
    setProfileSearchQuery("");
    tester.settle();
    EXPECT_TRUE(has("home/rows"));
}

TEST_F(HomeInWindow, CtrlKFocusesTheSearchAndEnterConnectsTheFirstMatch)
{
    // Beta is both connected and stored first, so connecting Alpha shows that Enter follows name
    // order and not the stored order or the active tunnel.
    publishTunnelState(tunnelOf(kIdB, TunnelStatus::connected));
    showHome(800, { beta, alpha });
    for (GdkModifierType modifier : { GDK_CONTROL_MASK, GDK_SUPER_MASK }) {
        // The focus is cleared on each pass, otherwise the second shortcut would find the field
        // already focused and prove nothing.
        gtk_window_set_focus(tester.window(), nullptr);
        tester.sendKey(GDK_KEY_k, modifier);
        tester.settle();
        EXPECT_EQ(tester.focused(), tester.find("home/search"));
    }
    // The query is still empty, so both profiles match and the first by name is taken.
    tester.sendKey(GDK_KEY_Return);
    tester.settle();
    EXPECT_EQ(service->calls, std::vector<std::string> { "connect Alpha" }) << "the first in name order; another tunnel goes first";

    // Forgets the first connect, so a repeated call would show up in the list by itself.
    service->calls.clear();
    tester.sendKey(GDK_KEY_Return);
    tester.settle();
    EXPECT_TRUE(service->calls.empty()) << "its tunnel is active now";
    // With no match there is no first row, and Enter must not fall back to another profile.
    setProfileSearchQuery("nothing");
    tester.settle();
    tester.sendKey(GDK_KEY_Return);
    tester.settle();
    EXPECT_TRUE(service->calls.empty());
}

TEST_F(HomeInWindow, ExportAllShowsItsAnswerAsASnackAndItsFailureAsAnAlert)
{
    // Starts from the ordinary operations and replaces only the export.
    HomeOperations operations = tunnelHomeOperations();
    // Held open by the test, so the menu can be seen to close while the export is still running
    // and the answer comes later.
    cv::Completer<std::optional<std::string>> pending;
    operations.exportAllProfiles = [&] { return pending.task(); };
    setHomeOperations(operations);
    showHome(800, { alpha, beta });
    openToolbarMenu();
    ASSERT_TRUE(shownPopoverMenuItem("export-all"));
    gtk_button_clicked(GTK_BUTTON(shownPopoverMenuItem("export-all")));
    tester.settle();
    EXPECT_FALSE(shownPopoverMenu());
    // The counts are made up for the message; they do not come from the two profiles on the page.
    pending.complete(exportResultMessage(3, 1));
    tester.settle();
    EXPECT_EQ(textBelow(tester.find("cv-snack")), "Exported 3 profiles; 1 without a connection were left out.");

    // The co_return makes the inner lambda a coroutine, so the error reaches the page through the
    // awaited task instead of leaving the call itself. The lambda captures nothing, so nothing
    // dangles when the temporary closure is gone.
    operations.exportAllProfiles = [] { return []() -> cv::Task<std::optional<std::string>> { throw cv::FormatError(std::string(kNothingToExport)); co_return std::nullopt; }(); };
    setHomeOperations(operations);
    openToolbarMenu();
    gtk_button_clicked(GTK_BUTTON(shownPopoverMenuItem("export-all")));
    tester.settle();
    ASSERT_TRUE(has("dialog"));
    EXPECT_STREQ(atk_object_get_name(tester.atk("dialog")), "Export all to zip");
    EXPECT_STREQ(atk_object_get_name(tester.atk("dialog/message")), kNothingToExport.data());
    // The alert is a pushed dialog, so it is closed before the test ends.
    tester.tap("cv-control:OK");
    tester.settle();
}

TEST_F(HomeInWindow, NewProfileOpensADraftWithTheFirstFreeName)
{
    // "My profile" is taken, so the first free name is the one with 2 after it.
    showHome(800, { makeProfile(kIdA, "My profile"), beta });
    openToolbarMenu();
    gtk_button_clicked(GTK_BUTTON(shownPopoverMenuItem("new-profile")));
    tester.settle();
    // The editor route is only a label here, so the draft stays as the menu entry left it and can
    // be inspected.
    auto draft = globalInstance<ProfileDraft>();
    ASSERT_TRUE(draft->profile);
    EXPECT_TRUE(draft->isNew);
    EXPECT_EQ(draft->profile->name(), "My profile 2");
    EXPECT_EQ(router->currentLocation().text(), "/profiles/" + draft->profile->id());
    EXPECT_EQ(globalInstance<ProfilesState>()->profiles.size(), 2u) << "stored only when the editor saves it";
}

TEST_F(HomeInWindow, ASwipedRowAsksFirstAndACancelSlidesItBack)
{
    showHome(800, { alpha, beta });
    std::string swipe = std::string("swipe/") + kIdB;
    GtkWidget* row = tester.require(swipe);
    int width = gtk_widget_get_allocated_width(row);
    // The drag is a share of the row's width, 280 pixels for a row of 400, so a row without a real
    // width would make it meaningless.
    ASSERT_GT(width, 100);
    // Held past the row's long-press delay while it slides: the press is the swipe's, and no menu
    // opens over it.
    dragLeft(tester, row, -0.7 * width, 700ms);
    EXPECT_FALSE(openProfileMenu()) << "no long press";
    // Gives the released row time to finish its slide before the question is looked for.
    tester.advance(300ms);
    ASSERT_TRUE(has("dialog")) << "the removal is confirmed first";
    EXPECT_STREQ(atk_object_get_name(tester.atk("dialog")), "Delete");
    tester.tap("cv-control:Cancel");
    tester.settle();
    // Moves the clock on by 600 ms in all, for the row's way back after the cancel.
    tester.advance(300ms);
    tester.advance(300ms);
    EXPECT_FALSE(has("dialog"));
    EXPECT_EQ(globalInstance<ProfilesState>()->profiles.size(), 2u) << "nothing is removed";
    EXPECT_TRUE(has(std::string("profile/") + kIdB));
    // The key alone would not be enough: a row that had collapsed to no height would still be
    // found.
    EXPECT_GT(gtk_widget_get_allocated_height(tester.require(swipe)), 20) << "the row is back";
}

namespace {

// Profiles "P000" … named in order, stored in another order.
std::vector<Profile> manyProfiles(int count)
{
    std::vector<Profile> profiles;
    for (int i = 0; i < count; ++i) {
        // Stepping by 37 visits each number once as long as count is not a multiple of 37; for 7
        // the order is 0, 2, 4, 6, 1, 3, 5. With a multiple of 37 ids would repeat.
        int n = (i * 37) % count;
        // The id is 24 characters and 12 digits, 36 in all, so it fits in 40 with its terminator.
        // Three digits in the name keep text order equal to number order up to 999.
        char id[40], name[16];
        std::snprintf(id, sizeof id, "6E0C3F0A-5B1E-4E55-9C43-%012d", n);
        std::snprintf(name, sizeof name, "P%03d", n);
        profiles.push_back(makeProfile(id, name));
    }
    return profiles;
}

// The id manyProfiles gives to number n. Both formats must stay the same, or the lookups by key
// find nothing.
std::string idOf(int n)
{
    char id[40];
    std::snprintf(id, sizeof id, "6E0C3F0A-5B1E-4E55-9C43-%012d", n);
    return id;
}

} // namespace

namespace {

// Reads one attribute of an accessible object, or an empty string if it is not set.
std::string atkAttribute(AtkObject* accessible, const char* name)
{
    std::string value;
    AtkAttributeSet* set = atk_object_get_attributes(accessible);
    for (GSList* it = set; it; it = it->next) {
        auto* attribute = static_cast<AtkAttribute*>(it->data);
        if (std::string(attribute->name) == name)
            value = attribute->value;
    }
    // The attribute set belongs to the caller; the value was copied into a string before it is
    // freed.
    atk_attribute_set_free(set);
    return value;
}

// The vertical adjustment of the nearest scrolled window around the widget, or null if there is
// none, so callers check it before scrolling.
GtkAdjustment* scrollOf(GtkWidget* widget)
{
    GtkWidget* scrolled = gtk_widget_get_ancestor(widget, GTK_TYPE_SCROLLED_WINDOW);
    return scrolled ? gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled)) : nullptr;
}

} // namespace

TEST_F(HomeInWindow, AtEveryWidthTheListIsSixteenFromBothSidesOfItsScrollViewAndTheTitleWhole)
{
    // Two widths below the 700 limit and one wide enough for the list to be centred.
    for (int width : { 420, 650, 1280 }) {
        SCOPED_TRACE(width);
        // Enough rows to scroll, so the list's scroll bar takes its room.
        showHome(width, manyProfiles(30));
        GtkWidget* rows = tester.require("home/rows");
        // Measured against the viewport and not the window, because its width leaves out the room
        // the scroll bar takes.
        GtkWidget* viewport = gtk_widget_get_ancestor(rows, GTK_TYPE_VIEWPORT);
        ASSERT_TRUE(viewport);
        // The list's scroll view, its scroll bar with it, lies inside the window.
        GtkWidget* scroller = gtk_widget_get_ancestor(viewport, GTK_TYPE_SCROLLED_WINDOW);
        int sx = 0, sy = 0;
        gtk_widget_translate_coordinates(scroller, GTK_WIDGET(tester.window()), 0, 0, &sx, &sy);
        EXPECT_LE(sx + gtk_widget_get_allocated_width(scroller), width) << "the scroll bar shows";
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(rows, viewport, 0, 0, &x, &y);
        int room = gtk_widget_get_allocated_width(viewport), right = room - x - gtk_widget_get_allocated_width(rows);
        // The content is held to 720 and centred, with 16 inside it: a viewport of 1270 leaves
        // (1270 - 720) / 2 + 16 = 291 on each side, one of 650 just 16.
        int side = room < 720 ? 16 : (room - 720) / 2 + 16;
        EXPECT_NEAR(x, side, 1) << "left";
        EXPECT_NEAR(right, side, 1) << "right";
        std::vector<GtkWidget*> labels;
        collectWidgetsOfType(tester.require("home/title"), GTK_TYPE_LABEL, labels);
        ASSERT_EQ(labels.size(), 1u);
        EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(labels[0])))) << "Corvane VPN in full";
        // The same limits as in the test at 699 and 700.
        EXPECT_LE(tester.allocation("home/search-box").width, width < 700 ? 140 : 220);
        EXPECT_GT(tester.allocation("home/search-box").width, 100) << "the search field keeps room to type in";
    }
}

TEST_F(HomeInWindow, AThousandProfilesBuildOnlyTheRowsNearTheView)
{
    constexpr int kCount = 1000;
    showHome(800, manyProfiles(kCount));
    GtkWidget* list = tester.require("home/rows");
    ASSERT_TRUE(cvIsWindowedList(list));
    // The height of one row; the estimates below divide by it, so it must be a plausible one.
    double extent = windowedListItemExtent(list);
    ASSERT_GT(extent, 30);
    // Counts by looking up each possible key, independently of the list's own record of what it
    // built, and the two are compared below.
    auto builtRows = [&] {
        int built = 0;
        for (int n = 0; n < kCount; ++n)
            built += has("row/" + idOf(n));
        return built;
    };
    // The window is 500 high: about a screen of rows and a screen below it.
    int screen = int(500 / extent) + 1;
    int rows = builtRows();
    // With rows 56 high, `screen` is 8 + 1 = 9, so between 7 and 27 rows may be built.
    EXPECT_GE(rows, screen - 2);
    EXPECT_LE(rows, 3 * screen) << "rows of a screen and the margin, not of a thousand";
    EXPECT_EQ(std::size_t(rows), windowedListBuiltIndexes(list).size());
    EXPECT_TRUE(has("row/" + idOf(0)));
    EXPECT_FALSE(has("row/" + idOf(kCount - 1)));
    // At the top of the list the built rows are numbers 0 to rows - 1 without gaps, so neighbours
    // can be compared by number.
    for (int n = 0; n + 1 < rows; ++n)
        EXPECT_NEAR(topOf("row/" + idOf(n + 1)) - topOf("row/" + idOf(n)), extent, 1) << n << ": in name order, one row high apart";
    GtkAdjustment* scroll = scrollOf(list);
    ASSERT_TRUE(scroll);
    // The range has to cover the rows that are not built too, or the scroll bar would reach its
    // end after a few screens.
    EXPECT_GT(gtk_adjustment_get_upper(scroll), extent * kCount) << "the scroll range is the whole list's";

    // Assistive technology: a list of the built rows that says how many there are.
    AtkObject* accessible = gtk_widget_get_accessible(list);
    EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_LIST);
    EXPECT_STREQ(atk_object_get_name(accessible), "My profiles");
    EXPECT_EQ(atkAttribute(accessible, "setsize"), "1000");
    // The children are the built rows only, which is why the full count has to come from setsize.
    EXPECT_EQ(atk_object_get_n_accessible_children(accessible), rows);
    // This returns a new reference, released after the checks.
    AtkObject* first = atk_object_ref_accessible_child(accessible, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(atk_object_get_role(first), ATK_ROLE_LIST_ITEM);
    // Positions count from 1, so the first row is 1 and not 0.
    EXPECT_EQ(atkAttribute(first, "posinset"), "1");
    EXPECT_EQ(atkAttribute(first, "setsize"), "1000");
    g_object_unref(first);

    // Scrolled to the end: the last rows are built and the first released.
    gtk_adjustment_set_value(scroll, gtk_adjustment_get_upper(scroll));
    // The adjustment holds the value to its upper end less one page, so the list's end meets the
    // bottom of the view.
    tester.settle();
    ASSERT_TRUE(has("row/" + idOf(kCount - 1)));
    EXPECT_FALSE(has("row/" + idOf(0)));
    EXPECT_LE(builtRows(), 3 * screen);
    // The lower edge of the last row in window coordinates; it must lie in the lower half and not
    // below the window.
    int bottom = topOf("row/" + idOf(kCount - 1)) + tester.allocation("row/" + idOf(kCount - 1)).height;
    EXPECT_GT(bottom, 250);
    EXPECT_LE(bottom, 500) << "the last row shows";
    EXPECT_TRUE(textBelow(tester.find("home/rows")).find("P999") != std::string::npos);

    // A search over the thousand shows its match; a wider one lists all it found.
    setProfileSearchQuery("P999");
    tester.settle();
    EXPECT_TRUE(has("row/" + idOf(999)));
    // The windowed list has to shrink with the search, leaving no rows from the scrolled position
    // before it.
    EXPECT_EQ(builtRows(), 1);
    EXPECT_EQ(atkAttribute(gtk_widget_get_accessible(tester.require("home/rows")), "setsize"), "1");
    // In lower case, so the case must not matter; it matches P100 to P199, which is 100 names.
    setProfileSearchQuery("p1");
    tester.settle();
    EXPECT_EQ(atkAttribute(gtk_widget_get_accessible(tester.require("home/rows")), "setsize"), "100");
    // Where the view stands after the search is left open, so either end of the matches will do.
    EXPECT_TRUE(has("row/" + idOf(100)) || has("row/" + idOf(199)));
    EXPECT_GT(builtRows(), 0);
    setProfileSearchQuery("");
    tester.settle();
    EXPECT_EQ(atkAttribute(gtk_widget_get_accessible(tester.require("home/rows")), "setsize"), "1000");
    // Clearing the search brings back the full count but still only the rows near the view.
    EXPECT_LE(builtRows(), 3 * screen);
}

TEST_F(HomeInWindow, TheKeyboardReachesRowsThatAreNotBuiltYet)
{
    constexpr int kCount = 1000;
    showHome(800, manyProfiles(kCount));
    GtkWidget* list = tester.require("home/rows");
    // The list is in name order, so an index in it is also the number that idOf takes.
    std::size_t last = windowedListBuiltIndexes(list).back();
    gtk_widget_grab_focus(tester.require("profile/" + idOf(int(last))));
    tester.settle();

    // Tab from the last built row: its switch, then the next row, which is built, takes the focus
    // and scrolls into view.
    tester.sendKey(GDK_KEY_Tab);
    tester.settle();
    EXPECT_EQ(tester.focused(), tester.find(idOf(int(last)) + "/switch"));
    tester.sendKey(GDK_KEY_Tab);
    tester.settle();
    // This row was not among the built ones when the test began, so a plain GTK focus chain would
    // have had nowhere to go.
    std::string next = "profile/" + idOf(int(last) + 1);
    ASSERT_TRUE(has(next));
    EXPECT_EQ(tester.focused(), tester.find(next));
    int top = topOf(next);
    // Top and bottom both lie inside the 500 high window, so the focused row is wholly visible.
    EXPECT_GT(top, 0);
    EXPECT_LE(top + tester.allocation(next).height, 500);

    // End scrolls to the last profile; the focused row stays built and focused meanwhile.
    tester.sendKey(GDK_KEY_End);
    tester.pump();
    // Time for the scroll to the end to run.
    tester.advance(std::chrono::milliseconds(400));
    tester.settle();
    EXPECT_TRUE(has("row/" + idOf(kCount - 1)));
    // The focused row is far from the view now; had it been released, the focus would be lost with
    // it.
    EXPECT_EQ(tester.focused(), tester.find(next));

    // Tab again, past its switch: the row after the focused one, built where the view is not.
    tester.sendKey(GDK_KEY_Tab);
    tester.settle();
    EXPECT_EQ(tester.focused(), tester.find(idOf(int(last) + 1) + "/switch"));
    tester.sendKey(GDK_KEY_Tab);
    tester.settle();
    // Two past the last row built at the start, and far from the end of the list where the view
    // now stands.
    std::string after = "profile/" + idOf(int(last) + 2);
    ASSERT_TRUE(has(after));
    EXPECT_EQ(tester.focused(), tester.find(after));
    EXPECT_GT(topOf(after), 0);
    EXPECT_FALSE(has("row/" + idOf(kCount - 1))) << "the view followed the focus";

    // Shift+Tab goes back up through the row's switch to the row, the arrows down and up by one.
    tester.sendKey(GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
    tester.settle();
    // Within a row the order is the row and then its switch, so going back from a row meets the
    // switch of the one above first.
    EXPECT_EQ(tester.focused(), tester.find(idOf(int(last) + 1) + "/switch"));
    tester.sendKey(GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
    tester.settle();
    EXPECT_EQ(tester.focused(), tester.find(next));
    // The arrows go from row to row and skip the switches, unlike Tab.
    tester.sendKey(GDK_KEY_Down);
    tester.settle();
    EXPECT_EQ(tester.focused(), tester.find(after));
    tester.sendKey(GDK_KEY_Up);
    tester.settle();
    EXPECT_EQ(tester.focused(), tester.find(next));
}

// The tiles share the grid's whole width, so its right edge is the pinned header's; a tile's status
// is held to the lines its height has room for and ends with an ellipsis when cut.
TEST_F(HomeInWindow, TheGridLinesUpWithThePinnedHeaderAndTileStatusesEndInAnEllipsis)
{
    AppPreferences grid;
    grid.layout = ProfilesLayout::grid;
    globalInstanceOf(grid);
    for (double width : { 800.0, 1000.0, 1280.0 }) {
        SCOPED_TRACE(width);
        // The first profile is given a long failure text, so its tile has more to show than it has
        // room for.
        publishTunnelState(tunnelOf(idOf(0), TunnelStatus::disconnected,
            "Unsupported operation: Install the Linux tunnel helper. See docs/TUNNEL.md. And a reason long enough to need more lines than any tile has."));
        showHome(width, manyProfiles(7));
        ASSERT_TRUE(has("home/header"));
        // The right edge in window coordinates, so the header and the tiles can be compared
        // although their parents differ.
        auto rightOf = [&](const std::string& key) { return leftOf(key) + gtk_widget_get_allocated_width(tester.require(key)); };
        // The header's widget holds its card and the card's margin of 16 at each side.
        int header = rightOf("home/header") - 16;
        int lastInRow = 0;
        // Walks the tiles while they share the first one's top, so it ends with the last tile of
        // the first row however many columns the width gives.
        for (int n = 0; n < 7 && topOf("tile-item/" + idOf(n)) == topOf("tile-item/" + idOf(0)); ++n)
            lastInRow = rightOf("tile-item/" + idOf(n));
        EXPECT_NEAR(lastInRow, header, 1) << "the grid's right edge is the header card's";
        EXPECT_EQ(leftOf("tile-item/" + idOf(0)), leftOf("home/header") + 16) << "and so is its left edge";
        // The tile's own status line (the pinned header shows the same profile's).
        GtkWidget* tile = tester.require("tile-item/" + idOf(0));
        GtkWidget* status = firstWidgetBelow(tile, [&](GtkWidget* w) { return GTK_IS_LABEL(w) && gtk_widget_get_name(w) == idOf(0) + "/status"; });
        ASSERT_TRUE(status);
        EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(status)), PANGO_ELLIPSIZE_END);
        EXPECT_GE(gtk_label_get_lines(GTK_LABEL(status)), 1);
        int statusBottom = 0, tileBottom = 0;
        // The point at the label's full height is its bottom edge, here in the tile's coordinates;
        // the x result is not needed.
        gtk_widget_translate_coordinates(status, tile, 0, gtk_widget_get_allocated_height(status), nullptr, &statusBottom);
        tileBottom = gtk_widget_get_allocated_height(tile);
        EXPECT_LE(statusBottom, tileBottom - 14) << "the cut reason stays inside the tile's padding";
    }
}

TEST_F(HomeInWindow, AThousandTilesBuildOnlyTheRowsOfTilesNearTheView)
{
    constexpr int kCount = 1000;
    AppPreferences grid;
    grid.layout = ProfilesLayout::grid;
    globalInstanceOf(grid);
    showHome(800, manyProfiles(kCount));
    // Tile 3 is the fourth; at the same left edge as tile 0 but below tile 2, it starts the second
    // row.
    int left = leftOf("tile-item/" + idOf(0));
    EXPECT_EQ(leftOf("tile-item/" + idOf(3)), left) << "three columns at 800";
    EXPECT_GT(topOf("tile-item/" + idOf(3)), topOf("tile-item/" + idOf(2)));
    auto builtTiles = [&] {
        int built = 0;
        for (int n = 0; n < kCount; ++n)
            built += has("tile-item/" + idOf(n));
        return built;
    };
    GtkWidget* tiles = tester.require("home/tiles");
    double extent = windowedListItemExtent(tiles);
    ASSERT_GT(extent, 30);
    // Rows of tiles lie 12 apart: with tiles 100 high, 500 / 112 gives 4, plus 1 is 5 rows to a
    // screen.
    int screenOfRows = int(500 / (extent + 12)) + 1;
    // Three columns times three screens of rows, which makes 45 tiles when a screen holds 5 rows.
    EXPECT_LE(builtTiles(), 3 * 3 * screenOfRows);
    // The windowing works on rows, so a row of three is built or released as a whole.
    EXPECT_EQ(builtTiles() % 3, 0) << "whole rows of tiles";
    EXPECT_EQ(atkAttribute(gtk_widget_get_accessible(tiles), "setsize"), "1000") << "the profiles, not the rows of tiles";

    GtkAdjustment* scroll = scrollOf(tiles);
    ASSERT_TRUE(scroll);
    gtk_adjustment_set_value(scroll, gtk_adjustment_get_upper(scroll));
    tester.settle();
    EXPECT_TRUE(has("tile-item/" + idOf(kCount - 1)));
    EXPECT_FALSE(has("tile-item/" + idOf(0)));
    // A thousand tiles in threes leave the last one alone in its row, and tile 996 starts the row
    // above it.
    EXPECT_GT(topOf("tile-item/" + idOf(kCount - 1)), topOf("tile-item/" + idOf(kCount - 4)));
}
