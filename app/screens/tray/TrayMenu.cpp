/*
 * Turns a snapshot of the profile, tunnel and preference records into the tray's icon, tooltip and
 * menu, and runs the item a user picks. Nothing is kept between calls: everything comes from the
 * arguments, and a missing record falls back to a default-constructed one or to no action. The
 * builder and the dispatcher are tied together by the item ids alone, so an id added to the menu
 * also needs a branch in the dispatcher. A chosen id is first resolved to a bound task factory,
 * which is then called and awaited with its failures going to the log.
 */
#include "app/screens/tray/TrayMenu.h"

#include "app/model/AppLog.h"
#include "app/model/Localization.h"
#include "app/screens/home/ProfileSearch.h"
#include "app/screens/home/TunnelStatusLine.h"
#include "app/screens/settings/BuildSettings.h"

#include "corvane_core/support/Errors.h"

#include <exception>

namespace kestrine {

namespace {

// With checked left unset the node carries no check state at all, which differs from false, an
// item that can be ticked but is not.
cv::CVTrayNode trayItem(std::string id, std::string label, bool enabled = true, std::optional<bool> checked = std::nullopt)
{
    return cv::CVTrayNode { .id = std::move(id), .label = std::move(label), .enabled = enabled, .checked = checked };
}

cv::CVTrayNode trayHeader(std::string id, std::string label)
{
    return cv::CVTrayNode { .id = std::move(id), .label = std::move(label), .enabled = false, .kind = cv::CVTrayNodeKind::header };
}

cv::CVTrayNode traySeparator() { return cv::CVTrayNode { .kind = cv::CVTrayNodeKind::separator }; }

// The tunnel is coming up or up for a profile.
bool tunnelBusy(const TunnelState& tunnel)
{
    // Disconnecting does not count, so Reconnect and Disconnect are greyed out while a tunnel is
    // going down.
    return tunnel.profileId && (tunnel.status == TunnelStatus::connecting || tunnel.status == TunnelStatus::connected);
}

// The stored profile the tunnel record names.
std::optional<Profile> trayCurrentProfile(const TrayMenuState& state)
{
    if (!state.tunnel || !state.tunnel->profileId || !state.profiles)
        return std::nullopt;
    // Empty when the tunnel still names a profile that is no longer stored.
    return state.profiles->byId(*state.tunnel->profileId);
}

// What the item runs; empty when it does nothing.
std::function<cv::Task<void>()> trayItemAction(const std::string& id, const TrayMenuState& state, const TrayMenuActions& actions)
{
    // Copies the action and its arguments into the closure, so the result does not depend on the
    // lifetime of the state or the action table. An unset action throws here, before anything has
    // run, and handleTrayMenuItem logs it.
    auto bind = [](const auto& action, auto... arguments) -> std::function<cv::Task<void>()> {
        if (!action)
            throw cv::StateError("The tray menu has no action for this item");
        return [action, arguments...] { return action(arguments...); };
    };
    if (id == kTrayShowId)
        return bind(actions.show);
    if (id == kTrayLaunchesOnLoginId)
        return bind(actions.setLaunchesOnLogin, !state.launchAtLogin);
    // Uses the same fallback as buildAppTrayMenu, so without a preferences record the click flips
    // the value the menu showed. Keep the two in step.
    if (id == kTrayKeepsInMenuId)
        return bind(actions.setKeepsInMenu, !(state.preferences ? state.preferences->keepsInMenu : AppPreferences {}.keepsInMenu));
    if (id == kTrayReconnectId) {
        if (auto current = trayCurrentProfile(state))
            return bind(actions.reconnect, *current);
        return {};
    }
    if (id == kTrayDisconnectId)
        return trayCurrentProfile(state) ? bind(actions.disconnect) : nullptr;
    if (id == kTrayAboutId)
        return bind(actions.about);
    if (id == kTrayQuitId)
        return bind(actions.quit);
    if (id.starts_with(kTrayProfilePrefix) && state.profiles) {
        // The rest of the id after the prefix is the profile id: "profile:abc" gives "abc". The
        // header id "profiles" has no colon, so it does not match the prefix.
        std::string profileId = id.substr(kTrayProfilePrefix.size());
        auto profile = state.profiles->byId(profileId);
        if (!profile)
            return {};
        TunnelState tunnel = state.tunnel ? *state.tunnel : TunnelState {};
        // Connecting, connected and disconnecting all lead to a disconnect; only a disconnected
        // profile starts a connect.
        if (statusFor(tunnel, profileId) == TunnelStatus::disconnected)
            return bind(actions.connect, *profile);
        return bind(actions.disconnect);
    }
    return {};
}

} // namespace

TrayStatus trayStatusOf(const TunnelState& tunnel)
{
    // Tested before the status, so a record that says connected but carries an error still counts
    // as inactive.
    if (tunnel.error || !tunnel.profileId)
        return TrayStatus::inactive;
    switch (tunnel.status) {
    case TunnelStatus::connected:
        return TrayStatus::active;
    case TunnelStatus::connecting:
    case TunnelStatus::disconnecting:
        return TrayStatus::pending;
    case TunnelStatus::disconnected:
        break;
    }
    return TrayStatus::inactive;
}

TrayIcon trayIconFor(TrayStatus status)
{
    switch (status) {
    case TrayStatus::active:
        return TrayIcon::activeLight;
    case TrayStatus::pending:
        return TrayIcon::pendingLight;
    case TrayStatus::inactive:
        break;
    }
    return TrayIcon::inactiveLight;
}

std::string trayTitleForStatus(const ProfilesState& profiles, const TunnelState& tunnel)
{
    // Without a profile id the record's own status is ignored and the word is the one for
    // disconnected.
    TunnelStatus status = tunnel.profileId ? statusFor(tunnel, *tunnel.profileId) : TunnelStatus::disconnected;
    std::string word = localize(tunnelStatusWordKey(status));
    std::string title = std::string(kAppName) + ": ";
    if (tunnel.profileId)
        if (auto profile = profiles.byId(*tunnel.profileId))
            return title + profile->name() + ", " + word;
    return title + word;
}

std::vector<cv::CVTrayNode> buildAppTrayMenu(const TrayMenuState& state)
{
    const TunnelState tunnel = state.tunnel ? *state.tunnel : TunnelState {};
    const bool keepsInMenu = state.preferences ? state.preferences->keepsInMenu : AppPreferences {}.keepsInMenu;
    const bool busy = tunnelBusy(tunnel);

    std::vector<cv::CVTrayNode> menu;
    menu.push_back(trayHeader(std::string(kTrayVersionId), std::string(kAppName) + " " + kAppVersion));
    menu.push_back(traySeparator());
    menu.push_back(trayItem(std::string(kTrayShowId), localize("global.actions.show")));
    menu.push_back(trayItem(std::string(kTrayLaunchesOnLoginId), localize("views.preferences.launches_on_login"), true, state.launchAtLogin));
    menu.push_back(trayItem(std::string(kTrayKeepsInMenuId), localize("views.preferences.keeps_in_menu"), true, keepsInMenu));
    menu.push_back(traySeparator());
    menu.push_back(trayItem(std::string(kTrayReconnectId), localize("global.actions.reconnect"), busy));
    menu.push_back(trayItem(std::string(kTrayDisconnectId), localize("global.actions.disconnect"), busy));
    // Separator and header are added only along with profiles, so an empty list leaves one
    // separator between Disconnect and About.
    if (state.profiles && !state.profiles->profiles.empty()) {
        menu.push_back(traySeparator());
        menu.push_back(trayHeader(std::string(kTrayProfilesId), localize("views.app.folders.default")));
        // Every stored profile: a search left in the window never hides one here.
        ProfilesState all { state.profiles->profiles, state.profiles->loaded, "" };
        for (const Profile& profile : filterProfilesByQuery(all)) {
            // Unlike busy, this includes disconnecting: the profile stays ticked until the tunnel
            // is down, while Disconnect is already disabled.
            bool on = tunnel.profileId && *tunnel.profileId == profile.id() && tunnel.status != TunnelStatus::disconnected;
            menu.push_back(trayItem(std::string(kTrayProfilePrefix) + profile.id(), profile.name(), true, on));
        }
    }
    menu.push_back(traySeparator());
    menu.push_back(trayItem(std::string(kTrayAboutId), localize("global.nouns.about")));
    menu.push_back(trayItem(std::string(kTrayQuitId), localize("views.app_menu.items.quit", { kAppName })));
    return menu;
}

cv::Task<void> handleTrayMenuItem(std::string id, TrayMenuState state, TrayMenuActions actions)
{
    std::exception_ptr failure;
    try {
        if (auto action = trayItemAction(id, state, actions)) {
            // The closure in action stays alive until the await below ends, so a task that refers
            // to its captures remains valid.
            cv::Task<void> ran = action();
            co_await ran;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        appLogError("Unable to run \"" + id + "\" from the menu: " + cv::errorText(failure));
}

} // namespace kestrine
