#pragma once
// The main window's title, size, maximise, iconify, restore and full-screen methods.

#include "corvane_core/support/Task.h"

namespace cv {

// The full-screen step of the desktop kiosk lock: full-screens the main window, exactly as
// "display.enterFullscreen"; false without a main window.
Task<bool> kioskFullscreenHandler();

} // namespace cv
