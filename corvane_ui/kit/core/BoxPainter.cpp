/*
 * Paints a box with cairo: outer shadows, gradient or colour fill, image and border, in that
 * order, so that later layers cover earlier ones. Separate helpers clip a box's content, fade a
 * whole painting step and blur an image surface in place. The shapes come from one rounded path
 * builder, which appends to the context's current path, so a caller has to start from an empty
 * path. Painting and fading restore the context's graphics state, while the content clip stays in
 * force until the caller restores it.
 */
#include "corvane_ui/kit/core/BoxPainter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace cv::ui {

namespace {

void setColor(cairo_t* cr, Color c, double alphaScale = 1)
{
    cairo_set_source_rgba(cr, c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0, c.alpha() / 255.0 * alphaScale);
}

Rect inflate(const Rect& r, double by)
{
    return Rect::fromLTRB(r.left - by, r.top - by, r.right + by, r.bottom + by);
}

// A negative amount shrinks the corners but stops at 0: a radius of 3 grown by -5 is square. A
// square corner grown by 2 becomes rounded.
CornerRadii grow(const CornerRadii& radii, double by)
{
    auto g = [by](double r) { return std::max(0.0, r + by); };
    return { g(radii.topLeft), g(radii.topRight), g(radii.bottomRight), g(radii.bottomLeft) };
}

} // namespace

// An upper bound on how far the shadows reach past the box, the same for all four sides. An offset
// of (0, 4), spread 1 and blur 8 give 4 + 1 + 8 = 13, while the painted rings end at 9 because
// they reach only half the blur outwards. Without shadows it is 0.
double BoxDecoration::shadowExtent() const
{
    double extent = 0;
    for (const auto& s : shadows)
        extent = std::max(extent, std::max(std::abs(s.offsetX), std::abs(s.offsetY)) + std::max(0.0, s.spreadRadius) + std::max(0.0, s.blurRadius));
    return extent;
}

