/*
 * Tracks whether a status notifier watcher owns its name on the session bus and publishes each
 * change. GLib's name watch calls the two handlers, which both go through one setter that updates
 * the shared state before emitting.
 */
#include "corvane_ui/desktop/TrayHost.h"


#include <gio/gio.h>

namespace cv {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

struct TrayHostWatch {
    guint id = 0;
    bool present = false;
};

TrayHostWatch& watch()
{
    static TrayHostWatch state;
    return state;
}

void setPresent(bool present)
{
    auto& state = watch();
    // Repeated reports of the same state emit nothing; a first "vanished" is silent because
    // present starts false.
    if (state.present == present)
        return;
    state.present = present;
    trayHostChanges().emit(present);
}

void onAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer)
{
    setPresent(true);
}

void onVanished(GDBusConnection*, const gchar*, gpointer)
{
    setPresent(false);
}

} // namespace

Broadcast<bool>& trayHostChanges()
{
    static Broadcast<bool> changes;
    return changes;
}

void watchTrayHost()
{
    auto& state = watch();
    // A non-zero id means the watch is already running, so repeated calls are harmless.
    if (state.id)
        return;
    state.id = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, onAppeared, onVanished, nullptr, nullptr);
}

// The first call starts the watch and answers false, since GLib reports the owner later from the
// main loop; listen to the changes for the real answer.
bool trayHostPresent()
{
    watchTrayHost();
    return watch().present;
}

void stopWatchingTrayHostForTesting()
{
    auto& state = watch();
    if (state.id)
        g_bus_unwatch_name(state.id);
    // Clearing the id lets a later call start a new watch; no change event is sent.
    state.id = 0;
    state.present = false;
}

} // namespace cv
