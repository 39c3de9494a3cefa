#pragma once
// The page state views of cv-ui-demo: "not-found", "offline", "loading" and "long-page".

#include "corvane_ui/kit/core/View.h"

#include <string>
#include <vector>

namespace cv::ui {

// The view of that name, or null.
ViewRef pageStateDemoView(const std::string& name);
std::vector<std::string> pageStateDemoViewNames();

} // namespace cv::ui
