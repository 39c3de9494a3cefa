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

StyledBoxPlan planStyledBox(const CVBoxStyle& style, const CVViewportInfo& viewport, bool videoAvailable)
{
    const auto& f = style.fields();
    StyledBoxPlan plan;
    if (f.backgroundVideo && videoAvailable)
        plan.layers.push_back(StyleLayer::backgroundVideo);

    plan.layers.push_back(StyleLayer::decoratedBox);
    if (!f.gradient)
        plan.decoration.color = f.backgroundColor;
    plan.decoration.gradient = f.gradient;
    plan.decoration.border = f.border;
    plan.decoration.radii = f.borderRadius;
    plan.decoration.shadows = f.shadows.value_or(std::vector<BoxShadow> {});
    plan.decoration.image = f.backgroundImage;
    plan.clip = f.borderRadius ? ContentClip::antiAlias : f.clip ? ContentClip::hard : ContentClip::none;
    plan.animate = f.animationDuration && *f.animationDuration > Duration::zero() && !viewport.reduceMotion;

    if (f.constraints) {
        plan.layers.push_back(StyleLayer::constraints);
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
    if (f.opacity)
        plan.layers.push_back(StyleLayer::opacity);
    bool pressable = bool(f.onPressed);
    if (pressable) {
        plan.layers.push_back(StyleLayer::pressControl);
        plan.pressButton = f.semanticButton.value_or(true);
    } else if (f.label) {
        plan.layers.push_back(StyleLayer::subtreeLabel);
    }
    if (f.minSize)
        plan.layers.push_back(StyleLayer::minSize);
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

} // namespace cv::ui

namespace cv::ui {

CVBackgroundVideo::~CVBackgroundVideo() = default;

namespace {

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
    plan.overflow = f.overflow ? f.overflow : f.maxLines ? std::optional<TextOverflow>(TextOverflow::ellipsis) : std::nullopt;
    plan.press = f.onPressed && !f.editable;
    if (plan.press) {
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
        if (f.semanticIdentifier && !f.semanticLabel)
            node.label = text;
        else if (!plan.press)
            node.label = f.semanticLabel;
        node.replacesSubtree = node.label.has_value();
        node.mergesSubtree = !f.semanticLabel && !f.semanticIdentifier;
    }
    plan.wrapped = style.affectsBox();
    return plan;
}

} // namespace cv::ui
