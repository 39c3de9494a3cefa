#pragma once
// "window.show" and "window.hide", and the main window's close under the exit policy.

#include <gdk/gdk.h>
#include <gtk/gtk.h>

namespace cv {

class DesktopContext;
struct DesktopHooks;

// Registers "window.hide" and "window.show", then hooks the main window's close.
void registerWindowVisibilityBindings(DesktopContext& context);

// Hooks the close of the main window found by the lookup; true when it is hooked (now or before),
// false when there is no main window yet.
bool hookMainWindowDelete();
// Hooks one window's "delete-event" and "destroy", once per window object.
void hookWindowDelete(GtkWindow* window);

// The "delete-event" handler: under `explicit_` hides the window and answers TRUE while a tray host
// is on the session bus (TrayHost.h); under `lastWindow`, or with no tray host, answers FALSE, and
// GTK destroys the window.
gboolean onMainWindowDelete(GtkWidget* window, GdkEvent* event, gpointer data);

// Installs the hooks in the process's desktop context and keeps every window that becomes the main
// window hooked, so a close works before the table has run (a boot that fails early).
void installDesktopHooks(DesktopHooks hooks);

// Runs the shutdown steps (the clipboard goes to the clipboard manager) and then the shutdown hook,
// once per process.
void runDesktopShutdown();
// The shutdown steps alone, once per process: every orderly end of the program runs them before the
// loop stops, whichever way it was asked to quit.
void runDesktopShutdownSteps();

} // namespace cv
