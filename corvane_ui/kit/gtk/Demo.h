#pragma once
// Demo views of the kit's primitives, for cv-ui-demo and the widget tests.

#include "corvane_ui/kit/core/View.h"

#include <string>
#include <vector>

namespace cv::ui {

// The names cv-ui-demo accepts: "primitives" (every primitive once) and "a11y" (a level-2 heading
// "Status" keyed "status-heading" and a button "Connect" keyed "connect").
std::vector<std::string> demoViewNames();
// The demo view of that name, or nullptr.
ViewRef demoView(const std::string& name);

} // namespace cv::ui
