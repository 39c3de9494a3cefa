#pragma once
// A turning progress ring of a given size in the text colour, named for assistive technology.

#include "corvane_ui/kit/core/View.h"

#include <string>

namespace kestrine {

class BusyRing final : public cv::ui::RenderView {
public:
    BusyRing(int size, std::string label, std::optional<cv::ui::ViewKey> key = std::nullopt);
    std::unique_ptr<cv::ui::RenderNode> createRenderNode(cv::ui::RenderHost& host) const override;
    void updateRenderNode(cv::ui::RenderNode& node, const cv::ui::RenderView& previous, cv::ui::RenderHost& host) const override;

private:
    int m_size;
    std::string m_label;
};

} // namespace kestrine
