/*
 * Prints sizes and rectangles as text with one decimal per number, all through formatFixed1, and
 * measures an offset's length.
 */
#include "corvane_ui/kit/core/Geometry.h"

#include <cmath>
#include <cstdio>

namespace cv::ui {

std::string formatFixed1(double value)
{
    // Handled before snprintf, which would spell these values nan and inf.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

double Offset::distance() const { return std::hypot(dx, dy); }

std::string Size::text() const
{
    return "Size(" + formatFixed1(width) + ", " + formatFixed1(height) + ")";
}

std::string Rect::text() const
{
    return "Rect.fromLTRB(" + formatFixed1(left) + ", " + formatFixed1(top) + ", " + formatFixed1(right) + ", "
        + formatFixed1(bottom) + ")";
}

} // namespace cv::ui
