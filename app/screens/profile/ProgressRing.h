#pragma once
// An indeterminate progress ring (a spinning GtkSpinner) of a fixed size, announced as "Loading".

#include "corvane_ui/kit/core/View.h"

namespace kestrine {

class ProgressRing final : public cv::ui::RenderView {
public:
    explicit ProgressRing(int size = 32, std::optional<cv::ui::ViewKey> key = std::nullopt) : RenderView(std::move(key)), m_size(size) { }
    int size() const { return m_size; }
    std::unique_ptr<cv::ui::RenderNode> createRenderNode(cv::ui::RenderHost& host) const override;
    void updateRenderNode(cv::ui::RenderNode& node, const cv::ui::RenderView& previous, cv::ui::RenderHost& host) const override;

private:
    int m_size;
};

} // namespace kestrine
