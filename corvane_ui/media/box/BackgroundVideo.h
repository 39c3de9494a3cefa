#pragma once
// The background video: the silent media box without controls that a CVBox draws behind its content
// when its style names a video. Its state makes its controller on first need and disposes it with
// itself.

#include "corvane_ui/media/control/MediaTypes.h"

#include "corvane_ui/kit/core/BoxStyle.h"
#include "corvane_ui/kit/core/View.h"

#include <memory>

namespace cv {

class CVMediaController;

class CVBackgroundVideo final : public ui::StatefulView {
public:
    explicit CVBackgroundVideo(CVMediaTarget target, std::optional<ui::ViewKey> key = std::nullopt);
    const CVMediaTarget& target() const { return m_target; }
    std::unique_ptr<ui::ViewStateBase> createState() const override;

private:
    CVMediaTarget m_target;
};

// A box style's video handle for the target (CVBoxStyle's backgroundVideo).
ui::CVMediaTarget backgroundVideoTarget(CVMediaTarget target);
// The target a handle made by backgroundVideoTarget holds, or none for any other handle.
const CVMediaTarget* backgroundVideoTargetOf(const ui::CVMediaTarget& handle);

// Installs the factory of CVBox's background-video seam: every style that names a video made with
// backgroundVideoTarget gets a CVBackgroundVideo behind its content.
void installBackgroundVideo();

} // namespace cv
