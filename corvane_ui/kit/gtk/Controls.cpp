/*
 * Builds the controls as stateful views whose build() wraps the content in a proxy, a tooltip or a
 * box with effects, and whose states react to the callbacks. A press control composes a subtree
 * label, which composes a cut-off tooltip, so one label serves the semantics, the view key and the
 * bubble. Work that needs laid-out or built content (gathered labels, bubble placement, reveal
 * checks) waits in afterFrame callbacks, which check that their state still lives before using it.
 * Tooltip states share one live set, so a single call can dismiss them all.
 */
#include "corvane_ui/kit/gtk/Controls.h"

#include "corvane_ui/kit/core/Actions.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/BoxWidget.h"
#include "corvane_ui/kit/gtk/FocusNode.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/RootHost.h"
#include "corvane_ui/kit/gtk/Text.h"

#include "corvane_ui/kit/core/Animation.h"
#include "corvane_ui/kit/core/ControlStates.h"
#include "corvane_ui/kit/core/KeyEvent.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/core/ViewportInfo.h"

#include "corvane_core/support/TextTrim.h"

#include <set>

namespace cv::ui {

// Labels ---------------------------------------------------------------------------------------

namespace {

// Blank texts are dropped here, so they add no stray spaces when joined: "  Save " is stored as
// "Save", "   " not at all.
void addText(std::vector<std::string>& texts, std::string_view text)
{
    auto trimmed = trimText(text);
    if (!trimmed.empty())
        texts.emplace_back(trimmed);
}

// An empty list gives no label instead of an empty one; "Play" and "All" give "Play All".
std::optional<std::string> joined(const std::vector<std::string>& texts)
{
    if (texts.empty())
        return std::nullopt;
    std::string out;
    for (const auto& text : texts)
        out += (out.empty() ? "" : " ") + text;
    return out;
}

// Walks the descriptions depth first, before anything is built. Text, label and icon views end
// their branch; a view of another kind passes on the children its visitChildViews reports.
void walkDescription(const View& view, std::vector<std::string>& texts)
{
    if (auto* text = dynamic_cast<const CVText*>(&view)) {
        addText(texts, text->text());
        return;
    }
    if (auto* label = dynamic_cast<const LabelView*>(&view)) {
        addText(texts, label->text());
        return;
    }
    if (auto* icon = dynamic_cast<const IconView*>(&view)) {
        if (icon->semanticLabel())
            addText(texts, *icon->semanticLabel());
        return;
    }
    if (auto* proxy = dynamic_cast<const ProxyView*>(&view)) {
        // A usable semantics label stands for the whole branch. A missing or blank one falls
        // through, and the proxy's children are walked instead.
        const auto& label = proxy->behaviour().semantics.label;
        if (label && !trimText(*label).empty()) {
            addText(texts, *label);
            return;
        }
    }
    if (auto* tooltip = dynamic_cast<const CVTooltip*>(&view)) {
        // The message is only a substitute for text: it counts when nothing was found anywhere
        // earlier in the walk. The tooltip's child is not visited either way.
        if (texts.empty())
            addText(texts, tooltip->message());
        return;
    }
    view.visitChildViews([&texts](const View& child) { walkDescription(child, texts); });
}

// The same idea over the built elements, where the content of composed views can be reached.
// Semantics labels are not read here, and a tooltip does not end its branch: its message may be
// taken and its children are still visited.
void walkElements(ViewContext& context, std::vector<std::string>& texts)
{
    const View& view = context.view();
    if (auto* label = dynamic_cast<const LabelView*>(&view)) {
        addText(texts, label->text());
        return;
    }
    if (auto* icon = dynamic_cast<const IconView*>(&view)) {
        if (icon->semanticLabel())
            addText(texts, *icon->semanticLabel());
        return;
    }
    if (auto* tooltip = dynamic_cast<const CVTooltip*>(&view); tooltip && texts.empty() && !tooltip->message().empty())
        texts.push_back(tooltip->message());
    context.visitChildren([&texts](ViewContext& child) { walkElements(child, texts); });
}

// A blank label becomes none, which lets callers go on to the next source.
std::optional<std::string> trimmedLabel(const std::optional<std::string>& label)
{
    if (!label)
        return std::nullopt;
    auto trimmed = trimText(*label);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

} // namespace

std::optional<std::string> staticSubtreeLabel(const View& view)
{
    std::vector<std::string> texts;
    walkDescription(view, texts);
    return joined(texts);
}

std::optional<std::string> resolvedSubtreeLabel(const std::optional<std::string>& explicitLabel, const View* child)
{
    if (auto trimmed = trimmedLabel(explicitLabel))
        return trimmed;
    return child ? staticSubtreeLabel(*child) : std::nullopt;
}

std::optional<std::string> gatheredSubtreeLabel(ViewContext& context)
{
    std::vector<std::string> texts;
    // Starts at the children, so the view that owns the context adds nothing of its own.
    context.visitChildren([&texts](ViewContext& child) { walkElements(child, texts); });
    return joined(texts);
}

std::string pressControlKey(const std::optional<std::string>& label, const std::optional<std::string>& name)
{
    if (label)
        return "cv-control:" + *label;
    if (name)
        return "cv-control:" + *name;
    // Shared by the controls that have neither label nor name, so this key does not tell them
    // apart.
    return "cv-control:null";
}

} // namespace cv::ui

// CVTooltip ------------------------------------------------------------------------------------

// The bubble: a bin named "tooltip" for the stylesheet's tooltip colours.
struct CvTooltipBubble {
    // GObject casts an instance to its parent type by address, so the parent must stay the first
    // member.
    GtkBin parent;
};
struct CvTooltipBubbleClass {
    // The parent class must come first here too, for the same reason.
    GtkBinClass parentClass;
};

// Defines cv_tooltip_bubble_get_type() and the cv_tooltip_bubble_parent_class pointer that
// bubble_draw uses. It expects the class_init and init functions below under exactly these names.
G_DEFINE_TYPE(CvTooltipBubble, cv_tooltip_bubble, GTK_TYPE_BIN)

namespace {

// Pixels on each side of the content, so an empty bubble asks for 20 × 12. The size requests and
// bubble_size_allocate must use the same values, or the child gets another size than it asked for.
constexpr int kBubblePaddingX = 10, kBubblePaddingY = 6;

// A child with a natural width of 80 makes the bubble's natural width 100.
void bubble_get_preferred_width(GtkWidget* widget, int* minimum, int* natural)
{
    *minimum = *natural = 2 * kBubblePaddingX;
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget))) {
        int m = 0, n = 0;
        gtk_widget_get_preferred_width(child, &m, &n);
        *minimum += m;
        *natural += n;
    }
}

