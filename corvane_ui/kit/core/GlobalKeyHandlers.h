#pragma once
// Process-wide hardware key handlers: every window's root runs them right after its own hardware-key
// handlers, before GTK's key handling, so they see every key event of the application wherever the
// focus is.

#include "corvane_ui/kit/core/KeyEvent.h"

#include "corvane_core/support/Broadcast.h"

#include <cstddef>
#include <functional>

namespace cv::ui {

// The handler answers true when it handled the event, which stops it. Cancelling the subscription
// removes it.
Subscription addGlobalHardwareKeyHandler(std::function<bool(const KeyEvent&)> handler);
// Runs the handlers in registration order until one answers true.
bool runGlobalHardwareKeyHandlers(const KeyEvent& event);
std::size_t globalHardwareKeyHandlerCount();

} // namespace cv::ui
