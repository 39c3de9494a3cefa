#pragma once
// The tray's picture, tooltip and menu as plain values of the app-wide records, and the table that
// runs a chosen menu item through a set of actions. No GTK and no D-Bus: the controller hands what
// this builds to CVTray.

#include "app/model/AppEnums.h"
#include "app/model/AppPreferences.h"
#include "app/model/Profile.h"
#include "app/model/ProfilesState.h"
#include "app/model/TunnelState.h"

#include "corvane_core/support/Task.h"
#include "corvane_core/support/TextForms.h"
#include "corvane_ui/desktop/Tray.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine {

// What one menu is built from.
struct TrayMenuState {
    std::shared_ptr<const ProfilesState> profiles;
    std::shared_ptr<const TunnelState> tunnel;
    std::shared_ptr<const AppPreferences> preferences;
    bool launchAtLogin = false;
};

enum class TrayStatus { inactive, active, pending };
inline constexpr cv::EnumTable<TrayStatus, 3> kTrayStatusNames { "TrayStatus",
    { { { TrayStatus::inactive, "inactive" }, { TrayStatus::active, "active" }, { TrayStatus::pending, "pending" } } } };

// The menu's item ids.
inline constexpr std::string_view kTrayVersionId = "version";
inline constexpr std::string_view kTrayShowId = "show";
inline constexpr std::string_view kTrayLaunchesOnLoginId = "launchesOnLogin";
inline constexpr std::string_view kTrayKeepsInMenuId = "keepsInMenu";
inline constexpr std::string_view kTrayReconnectId = "reconnect";
inline constexpr std::string_view kTrayDisconnectId = "disconnect";
inline constexpr std::string_view kTrayProfilesId = "profiles";
inline constexpr std::string_view kTrayProfilePrefix = "profile:";
inline constexpr std::string_view kTrayAboutId = "about";
inline constexpr std::string_view kTrayQuitId = "quit";

// An error on the record, or no profile id, is inactive; then connected is active, connecting and
// disconnecting are pending, disconnected is inactive.
TrayStatus trayStatusOf(const TunnelState& tunnel);
TrayIcon trayIconFor(TrayStatus status);

// "Corvane VPN: <name>, <word>" while the record's profile is stored, else "Corvane VPN: <word>";
// the word is the localised status of the record's profile (inactive without one).
std::string trayTitleForStatus(const ProfilesState& profiles, const TunnelState& tunnel);

// The header with the version, Show, the two preference checks, Reconnect and Disconnect (enabled
// while the tunnel is connecting or connected), one check item per stored profile under a header
// (every stored profile, by lower-cased name, whatever the window's search holds), About and Quit.
std::vector<cv::CVTrayNode> buildAppTrayMenu(const TrayMenuState& state);

// What the menu's items run.
struct TrayMenuActions {
    std::function<cv::Task<void>()> show;
    std::function<cv::Task<void>(bool)> setLaunchesOnLogin;
    std::function<cv::Task<void>(bool)> setKeepsInMenu;
    std::function<cv::Task<void>(Profile)> reconnect;
    std::function<cv::Task<void>()> disconnect;
    std::function<cv::Task<void>(Profile)> connect;
    std::function<cv::Task<void>()> about;
    std::function<cv::Task<void>()> quit;
};

// Runs the item: the preference checks flip their value, Reconnect and Disconnect act on the stored
// profile of the tunnel record (nothing without one), "profile:<id>" connects a disconnected stored
// profile and disconnects any other; unknown ids do nothing. A failure is the app-log error
// "Unable to run \"<id>\" from the menu: <error>"; the task itself never fails.
cv::Task<void> handleTrayMenuItem(std::string id, TrayMenuState state, TrayMenuActions actions);

} // namespace kestrine