void bubble_get_preferred_height_for_width(GtkWidget* widget, int width, int* minimum, int* natural)
{
    *minimum = *natural = 2 * kBubblePaddingY;
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget))) {
        int m = 0, n = 0;
        // The child is measured at the width it will really get: a bubble of 100 leaves 80. The
        // clamp keeps a width below 20 from turning negative.
        gtk_widget_get_preferred_height_for_width(child, std::max(0, width - 2 * kBubblePaddingX), &m, &n);
        *minimum += m;
        *natural += n;
    }
}

// With no width given, the height is the one that fits the natural width; the minimum width is not
// used.
void bubble_get_preferred_height(GtkWidget* widget, int* minimum, int* natural)
{
    int m = 0, n = 0;
    bubble_get_preferred_width(widget, &m, &n);
    bubble_get_preferred_height_for_width(widget, n, minimum, natural);
}

// Makes GTK settle the width first and then ask for the height at that width, which a child with
// wrapping text needs.
GtkSizeRequestMode bubble_get_request_mode(GtkWidget*)
{
    return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

// The widget has no window of its own, so the allocation is in the parent window's coordinates and
// the child's offset starts from it: 100 × 30 at (5, 5) puts an 80 × 18 child at (15, 11).
void bubble_size_allocate(GtkWidget* widget, GtkAllocation* allocation)
{
    gtk_widget_set_allocation(widget, allocation);
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget))) {
        GtkAllocation inner { allocation->x + kBubblePaddingX, allocation->y + kBubblePaddingY, std::max(0, allocation->width - 2 * kBubblePaddingX),
            std::max(0, allocation->height - 2 * kBubblePaddingY) };
        gtk_widget_size_allocate(child, &inner);
    }
}

