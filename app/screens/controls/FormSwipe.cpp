// The swipe-to-remove list row: a horizontal drag gesture on the row's own input box (mouse and
// touch alike), the red panel behind, and the slide and collapse on the frame clock.

#include "app/screens/controls/FormControls-private.h"

#include "app/model/Localization.h"

#include "corvane_core/support/Scheduler.h"
#include "corvane_ui/kit/core/Animation.h"
#include "corvane_ui/kit/core/BuildOwner.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/BoxWidget.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/ProxyWidget.h"

#include <gtk/gtk.h>

#include <cmath>
#include <deque>

namespace kestrine::forms {

using namespace cv::ui;

namespace {

// In pixels, for both axes. A drag at dx -10, dy 4 is claimed; at dx -6, dy 2 it stays undecided;
// at dx -5, dy 12 it is given up as vertical.
constexpr double kSwipeClaimDistance = 8;
constexpr auto kSwipeSlideDuration = std::chrono::milliseconds(200);
constexpr auto kSwipeCollapseDuration = std::chrono::milliseconds(300);

// Called in the order onBegin, onUpdate, onEnd, and only for a press that was claimed. A cancelled
// drag also arrives as onEnd, with zeros.
struct DragCallbacks {
    // A horizontal drag toward the leading edge began on a row of this size.
    std::function<void(double width, double height)> onBegin;
    std::function<void(double dx)> onUpdate;
    // The drag ended at dx, moving at this speed (pixels a second, negative toward the leading edge).
    std::function<void(double dx, double velocity)> onEnd;
};

// What shows behind the sliding row: a red panel with the text in white at its right edge.
struct DragPanel {
    bool shown = false;
    std::string text;
    bool operator==(const DragPanel&) const = default;
};

// An input box with a drag gesture in the capture phase: it claims a drag once it runs
// horizontally toward the leading edge, and leaves drags that start in a text field to the field.
// The box's input lies below that of the row's controls, and takes presses in the row's gaps; the
// row's content box is a group of the box (no widget of its own).
class DragNode final : public BoxWidgetNode {
public:
    DragNode() : BoxWidgetNode(cvInputBoxNew())
    {
        m_gesture = gtk_gesture_drag_new(widget());
        // The capture phase runs from the outer widget inwards, so the gesture sees a press before
        // the row's own controls do and can take over a drag that starts on a button.
        gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(m_gesture), GTK_PHASE_CAPTURE);
        g_signal_connect(m_gesture, "drag-begin", G_CALLBACK(&DragNode::onDragBegin), this);
        g_signal_connect(m_gesture, "drag-update", G_CALLBACK(&DragNode::onDragUpdate), this);
        g_signal_connect(m_gesture, "drag-end", G_CALLBACK(&DragNode::onDragEnd), this);
        g_signal_connect(m_gesture, "cancel", G_CALLBACK(&DragNode::onCancel), this);
        // Before the children: the panel lies behind the sliding row.
        g_signal_connect(widget(), "draw", G_CALLBACK(&DragNode::onDraw), this);
    }
    // The node owns the gesture's reference. It goes here, before the base class is destroyed,
    // since the handlers hold a bare pointer to this node.
    ~DragNode() override { g_object_unref(m_gesture); }

    // Replaced on each update, possibly from within a callback. The handlers therefore call a
    // local copy, so the function that is running is not destroyed under itself.
    void setCallbacks(DragCallbacks callbacks) { m_callbacks = std::move(callbacks); }
    void setPanel(DragPanel panel)
    {
        if (panel == m_panel)
            return;
        m_panel = std::move(panel);
        gtk_widget_queue_draw(widget());
    }
    const DragPanel& panel() const { return m_panel; }

private:
    // Milliseconds, or 0 without an event. A 0 after real times wraps the unsigned subtraction in
    // sample() to a huge gap, which drops the older samples, so the velocity comes out as 0.
    static guint32 eventTime(GtkGesture* gesture)
    {
        GdkEventSequence* sequence = gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(gesture));
        const GdkEvent* event = gtk_gesture_get_last_event(gesture, sequence);
        return event ? gdk_event_get_time(event) : 0;
    }

