// The tray controller on the virtual clock, started as the app starts it, against a fake tray and
// window: when it calls the tray, the exit policy, failures, the login item and the orderly quit.

#include "TrayFixtures.h"

#include "../rows/RowsFixtures.h"

#include "app/model/AppGlobals.h"
#include "app/model/DocumentStore.h"
#include "app/model/Localization.h"
#include "app/model/StorageKeys.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_ui/desktop/Windowing.h"

#include <gtest/gtest.h>

using namespace kestrine;
using namespace kestrine::testing;
using namespace std::chrono_literals;

namespace {

using Calls = std::vector<std::string>;

// The tests compare these paths character by character with the calls the fake tray records, so a
// renamed icon has to be changed here too. The pending icon's path is spelled out in the one test
// that meets it.
const std::string kInactive = "assets/tray/menu_inactive_light.png";
const std::string kActive = "assets/tray/menu_active_light.png";

// Each test calls start(), then replaces a global record and moves the virtual clock, or picks a
// menu item, and reads what the fakes recorded. A step of 250 ms is enough for the controller's
// timer to notice a change. Two tests run TearDown and SetUp by hand between their cases, so the
// pair must stay repeatable on one fixture object.
class TrayRefresh : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registry is shared by the whole process, and a login item binding left by an earlier
        // case would change what hasNativeBinding answers below.
        cv::NativeBindingRegistry::instance().clearForTesting();
        service = startRecords({ a, b });
        // Tests compare the whole log with an exact list, so it has to be empty before the
        // controller starts.
        clearAppLog();
        resolveAppLocale({ "en" });
        globalInstanceOf(AppPreferences {});
        store = std::make_shared<MemoryDocumentStore>();
        setDocumentStore(store);
        // Starting from lastWindow means that an explicit_ seen later was set by the controller
        // and not left over from an earlier test.
        cv::CVWindowing::exitPolicy = cv::CVWindowExitPolicy::lastWindow;
        resetAppTrayControllerForTesting();
        // Assigning a fresh value drops the calls, failures and exit code of an earlier case
        // before the hooks are taken.
        desktop = FakeDesktop {};
        controller = startTrayController(desktop.hooks());
        AppStartServices services;
        services.trayController = controller;
        // Only tray.show is claimed without being registered. Every other name goes to the
        // registry, so a test switches login item support on by registering its binding.
        services.hasNativeBinding = [](const std::string& name) { return name == "tray.show" || cv::hasNativeBinding(name); };
        // No frame is ever drawn here, so "after the next frame" becomes a zero-delay entry on the
        // virtual scheduler, which runs when a test drives the clock.
        services.afterNextFrame = [](std::function<void()> callback) { cv::scheduler().schedule(cv::Duration::zero(), std::move(callback)); };
        // The lambda only forwards to a member coroutine, so the coroutine's frame keeps the
        // fixture pointer and does not depend on the lambda object. The flag is read at the call,
        // so a test sets it before start().
        services.isLaunchAtLoginEnabled = [this]() -> cv::Task<bool> { return loginItem(); };
        setAppStartServices(std::move(services));
    }

    void TearDown() override
    {
        // Held tunnel calls end, so no coroutine waits past the test.
        service->hold = false;
        // Ending one held call can let a waiting coroutine go on to its next one, so the queue is
        // run dry after each release until nothing is held.
        while (service->release())
            clock->runUntilIdle();
        controller->stopTimer();
        resetAppTrayControllerForTesting();
        // The installed services hold lambdas that point to this fixture, so they are replaced
        // before it is destroyed.
        setAppStartServices({});
        setDocumentStore(nullptr);
        setTunnelActionQueue(nullptr);
        appGlobals().resetForTesting();
        cv::NativeBindingRegistry::instance().clearForTesting();
        cv::CVWindowing::exitPolicy = cv::CVWindowExitPolicy::lastWindow;
    }

    cv::Task<bool> loginItem() { co_return loginItemEnabled; }

    // The start-up's part: the binding found, the login item read, a forced refresh, the timer.
    void start()
    {
        // The refresh timer is still pending when runUntilIdle returns. Later ticks come only when
        // a test advances the clock.
        cv::Task<void> started = startTrayWhenAvailable(controller);
        clock->runUntilIdle();
        ASSERT_TRUE(started.isDone());
        started.result();
    }

    void setKeepsInMenu(bool value)
    {
        // The record is copied, changed and published as a new one, because the controller looks
        // for a replaced record.
        AppPreferences preferences = *globalInstance<AppPreferences>();
        preferences.keepsInMenu = value;
        globalInstanceOf(preferences);
    }

    void select(const std::string& id)
    {
        // A failed ASSERT leaves only this helper and not the calling test. Here it keeps an unset
        // callback from being called.
        ASSERT_TRUE(desktop.onSelected) << "no tray shown";
        desktop.onSelected(id);
        clock->runUntilIdle();
    }

    // A missing key and an empty file both give "", so tests that need a key to be absent look in
    // store->files() instead.
    std::string storedText(std::string_view key) const
    {
        auto found = store->files().find(std::string(key));
        return found == store->files().end() ? "" : std::string(found->second.begin(), found->second.end());
    }

    // Declared first and so destroyed last: the controller, the fakes and their callbacks go while
    // the virtual scheduler is still in place.
    cv::ScopedVirtualScheduler clock;
    Profile a = makeProfile(kIdA, "Alpha");
    Profile b = makeProfile(kIdB, "Beta");
    std::shared_ptr<FakeTunnelService> service;
    std::shared_ptr<MemoryDocumentStore> store;
    FakeDesktop desktop;
    std::shared_ptr<AppTrayController> controller;
    bool loginItemEnabled = false;
};

} // namespace

