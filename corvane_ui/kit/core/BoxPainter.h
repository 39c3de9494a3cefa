#pragma once
// The painting of a decorated box with cairo alone (no GTK): shadows, the fill or the linear
// gradient, per-side borders, four corner radii, the content clip and painting through a group.

#include "corvane_ui/kit/core/BoxStyle.h"

#include <cairo.h>

#include <functional>
#include <optional>
#include <vector>

namespace cv::ui {

enum class ContentClip { none, hard, antiAlias };

// What a decorated box paints behind its content.
struct BoxDecoration {
    std::optional<Color> color;
    std::optional<LinearGradient> gradient;
    std::optional<BoxBorder> border;
    std::optional<CornerRadii> radii;
    std::vector<BoxShadow> shadows;
    std::optional<DecorationImage> image;
    bool operator==(const BoxDecoration&) const = default;
    bool empty() const { return !color && !gradient && !border && shadows.empty() && !image; }
    // How far the shadows reach beyond the box on each side.
    double shadowExtent() const;
};

// A rounded rectangle as the current path (radii clamped to half the shorter side).
void roundedRectPath(cairo_t* cr, const Rect& box, const CornerRadii& radii);
// Paints the decoration of `box`. The fill is not painted under a gradient; the gradient keeps its
// end colours beyond its ends. An image is painted by `paintImage` when given.
void paintDecoration(cairo_t* cr, const Rect& box, const BoxDecoration& decoration,
    const std::function<void(cairo_t*, const DecorationImage&, const Rect&)>& paintImage = nullptr);
// Clips to the box: with anti-aliasing along the radii, or hard.
void clipContent(cairo_t* cr, const Rect& box, const std::optional<CornerRadii>& radii, ContentClip clip);
// Runs `paint` into a group painted with the opacity (0 paints nothing, 1 paints directly).
void paintWithOpacity(cairo_t* cr, double opacity, const std::function<void()>& paint);
// Blurs an image surface in place with three box passes approximating a Gaussian of that sigma.
void blurSurface(cairo_surface_t* surface, double sigma);

} // namespace cv::ui
