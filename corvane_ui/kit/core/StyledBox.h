#pragma once
// The layers a style puts around a box's laid-out content, as a plan (inside out), without GTK.

#include "corvane_ui/kit/core/BoxPainter.h"
#include "corvane_ui/kit/core/BoxStyle.h"
#include "corvane_ui/kit/core/ViewportInfo.h"

#include <optional>
#include <string>
#include <vector>

namespace cv::ui {

enum class StyleLayer { backgroundVideo, decoratedBox, constraints, centered, rotation, backdropBlur, blur, opacity, pressControl, subtreeLabel, minSize, semantics };
inline constexpr EnumTable<StyleLayer, 12> kStyleLayerNames { "StyleLayer",
    { { { StyleLayer::backgroundVideo, "backgroundVideo" }, { StyleLayer::decoratedBox, "decoratedBox" }, { StyleLayer::constraints, "constraints" },
        { StyleLayer::centered, "centered" }, { StyleLayer::rotation, "rotation" }, { StyleLayer::backdropBlur, "backdropBlur" },
        { StyleLayer::blur, "blur" }, { StyleLayer::opacity, "opacity" }, { StyleLayer::pressControl, "pressControl" },
        { StyleLayer::subtreeLabel, "subtreeLabel" }, { StyleLayer::minSize, "minSize" }, { StyleLayer::semantics, "semantics" } } } };

// The accessibility node of the outermost layer.
struct SemanticsPlan {
    std::optional<std::string> label;
    std::optional<std::string> hint;
    std::optional<bool> button;
    std::optional<int> headingLevel;
    std::optional<std::string> identifier;
    // A node with a label replaces the semantics of its subtree; a heading merges it into one node.
    bool replacesSubtree = false;
    bool mergesSubtree = false;
    bool operator==(const SemanticsPlan&) const = default;
};

struct StyledBoxPlan {
    // The layers that apply, inside out (the decorated box is always there).
    std::vector<StyleLayer> layers;
    BoxDecoration decoration;
    ContentClip clip = ContentClip::none;
    // Changes of the decorated box animate (a duration is set and motion is not reduced).
    bool animate = false;
    // The constrained box sits at the top-start corner, shrunk to its content.
    bool constrainedToTopStart = false;
    SemanticsPlan semantics;
    // The press control's button flag (true unless the style says otherwise).
    bool pressButton = true;

    bool has(StyleLayer layer) const;
    // "decoratedBox, opacity, pressControl"
    std::string text() const;
};

// What the decorated box shows: the values whose changes animate over the style's animationDuration.
struct DecoratedBoxValues {
    EdgeInsets padding;
    EdgeInsets margin;
    std::optional<double> width;
    std::optional<double> height;
    std::optional<Alignment> alignment;
    BoxDecoration decoration;
    bool operator==(const DecoratedBoxValues&) const = default;
};

DecoratedBoxValues decoratedBoxValues(const CVBoxStyle& style, const StyledBoxPlan& plan);

// The values at t between a (0) and b (1, exactly b). Colours, insets, sizes, radii, border sides and
// shadows move between their values; an absent colour, radius, side or shadow counts as its transparent
// or zero form, an absent width, height or alignment and a gradient of another shape jump to b's at the
// end, a decoration image is b's from the start.
DecoratedBoxValues lerpDecoratedBox(const DecoratedBoxValues& a, const DecoratedBoxValues& b, double t);

// `videoAvailable`: a background-video factory is installed.
StyledBoxPlan planStyledBox(const CVBoxStyle& style, const CVViewportInfo& viewport, bool videoAvailable = false);

} // namespace cv::ui

namespace cv::ui {

class View;

// The views the media services play behind boxes: one factory for the process, installed by them.
// While none is installed, a style's backgroundVideo adds no layer.
class CVBackgroundVideo {
public:
    virtual ~CVBackgroundVideo();
    // The view that plays the target, filling the box behind its content.
    virtual std::shared_ptr<const View> view(const CVMediaTarget& target) const = 0;

    static void install(std::shared_ptr<const CVBackgroundVideo> factory);
    static const std::shared_ptr<const CVBackgroundVideo>& installed();
};

// What a CVText builds for its text and style (algorithm of the text view, as a plan).
struct TextPlan {
    // An editable field instead of a text view.
    bool field = false;
    std::optional<int> maxLines;
    // The overflow mode: ellipsis when maxLines is set without one.
    std::optional<TextOverflow> overflow;
    bool press = false;
    std::optional<std::string> pressName;
    std::optional<std::string> pressLabel;
    bool pressButton = true;
    bool semantics = false;
    SemanticsPlan semanticsNode;
    // The text sits in a box with the style copied with clearInteraction (inside the press control when there is one).
    bool wrapped = false;
};

TextPlan planText(const std::string& text, const CVBoxStyle& style);

} // namespace cv::ui

namespace cv::ui {

// The text a field shows after its view was rebuilt with `next` (the previous view had `previous`,
// the field shows `shown`): an outside change replaces the typed text only when it differs from both.
std::optional<std::string> rebuiltFieldText(const std::string& next, const std::string& previous, const std::string& shown);

} // namespace cv::ui
