#pragma once
// Box-style modifiers the app's pages share.

#include "corvane_ui/kit/core/BoxStyle.h"

namespace cv::ui {
struct ColorScheme;
}

namespace kestrine {

// A copy with its maximum width set, keeping the other size limits (none when the style had none).
cv::ui::CVBoxStyle withMaxWidth(const cv::ui::CVBoxStyle& style, double maxWidth);

// A copy with its centring on: a box whose width is limited sits in the middle of what it gets.
cv::ui::CVBoxStyle centeredStyle(const cv::ui::CVBoxStyle& style);

// The look of a page's action button: a pill with its label in weight 600, filled in the primary
// colour, else outlined with the label in the primary colour. The caller adds the press and label.
cv::ui::CVBoxStyle pageButtonStyle(const cv::ui::ColorScheme& scheme, bool filled);

} // namespace kestrine
