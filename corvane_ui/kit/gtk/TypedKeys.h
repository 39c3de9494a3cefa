#pragma once
// Keys typed through a keycode bound for the moment (xdotool, remote desktops, some input tools
// bind a spare keycode to a letter, press it and bind it back within milliseconds). GDK reads the
// keyboard map only when it translates a key, so a key that waited in the queue while the main loop
// was busy is translated with the map already bound back, and comes with no keyval. A watcher with
// its own X connection reads each map change the moment it is made and keeps what each keycode meant
// since when; the key-press hook gives a key of a spare keycode (one bound to nothing at some moment)
// the keyval its keycode had when it was pressed.

#include <gdk/gdk.h>

namespace cv::ui {

// Starts the watcher and the hook once per process (X11 displays only; elsewhere nothing).
void mendTypedKeys(GdkDisplay* display);

// The keyval a spare keycode had at the given server time (shifted: its second level), or 0 for
// another keycode or when the watcher saw no binding of it then.
guint typedKeyvalAt(guint keycode, guint32 time, bool shifted);

} // namespace cv::ui
