// The tray's menu, tooltip and picture as values of the records, and the item table run against
// recording actions.

#include "TrayFixtures.h"

#include "../rows/RowsFixtures.h"

#include "app/model/AppGlobals.h"
#include "app/model/Localization.h"

#include <gtest/gtest.h>

using namespace kestrine;
using namespace kestrine::testing;

namespace {

// A fourth id beside the shared kIdA to kIdC, for the profile whose name differs from "Alpha" only
// in case.
constexpr const char* kIdD = "6E0C3F0A-5B1E-4E55-9C43-0D9D6B0E0D04";

// Each test works on app-wide records, so they are reset before and after it and nothing one test
// registers reaches the next.
class TrayMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log is emptied so that appLogLines() holds only what the test itself caused, and the
        // locale is set to English because the expected labels and tooltips are English text.
        appGlobals().resetForTesting();
        clearAppLog();
        resolveAppLocale({ "en" });
    }
    void TearDown() override { appGlobals().resetForTesting(); }

    // Builds the snapshot that the menu builder and the item handler take: the profiles count as
    // loaded, and each record sits behind a shared pointer to const. The defaults give "Keep in
    // menu bar" a check mark and "Launch on login" none, so a case passes these flags only when it
    // needs something else.
    static TrayMenuState stateOf(std::vector<Profile> profiles, TunnelState tunnel, std::string query = "", bool keepsInMenu = true,
        bool launchAtLogin = false)
    {
        AppPreferences preferences;
        preferences.keepsInMenu = keepsInMenu;
        return TrayMenuState { std::make_shared<const ProfilesState>(ProfilesState { std::move(profiles), true, std::move(query) }),
            std::make_shared<const TunnelState>(std::move(tunnel)), std::make_shared<const AppPreferences>(preferences), launchAtLogin };
    }

    // One name starts with a capital and one does not, so an order that looks at letter case
    // differs from one that ignores it.
    Profile a = makeProfile(kIdA, "Alpha");
    Profile b = makeProfile(kIdB, "beta");
};

// Every action records what it was asked; "fails" makes the named one fail.
struct RecordingActions {
    // In call order, the action's name followed by its argument if it has one, such as "connect
    // beta" or "setKeepsInMenu false".
    std::vector<std::string> calls;
    std::string fails;

    // A coroutine, so the throw ends up in the returned task instead of leaving the call itself.
    // The text is taken by value and therefore lives in the coroutine's own frame.
    cv::Task<void> record(std::string call)
    {
        // Recorded before the failure check, so a refused call is still listed.
        calls.push_back(call);
        // The match is by prefix: "connect" also fails "connect Alpha". Every string starts with
        // the empty string, so without the second test an unset name would fail every action.
        if (call.starts_with(fails) && !fails.empty())
            throw cv::StateError("refused");
        co_return;
    }

    // The lambdas keep a pointer to this recorder, which has to outlive the actions and any task
    // still running them.
    TrayMenuActions actions()
    {
        return TrayMenuActions {
            .show = [this] { return record("show"); },
            .setLaunchesOnLogin = [this](bool value) { return record(std::string("setLaunchesOnLogin ") + (value ? "true" : "false")); },
            .setKeepsInMenu = [this](bool value) { return record(std::string("setKeepsInMenu ") + (value ? "true" : "false")); },
            .reconnect = [this](Profile profile) { return record("reconnect " + profile.name()); },
            .disconnect = [this] { return record("disconnect"); },
            .connect = [this](Profile profile) { return record("connect " + profile.name()); },
            .about = [this] { return record("about"); },
            .quit = [this] { return record("quit"); },
        };
    }
};

} // namespace

