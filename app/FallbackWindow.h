#pragma once
// The window shown when the boot fails: an empty title and the one text
// "Unable to start the application.".

#include <gtk/gtk.h>

namespace kestrine {

inline constexpr const char* kFallbackText = "Unable to start the application.";

// A new top-level window, not yet shown.
GtkWidget* makeFallbackWindow();

} // namespace kestrine
