/*
 * Turns a box's fields into a tree of views, working from the inside out. The children are
 * described to planBoxLayout, planView turns the resulting plan into nested BoxLayoutViews, and a
 * vertical scroll view and the style layers then wrap that content in turn. styledLayers follows
 * the layer order planStyledBox returns, and runs either directly or inside a hover region's
 * builder. Scroll areas and animated decorations keep their state in state objects, so it outlasts
 * the view objects that rebuilds replace.
 */
#include "corvane_ui/kit/gtk/Box.h"

#include "corvane_ui/kit/gtk/BoxWidget.h"
#include "corvane_ui/kit/gtk/Controls.h"

#include "corvane_ui/kit/core/StyledBox.h"

#include "corvane_ui/kit/core/ViewportInfo.h"

namespace cv::ui {

// CVBox ----------------------------------------------------------------------------------------

CVBox::CVBox(Fields fields) : StatelessView(fields.key), m_fields(std::move(fields))
{
    // Nulls go before anything counts or dereferences the children, so the child indexes of a
    // layout plan refer to the kept ones: { a, null, b } leaves b at index 1.
    std::erase(m_fields.children, nullptr);
}

CVBox::CVBox(ViewRef child) : CVBox(Fields { .child = std::move(child) }) { }

std::shared_ptr<const CVBox> CVBox::twoPane(std::vector<ViewRef> panes, Fields fields)
{
    // build prefers a single child over the children, so one left in the fields would hide the
    // panes.
    fields.child = nullptr;
    fields.children = std::move(panes);
    fields.layout = CVBoxLayout::twoPane;
    return std::make_shared<const CVBox>(std::move(fields));
}

std::shared_ptr<const CVBox> CVBox::threePane(std::vector<ViewRef> panes, Fields fields)
{
    fields.child = nullptr;
    fields.children = std::move(panes);
    fields.layout = CVBoxLayout::threePane;
    return std::make_shared<const CVBox>(std::move(fields));
}

std::shared_ptr<const CVBox> CVBox::copyWith(std::optional<CVBoxStyle> style, std::optional<bool> scrollable) const
{
    // An argument left out keeps its field, so a style can be replaced here but not taken away.
    // The key is copied along with the rest.
    Fields fields = m_fields;
    if (style)
        fields.style = std::move(style);
    if (scrollable)
        fields.scrollable = *scrollable;
    return std::make_shared<const CVBox>(std::move(fields));
}

void CVBox::visitChildViews(const std::function<void(const View&)>& visit) const
{
    if (m_fields.child)
        visit(*m_fields.child);
    for (const auto& child : m_fields.children)
        visit(*child);
}

namespace {

// The layouts planned from the viewport. A box of another layout takes no dependency on the
// display settings for its layout.
bool readsViewport(CVBoxLayout layout)
{
    return layout == CVBoxLayout::grid || layout == CVBoxLayout::masonry || layout == CVBoxLayout::twoPane || layout == CVBoxLayout::threePane;
}

// Builds the views of one plan level. A slot holds either a nested plan, built by recursion, or an
// index into the box's children, so the same children list is passed down unchanged. paneSettings
// is null when the layout does not read the viewport or no settings scope encloses the box.
ViewRef planView(const LayoutPlan& plan, const std::vector<ViewRef>& children, const DisplaySettings* paneSettings)
{
    std::vector<BoxLayoutView::Child> slots;
    slots.reserve(plan.slots.size());
    for (const auto& slot : plan.slots) {
        ViewRef view = slot.nested ? planView(*slot.nested, children, paneSettings) : children[std::size_t(slot.child)];
        // Views inside a pane see the same settings without display features, so a box nested
        // there plans as if the display had no fold. The settings are copied first because the
        // other slots share them.
        if (slot.pane && paneSettings) {
            DisplaySettings withoutFolds = *paneSettings;
            withoutFolds.displayFeatures.clear();
            view = makeView<DisplaySettingsScope>(std::move(withoutFolds), std::move(view));
        }
        slots.push_back({ std::move(view), slot.data });
    }
    ViewRef node = makeView<BoxLayoutView>(plan.spec, std::move(slots));
    if (plan.horizontalScroll)
        node = makeView<CVScrollArea>(std::move(node), ScrollAxis::horizontal);
    return node;
}

} // namespace

ViewRef CVBox::build(ViewContext& context) const
{
    const Fields& f = m_fields;
    ViewRef content;
    if (f.child) {
        content = f.child;
    } else if (!f.children.empty() || f.layout == CVBoxLayout::twoPane || f.layout == CVBoxLayout::threePane) {
        // The two pane layouts come here even without children, so planBoxLayout also sees a pane
        // count of zero. Other layouts without children leave the content null.
        BoxLayoutInput input;
        input.layout = f.layout;
        input.align = f.align;
        input.crossAlign = f.crossAlign;
        input.columns = f.columns;
        input.fold = f.fold;
        input.spacing = f.spacing;
        // One entry for each child, in the same order, since the plan refers to children by index.
        // The casts look at the child itself, so a CVFlexible or CVPositioned wrapped in another
        // view has no effect here.
        for (const auto& child : f.children) {
            LayoutChildData data;
            // A share that is not above zero counts as none: 1.5 stays 1.5, while -2 becomes 0.
            if (auto* flexible = dynamic_cast<const CVFlexible*>(child.get()))
                data.flex = flexible->flex() > 0 ? flexible->flex() : 0;
            if (auto* positioned = dynamic_cast<const CVPositioned*>(child.get()))
                data.position = positioned->position();
            input.children.push_back(data);
        }
        // Points into the enclosing scope's value and is used within this build alone. Without a
        // scope the input keeps its default viewport.
        const DisplaySettings* settings = nullptr;
        if (readsViewport(f.layout))
            if (auto* scope = context.dependOn<DisplaySettingsScope>())
                settings = &scope->value();
        if (settings)
            input.viewport = viewportInfoFrom(*settings);
        content = planView(planBoxLayout(input), f.children, settings);
    }
    // The scroll view goes inside the style layers, so margin and decoration stay in place while
    // the content moves.
    if (f.scrollable && f.layout != CVBoxLayout::horizontalScrollable && content)
        content = makeView<CVScrollArea>(std::move(content), ScrollAxis::vertical);
    if (f.style)
        content = buildStyledBox(context, *f.style, std::move(content));
    // Checked after the style, because a style whose plan has no layers hands a null content back
    // unchanged.
    if (!content)
        content = makeView<BoxLayoutView>(LayoutSpec {}, std::vector<BoxLayoutView::Child> {});
    return content;
}

// Parent-data views -----------------------------------------------------------------------------

CVFlexible::CVFlexible(ViewRef child, double flex, std::optional<ViewKey> key)
    : StatelessView(std::move(key))
    , m_child(std::move(child))
    , m_flex(flex)
{
}

void CVFlexible::visitChildViews(const std::function<void(const View&)>& visit) const
{
    if (m_child)
        visit(*m_child);
}

CVPositioned::CVPositioned(ViewRef child, ChildPosition position, std::optional<ViewKey> key)
    : StatelessView(std::move(key))
    , m_child(std::move(child))
    , m_position(position)
{
}

void CVPositioned::visitChildViews(const std::function<void(const View&)>& visit) const
{
    if (m_child)
        visit(*m_child);
}

// Scroll areas ----------------------------------------------------------------------------------

std::optional<ScrollViewInfo> scrollViewOf(const ViewContext& context)
{
    if (auto* scope = context.lookup<ScrollViewScope>())
        return scope->value();
    return std::nullopt;
}

CVScrollArea::CVScrollArea(ViewRef child, ScrollAxis axis, std::optional<ViewKey> key)
    : StatefulView(std::move(key))
    , m_child(std::move(child))
    , m_axis(axis)
{
}

void CVScrollArea::visitChildViews(const std::function<void(const View&)>& visit) const
{
    if (m_child)
        visit(*m_child);
}

namespace {

// The controller belongs to the state, so a rebuild with a new CVScrollArea keeps it. The
// ScrollViewInfo built each time then equals the previous one unless the axis changed.
class ScrollAreaState final : public ViewState<CVScrollArea> {
public:
    ViewRef build(ViewContext&) override
    {
        ScrollViewInfo info { m_controller, view().axis() };
        // The scope sits inside the scroll view, so scrollViewOf finds this area from its content,
        // and an outer area from the place of the CVScrollArea itself.
        return makeView<ScrollView>(makeView<ScrollViewScope>(info, view().child()), view().axis(), m_controller);
    }

private:
    std::shared_ptr<ScrollController> m_controller = std::make_shared<ScrollController>();
};

} // namespace

std::unique_ptr<ViewStateBase> CVScrollArea::createState() const
{
    return std::make_unique<ScrollAreaState>();
}

// The style layers -----------------------------------------------------------------------------

namespace {

ViewRef single(LayoutSpec spec, ViewRef child, BoxEffects effects = {})
{
    std::vector<BoxLayoutView::Child> children;
    if (child)
        children.push_back({ std::move(child), {} });
    return makeView<BoxLayoutView>(std::move(spec), std::move(children), std::move(effects));
}

ViewRef decoratedView(const DecoratedBoxValues& values, ContentClip clip, ViewRef child)
{
    LayoutSpec spec;
    spec.kind = LayoutKind::decorated;
    spec.margin = values.margin;
    spec.padding = values.padding;
    spec.width = values.width;
    spec.height = values.height;
    spec.alignment = values.alignment;
    BoxEffects effects;
    // Radii alone are reason enough for a decoration: there may be nothing to paint, but the box
    // widget clips the content to the decoration's radii.
    if (!values.decoration.empty() || values.decoration.radii)
        effects.decoration = std::make_shared<const BoxDecoration>(values.decoration);
    effects.clip = clip;
    return single(std::move(spec), std::move(child), std::move(effects));
}

// A decorated box whose changes move from what it shows towards the new values over the duration.
class AnimatedDecoratedBox final : public StatefulView {
public:
    AnimatedDecoratedBox(DecoratedBoxValues values, ContentClip clip, Duration duration, Curve curve, ViewRef child)
        : m_values(std::move(values))
        , m_clip(clip)
        , m_duration(duration)
        , m_curve(curve)
        , m_child(std::move(child))
    {
    }
    std::unique_ptr<ViewStateBase> createState() const override;
    void visitChildViews(const std::function<void(const View&)>& visit) const override
    {
        if (m_child)
            visit(*m_child);
    }

