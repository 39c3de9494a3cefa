#pragma once
// The media-key actions run on a controller.

#include "corvane_ui/media/control/MediaTypes.h"

#include "corvane_core/support/Task.h"

#include <chrono>

namespace cv {

class CVMediaController;

inline constexpr Duration kMediaKeySeekStep = std::chrono::seconds(10);

// togglePlay pauses an active medium and plays any other; stop pauses, then seeks to 0; the seek
// actions move 10 s from the current position (not below 0) without waiting for the seek.
Task<void> runMediaKeyAction(CVMediaKeyAction action, CVMediaController& controller);

} // namespace cv
