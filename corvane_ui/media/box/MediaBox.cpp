/*
 * Implements the media box in three layers: a GTK container that requests a 16:9 height, a view
 * that puts its child in that container, and the state that connects a controller to a backend.
 * Mounting registers the state in a process-wide list, binds the controller, subscribes to its
 * streams and spawns the attach task, which may start playback. Stream values then trigger
 * rebuilds, and build reads the current values afresh. Callbacks and tasks reach the state through
 * a weak Life whose pointer is cleared on disposal. Hardware media keys go through the shared
 * list, while other keys arrive at the box's own focus node.
 */
#include "corvane_ui/media/box/MediaBox.h"

#include "corvane_ui/media/control/AudioFocus.h"
#include "corvane_ui/media/control/MediaController.h"
#include "corvane_ui/media/control/MediaKeys.h"

#include "corvane_ui/kit/core/GlobalKeyHandlers.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/core/VideoFrameView.h"
#include "corvane_ui/kit/gtk/BoxWidget.h"
#include "corvane_ui/kit/gtk/FocusNode.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/ImageView.h"
#include "corvane_ui/kit/gtk/Primitives.h"

#include "corvane_ui/navigation/studio/StudioPages.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

// The media box's frame: one child given the whole allocation; it asks for a height of 9/16 of its
// width (the size rule with an unbounded height) and fills whatever area its parent gives it.
struct CvMediaFrame {
    // GObject casts between a type and its parent rely on the parent struct being the first
    // member; the class struct below follows the same rule.
    GtkBin parent;
};
struct CvMediaFrameClass {
    GtkBinClass parentClass;
};

G_DEFINE_TYPE(CvMediaFrame, cv_media_frame, GTK_TYPE_BIN)

namespace {

// Makes GTK settle the width first and then ask for the height that goes with it.
GtkSizeRequestMode media_frame_request_mode(GtkWidget*) { return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void media_frame_preferred_width(GtkWidget* widget, int* minimum, int* natural)
{
    *minimum = *natural = 0;
    // The child's natural width is passed on, but the minimum stays 0 so a parent can shrink the
    // box freely. A hidden or absent child gives 0 for both.
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget)); child && gtk_widget_get_visible(child)) {
        int m = 0, n = 0;
        gtk_widget_get_preferred_width(child, &m, &n);
        *natural = n;
    }
}

void media_frame_preferred_height_for_width(GtkWidget* widget, int width, int* minimum, int* natural)
{
    // The child's answer is not used for the height. It is still asked, because GTK expects a
    // widget to be measured before it is allocated.
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget)); child && gtk_widget_get_visible(child)) {
        int m = 0, n = 0;
        gtk_widget_get_preferred_height_for_width(child, width, &m, &n);
    }
    // With the height unbounded the size rule returns width / (16/9): a width of 320 gives 180,
    // and 300 gives 168.75, rounded to 169. A negative width counts as 0.
    cv::ui::BoxConstraints offered;
    offered.maxWidth = std::max(0, width);
    *minimum = 0;
    *natural = int(std::lround(cv::mediaBoxSize(offered).height));
}

void media_frame_preferred_height(GtkWidget* widget, int* minimum, int* natural)
{
    // Without a given width, the natural width stands in for it: a child that wants 640 leads to a
    // natural height of 360.
    int m = 0, n = 0;
    media_frame_preferred_width(widget, &m, &n);
    media_frame_preferred_height_for_width(widget, n, minimum, natural);
}

void media_frame_preferred_width_for_height(GtkWidget* widget, int, int* minimum, int* natural)
{
    media_frame_preferred_width(widget, minimum, natural);
}

void media_frame_size_allocate(GtkWidget* widget, GtkAllocation* allocation)
{
    gtk_widget_set_allocation(widget, allocation);
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget)); child && gtk_widget_get_visible(child)) {
        // The frame has no window of its own, so its child shares the same coordinate origin and
        // takes the allocation unchanged, with no offset to subtract.
        GtkAllocation inner = *allocation;
        gtk_widget_size_allocate(child, &inner);
    }
}

} // namespace

