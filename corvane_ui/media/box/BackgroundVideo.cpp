/*
 * Shows a video behind a box's content. The installed factory checks the opaque handle of a style
 * and turns it into a view; that view's state wraps a CVMediaBox around a controller which the
 * state itself owns. The controller is made during build, dropped when the target changes, and
 * disposed with the state. Volume is lowered separately, by a task started after a frame, because
 * build has to return at once.
 */
#include "corvane_ui/media/box/BackgroundVideo.h"

#include "corvane_ui/media/box/MediaBox.h"
#include "corvane_ui/media/control/MediaConfig.h"
#include "corvane_ui/media/control/MediaController.h"

#include "corvane_ui/kit/core/StyledBox.h"
#include "corvane_ui/kit/gtk/BoxWidget.h"
#include "corvane_ui/kit/gtk/Primitives.h"

namespace cv {

namespace {

// The deleter marks handles made here, so that a handle of another kind is never read as a target.
struct BackgroundVideoHandleDeleter {
    void operator()(const CVMediaTarget* target) const { delete target; }
};

// The controller is taken by value, so the coroutine frame keeps it alive while the volume change
// is pending, even if the state lets go of it meanwhile.
Task<void> silenceBackgroundVideo(std::shared_ptr<CVMediaController> controller)
{
    try {
        co_await controller->setVolume(0);
    } catch (...) {
    }
}

class BackgroundVideoState final : public ui::ViewState<CVBackgroundVideo> {
public:
    void initState() override
    {
        // The callback may run after this state is gone. The weak pointer is tested first, because
        // reading m_controller goes through this.
        std::weak_ptr<int> alive = m_alive;
        context().afterFrame([this, alive] {
            if (alive.expired() || !m_controller)
                return;
            spawn(silenceBackgroundVideo(m_controller));
        });
    }

    void didUpdate(const ui::View& previous) override
    {
        // Another video: the old one ends with its controller, the new one gets its own.
        if (!mediaTargetEquals(static_cast<const CVBackgroundVideo&>(previous).target(), view().target()))
            disposeController();
    }

    void dispose() override
    {
        // Reset before the controller goes, so a frame callback still waiting finds the token
        // expired and returns.
        m_alive.reset();
        disposeController();
    }

    ui::ViewRef build(ui::ViewContext&) override
    {
        ui::ProxyBehaviour hidden;
        hidden.semantics.excludeChildren = true;
        auto box = ui::makeView<CVMediaBox>(CVMediaBox::Fields {
            .target = view().target(), .kind = CVMediaKind::video, .controls = CVMediaControls::none, .autoplay = true, .controller = controller() });
        return ui::makeView<ui::ProxyView>(std::move(hidden), std::move(box));
    }

private:
    const std::shared_ptr<CVMediaController>& controller()
    {
        // Made on the first build and reused by later ones. After didUpdate has dropped it, the
        // next build makes one for the new target, and the media box sees a changed controller and
        // binds again.
        if (!m_controller)
            m_controller = std::make_shared<CVMediaController>(view().target(), mediaConfigFactory()(), CVBackgroundPlayback::none, false);
        return m_controller;
    }

    void disposeController()
    {
        // The exchange empties the member before disposing, so a second call finds null and does
        // nothing.
        if (auto controller = std::exchange(m_controller, nullptr))
            controller->dispose();
    }

    std::shared_ptr<CVMediaController> m_controller;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

class BackgroundVideoFactory final : public ui::CVBackgroundVideo {
public:
    ui::ViewRef view(const ui::CVMediaTarget& handle) const override
    {
        if (const auto* target = backgroundVideoTargetOf(handle))
            return ui::makeView<cv::CVBackgroundVideo>(*target);
        // Not a media target: nothing behind the content.
        return ui::makeView<ui::BoxLayoutView>(ui::LayoutSpec {}, std::vector<ui::BoxLayoutView::Child> {});
    }
};

} // namespace

CVBackgroundVideo::CVBackgroundVideo(CVMediaTarget target, std::optional<ui::ViewKey> key)
    : ui::StatefulView(std::move(key))
    , m_target(std::move(target))
{
}

std::unique_ptr<ui::ViewStateBase> CVBackgroundVideo::createState() const { return std::make_unique<BackgroundVideoState>(); }

ui::CVMediaTarget backgroundVideoTarget(CVMediaTarget target)
{
    return ui::CVMediaTarget { std::shared_ptr<const CVMediaTarget>(new CVMediaTarget(std::move(target)), BackgroundVideoHandleDeleter {}) };
}

const CVMediaTarget* backgroundVideoTargetOf(const ui::CVMediaTarget& handle)
{
    // get_deleter gives null unless the pointer was created with this very deleter type, which is
    // what makes the cast below valid. The returned pointer lives as long as the handle does.
    if (!handle.handle || !std::get_deleter<BackgroundVideoHandleDeleter>(handle.handle))
        return nullptr;
    return static_cast<const CVMediaTarget*>(handle.handle.get());
}

void installBackgroundVideo() { ui::CVBackgroundVideo::install(std::make_shared<BackgroundVideoFactory>()); }

} // namespace cv
