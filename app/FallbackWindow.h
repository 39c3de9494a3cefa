#pragma once
// The window shown when the boot fails: an empty title and, in framework views on the framework
// theme of the desktop's brightness, the one text "Unable to start the application.".

#include "app/GtkShell.h"

#include <memory>

namespace kestrine {

inline constexpr const char* kFallbackText = "Unable to start the application.";

// A new root view holding the fallback window and its views (released before the window), not yet
// shown.
std::shared_ptr<GtkRootView> makeFallbackView();

} // namespace kestrine
