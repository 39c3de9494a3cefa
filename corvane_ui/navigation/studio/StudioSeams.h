#pragma once
// Seams to views other parts of the framework own (the page shell, the not-found page state, the
// page activity count). Until those land, these stand-ins keep the studio pages working: a plain
// box for the shell, a text for the not-found page, and a bare counter for the activity.

#include "corvane_ui/kit/core/View.h"

#include <string>

namespace cv::ui {

// A found studio page inside a page shell with default options and the page's title (the stand-in
// puts the studio shortcut layer in the shell's slot around the content).
ViewRef studioPageShell(ViewRef content, const std::string& title);
// The not-found page state for a location.
ViewRef studioNotFoundPage(const std::string& location);
// The page activity count of live page lifecycle scopes.
void raiseStudioPageActivity();
void lowerStudioPageActivity();
int studioPageActivityCount();

} // namespace cv::ui