static void cv_media_frame_class_init(CvMediaFrameClass* klass)
{
    auto* widgetClass = GTK_WIDGET_CLASS(klass);
    widgetClass->get_request_mode = media_frame_request_mode;
    widgetClass->get_preferred_width = media_frame_preferred_width;
    widgetClass->get_preferred_height = media_frame_preferred_height;
    widgetClass->get_preferred_height_for_width = media_frame_preferred_height_for_width;
    widgetClass->get_preferred_width_for_height = media_frame_preferred_width_for_height;
    widgetClass->size_allocate = media_frame_size_allocate;
}

static void cv_media_frame_init(CvMediaFrame* self) { gtk_widget_set_has_window(GTK_WIDGET(self), FALSE); }

namespace cv {

namespace {

class MediaFrameView final : public ui::RenderView {
public:
    explicit MediaFrameView(ui::ViewRef child) : m_children { std::move(child) } { }
    std::unique_ptr<ui::RenderNode> createRenderNode(ui::RenderHost&) const override
    {
        return std::make_unique<ui::WidgetNode>(GTK_WIDGET(g_object_new(cv_media_frame_get_type(), nullptr)));
    }
    // The span points into m_children, so it is valid for as long as this view exists. That is why
    // the single child is kept in a vector.
    std::span<const ui::ViewRef> renderChildren() const override { return m_children; }

private:
    std::vector<ui::ViewRef> m_children;
};

// The list holds raw pointers that it does not own. Each state adds itself in initState and must
// remove itself in dispose, or the key handler would read a dead state.
struct MediaBoxRegistry {
    std::vector<CVMediaBoxState*> live;
    Subscription keyHandler;
};

MediaBoxRegistry& mediaBoxRegistry()
{
    static MediaBoxRegistry registry;
    return registry;
}

// Key actions, the attach task and the volume change run unawaited; their failures are dropped.
Task<void> runIgnoringFailure(std::shared_ptr<CVMediaController> keep, Task<void> task)
{
    // A transport action takes the controller by reference. The keep parameter sits in this
    // coroutine's frame and so holds the controller until the awaited task has ended.
    try {
        co_await task;
    } catch (...) {
    }
    (void)keep;
}

Task<void> attachMediaBackend(std::weak_ptr<CVMediaBoxState::Life> life, std::shared_ptr<CVMediaController> controller,
    std::shared_ptr<CVMediaBackend> backend, bool autoplay)
{
    try {
        controller->attach(backend);
    } catch (...) {
        // Never attached, so nobody else will release it.
        backend->dispose();
        co_return;
    }
    // By now the box may be disposed or bound to another controller. In both cases the backend
    // stays attached but playback is not started from here.
    auto alive = life.lock();
    if (!autoplay || !alive || !alive->state || alive->state->currentController() != controller)
        co_return;
    // Let go before the await, so that a long wait in play does not hold the box's Life. The
    // controller is still held by the task's own parameter.
    alive.reset();
    try {
        co_await controller->play();
    } catch (...) {
    }
}

bool ownsAudioFocus(const CVMediaController& controller)
{
    const auto& focus = controller.config().audioFocus;
    // Compares identity: the focus counts as owned when its owner is this very controller object.
    // A configuration without audio focus gives false.
    return focus && focus->owner() == &controller;
}

} // namespace

CVMediaBox::CVMediaBox(Fields fields) : ui::StatefulView(fields.key), m_fields(std::move(fields)) { }

std::unique_ptr<ui::ViewStateBase> CVMediaBox::createState() const { return std::make_unique<CVMediaBoxState>(); }

CVMediaBoxState::CVMediaBoxState() = default;
CVMediaBoxState::~CVMediaBoxState() = default;

const std::vector<CVMediaBoxState*>& liveMediaBoxes() { return mediaBoxRegistry().live; }

bool mediaKeyHandlerRegistered() { return mediaBoxRegistry().keyHandler.active(); }

void CVMediaBoxState::initState()
{
    // Set before binding, since the attach task and the listeners do nothing while this pointer is
    // null.
    m_life->state = this;
    m_focusNode = std::make_shared<ui::FocusNode>("CVMediaBox");
    auto& registry = mediaBoxRegistry();
    // Tested before the state is added, so the first mounted box registers the handler and later
    // ones share it.
    if (registry.live.empty())
        registry.keyHandler = ui::addGlobalHardwareKeyHandler(handleMediaKey);
    registry.live.push_back(this);
    bindMediaBackend(*this, view());
}

void CVMediaBoxState::didUpdate(const ui::View& previous)
{
    const auto& next = view().fields();
    const auto& before = static_cast<const CVMediaBox&>(previous).fields();
    // An unchanged controller means no new binding, even when other fields such as autoplay
    // differ. The first test also covers a view that returns to the controller already bound here.
    if (next.controller == m_controller || next.controller == before.controller)
        return;
    // A new controller for the medium that the bound one already plays is not taken over; the box
    // stays with its present controller and playback goes on undisturbed.
    if (m_controller && next.controller && mediaTargetEquals(next.target, m_controller->source()))
        return;
    bindMediaBackend(*this, view());
}

void CVMediaBoxState::dispose()
{
    auto& registry = mediaBoxRegistry();
    // The state leaves the list before the emptiness test, so the last box to go also cancels the
    // key handler. The controller is not disposed here; that is left to its owner, as
    // BackgroundVideoState does for its own.
    std::erase(registry.live, this);
    if (registry.live.empty())
        registry.keyHandler.cancel();
    for (auto& subscription : m_subscriptions)
        subscription.cancel();
    m_subscriptions.clear();
    // Closures and tasks may still hold the Life for a moment; the null pointer tells them that
    // the state is gone.
    m_life->state = nullptr;
    if (m_focusNode)
        m_focusNode->dispose();
}

void CVMediaBoxState::rebuild()
{
    // The change is empty because the new values already lie in the controller; it serves to
    // request another build.
    if (mounted())
        change([] { });
}

void bindMediaBackend(CVMediaBoxState& state, const CVMediaBox& box)
{
    const auto& fields = box.fields();
    state.m_controller = fields.controller;
    // Cleared on each binding. For a controller that is already attached it stays null, and build
    // then takes the backend from the controller's followed session.
    state.m_backend = nullptr;
    syncMediaListeners(state);
    // An attached controller is listened to but neither attached again nor told to play, whatever
    // autoplay says.
    if (!state.m_controller || state.m_controller->isAttached())
        return;
    std::shared_ptr<CVMediaBackend> backend = CVMediaBackends::playerFor(fields.target);
    if (!backend)
        backend = std::make_shared<CVUnboundMediaBackend>(kUnboundMediaBackendMessage);
    state.m_backend = backend;
    spawn(attachMediaBackend(state.m_life, state.m_controller, std::move(backend), fields.autoplay));
}

void syncMediaListeners(CVMediaBoxState& state)
{
    // Old subscriptions go first, also when the new controller is null, so a box never listens to
    // two controllers at once.
    for (auto& subscription : state.m_subscriptions)
        subscription.cancel();
    state.m_subscriptions.clear();
    auto& controller = state.m_controller;
    if (!controller)
        return;
    std::weak_ptr<CVMediaBoxState::Life> life = state.m_life;
    // The generic parameter lets one lambda serve streams of different value types. The value is
    // ignored, as build reads the current one from the controller.
    auto changed = [life](const auto&) {
        if (auto alive = life.lock(); alive && alive->state)
            alive->state->rebuild();
    };
    state.m_subscriptions.push_back(controller->state.listen(changed));
    state.m_subscriptions.push_back(controller->position.listen(changed));
    state.m_subscriptions.push_back(controller->duration.listen(changed));
    state.m_subscriptions.push_back(controller->captionText.listen(changed));
    state.m_subscriptions.push_back(controller->selectedCaptionTrack.listen(changed));
    state.m_subscriptions.push_back(controller->sessionFlag.listen(changed));
    state.m_subscriptions.push_back(controller->videoSize.listen(changed));
}

ui::ViewRef CVMediaBoxState::build(ui::ViewContext&)
{
    const auto& fields = view().fields();
    // Without a controller the box counts as idle, which is described as "Loading".
    CVPlaybackState playback = m_controller ? m_controller->state.value() : CVPlaybackState::idle;

    ui::LayoutSpec stack;
    stack.kind = ui::LayoutKind::stack;
    stack.clip = true;
    std::vector<ui::BoxLayoutView::Child> layers;
    // A failed or disposed controller loses its video layer; the caption below is decided
    // separately.
    if (m_controller && playback != CVPlaybackState::failed && playback != CVPlaybackState::disposed) {
        auto backend = m_backend ? m_backend : m_controller->followedSession()->backend();
        // A GStreamer player always offers frames; other backends draw video when they offer them too.
        if (auto frames = backend ? backend->frames() : nullptr) {
            ui::LayoutChildData fill;
            fill.position = ui::ChildPosition { 0.0, 0.0, 0.0, 0.0 };
            layers.push_back({ ui::makeView<ui::CVVideoFrameView>(frames, ui::BoxFit::contain, nullptr, ui::ViewKey("cv-media-video")), fill });
        }
    }
    if (m_controller) {
        // Added after the video so that it lies above it. Three edges are pinned at 16 and one is
        // left open, so the overlay is not stretched over the whole picture.
        if (const auto& caption = m_controller->captionText.value()) {
            ui::LayoutChildData inset;
            inset.position = ui::ChildPosition { 16.0, std::nullopt, 16.0, 16.0 };
            layers.push_back({ ui::makeView<ui::CVCaptionOverlay>(*caption, ui::ViewKey("cv-media-caption")), inset });
        }
    }

    ui::ProxyBehaviour behaviour;
    behaviour.focusNode = m_focusNode;
    // The key callback may outlive the state, so it holds weak references and reports the event as
    // unhandled once either is gone.
    std::weak_ptr<Life> life = m_life;
    std::weak_ptr<ui::FocusNode> node = m_focusNode;
    behaviour.onKey = [life, node](const ui::KeyEvent& event) {
        auto alive = life.lock();
        auto focus = node.lock();
        return alive && alive->state && focus && handleMediaBoxKey(*alive->state, *focus, event);
    };
    behaviour.semantics.role = ui::SemanticsRole::group;
    behaviour.semantics.label = "Video player";
    // ATK has no text value for a group: the status goes into the description.
    behaviour.semantics.description = playbackStatusText(playback);
    behaviour.semantics.identifier = mediaSemanticsIdentifier(fields.target);
    auto content = ui::makeView<ui::BoxLayoutView>(stack, std::move(layers));
    return ui::makeView<MediaFrameView>(ui::makeView<ui::ProxyView>(std::move(behaviour), std::move(content), ui::ViewKey("cv-media-box")));
}

bool handleMediaKey(const ui::KeyEvent& event)
{
    if (event.kind != ui::KeyEventKind::down)
        return false;
    // Without the directional keys: arrows and Enter must not be taken process-wide from whatever
    // has the focus.
    auto action = mediaKeyActionForKey(event.logicalKey, false);
    if (!action)
        return false;
    const auto& live = liveMediaBoxes();
    std::vector<CVMediaKeyCandidate> candidates;
    // Candidates keep the order of the live list, so the chosen index fits both. A box without a
    // controller is entered as disposed and not owning the focus, which chooseMediaKeyBox passes
    // over; the chosen box therefore has a controller.
    for (auto* box : live) {
        const auto& controller = box->currentController();
        candidates.push_back({ controller && ownsAudioFocus(*controller),
            controller ? controller->state.value() : CVPlaybackState::disposed });
    }
    auto chosen = chooseMediaKeyBox(candidates);
    if (!chosen)
        return false;
    auto controller = live[*chosen]->currentController();
    spawn(runIgnoringFailure(controller, runMediaKeyAction(*action, *controller)));
    // Tells that the key was taken, not that the action succeeded; that is still running and its
    // failure is dropped.
    return true;
}

bool handleMediaBoxKey(CVMediaBoxState& state, ui::FocusNode& focusNode, const ui::KeyEvent& event)
{
    auto decision = decideMediaBoxKey(event, focusNode.hasFocus(), ui::isTvDevice());
    auto controller = state.m_controller;
    // A box with no controller leaves the key unhandled, so that other handlers can have it.
    if (!decision.handled() || !controller)
        return false;
    if (decision.transport) {
        std::weak_ptr<CVMediaBoxState::Life> life = state.m_life;
        // Holds the Life and not the state, since the action receives this as a callback that may
        // be called after the box has been disposed.
        auto setMuted = [life](bool muted) {
            if (auto alive = life.lock(); alive && alive->state) {
                alive->state->m_muted = muted;
                alive->state->rebuild();
            }
        };
        spawn(runIgnoringFailure(controller, runTransportAction(*decision.transport, *controller, state.m_muted, setMuted)));
    } else {
        // A handled decision without a transport action has a media-key action, so the dereference
        // is valid.
        spawn(runIgnoringFailure(controller, runMediaKeyAction(*decision.mediaKey, *controller)));
    }
    return true;
}

} // namespace cv