TEST_F(TrayRefresh, ShowsOnceThenCallsTheTrayOnlyWhenARecordIsReplaced)
{
    start();
    EXPECT_EQ(desktop.trayCalls(), Calls { "show " + kInactive + " | Corvane VPN: Inactive" });
    EXPECT_EQ(cv::CVWindowing::exitPolicy, cv::CVWindowExitPolicy::explicit_);
    ASSERT_TRUE(controller->timer);

    // Two seconds is eight times the 250 ms step, so several ticks pass with no record replaced.
    clock->advance(2s);
    EXPECT_EQ(desktop.trayCalls().size(), 1u) << "idle ticks call nothing";

    // A new record that shows the same is no call: the menu is built when what it shows changed.
    globalInstanceOf(*globalInstance<TunnelState>());
    clock->advance(250ms);
    EXPECT_EQ(desktop.trayCalls().size(), 1u);

    publishTunnelState(tunnelOf(kIdA, TunnelStatus::connected));
    clock->advance(250ms);
    EXPECT_EQ(desktop.trayCalls().back(), "update " + kActive + " | Corvane VPN: Alpha, Active");
    EXPECT_NE(trayMenuText(desktop.menu).find("'Alpha' [x]"), std::string::npos);
    clock->advance(1s);
    // The two calls are the first show and the one update for Alpha. The second that has just
    // passed added none.
    EXPECT_EQ(desktop.trayCalls().size(), 2u);

    // The traffic counts of a running tunnel, every second, are not shown in the tray.
    for (int second = 1; second <= 5; ++second) {
        // Copying the current record keeps status and profile, so only the counts differ, ending
        // at 5000 received and 2500 sent. Each pass does replace the record, yet the total stays
        // at two calls.
        TunnelState counted = *globalInstance<TunnelState>();
        counted.received = second * 1000;
        counted.sent = second * 500;
        publishTunnelState(counted);
        clock->advance(1s);
    }
    EXPECT_EQ(desktop.trayCalls().size(), 2u);
    publishTunnelState(tunnelOf(std::nullopt, TunnelStatus::disconnected));
    clock->advance(250ms);
    EXPECT_EQ(desktop.trayCalls().size(), 3u);
    EXPECT_TRUE(appLogLines().empty());
}

TEST_F(TrayRefresh, KeepInMenuOffHidesTheIconShowsTheHiddenWindowAndOnShowsItAgain)
{
    start();
    desktop.windowVisible = false;
    // Cleared after the start, so the exact comparison below covers only what the preference
    // change causes.
    desktop.calls.clear();

    setKeepsInMenu(false);
    clock->advance(250ms);
    EXPECT_EQ(desktop.calls, (Calls { "hide", "window.show" })) << "a hidden window comes back with the icon gone";
    // With no icon left to bring a closed window back, the exit policy returns to lastWindow.
    EXPECT_EQ(cv::CVWindowing::exitPolicy, cv::CVWindowExitPolicy::lastWindow);
    EXPECT_FALSE(controller->shown);

    desktop.calls.clear();
    // This change happens while the icon is off and calls nothing, but it is not lost: the later
    // show already carries "Alpha, Activating".
    publishTunnelState(tunnelOf(kIdA, TunnelStatus::connecting));
    clock->advance(1s);
    EXPECT_EQ(desktop.calls, Calls {}) << "no icon while keepsInMenu is off, and the window is shown already";

    setKeepsInMenu(true);
    clock->advance(250ms);
    EXPECT_EQ(desktop.trayCalls(), Calls { "show assets/tray/menu_pending_light.png | Corvane VPN: Alpha, Activating" });
    EXPECT_EQ(cv::CVWindowing::exitPolicy, cv::CVWindowExitPolicy::explicit_);
    EXPECT_TRUE(controller->shown);
}

