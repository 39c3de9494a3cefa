#pragma once
// The app's tray controller: keeps the tray icon, its tooltip and its menu in step with the
// profiles, the tunnel and the preferences, decides what closing the main window does, and runs the
// app's one orderly quit. The start-up (app/model/AppStateLoading.h) starts it once the tray binding
// exists and ticks its refresh every 250 ms.

#include "app/model/AppPreferences.h"
#include "app/model/AppStateLoading.h"
#include "app/model/ProfilesState.h"
#include "app/model/TunnelState.h"
#include "app/screens/tray/TrayMenu.h"

#include "corvane_core/support/Broadcast.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/Task.h"
#include "corvane_ui/desktop/Tray.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

// How long a quit waits for the tunnel to stop (the helper's 5 s + 5 s stop and the network restore
// after a failed stop fit in it).
inline constexpr cv::Duration kQuitDisconnectLimit = std::chrono::seconds(15);
inline constexpr const char* kTrayShowFailure = "Unable to show the menu-bar icon: ";
inline constexpr const char* kQuitWithTunnelUp = "Quitting with the tunnel still up: ";
inline constexpr const char* kAboutLocation = "/settings/about";

// What the controller reaches outside the app's records; an empty member gets its default.
struct AppTrayHooks {
    // CVTray::show, without a template image.
    std::function<cv::Task<void>(std::string icon, std::vector<cv::CVTrayNode> menu, std::string tooltip,
        cv::CVTraySelectionCallback onSelected, cv::CVTrayActivationCallback onActivated)>
        showTray;
    // CVTray::update.
    std::function<cv::Task<void>(std::string icon, std::vector<cv::CVTrayNode> menu, std::string tooltip)> updateTray;
    // CVTray::hide.
    std::function<cv::Task<void>()> hideTray;
    // Whether a tray host can show the menu now (cv::trayHostPresent with the default tray calls;
    // always with a test's own updateTray).
    std::function<bool()> hostPresent;
    // CVWindowing::show.
    std::function<cv::Task<void>()> showWindow;
    // Whether the main window exists and is hidden.
    std::function<bool()> windowHidden;
    // navigateTo on the attached router.
    std::function<void(const std::string& location)> navigate;
    // Ends the application with the code (main's loop). Default: std::exit.
    std::function<void(int code)> exitApplication;
    cv::Duration quitLimit = kQuitDisconnectLimit;
};

class AppTrayController final : public TrayController, public std::enable_shared_from_this<AppTrayController> {
public:
    explicit AppTrayController(AppTrayHooks hooks = {});

    // Compares the three records by identity and stops when none was replaced (unless forced), then
    // sets the exit policy (when forced or keepsInMenu changed), hides the tray while keepsInMenu is
    // off, else shows or updates it. The menu is built only when what the tray shows changed (a new
    // count of the tunnel's traffic changes nothing it shows) and, once shown, only while a tray host
    // can show it; a host that comes back gets a forced refresh. A failure is the app-log warning "Unable to show the menu-bar
    // icon: <error>", stops the timer and sets the policy lastWindow. Whenever the icon is gone and
    // the main window is hidden, the window is shown.
    cv::Task<void> refresh(bool force) override;

    // CVTray's selection callback: runs the item through handleTrayMenuItem (nothing before the first
    // refresh).
    void handleSelection(const std::string& id);
    // Shows the main window; a failure is the app-log error "Unable to launch app: <error>".
    cv::Task<void> showWindow();
    // The settings' setLaunchesOnLogin, which refreshes this controller with force.
    cv::Task<void> setLaunchesOnLogin(bool value);
    // Shows the main window, then goes to "/settings/about".
    cv::Task<void> openAboutFromTray();
    // The actions the menu's items run.
    TrayMenuActions menuActions();

    // Cancels and clears the refresh timer.
    void stopTimer();
    const AppTrayHooks& hooks() const { return m_hooks; }

    std::shared_ptr<const ProfilesState> lastProfiles;
    std::shared_ptr<const TunnelState> lastTunnel;
    std::shared_ptr<const AppPreferences> lastPreferences;
    std::optional<TrayMenuState> state;
    // What the shown tray shows: icon, tooltip and menu follow from it alone.
    struct Shown {
        std::shared_ptr<const ProfilesState> profiles;
        std::shared_ptr<const AppPreferences> preferences;
        bool launchAtLogin = false;
        std::optional<std::string> profileId;
        TunnelStatus status = TunnelStatus::disconnected;
        bool failed = false;
        bool operator==(const Shown&) const = default;
    };
    std::optional<Shown> lastShown;
    // A refresh failed: the timer stays stopped for the rest of the process.
    bool trayFailed = false;
    // A quit has begun.
    bool quitting = false;
    // Changes of the desktop's tray host (TrayHost.h).
    cv::Subscription trayHostWatch;
    // Shows the window when the icon is gone and the window is hidden.
    static cv::Task<void> keepWindowReachable(std::shared_ptr<AppTrayController> self);

private:
    static cv::Task<void> refreshOf(std::shared_ptr<AppTrayController> self, bool force);
    static cv::Task<void> showWindowOf(std::shared_ptr<AppTrayController> self);
    static cv::Task<void> openAboutOf(std::shared_ptr<AppTrayController> self);

    AppTrayHooks m_hooks;
};

// The process's controller, made with the hooks on the first call (later calls answer the same one).
// main puts it into AppStartServices, so the start-up starts it.
std::shared_ptr<AppTrayController> startTrayController(AppTrayHooks hooks = {});
// The process's controller, or none before startTrayController.
std::shared_ptr<AppTrayController> appTrayController();
// Forgets the process's controller (tests).
void resetAppTrayControllerForTesting();

// The app's one orderly shutdown, for the tray's Quit and the close of the main window: stops the
// tray timer, waits for a disconnect through the tunnel queue (after the running action) for at most
// the quit limit, then hides the tray and ends the application with code 0. A failed or unfinished
// disconnect is the app-log warning "Quitting with the tunnel still up: <error>"; an unfinished one
// also leaves the "needs-restore" marker in the document store. A second call while one runs does
// nothing.
cv::Task<void> quitApplication();

} // namespace kestrine
