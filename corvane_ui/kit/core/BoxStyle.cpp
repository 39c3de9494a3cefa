#include "corvane_ui/kit/core/BoxStyle.h"

namespace cv::ui {

namespace {

const std::shared_ptr<const CVBoxStyle::Fields>& defaultFields()
{
    static const auto fields = std::make_shared<const CVBoxStyle::Fields>();
    return fields;
}

} // namespace

CVBoxStyle::CVBoxStyle() : m_fields(defaultFields()) { }

} // namespace cv::ui