void roundedRectPath(cairo_t* cr, const Rect& box, const CornerRadii& radii)
{
    double w = std::max(0.0, box.width()), h = std::max(0.0, box.height());
    // No radius exceeds half the shorter side, so neighbouring arcs cannot overlap: in a 100 by 20
    // box a radius of 30 becomes 10.
    double limit = std::min(w, h) / 2;
    auto r = [limit](double v) { return std::clamp(v, 0.0, limit); };
    double tl = r(radii.topLeft), tr = r(radii.topRight), br = r(radii.bottomRight), bl = r(radii.bottomLeft);
    double x0 = box.left, y0 = box.top, x1 = box.left + w, y1 = box.top + h;
    // Without a new sub-path, cairo would draw a line from the current point to the first arc. The
    // straight sides need no calls, since each arc is joined to the end of the one before.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x1 - tr, y0 + tr, tr, -M_PI / 2, 0);
    cairo_arc(cr, x1 - br, y1 - br, br, 0, M_PI / 2);
    cairo_arc(cr, x0 + bl, y1 - bl, bl, M_PI / 2, M_PI);
    cairo_arc(cr, x0 + tl, y0 + tl, tl, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void paintDecoration(cairo_t* cr, const Rect& box, const BoxDecoration& d, const std::function<void(cairo_t*, const DecorationImage&, const Rect&)>& paintImage)
{
    CornerRadii radii = d.radii.value_or(CornerRadii {});
    cairo_save(cr);
    for (const auto& shadow : d.shadows) {
        Rect base = Rect::fromLTWH(box.left + shadow.offsetX, box.top + shadow.offsetY, box.width(), box.height());
        base = inflate(base, shadow.spreadRadius);
        double blur = std::max(0.0, shadow.blurRadius);
        // A blurred edge as rings of falling alpha; no blur paints the shape solid.
        int steps = blur > 0 ? std::max(1, int(std::ceil(blur))) : 1;
        for (int i = 0; i < steps; ++i) {
            // Rings go from half the blur outside the shape to nearly half inside. A blur of 4 has
            // 4 steps, growing by 2, 1, 0 and -1, each at a quarter of the alpha, so the overlap
            // is densest in the middle.
            double grow_ = blur > 0 ? blur * (double(steps - i) / steps) - blur / 2 : 0;
            roundedRectPath(cr, inflate(base, grow_), grow(radii, grow_));
            setColor(cr, shadow.color, 1.0 / steps);
            cairo_fill(cr);
        }
    }
    roundedRectPath(cr, box, radii);
    if (d.gradient && !d.gradient->colors.empty()) {
        const auto& g = *d.gradient;
        double cx = box.left + box.width() / 2, cy = box.top + box.height() / 2;
        // Gradient points are relative to the centre in half-extents: x of -1 is the left edge, 0
        // the middle and 1 the right edge.
        cairo_pattern_t* pattern = cairo_pattern_create_linear(cx + g.begin.x * box.width() / 2, cy + g.begin.y * box.height() / 2,
            cx + g.end.x * box.width() / 2, cy + g.end.y * box.height() / 2);
        std::size_t n = g.colors.size();
        for (std::size_t i = 0; i < n; ++i) {
            Color c = g.colors[i];
            // Stops are evenly spaced, three colours at 0, 0.5 and 1. A single colour is placed at
            // 0 to avoid dividing by zero.
            cairo_pattern_add_color_stop_rgba(pattern, n == 1 ? 0 : double(i) / double(n - 1), c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0,
                c.alpha() / 255.0);
        }
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        cairo_set_source(cr, pattern);
        cairo_fill_preserve(cr);
        // The context holds its own reference to the pattern, so this releases only the local one.
        cairo_pattern_destroy(pattern);
    } else if (d.color) {
        setColor(cr, *d.color);
        cairo_fill_preserve(cr);
    }
    // The preserving fills keep the path, and cairo_save does not cover it; left here, it would be
    // added to the image clip or the border.
    cairo_new_path(cr);
    if (d.image && d.image->image && paintImage) {
        cairo_save(cr);
        roundedRectPath(cr, box, radii);
        cairo_clip(cr);
        paintImage(cr, *d.image, box);
        cairo_restore(cr);
    }
    if (d.border) {
        const auto& b = *d.border;
        bool uniform = b.left && b.top && b.right && b.bottom && *b.left == *b.top && *b.top == *b.right && *b.right == *b.bottom;
        if (uniform && d.radii) {
            double w = b.top->width;
            // A stroke is centred on its path, so insetting by half the width keeps it inside the
            // box: a width of 2 covers from 0 to 2 inwards.
            roundedRectPath(cr, inflate(box, -w / 2), grow(radii, -w / 2));
            setColor(cr, b.top->color);
            cairo_set_line_width(cr, w);
            cairo_stroke(cr);
        } else {
            // Each side as a strip inside the box, clipped to its rounded shape.
            cairo_save(cr);
            roundedRectPath(cr, box, radii);
            cairo_clip(cr);
            auto strip = [&](const std::optional<BorderSide>& side, Rect r) {
                if (!side || side->width <= 0)
                    return;
                setColor(cr, side->color);
                cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
                cairo_fill(cr);
            };
            // Left and right are painted last and so cover the corners they share with top and
            // bottom.
            strip(b.top, Rect::fromLTWH(box.left, box.top, box.width(), b.top ? b.top->width : 0));
            strip(b.bottom, Rect::fromLTRB(box.left, box.bottom - (b.bottom ? b.bottom->width : 0), box.right, box.bottom));
            strip(b.left, Rect::fromLTWH(box.left, box.top, b.left ? b.left->width : 0, box.height()));
            strip(b.right, Rect::fromLTRB(box.right - (b.right ? b.right->width : 0), box.top, box.right, box.bottom));
            cairo_restore(cr);
        }
    }
    cairo_restore(cr);
}

void clipContent(cairo_t* cr, const Rect& box, const std::optional<CornerRadii>& radii, ContentClip clip)
{
    if (clip == ContentClip::none)
        return;
    if (clip == ContentClip::antiAlias && radii) {
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
        roundedRectPath(cr, box, *radii);
    } else {
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_rectangle(cr, box.left, box.top, box.width(), box.height());
    }
    // The antialias mode set above applies to this clip, which narrows any clip already in force
    // and consumes the path.
    cairo_clip(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
}

void paintWithOpacity(cairo_t* cr, double opacity, const std::function<void()>& paint)
{
    // NaN counts as opaque. At 0 or below, the callback is not called at all.
    if (std::isnan(opacity) || opacity >= 1) {
        paint();
        return;
    }
    if (opacity <= 0)
        return;
    // Painting into a group fades the result as one picture, so overlapping parts do not show
    // through each other.
    cairo_push_group(cr);
    paint();
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, opacity);
}

namespace {

// One horizontal and one vertical box pass of a radius over premultiplied ARGB.
void boxPass(std::vector<std::uint8_t>& data, int width, int height, int stride, int radius, bool horizontal)
{
    if (radius <= 0)
        return;
    // The window reads unblurred neighbours, which writing in place would already have
    // overwritten.
    std::vector<std::uint8_t> source = data;
    int length = horizontal ? width : height, lines = horizontal ? height : width;
    for (int line = 0; line < lines; ++line) {
        for (int channel = 0; channel < 4; ++channel) {
            auto at = [&](int i) -> std::uint8_t {
                // Positions past either end repeat the edge pixel.
                i = std::clamp(i, 0, length - 1);
                int x = horizontal ? i : line, y = horizontal ? line : i;
                return source[std::size_t(y) * stride + std::size_t(x) * 4 + channel];
            };
            int sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += at(i);
            for (int i = 0; i < length; ++i) {
                int x = horizontal ? i : line, y = horizontal ? line : i;
                data[std::size_t(y) * stride + std::size_t(x) * 4 + channel] = std::uint8_t(sum / (2 * radius + 1));
                // The window slides by adding the entering value and dropping the leaving one, so
                // the cost does not depend on the radius. With radius 1, the values 0, 0, 90, 0, 0
                // become 0, 30, 30, 30, 0.
                sum += at(i + radius + 1) - at(i - radius);
            }
        }
    }
}

} // namespace

void blurSurface(cairo_surface_t* surface, double sigma)
{
    // The negated test also rejects NaN. Other pixel formats are left untouched, as the passes
    // assume four bytes per pixel.
    if (!(sigma > 0) || cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32)
        return;
    // Pending drawing must reach the pixels before they are read directly, and cairo must be told
    // afterwards that they changed.
    cairo_surface_flush(surface);
    int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    auto* pixels = cairo_image_surface_get_data(surface);
    std::vector<std::uint8_t> data(pixels, pixels + std::size_t(stride) * height);
    // Three box passes of this radius come close to a Gaussian of the sigma.
    int radius = std::max(1, int(std::lround(std::sqrt(12 * sigma * sigma / 3 + 1) / 2)));
    // A sigma of 4 gives round(sqrt(65) / 2) = 4, a window of 9 pixels.
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(data, width, height, stride, radius, true);
        boxPass(data, width, height, stride, radius, false);
    }
    std::copy(data.begin(), data.end(), pixels);
    cairo_surface_mark_dirty(surface);
}

} // namespace cv::ui