    static void onDragBegin(GtkGestureDrag* gesture, gdouble, gdouble, gpointer data)
    {
        auto* self = static_cast<DragNode*>(data);
        self->m_claimed = false;
        self->m_samples.clear();
        GdkEventSequence* sequence = gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(gesture));
        const GdkEvent* event = gtk_gesture_get_last_event(GTK_GESTURE(gesture), sequence);
        GtkWidget* target = event ? gtk_get_event_widget(const_cast<GdkEvent*>(event)) : nullptr;
        // Text fields keep their own drags (selecting text).
        if (target && (GTK_IS_ENTRY(target) || GTK_IS_TEXT_VIEW(target)))
            gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_DENIED);
    }

    static void onDragUpdate(GtkGestureDrag* gesture, gdouble dx, gdouble dy, gpointer data)
    {
        auto* self = static_cast<DragNode*>(data);
        if (!self->m_claimed) {
            // Denying hands a vertical drag back, for instance to a scrolling list. An even
            // diagonal past the distance counts as vertical.
            if (std::abs(dy) > kSwipeClaimDistance && std::abs(dy) >= std::abs(dx)) {
                gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_DENIED);
                return;
            }
            // A drag toward the trailing edge is left undecided, not denied, so it can still be
            // claimed if it turns back past its starting point.
            if (dx > -kSwipeClaimDistance || std::abs(dx) <= std::abs(dy))
                return;
            self->m_claimed = true;
            gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
            // The size is taken at the claim because the state needs it to turn pixels into a
            // share of the width and to collapse from the real height.
            GtkAllocation allocation;
            gtk_widget_get_allocation(self->widget(), &allocation);
            if (auto begin = self->m_callbacks.onBegin)
                guardToolkitCallback("starting a swipe", [&] { begin(allocation.width, allocation.height); });
        }
        // The claiming update falls through to here, so the row follows at once. dx counts from
        // the press, which makes the first step at least the claim distance.
        self->sample(eventTime(GTK_GESTURE(gesture)), dx);
        if (auto update = self->m_callbacks.onUpdate)
            guardToolkitCallback("swiping a row", [&] { update(dx); });
    }

    static void onDragEnd(GtkGestureDrag* gesture, gdouble dx, gdouble, gpointer data)
    {
        auto* self = static_cast<DragNode*>(data);
        // Clearing the claim while testing it means that whichever of drag-end and cancel comes
        // first reports the end, and the other does nothing.
        if (!std::exchange(self->m_claimed, false))
            return;
        self->sample(eventTime(GTK_GESTURE(gesture)), dx);
        double velocity = self->velocity();
        if (auto end = self->m_callbacks.onEnd)
            guardToolkitCallback("ending a swipe", [&] { end(dx, velocity); });
    }

    static void onCancel(GtkGesture*, GdkEventSequence*, gpointer data)
    {
        auto* self = static_cast<DragNode*>(data);
        if (!std::exchange(self->m_claimed, false))
            return;
        // Zero distance and zero speed, so a cancelled drag carries nothing of how far or fast it
        // had gone.
        if (auto end = self->m_callbacks.onEnd)
            guardToolkitCallback("cancelling a swipe", [&] { end(0, 0); });
    }

    static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data)
    {
        auto* self = static_cast<DragNode*>(data);
        if (!self->m_panel.shown)
            return FALSE;
        int width = gtk_widget_get_allocated_width(widget);
        int height = gtk_widget_get_allocated_height(widget);
        Color red = formColor(kFormRed);
        cairo_save(cr);
        cairo_set_source_rgb(cr, red.red() / 255.0, red.green() / 255.0, red.blue() / 255.0);
        cairo_rectangle(cr, 0, 0, width, height);
        cairo_fill(cr);
        PangoLayout* layout = gtk_widget_create_pango_layout(widget, self->m_panel.text.c_str());
        PangoFontDescription* font = pango_font_description_from_string("Sans Bold 11");
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        int textWidth = 0, textHeight = 0;
        pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
        cairo_set_source_rgb(cr, 1, 1, 1);
        // 16 pixels from the right edge and centred vertically: in a 320 by 48 row, a 50 by 18
        // text starts at 254, 15.
        cairo_move_to(cr, width - 16 - textWidth, (height - textHeight) / 2.0);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
        cairo_restore(cr);
        // FALSE lets GTK go on to draw the children over the panel.
        return FALSE;
    }

    // Drops samples more than 100 ms older than the newest, but keeps at least that one. With
    // times 1000, 1040 and 1120, the first goes and the other two stay.
    void sample(guint32 time, double dx)
    {
        m_samples.push_back({ time, dx });
        while (m_samples.size() > 1 && time - m_samples.front().time > 100)
            m_samples.pop_front();
    }

    // Over the last 100 ms of the drag.
    double velocity() const
    {
        // From -20 at 1040 to -60 at 1120 gives -40 * 1000 / 80 = -500 pixels a second. A finger
        // that rests before letting go leaves a single sample, hence 0 and no fling.
        if (m_samples.size() < 2)
            return 0;
        const auto& first = m_samples.front();
        const auto& last = m_samples.back();
        if (last.time <= first.time)
            return 0;
        return (last.dx - first.dx) * 1000.0 / double(last.time - first.time);
    }

    struct Sample {
        guint32 time;
        double dx;
    };
    GtkGesture* m_gesture = nullptr;
    DragCallbacks m_callbacks;
    DragPanel m_panel;
    bool m_claimed = false;
    std::deque<Sample> m_samples;
};

