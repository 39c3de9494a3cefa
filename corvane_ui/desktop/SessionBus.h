#pragma once
// The desktop layer's one session-bus connection, obtained once, asynchronously, and shared by the
// notifications and the tray.

#include "corvane_core/support/Task.h"

typedef struct _GDBusConnection GDBusConnection;

namespace cv {

// The connection (borrowed; it lives for the process), or none when the bus cannot be reached (the
// next call tries again).
Task<GDBusConnection*> sessionBus();

} // namespace cv
