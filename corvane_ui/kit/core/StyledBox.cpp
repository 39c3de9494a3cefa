/*
 * Turns box and text styles into plain data that a view can be built from. planStyledBox chooses
 * the layers inside out and settles which style fields feed them; decoratedBoxValues then joins
 * that plan's decoration with the style's sizes and insets, so the plan has to come first.
 * lerpDecoratedBox blends two such value sets for one moment of an animation. planText makes
 * similar choices for text, where press handling and accessibility depend on each other. The only
 * state kept between calls is the installed background-video factory.
 */
#include "corvane_ui/kit/core/StyledBox.h"

#include <algorithm>
#include <cmath>

namespace cv::ui {

bool StyledBoxPlan::has(StyleLayer layer) const
{
    return std::find(layers.begin(), layers.end(), layer) != layers.end();
}

std::string StyledBoxPlan::text() const
{
    std::string out;
    for (auto layer : layers)
        out += (out.empty() ? "" : ", ") + std::string(kStyleLayerNames.name(layer));
    return out;
}

// Push order is nesting order, so moving a block changes what encloses what. A style with only
// opacity and onPressed gives "decoratedBox, opacity, pressControl": the opacity layer lies inside
// the press control.
StyledBoxPlan planStyledBox(const CVBoxStyle& style, const CVViewportInfo& viewport, bool videoAvailable)
{
    const auto& f = style.fields();
    StyledBoxPlan plan;
    if (f.backgroundVideo && videoAvailable)
        plan.layers.push_back(StyleLayer::backgroundVideo);

    plan.layers.push_back(StyleLayer::decoratedBox);
    // The fill is dropped when a gradient is set, so a planned decoration never carries both;
    // lerpDecoratedBox keeps the same rule.
    if (!f.gradient)
        plan.decoration.color = f.backgroundColor;
    plan.decoration.gradient = f.gradient;
    plan.decoration.border = f.border;
    plan.decoration.radii = f.borderRadius;
    plan.decoration.shadows = f.shadows.value_or(std::vector<BoxShadow> {});
    plan.decoration.image = f.backgroundImage;
    // A radius wins over the clip flag, and its mere presence counts: even a radius of zero
    // selects antiAlias.
    plan.clip = f.borderRadius ? ContentClip::antiAlias : f.clip ? ContentClip::hard : ContentClip::none;
    plan.animate = f.animationDuration && *f.animationDuration > Duration::zero() && !viewport.reduceMotion;

    if (f.constraints) {
        plan.layers.push_back(StyleLayer::constraints);
        // Only a finite maximum pins the box to the top start. Constraints that set just minimums,
        // with both maximums infinite, add the layer but leave this false, as does centering.
        plan.constrainedToTopStart = !f.centered && (std::isfinite(f.constraints->maxWidth) || std::isfinite(f.constraints->maxHeight));
    }
    if (f.centered)
        plan.layers.push_back(StyleLayer::centered);
    if (f.rotation && *f.rotation != 0)
        plan.layers.push_back(StyleLayer::rotation);
    if (f.backdropBlur && *f.backdropBlur > 0)
        plan.layers.push_back(StyleLayer::backdropBlur);
    if (f.blur && *f.blur > 0)
        plan.layers.push_back(StyleLayer::blur);
    // Unlike rotation and the blurs, which add no layer at zero, any opacity that is set adds one,
    // even 1.
    if (f.opacity)
        plan.layers.push_back(StyleLayer::opacity);
    bool pressable = bool(f.onPressed);
    if (pressable) {
        plan.layers.push_back(StyleLayer::pressControl);
        // The button flag and label of a pressable box belong to the press control, which is why
        // the semantics step below leaves them out.
        plan.pressButton = f.semanticButton.value_or(true);
    } else if (f.label) {
        plan.layers.push_back(StyleLayer::subtreeLabel);
    }
    if (f.minSize)
        plan.layers.push_back(StyleLayer::minSize);
    // On a pressable box, semanticLabel or semanticButton alone adds no node; a hint, heading
    // level or identifier still does, and then label and button stay empty in it.
    bool semantics = f.semanticHint || f.headingLevel || f.semanticIdentifier || (!pressable && (f.semanticLabel || f.semanticButton));
    if (semantics) {
        plan.layers.push_back(StyleLayer::semantics);
        plan.semantics.label = pressable ? std::nullopt : f.semanticLabel;
        plan.semantics.hint = f.semanticHint;
        plan.semantics.button = pressable ? std::nullopt : f.semanticButton;
        plan.semantics.headingLevel = f.headingLevel;
        plan.semantics.identifier = f.semanticIdentifier;
        plan.semantics.replacesSubtree = plan.semantics.label.has_value();
        plan.semantics.mergesSubtree = f.headingLevel.has_value();
    }
    return plan;
}

DecoratedBoxValues decoratedBoxValues(const CVBoxStyle& style, const StyledBoxPlan& plan)
{
    const auto& f = style.fields();
    return DecoratedBoxValues { f.padding.value_or(EdgeInsets {}), f.margin.value_or(EdgeInsets {}), f.width, f.height, f.alignment,
        plan.decoration };
}

namespace {

// Rounds to the nearest step instead of truncating: halfway from 0 to 255 is 127.5, which gives
// 128. The clamp keeps the result a valid channel value.
int lerpChannel(int a, int b, double t) { return std::clamp(int(std::lround(lerpDouble(a, b, t))), 0, 255); }

Color lerpColor(Color a, Color b, double t)
{
    return Color::fromRgb(lerpChannel(a.red(), b.red(), t), lerpChannel(a.green(), b.green(), t), lerpChannel(a.blue(), b.blue(), t),
        lerpChannel(a.alpha(), b.alpha(), t));
}

// Absent colours fade from or to the other one made transparent.
std::optional<Color> lerpOptionalColor(const std::optional<Color>& a, const std::optional<Color>& b, double t)
{
    // This return also guarantees that one side is present, which the dereferences below rely on.
    if (!a && !b)
        return std::nullopt;
    Color from = a ? *a : b->withAlpha(0);
    Color to = b ? *b : a->withAlpha(0);
    return lerpColor(from, to, t);
}

EdgeInsets lerpInsets(const EdgeInsets& a, const EdgeInsets& b, double t)
{
    return { lerpDouble(a.left, b.left, t), lerpDouble(a.top, b.top, t), lerpDouble(a.right, b.right, t), lerpDouble(a.bottom, b.bottom, t) };
}

// With one side missing there is nothing to blend, so a is held. From no width to 200 the width
// stays unset until lerpDecoratedBox returns b at t = 1.
std::optional<double> lerpOptional(const std::optional<double>& a, const std::optional<double>& b, double t)
{
    if (a && b)
        return lerpDouble(*a, *b, t);
    return a;
}

std::optional<Alignment> lerpAlignment(const std::optional<Alignment>& a, const std::optional<Alignment>& b, double t)
{
    if (a && b)
        return Alignment { lerpDouble(a->x, b->x, t), lerpDouble(a->y, b->y, t) };
    return a;
}

std::optional<CornerRadii> lerpRadii(const std::optional<CornerRadii>& a, const std::optional<CornerRadii>& b, double t)
{
    if (!a && !b)
        return std::nullopt;
    // A missing radius counts as zero corners: from none to 12, a quarter of the way gives 3.
    CornerRadii from = a.value_or(CornerRadii {}), to = b.value_or(CornerRadii {});
    return CornerRadii { lerpDouble(from.topLeft, to.topLeft, t), lerpDouble(from.topRight, to.topRight, t),
        lerpDouble(from.bottomRight, to.bottomRight, t), lerpDouble(from.bottomLeft, to.bottomLeft, t) };
}

std::optional<BorderSide> lerpSide(const std::optional<BorderSide>& a, const std::optional<BorderSide>& b, double t)
{
    if (!a && !b)
        return std::nullopt;
    BorderSide from = a ? *a : BorderSide { b->color.withAlpha(0), 0 };
    BorderSide to = b ? *b : BorderSide { a->color.withAlpha(0), 0 };
    return BorderSide { lerpColor(from.color, to.color, t), lerpDouble(from.width, to.width, t) };
}

std::optional<BoxBorder> lerpBorder(const std::optional<BoxBorder>& a, const std::optional<BoxBorder>& b, double t)
{
    if (!a && !b)
        return std::nullopt;
    BoxBorder from = a.value_or(BoxBorder {}), to = b.value_or(BoxBorder {});
    // Sides blend one by one; a side absent from both borders stays absent.
    return BoxBorder { lerpSide(from.left, to.left, t), lerpSide(from.top, to.top, t), lerpSide(from.right, to.right, t),
        lerpSide(from.bottom, to.bottom, t) };
}

BoxShadow lerpShadow(const BoxShadow& a, const BoxShadow& b, double t)
{
    return { lerpColor(a.color, b.color, t), lerpDouble(a.offsetX, b.offsetX, t), lerpDouble(a.offsetY, b.offsetY, t),
        lerpDouble(a.blurRadius, b.blurRadius, t), lerpDouble(a.spreadRadius, b.spreadRadius, t) };
}

std::vector<BoxShadow> lerpShadows(const std::vector<BoxShadow>& a, const std::vector<BoxShadow>& b, double t)
{
    std::vector<BoxShadow> out;
    // Shadows pair up by index, and the longer list sets the count. A shadow without a partner
    // fades in or out in place: same offset and blur, with transparent colour and zero spread at
    // the far end.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        BoxShadow from = i < a.size() ? a[i] : BoxShadow { b[i].color.withAlpha(0), b[i].offsetX, b[i].offsetY, b[i].blurRadius, 0 };
        BoxShadow to = i < b.size() ? b[i] : BoxShadow { a[i].color.withAlpha(0), a[i].offsetX, a[i].offsetY, a[i].blurRadius, 0 };
        out.push_back(lerpShadow(from, to, t));
    }
    return out;
}

std::optional<LinearGradient> lerpGradient(const std::optional<LinearGradient>& a, const std::optional<LinearGradient>& b, double t)
{
    // Colours blend pairwise, so both lists need the same length. Otherwise a is held, even when
    // it is empty, and b's gradient shows only at the end.
    if (!a || !b || a->colors.size() != b->colors.size())
        return a;
    LinearGradient out;
    out.begin = { lerpDouble(a->begin.x, b->begin.x, t), lerpDouble(a->begin.y, b->begin.y, t) };
    out.end = { lerpDouble(a->end.x, b->end.x, t), lerpDouble(a->end.y, b->end.y, t) };
    for (std::size_t i = 0; i < a->colors.size(); ++i)
        out.colors.push_back(lerpColor(a->colors[i], b->colors[i], t));
    return out;
}

} // namespace