// The stylesheet's background and frame are painted first, then the parent class draws the child
// over them. The cairo origin is the widget's own corner, hence 0, 0 here.
gboolean bubble_draw(GtkWidget* widget, cairo_t* cr)
{
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    gtk_render_background(style, cr, 0, 0, w, h);
    gtk_render_frame(style, cr, 0, 0, w, h);
    return GTK_WIDGET_CLASS(cv_tooltip_bubble_parent_class)->draw(widget, cr);
}

} // namespace

static void cv_tooltip_bubble_class_init(CvTooltipBubbleClass* klass)
{
    auto* widgetClass = GTK_WIDGET_CLASS(klass);
    widgetClass->get_request_mode = bubble_get_request_mode;
    widgetClass->get_preferred_width = bubble_get_preferred_width;
    widgetClass->get_preferred_height = bubble_get_preferred_height;
    widgetClass->get_preferred_height_for_width = bubble_get_preferred_height_for_width;
    widgetClass->size_allocate = bubble_size_allocate;
    widgetClass->draw = bubble_draw;
    gtk_widget_class_set_css_name(widgetClass, "tooltip");
}

static void cv_tooltip_bubble_init(CvTooltipBubble* self)
{
    // Without this call's effect on coordinates, bubble_size_allocate could not add allocation->x
    // and y to place the child.
    gtk_widget_set_has_window(GTK_WIDGET(self), FALSE);
    gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(self)), "background");
}

namespace cv::ui {

namespace {

// The label child is made once in the constructor and never changed, so the span that
// renderChildren() hands out holds as long as the view lives.
class TooltipBubbleView final : public RenderView {
public:
    explicit TooltipBubbleView(std::string message) : RenderView(ViewKey("cv-tooltip")), m_message(std::move(message))
    {
        LabelStyle style;
        style.xalign = 0.5;
        m_children.push_back(makeView<LabelView>(m_message, style));
    }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost&) const override
    {
        return std::make_unique<WidgetNode>(GTK_WIDGET(g_object_new(cv_tooltip_bubble_get_type(), nullptr)));
    }
    std::span<const ViewRef> renderChildren() const override { return m_children; }

private:
    std::string m_message;
    std::vector<ViewRef> m_children;
};

class TooltipState;
// States enter in initState and leave in dispose, so the raw pointers never outlive their states.
// The static is created at first use.
std::set<TooltipState*>& liveTooltips()
{
    static std::set<TooltipState*> tooltips;
    return tooltips;
}

// The timer decides when and the state does the showing: pointer, press and focus events go to
// m_timer, which answers through onChange(). m_root and m_overlay are set together in show() and
// cleared together in hide().
class TooltipState final : public ViewState<CVTooltip> {
public:
    void initState() override { liveTooltips().insert(this); }
    void dispose() override
    {
        // Leaving the set first lets a running dismissAllTooltips() see that this state is gone.
        // Dropping m_alive disarms waiting frame callbacks, and the timer goes before the bubble
        // so it cannot ask for another one.
        liveTooltips().erase(this);
        m_alive.reset();
        m_timer.reset();
        hide();
    }
    void didUpdate(const View& previous) override
    {
        // A visible bubble holds a copy of the old message, so it is replaced by a new one.
        if (static_cast<const CVTooltip&>(previous).message() != view().message() && m_overlay)
            show();
    }