    DecoratedBoxValues m_values;
    ContentClip m_clip;
    Duration m_duration;
    Curve m_curve;
    ViewRef m_child;
};

// Holds the two ends of the running change. The first build shows the target at once; each later
// change starts from what is on screen, so a width halfway from 100 to 200 continues from 150 when
// interrupted.
class AnimatedDecoratedBoxState final : public ViewState<AnimatedDecoratedBox> {
public:
    void initState() override { m_from = m_to = view().m_values; }
    void didUpdate(const View&) override
    {
        const auto& next = view().m_values;
        // A rebuild with equal values must not restart a running change. A new child or clip still
        // shows, as build reads both from the view.
        if (next == m_to)
            return;
        // Taken before the target and the controller's value are overwritten, since current()
        // mixes both ends by that value.
        m_from = current();
        m_to = next;
        // The controller is made at the first change and replaced when the duration differs. The
        // old subscription is cancelled before the controller it listens to goes away.
        if (!m_controller || m_controller->duration() != view().m_duration) {
            m_changes.cancel();
            m_controller = std::make_unique<AnimationController>(context().owner(), view().m_duration, view().m_curve);
            // The change itself is empty because build reads the controller's value through
            // current(); it serves to ask for a rebuild.
            m_changes = m_controller->changes().listen([this](const double&) { change([] { }); });
        }
        m_controller->setValue(0);
        m_controller->forward();
    }
    void dispose() override
    {
        m_changes.cancel();
        m_controller.reset();
    }
    ViewRef build(ViewContext&) override { return decoratedView(current(), view().m_clip, view().m_child); }

private:
    // Without a controller nothing has changed since initState, so the target is what is shown.
    DecoratedBoxValues current() const { return m_controller ? lerpDecoratedBox(m_from, m_to, m_controller->value()) : m_to; }

