#pragma once
// Installs the stylesheet generated from a theme (stockWidgetCss) for the stock widgets of a
// screen, replacing the one installed before on that screen.

#include "corvane_ui/kit/core/Theme.h"

#include <gtk/gtk.h>

#include <string>

namespace cv::ui {

// Answers the parse errors GTK reported, empty when the text loaded cleanly.
std::string installStockStylesheet(GdkScreen* screen, const ThemeData& theme);

} // namespace cv::ui