TEST_F(TrayRefresh, ChoosingKeepInMenuStoresItOffAndTheNextTickRemovesTheIcon)
{
    start();
    // select() does not advance the clock, so the record and the stored file change at once, while
    // the icon goes only with the tick after the 250 ms step.
    select("keepsInMenu");
    EXPECT_FALSE(globalInstance<AppPreferences>()->keepsInMenu);
    EXPECT_NE(storedText(kPreferencesKey).find("\"keepsInMenu\":false"), std::string::npos) << storedText(kPreferencesKey);
    clock->advance(250ms);
    EXPECT_EQ(desktop.trayCalls().back(), "hide");
    EXPECT_EQ(cv::CVWindowing::exitPolicy, cv::CVWindowExitPolicy::lastWindow);
    EXPECT_EQ(std::count(desktop.calls.begin(), desktop.calls.end(), "window.show"), 0) << "the window is visible";
}

TEST_F(TrayRefresh, AFailingShowStopsTheTimerWarnsAndLeavesTheWindowReachable)
{
    for (std::string failing : { "show", "update" }) {
        SCOPED_TRACE(failing);
        // The framework has already run SetUp once before the body, so each pass ends the previous
        // set-up and builds a new one. The last pass is left to the framework's own TearDown.
        TearDown();
        SetUp();
        // The window sits hidden behind the icon.
        desktop.windowVisible = false;
        // The first refresh is the one that calls show, so that failure must be armed before the
        // start. An update needs an icon already shown and then a changed state, so it is armed
        // afterwards.
        if (failing == "show") {
            desktop.failing.insert(failing);
            start();
        } else {
            start();
            desktop.failing.insert(failing);
            publishTunnelState(tunnelOf(kIdA, TunnelStatus::connecting));
        }
        clock->advance(250ms);
        EXPECT_FALSE(controller->timer);
        EXPECT_EQ(cv::CVWindowing::exitPolicy, cv::CVWindowExitPolicy::lastWindow);
        EXPECT_EQ(appLogLines(), Calls { "warning: Unable to show the menu-bar icon: Bad state: Native tray binding rejected " + failing + "." });
        EXPECT_EQ(desktop.calls.back(), "window.show");
        EXPECT_TRUE(desktop.windowVisible);

        // The count is taken after the failure. A new tunnel state and two more seconds must leave
        // it unchanged, which proves that no timer is running.
        std::size_t calls = desktop.calls.size();
        publishTunnelState(tunnelOf(kIdB, TunnelStatus::connected));
        clock->advance(2s);
        EXPECT_EQ(desktop.calls.size(), calls) << "no tick after the failure";

        // Only a forced refresh (a login item change) tries again.
        desktop.failing.clear();
        // The forced refresh reads the current state, so it shows Beta, published while the timer
        // was stopped. After a failed show it has to show again; after a failed update the icon is
        // still up and gets an update.
        cv::Task<void> forced = controller->refresh(true);
        clock->runUntilIdle();
        EXPECT_EQ(desktop.trayCalls().back(), (failing == "show" ? "show " : "update ") + kActive + " | Corvane VPN: Beta, Active");
        EXPECT_EQ(cv::CVWindowing::exitPolicy, cv::CVWindowExitPolicy::explicit_);
    }
}

