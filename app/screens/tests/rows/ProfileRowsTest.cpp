// The row, the tile, the switch and the profile menu in a real window.

#include "RowsFixtures.h"

#include "app/screens/home/ProfileRows.h"
#include "app/screens/home/TunnelActionQueue.h"

#include "app/screens/controls/Dialogs.h"

#include "app/model/Localization.h"
#include "app/model/ProfileDraft.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Controls.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/ViewTester.h"
#include "corvane_ui/navigation/core/Router.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrine;
using namespace kestrine::testing;
using namespace cv::ui;
using namespace std::chrono_literals;

namespace {

using Actions = std::vector<std::optional<ProfileMenuAction>>;

// Reduces the entries to their actions, with an empty optional for a divider, so one vector
// comparison checks the order of the items and the place of the divider together.
Actions actionsOf(const std::vector<ProfileMenuEntry>& entries)
{
    Actions out;
    for (const auto& e : entries)
        out.push_back(e.action);
    return out;
}

} // namespace

TEST(ProfileMenuEntries, ByModeAndByAnActiveTunnelModule)
{
    // The label checks at the end compare English text, so the locale is fixed before an entry is
    // built.
    resolveAppLocale({ "en" });
    using A = ProfileMenuAction;
    const std::nullopt_t divider = std::nullopt;
    struct Case {
        bool header;
        bool tunnel;
        Actions expected;
    };
    // Two independent rules: a tunnel module adds the export item after Edit, and header mode puts
    // Hide where a row has Duplicate and Delete. The four combinations show that neither rule
    // disturbs the other.
    const Case cases[] = {
        { false, true, { A::reconnect, divider, A::edit, A::exportConfiguration, A::duplicate, A::remove } },
        { false, false, { A::reconnect, divider, A::edit, A::duplicate, A::remove } },
        { true, true, { A::reconnect, divider, A::edit, A::exportConfiguration, A::hide } },
        { true, false, { A::reconnect, divider, A::edit, A::hide } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.header ? "header" : "row") + (c.tunnel ? " with a tunnel" : " without a tunnel"));
        auto entries = profileMenuEntries(makeProfile(kIdA, "Alpha", c.tunnel), c.header);
        EXPECT_EQ(actionsOf(entries), c.expected);
        const auto& last = entries.back();
        // The last entry is Delete in a row and Hide in the header, so the expected flag is simply
        // the opposite of header mode.
        EXPECT_EQ(last.destructive, !c.header) << "only Delete is red";
    }
    // A row with a tunnel has the longest menu: 0 reconnect, 1 divider, 2 edit, 3 export, 4
    // duplicate, 5 remove. The indices below count the divider too.
    auto texts = profileMenuEntries(makeProfile(kIdA, "Alpha", true), false);
    EXPECT_EQ(texts[0].label, "Reconnect");
    EXPECT_EQ(texts[3].label, "Export configuration...");
    EXPECT_EQ(texts[5].label, "Delete");
}

