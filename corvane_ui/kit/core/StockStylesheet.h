#pragma once
// The GTK CSS text generated from a theme for the stock widgets only: page background, scrollbars,
// entries, buttons, switches and tooltips. Boxes of our own never use CSS. The kit installs it per
// screen and regenerates it when the brightness changes.

#include "corvane_ui/kit/core/Theme.h"

#include <string>

namespace cv::ui {

std::string stockWidgetCss(const ThemeData& theme);

} // namespace cv::ui
