#pragma once
// An icon of the icon theme by name, for the home page's controls whose icons the kit's CVIcon
// set does not hold.

#include "corvane_ui/kit/core/Color.h"
#include "corvane_ui/kit/core/View.h"

#include <optional>
#include <string>

namespace kestrine {

class NamedIcon final : public cv::ui::RenderView {
public:
    // A colour tints the symbolic icon; without one it takes the text colour. The label names it for
    // assistive technology (none leaves it out).
    NamedIcon(std::string iconName, int size, std::optional<cv::ui::Color> color = std::nullopt, std::optional<std::string> label = std::nullopt);
    std::unique_ptr<cv::ui::RenderNode> createRenderNode(cv::ui::RenderHost& host) const override;
    void updateRenderNode(cv::ui::RenderNode& node, const cv::ui::RenderView& previous, cv::ui::RenderHost& host) const override;

private:
    std::string m_iconName;
    int m_size;
    std::optional<cv::ui::Color> m_color;
    std::optional<std::string> m_label;
};

} // namespace kestrine
