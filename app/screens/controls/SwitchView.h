#pragma once
// A stock GtkSwitch as a view: its track and thumb take the app stylesheet's colours.

#include "corvane_ui/kit/core/View.h"

#include <functional>
#include <optional>
#include <string>

namespace kestrine {

struct SwitchProps {
    bool on = false;
    // None: the switch is shown insensitive.
    std::function<void(bool)> onChanged;
    // The accessible name.
    std::string label;
    // The accessible description: what tells the switch apart from others of the same name.
    std::string description;
};

class SwitchView final : public cv::ui::RenderView {
public:
    explicit SwitchView(SwitchProps props, std::optional<cv::ui::ViewKey> key = std::nullopt);
    const SwitchProps& props() const { return m_props; }
    std::unique_ptr<cv::ui::RenderNode> createRenderNode(cv::ui::RenderHost& host) const override;
    void updateRenderNode(cv::ui::RenderNode& node, const cv::ui::RenderView& previous, cv::ui::RenderHost& host) const override;

private:
    SwitchProps m_props;
};

} // namespace kestrine