    ViewRef build(ViewContext&) override
    {
        ProxyBehaviour behaviour;
        behaviour.onHover = [this](bool hovering) {
            if (hovering)
                m_timer->pointerEntered();
            else
                m_timer->pointerLeft();
        };
        behaviour.onLongPress = [this] { m_timer->longPressed(); };
        behaviour.onPressWithin = [this] { m_timer->pressed(); };
        behaviour.onFocusWithin = [this](bool inside) {
            if (!inside) {
                // Focus leaving this subtree hides the tooltips of all live states, not just this
                // one.
                dismissAllTooltips();
                return;
            }
            GtkWidget* widget = ownWidget();
            GtkWidget* toplevel = widget ? gtk_widget_get_toplevel(widget) : nullptr;
            // The timer is told of the focus in either case, with whether the window highlights
            // focus in the traditional way; without a toplevel window that is false.
            m_timer->focusEntered(toplevel && GTK_IS_WINDOW(toplevel) && focusHighlightTraditional(GTK_WINDOW(toplevel)));
        };
        return makeView<ProxyView>(std::move(behaviour), view().child());
    }

    void dismiss()
    {
        // dispose() resets the timer, so it can be null here.
        if (m_timer)
            m_timer->dismiss();
    }
    bool showing() const { return m_overlay.has_value(); }

private:
    // Null while unmounted or when the render node is not a WidgetNode; show() then gives up.
    GtkWidget* ownWidget() const
    {
        if (!mounted())
            return nullptr;
        auto* node = dynamic_cast<WidgetNode*>(context().renderNode());
        return node ? node->widget() : nullptr;
    }

    void onChange(bool showing)
    {
        if (showing)
            show();
        else
            hide();
    }

    // Puts up a bubble for the current message in place of an earlier one. Without a widget, a
    // root host or bounds it returns before hide(), leaving what is shown untouched.
    void show()
    {
        GtkWidget* widget = ownWidget();
        RootHost* root = widget ? RootHost::of(widget) : nullptr;
        auto bounds = mounted() ? context().renderNode()->bounds() : std::nullopt;
        if (!root || !bounds)
            return;
        // Must precede the wait below: the callback of showAfterFrame() tries again only while
        // m_overlay is empty.
        hide();
        // Not laid out yet (a dialog's button takes the focus as the dialog opens; GTK allocates 1 × 1
        // until then): whether the text is cut off, and where the bubble goes, are known after the
        // next frame.
        if (!gtk_widget_get_mapped(widget) || bounds->width() <= 1 || bounds->height() <= 1) {
            showAfterFrame();
            return;
        }
        // The layout is there, so a later show() starts with its full number of waits again.
        m_layoutWaits = 0;
        // The old bubble is already gone here, so nothing stays up once the text fits.
        if (view().when() == TooltipWhen::textCutOff && showsWholeText(widget))
            return;
        // The overlay covers the window's content; its coordinates are the root widget's.
        int ox = 0, oy = 0;
        gtk_widget_translate_coordinates(root->rootWidget(), gtk_widget_get_toplevel(root->rootWidget()), 0, 0, &ox, &oy);
        LayoutSpec spec;
        spec.kind = LayoutKind::tooltip;
        // The bounds are relative to the toplevel, so the root's offset is taken off: with the
        // root 40 below the toplevel's top, a control at 100 is anchored at 60.
        spec.anchor = Rect::fromLTWH(bounds->left - ox, bounds->top - oy, bounds->width(), bounds->height());
        ViewRef bubble = makeView<BoxLayoutView>(spec, std::vector<BoxLayoutView::Child> { { makeView<TooltipBubbleView>(view().message()), {} } });
        // Kept because the overlay must be removed from the same host that inserted it.
        m_root = root;
        m_overlay = root->insertOverlay(std::move(bubble), true);
    }

