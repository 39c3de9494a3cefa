#pragma once
// Whether a desktop shows tray items: a StatusNotifierWatcher ("org.kde.StatusNotifierWatcher") owns
// its name on the session bus. GNOME without an extension and bare X sessions have none, and a
// watcher can come and go (a panel restarts).

#include "corvane_core/support/Broadcast.h"

namespace cv {

// Starts watching the name on the session bus (idempotent). Until the bus answers, and without a
// session bus, there is no host.
void watchTrayHost();
// Whether a watcher owns its name now (starts the watch when it has not begun).
bool trayHostPresent();
// Each change of trayHostPresent().
Broadcast<bool>& trayHostChanges();
// Stops the watch and forgets what it saw (tests, between buses).
void stopWatchingTrayHostForTesting();

} // namespace cv