class DragSurface final : public RenderView {
public:
    DragSurface(ViewRef child, DragCallbacks callbacks, DragPanel panel)
        : m_children { std::move(child) }
        , m_callbacks(std::move(callbacks))
        , m_panel(std::move(panel))
    {
    }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost&) const override
    {
        auto node = std::make_unique<DragNode>();
        node->setCallbacks(m_callbacks);
        node->setPanel(m_panel);
        return node;
    }
    // The node stays the same across rebuilds, so its gesture, claim and samples survive the
    // rebuilds that each drag update causes.
    void updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const override
    {
        static_cast<DragNode&>(node).setCallbacks(m_callbacks);
        static_cast<DragNode&>(node).setPanel(m_panel);
    }
    std::span<const ViewRef> renderChildren() const override { return m_children; }

private:
    std::vector<ViewRef> m_children;
    DragCallbacks m_callbacks;
    DragPanel m_panel;
};

// Tells the row's content that the press ending now belongs to a swipe.
class SwipePointerScope final : public InheritedScope<std::shared_ptr<bool>> {
public:
    // The flag is shared by pointer, so setting it reaches the content without a rebuild.
    SwipePointerScope(ViewRef child, std::shared_ptr<bool> taken) : InheritedScope(std::move(taken), std::move(child)) { }
    // The clip box below nests in the drag surface's box.
    bool arrangesOnly() const override { return true; }
};

// Moves a row through drag, slide, optional question and collapse. m_offset places the row, and
// m_removing shuts out new drags from the decision to remove until the row is gone or restored.
class SwipeState final : public ViewState<SwipeToRemove> {
public:
    void dispose() override
    {
        m_slideChanges.cancel();
        m_collapseChanges.cancel();
        m_slide.reset();
        m_collapse.reset();
    }

    ViewRef build(ViewContext& context) override
    {
        // The floor of 1 keeps the division below valid for a row without a width. An offset of
        // -80 in a 320 wide row becomes a slide of -0.25.
        double width = std::max(1.0, m_width);
        double offset = m_slide && m_slide->animating() ? m_slide->value() : m_offset;
        // m_removing keeps the panel visible through the question and the collapse, whatever the
        // offset.
        bool swiping = offset < 0 || m_removing;

        auto content = BoxLayoutView::filling(view().child(), BoxEffects { .slideX = offset / width });
        auto clipped = makeView<CVBox>(CVBox::Fields { .child = content,
            .style = CVBoxStyle({ .clip = true, .height = m_removing ? std::optional<double>(m_height * m_collapseValue) : std::nullopt }) });
        (void)context;
        DragPanel panel { swiping, localize("global.actions.delete") };
        // The drag node holds these callbacks and may call them after this state is gone, so each
        // one tests this before it touches a member.
        std::weak_ptr<bool> alive = m_alive;
        DragCallbacks callbacks;
        callbacks.onBegin = [this, alive](double w, double h) {
            if (alive.expired() || m_removing)
                return;
            *m_pointerTaken = true;
            // Catches a row that is still sliding back, so the animation's value no longer
            // overrides the drag's offset in build().
            stopSlide();
            change([this, w, h] {
                m_width = w;
                m_height = h;
            });
        };
        callbacks.onUpdate = [this, alive](double dx) {
            if (alive.expired() || m_removing)
                return;
            // Keeps the row between fully out and at rest: in a 320 wide row, -400 becomes -320
            // and 15 becomes 0.
            change([this, dx] { m_offset = std::clamp(dx, -std::max(1.0, m_width), 0.0); });
        };
        callbacks.onEnd = [this, alive](double dx, double velocity) {
            if (alive.expired())
                return;
            // The release is delivered to the content after this; the flag outlives it by a turn.
            cv::scheduler().schedule(std::chrono::milliseconds(0), [taken = std::weak_ptr<bool>(m_pointerTaken)] {
                // The state may be destroyed before this turn comes; the weak pointer then finds
                // nothing to reset.
                if (auto flag = taken.lock())
                    *flag = false;
            });
            // Tested only after the reset is scheduled, so the flag is cleared even when a removal
            // is already running.
            if (m_removing)
                return;
            if (!view().onRemove() && !view().confirm()) {
                slideTo(0, {});
                return;
            }
            // Either a long enough drag or a fast enough fling toward the leading edge will do.
            // Speed toward the trailing edge is positive and never counts.
            bool done = (-dx >= kSwipeCompleteShare * std::max(1.0, m_width)) || velocity <= -kSwipeFlingSpeed;
            if (done && view().confirm())
                askFirst();
            else if (done)
                complete();
            else
                slideTo(0, {});
        };
        return makeView<DragSurface>(makeView<SwipePointerScope>(clipped, m_pointerTaken), std::move(callbacks), std::move(panel));
    }

private:
    std::shared_ptr<bool> m_pointerTaken = std::make_shared<bool>(false);
    // Saves the animated position first, because build() falls back to m_offset once the animation
    // no longer runs.
    void stopSlide()
    {
        if (m_slide && m_slide->animating()) {
            m_offset = m_slide->value();
            m_slide->stop();
        }
    }