    void showAfterFrame()
    {
        // At most three waits in a row, so a widget that never gets mapped does not keep asking
        // for frames.
        if (m_layoutWaits >= 3 || !mounted())
            return;
        ++m_layoutWaits;
        std::weak_ptr<int> alive = m_alive;
        context().afterFrame([this, alive] {
            // The alive test comes first because the state may be destroyed by now. The others
            // drop the retry when the timer no longer shows or another call has already put up a
            // bubble.
            if (!alive.expired() && mounted() && m_timer && m_timer->showing() && !m_overlay)
                show();
        });
        // The callback runs only after a frame, so one is requested in case nothing else causes
        // it.
        context().owner().requestFrame();
    }

    // May be called with nothing shown; it then just leaves both members empty.
    void hide()
    {
        if (m_overlay && m_root)
            m_root->removeOverlay(*m_overlay);
        m_overlay.reset();
        m_root = nullptr;
    }

    std::unique_ptr<TooltipTimer> m_timer = std::make_unique<TooltipTimer>(TooltipTimer::Options {}, [this](bool showing) { onChange(showing); });
    RootHost* m_root = nullptr;
    std::optional<RootHost::OverlayId> m_overlay;
    std::string m_shown;
    int m_layoutWaits = 0;
    // Only the state owns this; callbacks hold it weakly to learn whether the state was disposed.
    // The number is not read.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace

CVTooltip::CVTooltip(std::string message, ViewRef child, std::optional<ViewKey> key, TooltipWhen when)
    : StatefulView(std::move(key))
    , m_message(std::move(message))
    , m_child(std::move(child))
    , m_when(when)
{
}

ViewRef cutOffTooltip(std::string message, ViewRef child)
{
    return makeView<CVTooltip>(std::move(message), std::move(child), std::nullopt, TooltipWhen::textCutOff);
}

std::unique_ptr<ViewStateBase> CVTooltip::createState() const
{
    return std::make_unique<TooltipState>();
}

void dismissAllTooltips()
{
    // Iterates over a copy, because dismissing can lead to states leaving the live set. The
    // membership test then skips any that were disposed along the way.
    auto tooltips = liveTooltips();
    for (auto* tooltip : tooltips)
        if (liveTooltips().count(tooltip))
            tooltip->dismiss();
}

std::optional<std::string> visibleTooltipMessage()
{
    // The set is ordered by address, so with several bubbles up it is not defined which message is
    // returned.
    for (auto* tooltip : liveTooltips())
        if (tooltip->showing() && tooltip->mounted())
            return static_cast<const CVTooltip&>(tooltip->viewBase()).message();
    return std::nullopt;
}

// CVSubtreeLabel -------------------------------------------------------------------------------

namespace {

// A label known from the description wins over a gathered one. Gathering is the last resort, so
// the first build may run without a label and a second one follows once texts are found.
class SubtreeLabelState final : public ViewState<CVSubtreeLabel> {
public:
    void initState() override { scheduleGathering(); }
    void didUpdate(const View& previous) override
    {
        if (static_cast<const CVSubtreeLabel&>(previous).label() != view().label()) {
            // The gathered text is cleared before the new search, so it cannot stand in for the
            // changed label.
            m_gathered.reset();
            scheduleGathering();
        }
    }

    ViewRef build(ViewContext& context) override
    {
        auto label = resolved();
        ViewRef content = view().builder() ? view().builder()(context, label) : view().child();
        // Without a label there is nothing to show in a bubble, so the content is returned
        // unwrapped.
        if (!label || !content)
            return content;
        // The key lives in the state and stays the same across rebuilds, so the tooltip keeps its
        // identity when the label text changes.
        return makeView<CVTooltip>(*label, std::move(content), ViewKey(m_tooltipKey), TooltipWhen::textCutOff);
    }

private:
    std::optional<std::string> knownLabel() const { return resolvedSubtreeLabel(view().label(), view().child().get()); }
    std::optional<std::string> resolved() const
    {
        if (auto known = knownLabel())
            return known;
        return m_gathered;
    }