    DecoratedBoxValues m_from;
    DecoratedBoxValues m_to;
    std::unique_ptr<AnimationController> m_controller;
    Subscription m_changes;
};

std::unique_ptr<ViewStateBase> AnimatedDecoratedBox::createState() const
{
    return std::make_unique<AnimatedDecoratedBoxState>();
}

// Algorithm 1: the layers that apply, inside out.
ViewRef styledLayers(ViewContext& context, const CVBoxStyle& style, ViewRef content)
{
    const auto& f = style.fields();
    CVViewportInfo viewport;
    // A style without an animation duration takes no dependency on the display settings here and
    // is planned with a default viewport.
    if (f.animationDuration)
        if (auto* scope = context.dependOn<DisplaySettingsScope>())
            viewport = viewportInfoFrom(scope->value());
    const auto& video = CVBackgroundVideo::installed();
    // The cases below dereference the video and the optional style fields without a check, so they
    // rely on the plan naming a layer only when what it needs is present.
    StyledBoxPlan plan = planStyledBox(style, viewport, video != nullptr);
    ViewRef v = std::move(content);
    // Each layer wraps the result of the ones before it, so a later place in the plan means
    // further out.
    for (StyleLayer layer : plan.layers) {
        switch (layer) {
        case StyleLayer::backgroundVideo: {
            // The video fills the stack behind the content, which sizes it.
            LayoutSpec spec;
            spec.kind = LayoutKind::stack;
            spec.clip = true;
            LayoutChildData fill;
            fill.position = ChildPosition { 0.0, 0.0, 0.0, 0.0 };
            // Children are painted in order, so the video has to come first to lie under the
            // content.
            std::vector<BoxLayoutView::Child> children { { video->view(*f.backgroundVideo), fill } };
            if (v)
                children.push_back({ v, {} });
            v = makeView<BoxLayoutView>(spec, std::move(children));
            break;
        }
        case StyleLayer::decoratedBox: {
            DecoratedBoxValues values = decoratedBoxValues(style, plan);
            if (plan.animate)
                v = makeView<AnimatedDecoratedBox>(std::move(values), plan.clip, *f.animationDuration, f.animationCurve, v);
            else
                v = decoratedView(values, plan.clip, v);
            break;
        }
        case StyleLayer::constraints: {
            LayoutSpec spec;
            spec.kind = LayoutKind::constrained;
            spec.constraints = *f.constraints;
            spec.topStart = plan.constrainedToTopStart;
            v = single(std::move(spec), v);
            break;
        }
        case StyleLayer::centered: {
            LayoutSpec spec;
            spec.kind = LayoutKind::centered;
            v = single(std::move(spec), v);
            break;
        }
        // Rotation, blurs and opacity alter painting rather than layout: each adds a filling box
        // that takes its child's size. The angle is in degrees.
        case StyleLayer::rotation:
            v = BoxLayoutView::filling(v, BoxEffects { .rotation = *f.rotation });
            break;
        case StyleLayer::backdropBlur:
            v = BoxLayoutView::filling(v, BoxEffects { .backdropBlur = *f.backdropBlur, .backdropRadii = f.borderRadius });
            break;
        case StyleLayer::blur:
            v = BoxLayoutView::filling(v, BoxEffects { .blur = *f.blur });
            break;
        case StyleLayer::opacity:
            // Values outside the range are cut: 1.5 becomes 1, and -0.2 becomes 0, at which the
            // box paints nothing.
            v = BoxLayoutView::filling(v, BoxEffects { .opacity = std::clamp(*f.opacity, 0.0, 1.0) });
            break;
        case StyleLayer::pressControl:
            v = makeView<CVPressControl>(CVPressControl::Fields {
                .action = f.onPressed, .child = v, .name = f.semanticLabel, .label = f.label, .button = plan.pressButton, .radius = f.borderRadius });
            break;
        case StyleLayer::subtreeLabel:
            v = makeView<CVSubtreeLabel>(f.label, v);
            break;
        case StyleLayer::minSize: {
            LayoutSpec spec;
            spec.kind = LayoutKind::minSized;
            spec.minSize = *f.minSize;
            v = single(std::move(spec), v);
            break;
        }
        case StyleLayer::semantics: {
            const auto& node = plan.semantics;
            ProxyBehaviour behaviour;
            // A heading level takes precedence over the button flag, so a node with both is
            // exposed as a heading.
            behaviour.semantics.role = node.headingLevel ? SemanticsRole::heading : node.button.value_or(false) ? SemanticsRole::button : SemanticsRole::none;
            behaviour.semantics.label = node.label;
            behaviour.semantics.description = node.hint;
            behaviour.semantics.headingLevel = node.headingLevel.value_or(0);
            behaviour.semantics.identifier = node.identifier;
            behaviour.semantics.mergeChildren = node.replacesSubtree || node.mergesSubtree;
            v = makeView<ProxyView>(std::move(behaviour), v);
            break;
        }
        }
    }
    return v;
}

} // namespace

ViewRef buildStyledBox(ViewContext& context, const CVBoxStyle& style, ViewRef content)
{
    const auto& f = style.fields();
    ViewRef result;
    if (f.hoverStyle || f.onHoverChanged) {
        // The content is laid out once; hovering rebuilds only the layers around it.
        CVBoxStyle base = style;
        std::shared_ptr<const CVBoxStyle> hover = f.hoverStyle;
        result = makeView<CVHoverRegion>(
            [base, hover, content](ViewContext& context, bool hovering) {
                // With a hover callback but no hover style, the base style applies in both states.
                return styledLayers(context, hovering && hover ? base.merge(*hover) : base, content);
            },
            f.onHoverChanged);
    } else {
        result = styledLayers(context, style, std::move(content));
    }
    // Revealing goes around everything else, the hover region included.
    if (f.revealOnScroll)
        result = makeView<CVRevealOnScroll>(std::move(result), f.revealDelay);
    return result;
}

} // namespace cv::ui