namespace {

// Fixture for tests that need a real window. SetUp gives each test two stored profiles and a
// tunnel queue over a recording service; show() then mounts the view under test as the root page
// of a router, so taps, dialogs and navigation act on it together. A test that needs a tunnel
// state before the first build publishes it before calling show().
class RowsInWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        resolveAppLocale({ "en" });
        // The queue shares this service, so a test can read the recorded calls and set hold or
        // failNext while the views use it.
        service = startRecords({ alpha, beta });
    }
    void TearDown() override
    {
        // TearDown runs before the members are destroyed, so an open menu is hidden while its
        // window still exists.
        if (GtkWidget* menu = openProfileMenu())
            gtk_widget_hide(menu);
        // The queue and the records are app-wide and would otherwise carry over into the next
        // test.
        setTunnelActionQueue(nullptr);
        appGlobals().resetForTesting();
    }

    // Mounts the view at "/" beside an editor page and the dialog route, so a tap that navigates
    // or raises an alert has somewhere to go. The editor page is a plain label: tests recognise it
    // by location(), not by its contents.
    void show(ViewRef view)
    {
        // Kept in a member because the root route's builder captures this and reads content when
        // the page is built, which happens after this line.
        content = std::move(view);
        auto page = [](ViewRef view) {
            return [view](const RouteState& state) { return RoutePage { state.pageKey, view, PageTransition::none() }; };
        };
        router = std::make_shared<CVRouter>(RouterSettings {
            .routes = { Route { .path = "/", .builder = [this](const RouteState& state) {
                           return RoutePage { state.pageKey, content, PageTransition::none() };
                       } },
                Route { .path = "/profiles/:id", .builder = page(makeView<LabelView>("Editor")) }, dialogRoute() },
            .errorPageBuilder = page(makeView<LabelView>("error")),
        });
        // Tests compare location() after the editor opens, so a page pushed over the root has to
        // count in the reported location.
        router->setReportPushedLocations(true);
        tester.mount(makeView<NavigatorView>(router));
        tester.settle();
    }

    // The key names the view around the switch, so the GtkSwitch is searched for below it. It is
    // looked up afresh on each call, which keeps tests from holding a pointer across a rebuild;
    // null means no switch was found.
    GtkSwitch* switchOf(const std::string& id)
    {
        std::vector<GtkWidget*> found;
        collectWidgetsOfType(tester.require(id + "/switch"), GTK_TYPE_SWITCH, found);
        return found.empty() ? nullptr : GTK_SWITCH(found.front());
    }

    // The tooltip after the pointer rested on the widget.
    std::optional<std::string> tooltipOver(const std::string& key)
    {
        // Clears a bubble left by an earlier hover, so the message read below belongs to this
        // widget.
        dismissAllTooltips();
        tester.hover(key);
        tester.advance(450ms);
        // Read before the pointer leaves, since leaving may take the bubble away. An empty result
        // means none appeared within the 450 ms.
        auto message = visibleTooltipMessage();
        tester.unhover(key);
        tester.advance(50ms);
        return message;
    }

    // The tile's 200 ms colour change: its first frame, then the rest.
    void settleAnimations()
    {
        tester.advance(300ms);
        tester.advance(300ms);
    }

    std::string location() { return router->currentLocation().text(); }

    // Declared first, so the window is destroyed last, after the router and the content it shows.
    ViewTester tester { { 480, 360 } };
    // Alpha has an active WireGuard module and Beta has none, which matters for the export item in
    // their menus.
    Profile alpha = makeProfile(kIdA, "Alpha", true);
    Profile beta = makeProfile(kIdB, "Beta");
    std::shared_ptr<FakeTunnelService> service;
    std::shared_ptr<CVRouter> router;
    ViewRef content;
};

} // namespace

TEST_F(RowsInWindow, TheSwitchFollowsTheTunnelAndAWaitingIntent)
{
    // The second row's id belongs to no stored profile; it is there for the insensitive switch
    // checked below.
    show(makeView<CVBox>(CVBox::Fields { .children = { makeView<TunnelSwitchRow>(kIdA), makeView<TunnelSwitchRow>(kIdC) } }));
    struct Case {
        TunnelState state;
        bool on;
    };
    // Off, on, on, off, off: the switch turns on as soon as connecting begins and off as soon as
    // disconnecting begins, without waiting for the end state. Another profile's connected tunnel
    // leaves it off.
    const Case cases[] = {
        { tunnelOf(kIdB, TunnelStatus::connected), false },
        { tunnelOf(kIdA, TunnelStatus::connecting), true },
        { tunnelOf(kIdA, TunnelStatus::connected), true },
        { tunnelOf(kIdA, TunnelStatus::disconnecting), false },
        { tunnelOf(kIdA, TunnelStatus::disconnected, "failed"), false },
    };
    for (const auto& c : cases) {
        publishTunnelState(c.state);
        tester.settle();
        EXPECT_EQ(bool(gtk_switch_get_active(switchOf(kIdA))), c.on) << c.state.text();
    }
    EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(switchOf(kIdA)))), "Alpha");
    EXPECT_FALSE(gtk_widget_is_sensitive(GTK_WIDGET(switchOf(kIdC)))) << "no stored profile has the id";

    // Flipped on, the connect is held; flipped off again while it connects, the start is cancelled
    // at once and the switch shows off.
    publishTunnelState(TunnelState {});
    tester.settle();
    // With hold set the connect stays in the connecting state, which leaves time to flip the
    // switch back.
    service->hold = true;
    gtk_switch_set_active(switchOf(kIdA), TRUE);
    tester.settle();
    EXPECT_TRUE(gtk_switch_get_active(switchOf(kIdA)));
    gtk_switch_set_active(switchOf(kIdA), FALSE);
    tester.settle();
    EXPECT_FALSE(gtk_switch_get_active(switchOf(kIdA))) << "off while the cancelled start goes down";
    // The list was not cleared after the loop above, so this also proves that a switch moved by a
    // published state sends no request of its own.
    EXPECT_EQ(service->calls, (std::vector<std::string> { "connect Alpha", "disconnect" }));
    // Two calls are held. The connect completes first and publishes connected, then the disconnect
    // completes and publishes disconnected, so the late success of the cancelled start does not
    // win.
    while (service->release())
        tester.settle();
    EXPECT_EQ(service->calls, (std::vector<std::string> { "connect Alpha", "disconnect" }));
    EXPECT_FALSE(gtk_switch_get_active(switchOf(kIdA)));
}