    void scheduleGathering()
    {
        if (knownLabel())
            return;
        // A newer request cancels older ones: if two are made before a frame, the first callback
        // holds 1 while m_generation is 2, and returns.
        auto generation = ++m_generation;
        context().afterFrame([this, generation, lifetime = context().lifetime()] {
            // The lifetime is tested first because the callback can outlive the state. A label
            // that became known in the meantime makes gathering pointless.
            if (lifetime.expired() || generation != m_generation || !mounted() || knownLabel())
                return;
            auto gathered = gatheredSubtreeLabel(context());
            // An unchanged result causes no rebuild.
            if (gathered && gathered != m_gathered)
                change([this, gathered] { m_gathered = gathered; });
        });
    }

    std::optional<std::string> m_gathered;
    GlobalKey m_tooltipKey { "CVSubtreeLabel tooltip" };
    std::uint64_t m_generation = 0;
};

} // namespace

CVSubtreeLabel::CVSubtreeLabel(std::optional<std::string> label, ViewRef child, Builder builder, std::optional<ViewKey> key)
    : StatefulView(std::move(key))
    , m_label(std::move(label))
    , m_child(std::move(child))
    , m_builder(std::move(builder))
{
}

std::unique_ptr<ViewStateBase> CVSubtreeLabel::createState() const
{
    return std::make_unique<SubtreeLabelState>();
}

// Gives the static walk its way to the child. What the builder makes is not visible to it, since
// that exists only after a build.
void CVSubtreeLabel::visitChildViews(const std::function<void(const View&)>& visit) const
{
    if (m_child)
        visit(*m_child);
}

// CVPressControl -------------------------------------------------------------------------------

namespace {

class PressControlState final : public ViewState<CVPressControl> {
public:
    void dispose() override
    {
        // The listener goes before the node, so disposing the node cannot call change() on a state
        // being torn down.
        m_focusChanges = {};
        if (m_focus)
            m_focus->dispose();
    }

    ViewRef build(ViewContext&) override
    {
        const auto& f = view().fields();
        // The name wins over the label: with name "Save" and label "Save file", the semantics
        // label is "Save" and the key "cv-control:Save".
        auto explicitLabel = f.name ? f.name : f.label;
        return makeView<CVSubtreeLabel>(explicitLabel, f.child, [this](ViewContext&, const std::optional<std::string>& label) { return control(label); });
    }

private:
    // Made on first use and then kept, so the focus survives rebuilds; a later change of name does
    // not rename the node.
    FocusNode& focusNode()
    {
        if (!m_focus) {
            const auto& name = view().fields().name;
            m_focus = std::make_shared<FocusNode>("control:" + (name ? *name : std::string("null")));
            m_focusChanges = m_focus->focusChanges().listen([this](const bool& focused) {
                if (focused != m_focused)
                    change([this, focused] { m_focused = focused; });
            });
        }
        return *m_focus;
    }

    void run()
    {
        // Works on a copy of the function, so an action that causes the view to be replaced does
        // not destroy itself while running.
        if (auto action = view().fields().action)
            action();
    }

    ViewRef control(const std::optional<std::string>& label)
    {
        const auto& f = view().fields();
        // Called for its effect: it creates m_focus, which the behaviour takes below.
        focusNode();
        ProxyBehaviour behaviour;
        behaviour.onTap = [this] { run(); };
        // Holding Space with repeatWhileHeld off runs the action once: the press runs it, the
        // repeats return true without running it, and the release returns false.
        behaviour.onKey = [this](const KeyEvent& key) {
            if (key.logicalKey != Keys::enter && key.logicalKey != Keys::numpadEnter && key.logicalKey != Keys::space)
                return false;
            if (key.kind == KeyEventKind::up)
                return false;
            if (key.kind == KeyEventKind::repeat && !view().fields().repeatWhileHeld)
                return true;
            run();
            return true;
        };
        behaviour.cursor = "pointer";
        behaviour.focusNode = m_focus;
        behaviour.focusRing = true;
        behaviour.focusRingRadii = f.radius;
        behaviour.semantics.role = f.button ? SemanticsRole::button : SemanticsRole::none;
        behaviour.semantics.label = label;
        behaviour.semantics.description = f.description;
        behaviour.semantics.checked = f.checked;
        // The activate intent at the focused control (the hardware keys' select key) runs its action.
        if (!m_activate)
            m_activate = std::make_shared<CallbackAction>([this](ViewContext&) { run(); });
        // One action object serves both intents and is kept across rebuilds. It reads the fields
        // when it runs, so a new action in the view needs no new object.
        return makeView<ActionsScope>(ActionMap { { Intent::activate, m_activate }, { Intent::buttonActivate, m_activate } },
            makeView<ProxyView>(std::move(behaviour), f.child, ViewKey(pressControlKey(label, f.name))));
    }

