#pragma once
// The app plugin's start-up: the default app-wide records in a fixed order, then (not awaited) the
// stored preferences, profiles, rule groups and on-demand state, the periodic on-demand check, the
// tray controller once its binding exists and the Remote PCs engine when its autostart entry exists.

#include "app/model/Profile.h"

#include "corvane_core/run/Run.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/Task.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrine {

// The app's tray controller. Its refresh belongs to the screens; the start-up only probes for the
// tray binding, reads the login item and starts the 250 ms refresh timer.
class TrayController {
public:
    virtual ~TrayController() = default;
    // Shows or updates the tray from the registered records; forced, it does so even when nothing
    // changed.
    virtual cv::Task<void> refresh(bool force) = 0;

    // The 250 ms refresh timer; cancelling it and clearing this stops the ticks.
    std::optional<cv::TimerId> timer {};
    bool launchAtLogin = false;
    bool shown = false;
};

inline constexpr std::string_view kTrayBinding = "tray.show";
inline constexpr std::string_view kLaunchAtLoginBinding = "launchAtLogin.isEnabled";
inline constexpr cv::Duration kTrayProbeInterval = std::chrono::milliseconds(250);
inline constexpr int kTrayProbeAttempts = 40;
inline constexpr cv::Duration kTrayRefreshInterval = std::chrono::milliseconds(250);

// What the start-up needs of the layers above the model. An empty member is skipped (or answers
// the fallback named below).
struct AppStartServices {
    // Installs the tunnel log hook (level, message). Empty: tunnel lines stay in their files.
    std::function<void(std::function<void(std::string_view, std::string_view)>)> setTunnelLogHook;
    // Default: cv::hasNativeBinding.
    std::function<bool(const std::string&)> hasNativeBinding;
    // Runs the callback after the toolkit's next frame. Default: the boot hooks' afterNextFrame.
    std::function<void(std::function<void()>)> afterNextFrame;
    // Calls "launchAtLogin.isEnabled". Empty: fails, so the preference is used.
    std::function<cv::Task<bool>()> isLaunchAtLoginEnabled;
    // The process's tray controller. Empty: no tray is started.
    std::shared_ptr<TrayController> trayController;
    // The period of the tray controller's refresh.
    cv::Duration trayRefreshInterval = kTrayRefreshInterval;
    // The Remote PCs autostart entry's path, and the engine's one start. Empty: not started.
    std::function<std::string()> remotePcsAutostartPath;
    std::function<cv::Task<void>()> remotePcsEngine;
};

void setAppStartServices(AppStartServices services);
const AppStartServices& appStartServices();

// The locale, an empty AppLog, the tunnel log hook, then the default ProfilesState, TunnelState,
// AppPreferences, ProfileDraft and RuleGroupsState, then the on-demand timer stopped and an empty
// OnDemandState.
void registerAppState();

// The app plugin's init: registerAppState, then loadAppStateAtStart without waiting for it.
cv::Task<void> initAppState(cv::CVPluginContext context);
// The app plugin: every kind of entry, initAppState.
cv::CVPlugin appStatePlugin();

// The loaders one after another, then the on-demand timer, the tray (after the next frame, so that
// the window draws the loaded profiles first) and the Remote PCs engine (whose failure is ignored).
cv::Task<void> loadAppStateAtStart();
// Preferences, profiles, rule groups and the on-demand state, published in that order (the first
// part of loadAppStateAtStart); the profiles are read from the start, beside the preferences.
cv::Task<void> loadStoredAppState();

// The stored profiles: every "profiles/*.json" in key order through parseProfile, read with the
// store's readAll and each parsed where it was read (on the workers); a file that cannot be read or
// parsed, or whose id differs from its key, is skipped with its failure. A failed listing is the
// call's failure.
struct StoredProfiles {
    std::vector<Profile> profiles;
    std::vector<std::pair<std::string, std::exception_ptr>> skipped;
};
cv::Task<StoredProfiles> readStoredProfiles();

// "preferences.json" when it exists; malformed UTF-8, JSON that is not a map or a key of the wrong
// type is the warning "Unable to read preferences: <error>" and the registered ones stay. Loaded
// ones reach the logger (applyLoggingPreferences).
cv::Task<void> loadPreferences();
// The profiles of readStoredProfiles; an unreadable one, or one whose id differs from its key, is
// the warning "Skipping unreadable profile <key>: <error>". A failed
// listing is the error "Unable to list profiles: <error>". Publishes the profiles read, loaded, with
// the search text registered at that moment.
cv::Task<void> loadProfiles();
// The same for "rule-groups/*.json" (also read a bounded number at a time) through RuleGroup::fromJson ("Skipping unreadable rule group
// <key>: <error>", "Unable to list rule groups: <error>").
cv::Task<void> loadRuleGroups();

// Whether "tray.show" is registered: checked up to 40 times, waiting one frame after the first check
// and 250 ms after each later one, then once more.
cv::Task<bool> waitForTrayBinding();
// Without the tray binding the warning "No tray on this desktop: the tray binding is not
// registered."; else the login item, a forced refresh and (once) the 250 ms refresh timer.
cv::Task<void> startTrayWhenAvailable(std::shared_ptr<TrayController> controller);
// The login item when "launchAtLogin.isEnabled" is registered (a failure is the warning "Unable to
// read the login item: <error>"); otherwise, or after a failure, the preference launchesOnLogin.
cv::Task<bool> readLaunchAtLogin();
// Awaits the Remote PCs engine when the autostart entry exists.
cv::Task<void> startRemotePcsIfAutostarted();

} // namespace kestrine