// The early returns give the exact end values. The one for t >= 1 is essential, since several
// helpers hold a's value for every t and would never reach b by themselves.
DecoratedBoxValues lerpDecoratedBox(const DecoratedBoxValues& a, const DecoratedBoxValues& b, double t)
{
    if (t >= 1)
        return b;
    if (t <= 0)
        return a;
    DecoratedBoxValues out;
    out.padding = lerpInsets(a.padding, b.padding, t);
    out.margin = lerpInsets(a.margin, b.margin, t);
    out.width = lerpOptional(a.width, b.width, t);
    out.height = lerpOptional(a.height, b.height, t);
    out.alignment = lerpAlignment(a.alignment, b.alignment, t);
    // A gradient paints instead of the fill: between a fill and a gradient the change is not smooth.
    out.decoration.gradient = lerpGradient(a.decoration.gradient, b.decoration.gradient, t);
    // Going from a fill to a gradient, the held gradient is empty, so the fill fades toward
    // transparent and the gradient appears at t = 1. Going back, the gradient stays until the end.
    if (!out.decoration.gradient)
        out.decoration.color = lerpOptionalColor(a.decoration.color, b.decoration.color, t);
    out.decoration.border = lerpBorder(a.decoration.border, b.decoration.border, t);
    out.decoration.radii = lerpRadii(a.decoration.radii, b.decoration.radii, t);
    out.decoration.shadows = lerpShadows(a.decoration.shadows, b.decoration.shadows, t);
    out.decoration.image = b.decoration.image;
    return out;
}

} // namespace cv::ui

