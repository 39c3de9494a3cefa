#pragma once
// Where the studio host and the lifecycle scope meet the page shell and the page states: a found page
// inside a CVPageShell with default options (its slot holds the studio shortcut layer), the
// not-found page, and the page activity count.

#include "corvane_ui/kit/core/View.h"

#include <string>

namespace cv::ui {

ViewRef studioPageShell(ViewRef content, const std::string& title);
ViewRef studioNotFoundPage(const std::string& location);
void raiseStudioPageActivity();
void lowerStudioPageActivity();
int studioPageActivityCount();

} // namespace cv::ui