    std::shared_ptr<Action> m_activate;
    std::shared_ptr<FocusNode> m_focus;
    Subscription m_focusChanges;
    bool m_focused = false;
};

} // namespace

CVPressControl::CVPressControl(Fields fields, std::optional<ViewKey> key) : StatefulView(std::move(key)), m_fields(std::move(fields)) { }

std::unique_ptr<ViewStateBase> CVPressControl::createState() const
{
    return std::make_unique<PressControlState>();
}

// Lets the static walk see the texts inside a control, for example when a labelled subtree
// contains one.
void CVPressControl::visitChildViews(const std::function<void(const View&)>& visit) const
{
    if (m_fields.child)
        visit(*m_fields.child);
}

// CVHoverRegion --------------------------------------------------------------------------------

namespace {

class HoverRegionState final : public ViewState<CVHoverRegion> {
public:
    ViewRef build(ViewContext& context) override
    {
        ProxyBehaviour behaviour;
        behaviour.onHover = [this](bool hovering) {
            // Repeated events with the same value stop here, so each change is reported once.
            if (!m_hover.set(hovering))
                return;
            // m_hover already holds the new value; the empty change only asks for a rebuild.
            change([] { });
            // The report waits until after the frame, so the caller's code does not run inside the
            // event. The context is named through the base class because build()'s parameter hides
            // the method inside this lambda.
            ViewStateBase::context().afterFrame([this, hovering, lifetime = ViewStateBase::context().lifetime()] {
                if (lifetime.expired())
                    return;
                // The callback is read from the view at this moment, so a rebuild in between makes
                // the newer one receive the report.
                if (auto onHoverChanged = view().onHoverChanged())
                    onHoverChanged(hovering);
            });
        };
        return makeView<ProxyView>(std::move(behaviour), view().builder() ? view().builder()(context, m_hover.hovering()) : nullptr);
    }

private:
    HoverState m_hover;
};

} // namespace

CVHoverRegion::CVHoverRegion(Builder builder, std::function<void(bool)> onHoverChanged, std::optional<ViewKey> key)
    : StatefulView(std::move(key))
    , m_builder(std::move(builder))
    , m_onHoverChanged(std::move(onHoverChanged))
{
}

std::unique_ptr<ViewStateBase> CVHoverRegion::createState() const
{
    return std::make_unique<HoverRegionState>();
}

// CVRevealOnScroll -----------------------------------------------------------------------------

namespace {

constexpr double kRevealSlide = 0.26;

// m_state decides when the content counts as revealed. The two animation controllers exist only
// after that, and build() turns their values into opacity and offset.
class RevealState_ final : public ViewState<CVRevealOnScroll> {
public:
    void initState() override
    {
        m_state = std::make_unique<RevealState>(RevealState::Options { .delay = view().delay() }, [this] { onRevealed(); });
    }
    void dispose() override
    {
        m_scroll = {};
        m_slideChanges = {};
        m_state->cancel();
        m_slide.reset();
        m_fade.reset();
    }
    void didChangeDependencies() override
    {
        // Neither case needs checks: with reduced motion build() shows the child as it is, and a
        // reveal happens once.
        if (viewportInfoOf(context()).reduceMotion || m_state->revealed())
            return;
        scheduleCheck();
        m_state->startFallback();
        auto scroll = scrollViewOf(context());
        auto controller = scroll ? scroll->controller : nullptr;
        // This method can run many times, so the subscription is renewed only when the controller
        // is a different one; losing it ends the subscription.
        if (controller != m_scrollController) {
            m_scrollController = controller;
            // The check runs after the next frame, once the scrolled content has moved.
            m_scroll = controller ? controller->changes().listen([this](const double&) {
                if (!mounted())
                    return;
                scheduleCheck();
                context().owner().requestFrame();
            })
                                  : Subscription {};
        }
    }