TEST_F(RowsInWindow, TheActiveTileIsHighlightedAndTooltipsSayWhatATapDoes)
{
    // Published before mounting, so Alpha's tile is built for a connected tunnel from the start.
    publishTunnelState(tunnelOf(kIdA, TunnelStatus::connected));
    // One opaque background lies behind both tiles, so a difference between the sampled pixels
    // comes from the tiles themselves.
    show(makeView<CVBox>(CVBox::Fields {
        .children = { makeView<ProfileListItem>(alpha), makeView<ProfileListItem>(beta) },
        .style = CVBoxStyle({ .padding = EdgeInsets::all(8), .backgroundColor = Color(0xFF808080) }),
        .spacing = 12,
    }));
    settleAnimations();
    auto fillOf = [&](const std::string& key) {
        GtkWidget* tile = tester.require(key);
        int x = 0, y = 0;
        // Samples a point 7 pixels in from the left edge at half height. The screenshot covers the
        // window, so the point is translated from tile to window coordinates.
        gtk_widget_translate_coordinates(tile, GTK_WIDGET(tester.window()), 7, gtk_widget_get_allocated_height(tile) / 2, &x, &y);
        cairo_surface_t* shot = tester.screenshot();
        // Cairo requires a flush before the pixel memory is read directly.
        cairo_surface_flush(shot);
        auto* data = cairo_image_surface_get_data(shot);
        int stride = cairo_image_surface_get_stride(shot);
        // Rows are stride bytes apart and a pixel takes 4 bytes: with a stride of 1920, the point
        // x = 15, y = 40 is at byte 40 * 1920 + 15 * 4 = 76860. The value is copied out before the
        // surface, which owns the memory, is destroyed.
        std::uint32_t pixel = *reinterpret_cast<std::uint32_t*>(data + y * stride + x * 4);
        cairo_surface_destroy(shot);
        return pixel;
    };
    std::string tileA = std::string("tile/") + kIdA, tileB = std::string("tile/") + kIdB;
    // Fills are compared with each other rather than with a fixed colour, so a change of palette
    // does not break the test.
    EXPECT_NE(fillOf(tileA), fillOf(tileB)) << "the active tile is highlighted";
    EXPECT_EQ(tooltipOver(tileA), std::optional<std::string>("Disconnect: Alpha"));
    EXPECT_EQ(tooltipOver(tileB), std::optional<std::string>("Connect: Beta"));

    tester.tap(tileB);
    settleAnimations();
    // Alpha is connected when Beta is tapped, yet no separate disconnect is sent: the single
    // connect takes over. The service then publishes Beta as the tunnel's profile.
    EXPECT_EQ(service->calls, std::vector<std::string> { "connect Beta" }) << "a tap toggles the tile's profile";
    EXPECT_NE(fillOf(tileA), fillOf(tileB));

    publishTunnelState(TunnelState {});
    settleAnimations();
    EXPECT_EQ(fillOf(tileA), fillOf(tileB)) << "no tunnel, no highlight";
    // The tap on the tile toggled the tunnel without leaving the page; the edit button below is
    // what navigates.
    EXPECT_EQ(location(), "/");

    tester.tap(std::string("tile-edit:") + kIdA);
    tester.settle();
    EXPECT_EQ(location(), std::string("/profiles/") + kIdA) << "the info button edits";
}