    // Starts from the current m_offset. The old subscription is cancelled and m_slideDone
    // replaced, so an interrupted slide neither moves the row nor runs its follow-up. Listening
    // comes before animateTo so that no value is missed.
    void slideTo(double target, std::function<void()> done)
    {
        m_slideChanges.cancel();
        m_slide = std::make_unique<AnimationController>(context().owner(), kSwipeSlideDuration, Curves::easeOut, m_offset);
        m_slideDone = std::move(done);
        m_slideChanges = m_slide->changes().listen([this, target](const double& value) {
            change([this, value] { m_offset = value; });
            // The follow-up needs a value exactly equal to the target. It is emptied before the
            // call, so it runs once.
            if (value == target && m_slideDone)
                std::exchange(m_slideDone, {})();
        });
        m_slide->animateTo(target);
    }

    // Holds the row where the swipe left it while the owner asks.
    void askFirst()
    {
        m_removing = true;
        cv::spawn(confirmThenGo(view().confirm()(), m_alive, this));
    }

    // Static, with its needs passed as parameters, which live in the coroutine's frame: the state
    // can be destroyed during the wait, and self may be used only after alive is tested.
    static cv::Task<void> confirmThenGo(cv::Task<bool> asked, std::weak_ptr<bool> alive, SwipeState* self)
    {
        bool confirmed = false;
        try {
            confirmed = co_await asked;
        } catch (...) {
            // A question that fails counts as a no, so the row slides back and nothing is removed.
            confirmed = false;
        }
        if (alive.expired())
            co_return;
        if (confirmed) {
            self->complete();
            co_return;
        }
        self->m_removing = false;
        self->slideTo(0, {});
    }

    // Slides the row fully out, then shrinks its height from 1 to 0, then calls finish(). A 48
    // pixel row at 0.25 is 12 pixels high.
    void complete()
    {
        m_removing = true;
        slideTo(-std::max(1.0, m_width), [this] {
            m_collapse = std::make_unique<AnimationController>(context().owner(), kSwipeCollapseDuration, Curves::easeInOut, 1);
            m_collapseChanges = m_collapse->changes().listen([this](const double& value) {
                change([this, value] { m_collapseValue = value; });
                if (value == 0)
                    finish();
            });
            m_collapse->animateTo(0);
        });
    }

    // The row shows again unless the owner takes its item out.
    void finish()
    {
        // Everything is reset before onRemove, which may take this row away; no member is touched
        // after that call.
        m_removing = false;
        m_offset = 0;
        m_collapseValue = 1;
        markDirty();
        auto onRemove = view().onRemove();
        if (onRemove)
            onRemove();
    }

    void markDirty()
    {
        change([] {});
    }

    // Its value is never read. Only its lifetime matters, as the weak copies expire along with
    // this state.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    double m_width = 1;
    double m_height = 0;
    double m_offset = 0;
    double m_collapseValue = 1;
    bool m_removing = false;
    std::unique_ptr<AnimationController> m_slide;
    std::unique_ptr<AnimationController> m_collapse;
    std::function<void()> m_slideDone;
    cv::Subscription m_slideChanges;
    cv::Subscription m_collapseChanges;
};

} // namespace

// True from the claim until a turn after the drag ends, so the content can ignore the release.
// Outside a swipe row there is no scope, and the answer is false.
bool swipeTookPointer(const ViewContext& context)
{
    const auto* scope = context.lookup<SwipePointerScope>();
    return scope && scope->value() && *scope->value();
}

// Without confirm, a completed swipe removes without asking. With confirm but no onRemove, the row
// collapses and then shows again.
SwipeToRemove::SwipeToRemove(ViewRef child, std::function<void()> onRemove, ViewKey key, std::function<cv::Task<bool>()> confirm)
    : StatefulView(std::move(key))
    , m_child(std::move(child))
    , m_onRemove(std::move(onRemove))
    , m_confirm(std::move(confirm))
{
}

std::unique_ptr<ViewStateBase> SwipeToRemove::createState() const { return std::make_unique<SwipeState>(); }

} // namespace kestrine::forms
