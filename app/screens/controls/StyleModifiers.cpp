#include "app/screens/controls/StyleModifiers.h"

namespace kestrine {

cv::ui::CVBoxStyle withMaxWidth(const cv::ui::CVBoxStyle& style, double maxWidth)
{
    cv::ui::BoxConstraints constraints = style->constraints.value_or(cv::ui::BoxConstraints {});
    constraints.maxWidth = maxWidth;
    return style.copyWith({ .constraints = constraints });
}

cv::ui::CVBoxStyle centeredStyle(const cv::ui::CVBoxStyle& style) { return style.copyWith({ .centered = true }); }

} // namespace kestrine