TEST_F(RowsInWindow, AFailedTileToggleAlertsTitledWithTheName)
{
    show(makeView<ProfileListItem>(beta));
    // The message is the error's printed form, its kind included (a switch shows the message alone
    // for an unsupported operation or a format error).
    const std::pair<std::exception_ptr, const char*> cases[] = {
        { std::make_exception_ptr(cv::StateError("Tunnel already running")), "Bad state: Tunnel already running" },
        { std::make_exception_ptr(cv::UnsupportedError("Install the Linux tunnel helper.")),
            "Unsupported operation: Install the Linux tunnel helper." },
        { std::make_exception_ptr(cv::FormatError("Invalid Lumetra profile")), "Format error: Invalid Lumetra profile" },
    };
    for (const auto& [failure, message] : cases) {
        SCOPED_TRACE(message);
        // The next service call takes this exception and clears it, so each pass sets its own. The
        // failed connect leaves Beta disconnected with an error, and the next tap therefore tries
        // to connect again.
        service->failNext = failure;
        tester.tap(std::string("tile/") + kIdB);
        tester.settle();
        // Fatal on failure, because the lines below read the dialog's accessible objects.
        ASSERT_TRUE(tester.find("dialog"));
        EXPECT_STREQ(atk_object_get_name(tester.atk("dialog")), "Beta");
        EXPECT_STREQ(atk_object_get_name(tester.atk("dialog/message")), message);
        // Closes this alert, so the next pass finds its own dialog rather than the old one.
        tester.tap("cv-control:OK");
        tester.settle();
    }
}