TEST_F(TrayRefresh, LaunchOnLoginFromTheMenu)
{
    struct Case {
        const char* name;
        bool binding;
        bool accepts;
        bool stored;
        std::vector<std::string> log;
    };
    // The stored column is the expected value of both the preference and the controller's flag.
    // Without a binding the choice is still kept as a preference; a refusal leaves both false and
    // logs one error.
    const Case cases[] = {
        { "no login item binding", false, false, true, {} },
        { "the desktop adds the item", true, true, true, {} },
        { "the desktop refuses", true, false, false,
            { "error: Unable to run \"launchesOnLogin\" from the menu: Bad state: The desktop refused to add the login item." } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The binding below refers to this pass's list, so it must not be called in a later pass.
        // TearDown and SetUp clear the registry in between.
        std::vector<cv::Value> sets;
        if (c.binding) {
            cv::registerNativeBindingSync("launchAtLogin.isEnabled", [](cv::Value) { return cv::Value(false); });
            cv::registerNativeBinding("launchAtLogin.setEnabled", [&sets, accepts = c.accepts](cv::Value argument) -> cv::Task<cv::Value> {
                sets.push_back(argument);
                co_return cv::Value(accepts);
            });
        }
        start();
        EXPECT_FALSE(controller->launchAtLogin);
        std::size_t before = desktop.trayCalls().size();
        select("launchesOnLogin");
        EXPECT_EQ(sets.size(), c.binding ? 1u : 0u);
        EXPECT_EQ(globalInstance<AppPreferences>()->launchesOnLogin, c.stored);
        EXPECT_EQ(controller->launchAtLogin, c.stored);
        EXPECT_EQ(appLogLines(), c.log);
        if (c.stored) {
            // No time has passed since the count was taken, so the extra call cannot come from a
            // timer tick.
            ASSERT_EQ(desktop.trayCalls().size(), before + 1) << "a forced refresh";
            EXPECT_NE(trayMenuText(desktop.menu).find("'Launch on login' [x]"), std::string::npos);
        } else {
            EXPECT_EQ(desktop.trayCalls().size(), before);
        }
    }
}

TEST_F(TrayRefresh, TheLoginItemIsReadAtTheStart)
{
    // Set before start(), which reads the login item once. The registered binding gives the same
    // answer and makes its name known to hasNativeBinding.
    loginItemEnabled = true;
    cv::registerNativeBindingSync("launchAtLogin.isEnabled", [](cv::Value) { return cv::Value(true); });
    start();
    EXPECT_TRUE(controller->launchAtLogin);
    EXPECT_NE(trayMenuText(desktop.menu).find("'Launch on login' [x]"), std::string::npos);
}

TEST_F(TrayRefresh, ProfileItemsAndTheIconClickActThroughTheQueue)
{
    start();
    select(std::string(kTrayProfilePrefix) + kIdB);
    EXPECT_EQ(service->calls, Calls { "connect Beta" });
    clock->advance(250ms);
    EXPECT_EQ(desktop.trayCalls().back(), "update " + kActive + " | Corvane VPN: Beta, Active");

    // The service's list keeps growing: one connect from above, then a disconnect and a connect
    // for the reconnect, then a plain disconnect, because choosing the profile that is up turns it
    // off.
    select("reconnect");
    select(std::string(kTrayProfilePrefix) + kIdB);
    EXPECT_EQ(service->calls, (Calls { "connect Beta", "disconnect on-demand", "connect Beta", "disconnect" }));

    desktop.calls.clear();
    select("about");
    EXPECT_EQ(desktop.calls, (Calls { "window.show", "navigate /settings/about" }));
    desktop.calls.clear();
    desktop.onActivated();
    clock->runUntilIdle();
    EXPECT_EQ(desktop.calls, Calls { "window.show" });

    // A window that cannot be shown ends as an error in the log, and the failure does not leave
    // the menu callback.
    desktop.failing.insert("window.show");
    select("show");
    EXPECT_EQ(appLogLines().back(), "error: Unable to launch app: Bad state: Native tray binding rejected window.show.");
}

TEST_F(TrayRefresh, QuitWaitsForTheWholeStopThenHidesAndExits)
{
    start();
    publishTunnelState(tunnelOf(kIdA, TunnelStatus::connected));
    clock->advance(250ms);
    service->hold = true;
    // The helper's stop takes 8 s: longer than the old 5 s bound, well inside 15 s.
    cv::scheduler().schedule(8s, [this] { service->release(); });
    desktop.calls.clear();
    select("quit");
    EXPECT_FALSE(controller->timer) << "the timer stops first";
    // 7.9 s and then 0.1 s reach the scheduled release at exactly 8 s, so the exit is tied to the
    // end of the stop and not to a fixed delay.
    clock->advance(7900ms);
    EXPECT_FALSE(desktop.exitCode);
    clock->advance(100ms);
    EXPECT_EQ(desktop.exitCode, std::optional<int>(0));
    EXPECT_EQ(desktop.calls, (Calls { "hide", "exit 0" }));
    EXPECT_EQ(service->calls, Calls { "disconnect" });
    EXPECT_TRUE(appLogLines().empty());
    // The marker is written only when the tunnel may still be up, so a completed stop must leave
    // none behind.
    EXPECT_FALSE(store->files().count(std::string(kNeedsRestoreMarkerKey)));
}

TEST_F(TrayRefresh, QuitWithAStopThatNeverEndsExitsAfterTheBoundAndLeavesTheMarker)
{
    start();
    publishTunnelState(tunnelOf(kIdA, TunnelStatus::connected));
    service->hold = true;
    cv::Task<void> quit = quitApplication();
    // Started while the first quit is still waiting. Both tasks stay in local variables until the
    // end, and only one exit may be recorded.
    cv::Task<void> again = quitApplication();
    clock->advance(14900ms);
    EXPECT_FALSE(desktop.exitCode);
    // 14.9 s and 0.1 s add up to the 15 s bound. The held stop is never released, so only the
    // timeout can let the quit go on.
    clock->advance(100ms);
    EXPECT_TRUE(quit.isDone());
    EXPECT_EQ(desktop.exitCode, std::optional<int>(0));
    EXPECT_EQ(std::count(desktop.calls.begin(), desktop.calls.end(), "exit 0"), 1) << "a second quit does nothing";
    EXPECT_EQ(appLogLines(), Calls { "warning: Quitting with the tunnel still up: Timeout error: The tunnel did not stop in time" });
    EXPECT_EQ(storedText(kNeedsRestoreMarkerKey), R"({"reason":"Timeout error: The tunnel did not stop in time"})");
    EXPECT_EQ(desktop.trayCalls().back(), "hide");
}

TEST_F(TrayRefresh, QuitAfterAFailedStopWarnsAndStillExits)
{
    start();
    publishTunnelState(tunnelOf(kIdA, TunnelStatus::connected));
    // Both the stop and the hide fail here. The exact log below holds only the tunnel warning, and
    // no time is advanced, so a stop that fails does not wait for the bound.
    service->failNext = std::make_exception_ptr(cv::StateError("Helper did not stop; privileged cleanup required"));
    desktop.failing.insert("hide");
    cv::Task<void> quit = quitApplication();
    clock->runUntilIdle();
    EXPECT_TRUE(quit.isDone());
    EXPECT_EQ(desktop.exitCode, std::optional<int>(0)) << "a failing hide is ignored";
    EXPECT_EQ(appLogLines(), Calls { "warning: Quitting with the tunnel still up: Bad state: Helper did not stop; privileged cleanup required" });
}

TEST_F(TrayRefresh, QuitWaitsForTheRunningActionBeforeItsDisconnect)
{
    start();
    service->hold = true;
    publishTunnelState(tunnelOf(kIdA, TunnelStatus::connected));
    cv::Task<void> reconnecting = tunnelActionQueue().reconnect(a);
    clock->runUntilIdle();
    cv::Task<void> quit = quitApplication();
    clock->advance(3s);
    EXPECT_EQ(service->calls, Calls { "disconnect on-demand" }) << "the quit's disconnect waits for the running action";
    // Three releases end the on-demand disconnect, the connect and the quit's own disconnect, one
    // second apart. With the 3 s before them that makes about 6 s, inside the 15 s bound, so no
    // marker is written.
    while (service->release())
        clock->advance(1s);
    EXPECT_EQ(service->calls, (Calls { "disconnect on-demand", "connect Alpha", "disconnect" }));
    EXPECT_EQ(desktop.exitCode, std::optional<int>(0));
    EXPECT_FALSE(store->files().count(std::string(kNeedsRestoreMarkerKey)));
    EXPECT_EQ(currentTunnelState().status, TunnelStatus::disconnected);
}

TEST_F(TrayRefresh, QuitWhileAStartConnectsCancelsIt)
{
    start();
    service->hold = true;
    cv::Task<void> connecting = tunnelActionQueue().connect(a);
    clock->runUntilIdle();
    cv::Task<void> quit = quitApplication();
    // Only idle work runs here and no time passes, so the disconnect is sent while the connect is
    // still held. A running reconnect, in contrast, is waited for.
    clock->runUntilIdle();
    EXPECT_EQ(service->calls, (Calls { "connect Alpha", "disconnect" })) << "the quit does not wait behind the start";
    while (service->release())
        clock->runUntilIdle();
    EXPECT_EQ(desktop.exitCode, std::optional<int>(0));
    EXPECT_FALSE(store->files().count(std::string(kNeedsRestoreMarkerKey)));
    EXPECT_EQ(currentTunnelState().status, TunnelStatus::disconnected);
}
