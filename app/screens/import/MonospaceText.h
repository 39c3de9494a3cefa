#pragma once
// Gives the multi-line text views below it a monospace font of size 13.

#include "corvane_ui/kit/core/View.h"

namespace kestrine {

class MonospaceText final : public cv::ui::StatefulView {
public:
    explicit MonospaceText(cv::ui::ViewRef child) : m_child(std::move(child)) { }
    const cv::ui::ViewRef& child() const { return m_child; }
    std::unique_ptr<cv::ui::ViewStateBase> createState() const override;

private:
    cv::ui::ViewRef m_child;
};

} // namespace kestrine
