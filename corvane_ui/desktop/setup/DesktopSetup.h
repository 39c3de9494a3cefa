#pragma once
// The desktop hooks as the application fills them, shared by the kestrine executable and cv-call so
// that both register the same methods. The device and media layers add their registrations here.

#include "corvane_ui/desktop/DesktopContext.h"

namespace cv {

// The application's desktop hooks; the caller adds its own shutdown hook.
DesktopHooks applicationDesktopHooks();

} // namespace cv
