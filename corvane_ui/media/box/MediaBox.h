#pragma once
// The media box: the view of one medium. Mounting binds its controller to a backend and plays it; the
// box draws the frames of a video backend with the current caption over them, describes itself to
// accessibility with its status, takes its transport keys while it has the focus, and all mounted
// boxes together serve the hardware media keys through one process-wide key handler.

#include "corvane_ui/media/box/MediaBoxRules.h"

#include "corvane_ui/kit/core/View.h"

#include "corvane_core/support/Broadcast.h"

#include <memory>
#include <optional>
#include <vector>

namespace cv::ui {
class FocusNode;
}

namespace cv {

class CVMediaBackend;
class CVMediaController;

class CVMediaBox final : public ui::StatefulView {
public:
    struct Fields {
        CVMediaTarget target;
        CVMediaKind kind = CVMediaKind::video;
        CVMediaControls controls = CVMediaControls::none;
        // Play right after attaching; without it the box attaches and waits.
        bool autoplay = true;
        std::shared_ptr<CVMediaController> controller;
        std::optional<ui::ViewKey> key;
    };
    explicit CVMediaBox(Fields fields);

    const Fields& fields() const { return m_fields; }
    std::unique_ptr<ui::ViewStateBase> createState() const override;

private:
    Fields m_fields;
};

class CVMediaBoxState final : public ui::ViewState<CVMediaBox> {
public:
    CVMediaBoxState();
    ~CVMediaBoxState() override;

    const std::shared_ptr<CVMediaController>& currentController() const { return m_controller; }
    bool muted() const { return m_muted; }
    // The backend found for the target at the last binding, or none.
    const std::shared_ptr<CVMediaBackend>& boundBackend() const { return m_backend; }
    std::size_t subscriptionCount() const { return m_subscriptions.size(); }
    // The box's own focus node (made at mounting; it never takes the focus by itself).
    const std::shared_ptr<ui::FocusNode>& focusNode() const { return m_focusNode; }

    void initState() override;
    void didUpdate(const ui::View& previous) override;
    void dispose() override;
    ui::ViewRef build(ui::ViewContext& context) override;

    // What the attach task and the listeners hold: cleared when the state is disposed.
    struct Life {
        CVMediaBoxState* state = nullptr;
    };

private:
    friend void bindMediaBackend(CVMediaBoxState& state, const CVMediaBox& box);
    friend void syncMediaListeners(CVMediaBoxState& state);
    friend bool handleMediaBoxKey(CVMediaBoxState& state, ui::FocusNode& focusNode, const ui::KeyEvent& event);
    void rebuild();

    std::shared_ptr<CVMediaController> m_controller;
    bool m_muted = false;
    std::shared_ptr<CVMediaBackend> m_backend;
    std::vector<Subscription> m_subscriptions;
    std::shared_ptr<ui::FocusNode> m_focusNode;
    std::shared_ptr<Life> m_life = std::make_shared<Life>();
};

// The mounted box states, in mount order.
const std::vector<CVMediaBoxState*>& liveMediaBoxes();
// Whether handleMediaKey is registered as a process-wide hardware key handler (exactly while a box
// is mounted).
bool mediaKeyHandlerRegistered();

// Binds the state to the box's controller: renews the listeners and, for a controller that is not
// attached yet, finds a backend (the registered player, else a CVUnboundMediaBackend) and starts
// the attach task, which plays when the box autoplays and is still mounted with that controller.
void bindMediaBackend(CVMediaBoxState& state, const CVMediaBox& box);
// Cancels the state's subscriptions and listens to seven streams of the current controller (state,
// position, duration, caption text, selected caption track, the session flag, video size); every
// value rebuilds the box while it is mounted.
void syncMediaListeners(CVMediaBoxState& state);

// The process-wide media-key handler: a key press of a media key acts on the box chooseMediaKeyBox
// picks; true when it did.
bool handleMediaKey(const ui::KeyEvent& event);
// A box's own key handler: true when it handled the event (decideMediaBoxKey).
bool handleMediaBoxKey(CVMediaBoxState& state, ui::FocusNode& focusNode, const ui::KeyEvent& event);

} // namespace cv