// Compares whole menus as text, so a moved separator or a lost check mark shows up as well as a
// wrong label. Without profiles the profile section and its separator are absent. While
// connecting, Reconnect and Disconnect are enabled; while disconnecting both are off, yet the
// profile keeps its check mark.
TEST_F(TrayMenu, GoldenMenus)
{
    struct Case {
        const char* name;
        TrayMenuState state;
        std::string expected;
    };
    // The lines that open and close the menu are the same in every case; only the toggles, the
    // tunnel commands and the profiles between them vary.
    const std::string head = "header version 'Corvane VPN 0.0.1'\n"
                             "separator\n"
                             "item show 'Show'\n";
    const std::string tail = "separator\n"
                             "item about 'About'\n"
                             "item quit 'Quit Corvane VPN'\n";
    // With d the lower-cased names are "charlie", "alpha", "beta" and "alpha". Plain byte order
    // would give Alpha, Charlie, alpha, beta; the expected order is Alpha, alpha, beta, Charlie,
    // with Alpha ahead of alpha because a is stored before d.
    Profile c = makeProfile(kIdC, "Charlie"), d = makeProfile(kIdD, "alpha");
    const Case cases[] = {
        { "no profiles, login item on, not kept in the menu", stateOf({}, TunnelState {}, "", false, true),
            head + "item launchesOnLogin 'Launch on login' [x]\n"
                   "item keepsInMenu 'Keep in menu bar' [ ]\n"
                   "separator\n"
                   "item reconnect 'Reconnect' off\n"
                   "item disconnect 'Disconnect' off\n"
                + tail },
        { "connecting", stateOf({ a, b }, tunnelOf(kIdB, TunnelStatus::connecting)),
            head + "item launchesOnLogin 'Launch on login' [ ]\n"
                   "item keepsInMenu 'Keep in menu bar' [x]\n"
                   "separator\n"
                   "item reconnect 'Reconnect'\n"
                   "item disconnect 'Disconnect'\n"
                   "separator\n"
                   "header profiles 'My profiles'\n"
                   "item profile:"
                + kIdA + " 'Alpha' [ ]\nitem profile:" + kIdB + " 'beta' [x]\n" + tail },
        { "disconnecting", stateOf({ a, b }, tunnelOf(kIdB, TunnelStatus::disconnecting)),
            head + "item launchesOnLogin 'Launch on login' [ ]\n"
                   "item keepsInMenu 'Keep in menu bar' [x]\n"
                   "separator\n"
                   "item reconnect 'Reconnect' off\n"
                   "item disconnect 'Disconnect' off\n"
                   "separator\n"
                   "header profiles 'My profiles'\n"
                   "item profile:"
                + kIdA + " 'Alpha' [ ]\nitem profile:" + kIdB + " 'beta' [x]\n" + tail },
        // The window's search matches only Charlie; the tray lists all four, by lower-cased name,
        // equal names in stored order.
        { "four profiles under a search", stateOf({ c, a, b, d }, tunnelOf(kIdA, TunnelStatus::connected), "charlie"),
            head + "item launchesOnLogin 'Launch on login' [ ]\n"
                   "item keepsInMenu 'Keep in menu bar' [x]\n"
                   "separator\n"
                   "item reconnect 'Reconnect'\n"
                   "item disconnect 'Disconnect'\n"
                   "separator\n"
                   "header profiles 'My profiles'\n"
                   "item profile:"
                + kIdA + " 'Alpha' [x]\nitem profile:" + kIdD + " 'alpha' [ ]\nitem profile:" + kIdB + " 'beta' [ ]\nitem profile:" + kIdC
                + " 'Charlie' [ ]\n" + tail },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto menu = buildAppTrayMenu(c.state);
        EXPECT_EQ(trayMenuText(menu), c.expected);
        EXPECT_NO_THROW(cv::validateTrayMenu(menu)) << "the facade takes the menu";
    }
}

// The profile's name comes from the stored profiles, looked up by the tunnel's id. In the last
// case kIdC is not among them, so the tooltip falls back to the status word alone: "Corvane VPN:
// Active".
TEST_F(TrayMenu, TooltipNamesTheStoredProfileAndItsStatusWord)
{
    ProfilesState profiles { { a, b }, true, "" };
    struct Case {
        TunnelState tunnel;
        const char* expected;
    };
    const Case cases[] = {
        { TunnelState {}, "Corvane VPN: Inactive" },
        { tunnelOf(kIdA, TunnelStatus::connected), "Corvane VPN: Alpha, Active" },
        { tunnelOf(kIdB, TunnelStatus::connecting), "Corvane VPN: beta, Activating" },
        { tunnelOf(kIdA, TunnelStatus::disconnecting), "Corvane VPN: Alpha, Deactivating" },
        { tunnelOf(kIdC, TunnelStatus::connected), "Corvane VPN: Active" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tunnel.text());
        EXPECT_EQ(trayTitleForStatus(profiles, c.tunnel), c.expected);
    }
}

// The status alone does not decide the picture. A connected tunnel without a profile id is
// inactive, and so is a connected one that carries an error. Connecting and disconnecting share
// the pending picture.
TEST_F(TrayMenu, PictureFollowsTheTunnelAndAnErrorIsInactive)
{
    struct Case {
        TunnelState tunnel;
        TrayStatus status;
        const char* icon;
    };
    const Case cases[] = {
        { TunnelState {}, TrayStatus::inactive, "assets/tray/menu_inactive_light.png" },
        { tunnelOf(std::nullopt, TunnelStatus::connected), TrayStatus::inactive, "assets/tray/menu_inactive_light.png" },
        { tunnelOf(kIdA, TunnelStatus::connected), TrayStatus::active, "assets/tray/menu_active_light.png" },
        { tunnelOf(kIdA, TunnelStatus::connected, "Handshake failed"), TrayStatus::inactive, "assets/tray/menu_inactive_light.png" },
        { tunnelOf(kIdA, TunnelStatus::connecting), TrayStatus::pending, "assets/tray/menu_pending_light.png" },
        { tunnelOf(kIdA, TunnelStatus::disconnecting), TrayStatus::pending, "assets/tray/menu_pending_light.png" },
        { tunnelOf(kIdA, TunnelStatus::disconnected, "Tunnel already running"), TrayStatus::inactive, "assets/tray/menu_inactive_light.png" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tunnel.text());
        EXPECT_EQ(trayStatusOf(c.tunnel), c.status);
        // Follows the whole chain from tunnel to status, from status to icon and from icon to file
        // path, so a wrong step anywhere changes the path.
        EXPECT_EQ(trayIconPath(trayIconFor(trayStatusOf(c.tunnel))), c.icon);
    }
}