TEST_F(RowsInWindow, ASecondaryClickOrALongPressOpensTheMenuAtThePointer)
{
    show(makeView<ProfileRow>(alpha));
    std::string row = std::string("profile/") + kIdA;
    GtkWidget* anchor = tester.require(row);
    // Where the pointer clicks: the row's words, in the row's coordinates.
    GtkAllocation box;
    gtk_widget_get_allocation(anchor, &box);
    int originX = 0, originY = 0;
    // The allocation is relative to the GDK window the row draws in, so its corner is converted to
    // root coordinates. Subtracting that from the aim point gives a point within the row: an aim
    // of (140, 70) with the corner at (20, 50) becomes (120, 20).
    gdk_window_get_root_coords(gtk_widget_get_window(anchor), box.x, box.y, &originX, &originY);
    const int centreX = int(tester.aimPoint(row).dx) - originX, centreY = int(tester.aimPoint(row).dy) - originY;
    EXPECT_EQ(tooltipOver(row), std::nullopt) << "the row shows the whole name: no bubble repeats it";

    for (const char* how : { "secondary click", "long press" }) {
        SCOPED_TRACE(how);
        if (std::string(how) == "secondary click") {
            tester.secondaryTap(row);
            tester.settle();
        } else {
            // The button is held for 600 ms and then released. The location check below shows that
            // this release is not also taken as a tap that opens the editor.
            tester.press(row);
            tester.advance(600ms);
            tester.release(row);
            tester.settle();
        }
        GtkWidget* menu = openProfileMenu();
        ASSERT_TRUE(menu);
        // A popover's pointing rectangle is in the coordinates of the widget it is relative to, so
        // this check is what makes the comparison with the row's own coordinates valid.
        EXPECT_EQ(gtk_popover_get_relative_to(GTK_POPOVER(menu)), anchor);
        GdkRectangle at {};
        ASSERT_TRUE(gtk_popover_get_pointing_to(GTK_POPOVER(menu), &at));
        // A few pixels of tolerance absorb the rounding of the aim point to whole pixels.
        EXPECT_LE(std::abs(at.x - centreX), 3);
        EXPECT_LE(std::abs(at.y - centreY), 3);
        GtkWidget* remove = openProfileMenuItem(ProfileMenuAction::remove);
        ASSERT_TRUE(remove);
        EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(remove)), "Delete");
        EXPECT_FALSE(openProfileMenuItem(ProfileMenuAction::hide));
        EXPECT_EQ(location(), "/") << "neither opens the editor";
        // At once: a fading popover would still take the next click.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_popover_set_transitions_enabled(GTK_POPOVER(menu), FALSE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        gtk_widget_hide(menu);
        // Lets the closing finish, so the next pass and the reconnect step below start without a
        // menu.
        tester.settle();
    }

    tester.secondaryTap(row);
    tester.settle();
    ASSERT_TRUE(openProfileMenu());
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_popover_set_transitions_enabled(GTK_POPOVER(openProfileMenu()), FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_button_clicked(GTK_BUTTON(openProfileMenuItem(ProfileMenuAction::reconnect)));
    tester.settle();
    EXPECT_FALSE(openProfileMenu()) << "choosing an item closes the menu";
    // The exact list also shows that opening the menu twice before sent nothing to the service.
    EXPECT_EQ(service->calls, (std::vector<std::string> { "disconnect on-demand", "connect Alpha" }));

    tester.tap(row);
    tester.settle();
    EXPECT_EQ(location(), std::string("/profiles/") + kIdA);
    // The editor page gets its profile through this shared draft, so the tap has to fill it as
    // well as change the location.
    auto draft = globalInstance<ProfileDraft>();
    ASSERT_TRUE(draft->profile);
    EXPECT_EQ(draft->profile->id(), kIdA);
}

TEST_F(RowsInWindow, DeleteFromTheMenuAsksFirstAndCancelKeepsTheProfile)
{
    show(makeView<ProfileRow>(beta));
    std::string row = std::string("profile/") + kIdB;
    tester.secondaryTap(row);
    tester.settle();
    gtk_button_clicked(GTK_BUTTON(openProfileMenuItem(ProfileMenuAction::remove)));
    tester.settle();
    // Choosing Delete raises a question first; the profile count at the end shows that nothing was
    // removed by the choice itself.
    ASSERT_TRUE(tester.find("dialog"));
    EXPECT_STREQ(atk_object_get_name(tester.atk("dialog")), "Delete");
    tester.tap("cv-control:Cancel");
    tester.settle();
    EXPECT_FALSE(tester.find("dialog"));
    // Both stored profiles are still there, Beta among them.
    EXPECT_EQ(globalInstance<ProfilesState>()->profiles.size(), 2u);
}

TEST_F(RowsInWindow, TheHeaderMenuIsATapAreaThatOpensAndClosesTheMenu)
{
    // With the secondary tap turned off, an ordinary tap on the child opens the menu. The control
    // is found below by the label's text, "Alpha".
    show(makeView<ProfileRowMenu>(ProfileRowMenu::Fields {
        .profile = alpha, .child = makeView<LabelView>("Alpha"), .headerMode = true, .opensOnSecondaryTap = false, .key = ViewKey("header") }));
    tester.tap("cv-control:Alpha");
    tester.settle();
    ASSERT_TRUE(openProfileMenu());
    // Header mode reaches the real menu: Hide is offered, Duplicate and Delete are not.
    EXPECT_TRUE(openProfileMenuItem(ProfileMenuAction::hide));
    EXPECT_FALSE(openProfileMenuItem(ProfileMenuAction::duplicate));
    EXPECT_FALSE(openProfileMenuItem(ProfileMenuAction::remove));
    // The same tap area closes an open menu; a tap that closed it and opened it again at once
    // would fail the last check.
    tester.tap("cv-control:Alpha");
    tester.settle();
    EXPECT_FALSE(openProfileMenu());
}