    ViewRef build(ViewContext& context) override
    {
        if (viewportInfoOf(context).reduceMotion)
            return view().child();
        // Content that is in view without scrolling is found by the check after the first frame.
        if (!m_state->revealed())
            scheduleCheck();
        // Before the reveal both values are 0, so the content is fully transparent but still part
        // of the layout, which gives check() its bounds.
        double slide = m_slide ? m_slide->value() : 0;
        double fade = m_fade ? m_fade->value() : 0;
        BoxEffects effects;
        effects.opacity = fade;
        // The offset shrinks as the slide advances: 0.26 at 0, 0.13 at 0.5 and none at 1.
        effects.slideY = kRevealSlide * (1 - slide);
        return BoxLayoutView::filling(view().child(), effects);
    }

private:
    void scheduleCheck()
    {
        context().afterFrame([this, lifetime = context().lifetime()] {
            if (!lifetime.expired())
                check();
        });
    }

    void check()
    {
        if (!mounted())
            return;
        const auto& settings = displaySettingsOf(context());
        // The window's height stands in when the screen's is not known: a screen height of 0 with
        // a window of 800 gives 800.
        double screen = settings.screenSize.height > 0 ? settings.screenSize.height : settings.size.height;
        RenderNode* node = context().renderNode();
        auto bounds = node ? node->bounds() : std::nullopt;
        // Missing bounds are passed on as none, so m_state can tell an unplaced view from one at
        // the top.
        m_state->check(bounds ? std::optional<double>(bounds->top) : std::nullopt, screen);
    }

    void onRevealed()
    {
        if (!mounted())
            return;
        // Scrolling no longer matters once the content is revealed.
        m_scroll = {};
        BuildOwner& owner = context().owner();
        // The slide runs 100 ms longer than the fade, so the content is fully opaque before it
        // comes to rest.
        m_slide = std::make_unique<AnimationController>(owner, std::chrono::milliseconds(620), Curves::easeOutCubic);
        m_fade = std::make_unique<AnimationController>(owner, std::chrono::milliseconds(520), Curves::easeOut);
        // build() reads the values from the controllers, so each step needs only an empty change
        // to repaint.
        m_slideChanges = m_slide->changes().listen([this](const double&) { change([] { }); });
        m_fadeChanges = m_fade->changes().listen([this](const double&) { change([] { }); });
        m_slide->forward();
        m_fade->forward();
        change([] { });
    }

    std::unique_ptr<RevealState> m_state;
    std::unique_ptr<AnimationController> m_slide;
    std::unique_ptr<AnimationController> m_fade;
    Subscription m_slideChanges;
    Subscription m_fadeChanges;
    std::shared_ptr<ScrollController> m_scrollController;
    Subscription m_scroll;
};

} // namespace

CVRevealOnScroll::CVRevealOnScroll(ViewRef child, Duration delay, std::optional<ViewKey> key)
    : StatefulView(std::move(key))
    , m_child(std::move(child))
    , m_delay(delay)
{
}

std::unique_ptr<ViewStateBase> CVRevealOnScroll::createState() const
{
    return std::make_unique<RevealState_>();
}

// Lets the static walk find the texts of content that is not revealed yet.
void CVRevealOnScroll::visitChildViews(const std::function<void(const View&)>& visit) const
{
    if (m_child)
        visit(*m_child);
}

} // namespace cv::ui