// The state passed in decides what an id does. A toggle asks for the opposite of its current
// value, so launch on login being true gives "setLaunchesOnLogin false". A profile's entry
// disconnects when that profile is connected or connecting, and otherwise connects it, also after
// a failure.
TEST_F(TrayMenu, ItemsRunTheirActionsFromTheState)
{
    struct Case {
        std::string id;
        TrayMenuState state;
        std::vector<std::string> expected;
    };
    // A profile's item id is the prefix followed by the profile's id, the same form the golden
    // menus show as "item profile:…".
    const std::string profileA = std::string(kTrayProfilePrefix) + kIdA, profileB = std::string(kTrayProfilePrefix) + kIdB;
    const Case cases[] = {
        { "show", stateOf({ a }, TunnelState {}), { "show" } },
        { "launchesOnLogin", stateOf({ a }, TunnelState {}, "", true, true), { "setLaunchesOnLogin false" } },
        { "keepsInMenu", stateOf({ a }, TunnelState {}), { "setKeepsInMenu false" } },
        { "about", stateOf({ a }, TunnelState {}), { "about" } },
        { "quit", stateOf({ a }, TunnelState {}), { "quit" } },
        { profileA, stateOf({ a, b }, tunnelOf(kIdA, TunnelStatus::connected)), { "disconnect" } },
        { profileA, stateOf({ a, b }, tunnelOf(kIdA, TunnelStatus::connecting)), { "disconnect" } },
        { profileB, stateOf({ a, b }, tunnelOf(kIdA, TunnelStatus::connected)), { "connect beta" } },
        { profileA, stateOf({ a, b }, tunnelOf(kIdA, TunnelStatus::disconnected, "failed")), { "connect Alpha" } },
        { std::string(kTrayProfilePrefix) + kIdC, stateOf({ a, b }, TunnelState {}), {} },
        { "reconnect", stateOf({ a, b }, tunnelOf(kIdB, TunnelStatus::connected)), { "reconnect beta" } },
        { "disconnect", stateOf({ a, b }, tunnelOf(kIdB, TunnelStatus::connected)), { "disconnect" } },
        // The tunnel's profile was removed from the store: nothing to reconnect or disconnect.
        { "reconnect", stateOf({ a }, tunnelOf(kIdB, TunnelStatus::connected)), {} },
        { "disconnect", stateOf({ a }, tunnelOf(kIdB, TunnelStatus::connected)), {} },
        { "reconnect", stateOf({ a }, TunnelState {}), {} },
        { "version", stateOf({ a }, TunnelState {}), {} },
        { "nonsense", stateOf({ a }, TunnelState {}), {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " with " + c.state.tunnel->text());
        // A new recorder for each case, so its calls belong to this one item.
        RecordingActions recorder;
        cv::Task<void> ran = handleTrayMenuItem(c.id, c.state, recorder.actions());
        // The recording actions finish without suspending, so the handler's task must be complete
        // when it returns; no event loop runs here that could finish it later.
        ASSERT_TRUE(ran.isDone());
        EXPECT_EQ(recorder.calls, c.expected);
    }
    // Checked once after the loop: header ids, unknown ids and profiles that are not stored are
    // ignored without a log entry.
    EXPECT_TRUE(appLogLines().empty());
}

// A failure in an action ends in the log and not with the caller, who gets a task that completed
// normally.
TEST_F(TrayMenu, AFailingItemIsLoggedAndTheTaskStillSucceeds)
{
    RecordingActions recorder;
    recorder.fails = "connect";
    cv::Task<void> ran = handleTrayMenuItem(std::string(kTrayProfilePrefix) + kIdA, stateOf({ a }, TunnelState {}), recorder.actions());
    ASSERT_TRUE(ran.isDone());
    // Reading the result would rethrow an exception held by the task, so this shows that the
    // handler caught it.
    EXPECT_NO_THROW(ran.result());
    // The parts in order are the level added by appLogLines(), the full item id including its
    // prefix, and the error's own text, in which "refused" appears behind "Bad state: ".
    EXPECT_EQ(appLogLines(), std::vector<std::string> { "error: Unable to run \"profile:" + std::string(kIdA) + "\" from the menu: Bad state: refused" });
}
