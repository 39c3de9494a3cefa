/*
 * Derives box styles by copying, so the style passed in stays unchanged and can be shared.
 */
#include "app/screens/controls/StyleModifiers.h"

#include "corvane_ui/kit/core/ColorScheme.h"

namespace kestrine {

cv::ui::CVBoxStyle withMaxWidth(const cv::ui::CVBoxStyle& style, double maxWidth)
{
    // Starts from the limits already set and replaces only the maximum width, even with a larger
    // one: 300 becomes 420 when 420 is asked for.
    cv::ui::BoxConstraints constraints = style->constraints.value_or(cv::ui::BoxConstraints {});
    constraints.maxWidth = maxWidth;
    return style.copyWith({ .constraints = constraints });
}

cv::ui::CVBoxStyle centeredStyle(const cv::ui::CVBoxStyle& style) { return style.copyWith({ .centered = true }); }

cv::ui::CVBoxStyle pageButtonStyle(const cv::ui::ColorScheme& scheme, bool filled)
{
    using namespace cv::ui;
    // Padding and corners are the same in both looks; only the border and colours depend on
    // filled.
    return CVBoxStyle({ .padding = EdgeInsets { 18, 10, 18, 10 }, .borderRadius = CornerRadii::all(20),
        .border = filled ? std::optional<BoxBorder>() : BoxBorder::all(BorderSide { scheme.outline, 1 }),
        .color = filled ? scheme.onPrimary : scheme.primary, .fontWeight = 600, .backgroundColor = filled ? scheme.primary : Color(0) });
}

} // namespace kestrine
