/*
 * Keeps the tray icon, its menu and the app's exit policy in step with the profiles, the tunnel
 * and the preferences, and runs the orderly quit. One controller per process is made by
 * startTrayController(); its refresh compares the current state with what it last saw and shows,
 * updates or hides the tray. Menu picks go back through the last state snapshot to actions on the
 * tunnel queue, the preferences or the window. When the icon fails or goes away, a hidden window
 * is brought back. Quitting sets a flag that stops later refreshes, then stops the tunnel, hides
 * the tray and exits.
 */
#include "app/screens/tray/AppTrayController.h"

#include "corvane_ui/desktop/TrayHost.h"

#include "app/model/AppGlobals.h"
#include "app/model/AppLog.h"
#include "app/model/DocumentStore.h"
#include "app/model/StorageKeys.h"
#include "app/screens/home/ProfileActions.h"
#include "app/screens/home/TunnelActionQueue.h"
#include "app/screens/settings/SettingsActions.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Value.h"
#include "corvane_ui/desktop/Windowing.h"
#include "corvane_ui/kit/gtk/MainWindow.h"
#include "corvane_ui/navigation/core/Navigation.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <exception>
#include <utility>

namespace kestrine {

namespace {

// Handed out by reference so that startTrayController() can fill the slot and the test reset can
// empty it. It holds null until then.
std::shared_ptr<AppTrayController>& processTrayController()
{
    static std::shared_ptr<AppTrayController> controller;
    return controller;
}

// Fills only the hooks the caller left empty, so a test can replace a few and keep the rest.
AppTrayHooks withTrayDefaults(AppTrayHooks hooks)
{
    if (!hooks.showTray)
        hooks.showTray = [](std::string icon, std::vector<cv::CVTrayNode> menu, std::string tooltip, cv::CVTraySelectionCallback onSelected,
                             cv::CVTrayActivationCallback onActivated) {
            return cv::CVTray::show(std::move(icon), std::move(menu), std::move(tooltip), std::move(onSelected), std::move(onActivated), false);
        };
    // Has to come before the updateTray default below. A caller's own updateTray means no real
    // tray host is needed, so the answer is then true; once the default is filled in, the two
    // cases could no longer be told apart.
    if (!hooks.hostPresent)
        hooks.hostPresent = hooks.updateTray ? std::function<bool()>([] { return true; }) : std::function<bool()>([] { return cv::trayHostPresent(); });
    if (!hooks.updateTray)
        hooks.updateTray = [](std::string icon, std::vector<cv::CVTrayNode> menu, std::string tooltip) {
            return cv::CVTray::update(std::move(icon), std::move(menu), std::move(tooltip));
        };
    if (!hooks.hideTray)
        hooks.hideTray = [] { return cv::CVTray::hide(); };
    if (!hooks.showWindow)
        hooks.showWindow = [] { return cv::CVWindowing::show(); };
    // With no main window the answer is false, so keepWindowReachable() does not try to show one.
    if (!hooks.windowHidden)
        hooks.windowHidden = [] {
            GtkWindow* window = cv::ui::mainWindow();
            return window && !gtk_widget_get_visible(GTK_WIDGET(window));
        };
    if (!hooks.navigate)
        hooks.navigate = [](const std::string& location) { cv::ui::navigateTo(cv::ui::CVLocation(location)); };
    if (!hooks.exitApplication)
        hooks.exitApplication = [](int code) { std::exit(code); };
    return hooks;
}

// Expresses the change as a function of the current preferences, so the other fields are carried
// over by copyWith. The tray itself is not touched here; refreshOf() acts on the changed
// preference.
cv::Task<void> storeKeepsInMenu(bool value)
{
    std::function<AppPreferences(const AppPreferences&)> change = [value](const AppPreferences& current) {
        return current.copyWith(AppPreferencesChange { .keepsInMenu = value });
    };
    cv::Task<void> stored = updatePreferences(std::move(change));
    co_await stored;
}

// Catches a failed write and logs it, so quitApplication() still goes on to hide the tray and
// exit.
cv::Task<void> writeNeedsRestoreMarker(std::string reason)
{
    std::string text = cv::dumpValue(cv::Value { { "reason", std::move(reason) } });
    std::exception_ptr failure;
    try {
        cv::Task<void> written = documentStore()->write(std::string(kNeedsRestoreMarkerKey), cv::Bytes(text.begin(), text.end()));
        co_await written;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        appLogError("Unable to record that the network needs a restore: " + cv::errorText(failure));
}

} // namespace

AppTrayController::AppTrayController(AppTrayHooks hooks) : m_hooks(withTrayDefaults(std::move(hooks))) { }

// Passes a shared_ptr to the static coroutine, whose frame then keeps the controller alive across
// its awaits even if the process slot is reset meanwhile.
cv::Task<void> AppTrayController::refresh(bool force) { return refreshOf(shared_from_this(), force); }

cv::Task<void> AppTrayController::refreshOf(std::shared_ptr<AppTrayController> self, bool force)
{
    // A quit hides the tray for good.
    if (self->quitting)
        co_return;
    // After a failure only a forced refresh calls the tray; the start-up's timer ends at its first tick.
    if (!force && self->trayFailed) {
        self->stopTimer();
        co_return;
    }
    auto profiles = globalInstanceOf<ProfilesState>();
    auto tunnel = globalInstanceOf<TunnelState>();
    auto preferences = globalInstanceOf<AppPreferences>();
    if (!force && profiles == self->lastProfiles && tunnel == self->lastTunnel && preferences == self->lastPreferences)
        co_return;
    // Remembered before any await, so a tick during the tray call finds nothing new.
    auto previous = std::exchange(self->lastPreferences, preferences);
    self->lastProfiles = profiles;
    self->lastTunnel = tunnel;
    // Stored even when the tray is left alone below, so handleSelection() works with the newest
    // profiles and tunnel state.
    self->state = TrayMenuState { profiles, tunnel, preferences, self->launchAtLogin };
    const bool keepsInMenu = preferences->keepsInMenu;
    // While the app stays in the menu, closing the last window must not end it, hence the explicit
    // policy. It is set on the first pass, on a change of the preference or when forced, not at
    // every tick.
    if (force || !previous || previous->keepsInMenu != keepsInMenu)
        cv::CVWindowing::exitPolicy = keepsInMenu ? cv::CVWindowExitPolicy::explicit_ : cv::CVWindowExitPolicy::lastWindow;

    // Holds only what makes a redraw worthwhile. The error counts as present or absent, so one
    // error text replacing another does not update the tray.
    const AppTrayController::Shown shownNow { profiles, preferences, self->launchAtLogin, tunnel->profileId, tunnel->status, tunnel->error.has_value() };
    if (keepsInMenu && self->shown) {
        // Nothing the tray shows changed (the traffic counts are not shown), or no host could show it.
        if (!force && self->lastShown == shownNow)
            co_return;
        if (!force && !self->m_hooks.hostPresent()) {
            // Clearing lastShown marks the menu as out of date. When a host appears, the listener
            // in startTrayController() sees shown without lastShown and forces a refresh.
            self->lastShown.reset();
            co_return;
        }
    }

    // Taken before the try block, which may clear shown. Below it tells an icon that was just
    // removed from one that was never there.
    const bool wasShown = self->shown;
    // A catch block cannot contain co_await, so the error is kept and handled after it, where the
    // window can be awaited.
    std::exception_ptr failure;
    try {
        if (!keepsInMenu) {
            if (self->shown) {
                cv::Task<void> hidden = self->m_hooks.hideTray();
                co_await hidden;
            }
            self->shown = false;
            self->lastShown.reset();
        } else {
            std::string icon(trayIconPath(trayIconFor(trayStatusOf(*tunnel))));
            std::string tooltip = trayTitleForStatus(*profiles, *tunnel);
            std::vector<cv::CVTrayNode> menu = buildAppTrayMenu(*self->state);
            if (self->shown) {
                cv::Task<void> updated = self->m_hooks.updateTray(std::move(icon), std::move(menu), std::move(tooltip));
                co_await updated;
                self->lastShown = shownNow;
            } else {
                // The tray holds these callbacks, so they take a weak pointer: they do not keep
                // the controller alive, and they do nothing once it is gone.
                std::weak_ptr<AppTrayController> weak = self;
                cv::CVTraySelectionCallback onSelected = [weak](const std::string& id) {
                    if (auto held = weak.lock())
                        held->handleSelection(id);
                };
                cv::CVTrayActivationCallback onActivated = [weak] {
                    if (auto held = weak.lock())
                        cv::spawn(held->showWindow());
                };
                cv::Task<void> shown = self->m_hooks.showTray(std::move(icon), std::move(menu), std::move(tooltip), std::move(onSelected),
                    std::move(onActivated));
                co_await shown;
                // Set only after the await, so a failed show leaves shown false.
                self->shown = true;
                self->lastShown = shownNow;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logWarning(std::string(kTrayShowFailure) + cv::errorText(failure));
        self->trayFailed = true;
        self->stopTimer();
        // Without a usable icon the app must not outlive its last window, whatever the preference
        // says.
        cv::CVWindowing::exitPolicy = cv::CVWindowExitPolicy::lastWindow;
    }
    // The icon went away (or never came): a hidden window must not stay unreachable.
    if (failure || (!keepsInMenu && wasShown)) {
        cv::Task<void> reachable = keepWindowReachable(self);
        co_await reachable;
    }
}

// Shows the window only if it is hidden and no quit is running, since a quit hides the tray itself
// and must not bring the window back.
cv::Task<void> AppTrayController::keepWindowReachable(std::shared_ptr<AppTrayController> self)
{
    if (self->quitting || !self->m_hooks.windowHidden())
        co_return;
    cv::Task<void> shown = showWindowOf(self);
    co_await shown;
}

void AppTrayController::handleSelection(const std::string& id)
{
    // There is no snapshot until a refresh has stored one, and without it an id has nothing to be
    // looked up in.
    if (!state)
        return;
    cv::spawn(handleTrayMenuItem(id, *state, menuActions()));
}

cv::Task<void> AppTrayController::showWindow() { return showWindowOf(shared_from_this()); }

// Logs a failure instead of passing it on. Spawned calls thus need no handler, and openAboutOf()
// goes on to navigate even if the window could not be shown.
cv::Task<void> AppTrayController::showWindowOf(std::shared_ptr<AppTrayController> self)
{
    std::exception_ptr failure;
    try {
        cv::Task<void> shown = self->m_hooks.showWindow();
        co_await shown;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        appLogError("Unable to launch app: " + cv::errorText(failure));
}

// The qualified name reaches the free function; without it the call would find this method and
// recurse.
cv::Task<void> AppTrayController::setLaunchesOnLogin(bool value) { return kestrine::setLaunchesOnLogin(value); }

cv::Task<void> AppTrayController::openAboutFromTray() { return openAboutOf(shared_from_this()); }

cv::Task<void> AppTrayController::openAboutOf(std::shared_ptr<AppTrayController> self)
{
    // The window is shown first, so the about page opens in a window the user can see.
    cv::Task<void> shown = showWindowOf(self);
    co_await shown;
    self->m_hooks.navigate(kAboutLocation);
}

TrayMenuActions AppTrayController::menuActions()
{
    std::weak_ptr<AppTrayController> weak = weak_from_this();
    // Locks the controller when an action runs, not when the menu is wired up. If it is gone, the
    // action throws a StateError. Actions that do not need the controller skip this.
    auto held = [weak] {
        auto self = weak.lock();
        if (!self)
            throw cv::StateError("The tray controller is gone");
        return self;
    };
    return TrayMenuActions {
        .show = [held] { return held()->showWindow(); },
        .setLaunchesOnLogin = [held](bool value) { return held()->setLaunchesOnLogin(value); },
        .setKeepsInMenu = [](bool value) { return storeKeepsInMenu(value); },
        .reconnect = [](Profile profile) { return reconnectProfile(std::move(profile)); },
        .disconnect = [] { return tunnelActionQueue().disconnect(); },
        .connect = [](Profile profile) { return tunnelActionQueue().connect(std::move(profile)); },
        .about = [held] { return held()->openAboutFromTray(); },
        .quit = [] { return quitApplication(); },
    };
}

// Can be called repeatedly: after the first call timer is empty and nothing is cancelled twice.
void AppTrayController::stopTimer()
{
    if (timer)
        cv::scheduler().cancel(*timer);
    timer.reset();
}

// The first call creates the controller; later calls return it and ignore their hooks.
std::shared_ptr<AppTrayController> startTrayController(AppTrayHooks hooks)
{
    auto& controller = processTrayController();
    if (!controller) {
        controller = std::make_shared<AppTrayController>(std::move(hooks));
        // A tray host that goes away takes the only way back to a hidden window with it.
        std::weak_ptr<AppTrayController> weak = controller;
        // The subscription is kept in the controller, and the listener holds only a weak pointer,
        // so the two do not keep each other alive.
        controller->trayHostWatch = cv::trayHostChanges().listen([weak](const bool& present) {
            auto held = weak.lock();
            if (!held)
                return;
            if (!present)
                cv::spawn(AppTrayController::keepWindowReachable(held));
            // The menu was left as it was while no host could show it.
            else if (held->shown && !held->lastShown && !held->quitting && !held->trayFailed)
                cv::spawn(held->refresh(true));
        });
    }
    return controller;
}

std::shared_ptr<AppTrayController> appTrayController() { return processTrayController(); }

void resetAppTrayControllerForTesting() { processTrayController().reset(); }

cv::Task<void> quitApplication()
{
    auto controller = appTrayController();
    // A quit can come before any tray was started. A controller with default hooks then supplies
    // the time limit and the exit call.
    if (!controller)
        controller = startTrayController();
    if (controller->quitting)
        co_return;
    // Set before the first await, so a second quit returns at once and refreshes started from here
    // on do nothing.
    controller->quitting = true;
    controller->stopTimer();

    std::exception_ptr failure;
    bool timedOut = false;
    try {
        // Bounds the wait for the tunnel. Running over the limit and failing outright are caught
        // apart, because only the timeout leaves a restore marker.
        cv::Task<void> stopped = cv::withTimeout(tunnelActionQueue().disconnect(), controller->hooks().quitLimit,
            "The tunnel did not stop in time");
        co_await stopped;
    } catch (const cv::TimeoutError&) {
        failure = std::current_exception();
        timedOut = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        std::string reason = cv::errorText(failure);
        // Logged before reason is moved into the marker below.
        logWarning(kQuitWithTunnelUp + reason);
        // Without a finished stop the helper's cleanup never ran: the diagnostics page offers it.
        if (timedOut) {
            cv::Task<void> marked = writeNeedsRestoreMarker(std::move(reason));
            co_await marked;
        }
    }

    if (controller->shown) {
        // An error while hiding is dropped on purpose: the exit below must be reached either way.
        try {
            cv::Task<void> hidden = controller->hooks().hideTray();
            co_await hidden;
        } catch (...) {
        }
        controller->shown = false;
    }
    // Comes last, since the default hook ends the process and nothing after it would run.
    controller->hooks().exitApplication(0);
}

} // namespace kestrine
