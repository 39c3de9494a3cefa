#pragma once
// Box-style modifiers the app's pages share.

#include "corvane_ui/kit/core/BoxStyle.h"

namespace kestrine {

// A copy with its maximum width set, keeping the other size limits (none when the style had none).
cv::ui::CVBoxStyle withMaxWidth(const cv::ui::CVBoxStyle& style, double maxWidth);

// A copy with its centring on: a box whose width is limited sits in the middle of what it gets.
cv::ui::CVBoxStyle centeredStyle(const cv::ui::CVBoxStyle& style);

} // namespace kestrine