namespace cv::ui {

CVBackgroundVideo::~CVBackgroundVideo() = default;

namespace {

// A function-local static is built on first use, so install works even during the start-up of
// other static objects.
std::shared_ptr<const CVBackgroundVideo>& factorySlot()
{
    static std::shared_ptr<const CVBackgroundVideo> factory;
    return factory;
}

} // namespace

void CVBackgroundVideo::install(std::shared_ptr<const CVBackgroundVideo> factory)
{
    factorySlot() = std::move(factory);
}

// The reference is to the slot itself, so a later install changes what it shows. Copy the pointer
// to hold on to one factory.
const std::shared_ptr<const CVBackgroundVideo>& CVBackgroundVideo::installed()
{
    return factorySlot();
}

TextPlan planText(const std::string& text, const CVBoxStyle& style)
{
    const auto& f = style.fields();
    TextPlan plan;
    plan.field = f.editable;
    plan.maxLines = f.maxLines;
    // An explicit overflow wins; a line limit alone implies ellipsis; with neither, the mode stays
    // unset.
    plan.overflow = f.overflow ? f.overflow : f.maxLines ? std::optional<TextOverflow>(TextOverflow::ellipsis) : std::nullopt;
    // Editing wins over pressing: an editable text ignores onPressed, and its semantic label and
    // button flag go to the semantics node instead.
    plan.press = f.onPressed && !f.editable;
    if (plan.press) {
        // The name prefers semanticLabel, then label, then the text. The label below skips
        // semanticLabel, so the two can differ.
        plan.pressName = f.semanticLabel ? f.semanticLabel : f.label ? f.label : std::optional<std::string>(text);
        plan.pressLabel = f.label ? f.label : std::optional<std::string>(text);
        plan.pressButton = f.semanticButton.value_or(true);
    }
    plan.semantics = f.semanticHint || f.headingLevel || f.semanticIdentifier || (!plan.press && (f.semanticLabel || f.semanticButton));
    if (plan.semantics) {
        auto& node = plan.semanticsNode;
        node.hint = f.semanticHint;
        node.headingLevel = f.headingLevel;
        node.identifier = f.semanticIdentifier;
        node.button = plan.press ? std::nullopt : f.semanticButton;
        // An identifier without a label takes the text as its label, even under a press control.
        // The label makes the node replace its subtree, so without it the text would be lost
        // there.
        if (f.semanticIdentifier && !f.semanticLabel)
            node.label = text;
        else if (!plan.press)
            node.label = f.semanticLabel;
        node.replacesSubtree = node.label.has_value();
        // Merging here does not need a heading, unlike in planStyledBox: a hint alone merges,
        // while a semanticLabel or an identifier prevents it.
        node.mergesSubtree = !f.semanticLabel && !f.semanticIdentifier;
    }
    plan.wrapped = style.affectsBox();
    return plan;
}

} // namespace cv::ui

namespace cv::ui {

std::optional<std::string> rebuiltFieldText(const std::string& next, const std::string& previous, const std::string& shown)
{
    // If the view had "a" and the user typed "ab", a rebuild with "a" keeps the typing and one
    // with "c" replaces it. A rebuild with "ab" changes nothing, as the field already shows it.
    if (next != previous && next != shown)
        return next;
    return std::nullopt;
}

} // namespace cv::ui
