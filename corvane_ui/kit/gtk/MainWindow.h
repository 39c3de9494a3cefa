#pragma once
// The application's main window: the window the desktop methods act on. Held by a weak reference, so
// a destroyed window is forgotten rather than left dangling.

#include "corvane_core/support/Broadcast.h"

#include <functional>

typedef struct _GtkWindow GtkWindow;

namespace cv::ui {

// Makes the window the main window (none forgets it) and tells the listeners.
void setMainWindow(GtkWindow* window);
// The main window, or none (never registered, or destroyed since).
GtkWindow* mainWindow();
// Called with every window that becomes the main window (none when it is forgotten by a call).
Subscription listenMainWindow(std::function<void(GtkWindow*)> listener);

} // namespace cv::ui
