/*
 * Computes sizes and rectangles for boxes of children from specs, without drawing anything.
 * planBoxLayout turns the input, its viewport and folds into a LayoutPlan, a tree of specs whose
 * slots hold either a child index or a nested plan. PlanChild makes such a plan measurable as if
 * it were one child, so plans nest, and arrangeLeaves flattens the tree into one rectangle per
 * leaf. Measuring and arranging share helpers such as rowWidths and wrapRuns, so that a box is
 * arranged by the rules it was measured with. Width is settled first and heights follow from it.
 */
#include "corvane_ui/kit/core/BoxLayout.h"

#include "corvane_core/support/Errors.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace cv::ui {

// The limits are tested from the widest down, and each belongs to the larger class: 840 is tablet,
// 839 is mobile.
CVBreakpoint breakpointOf(double width)
{
    if (std::isnan(width))
        return CVBreakpoint::mobile;
    if (width >= 1600)
        return CVBreakpoint::wide;
    if (width >= 1200)
        return CVBreakpoint::desktop;
    if (width >= 840)
        return CVBreakpoint::tablet;
    return CVBreakpoint::mobile;
}

// Limits the requested columns by breakpoint and by the number of children. Zero or negative
// requests become one column, mobile gives one and tablet at most two. Two children on a wide
// viewport get at most two columns, so no column stays empty. With no children that last limit is
// skipped.
int boxColumnCount(long long columns, std::size_t childCount, CVBreakpoint breakpoint)
{
    long long a = std::clamp<long long>(columns, 1, kMaxBoxColumns);
    long long cap = breakpoint == CVBreakpoint::mobile ? 1 : breakpoint == CVBreakpoint::tablet ? 2 : a;
    a = std::min(a, cap);
    if (childCount > 0 && static_cast<long long>(childCount) < a)
        return static_cast<int>(childCount);
    return static_cast<int>(std::max(a, 1LL));
}

LayoutChild::~LayoutChild() = default;

namespace {

// Negative and NaN lengths become 0, so that one bad input does not spread through the sums built
// on it. Positive infinity passes unchanged.
double nonNegative(double value)
{
    return std::isnan(value) || value < 0 ? 0 : value;
}

// Spacing lies only between neighbours: three children at spacing 8 take 16, while none or one
// take 0.
double gapsOf(const LayoutSpec& spec, std::size_t count)
{
    return count >= 2 ? nonNegative(spec.spacing) * double(count - 1) : 0;
}

// The leading offset and the extra space between neighbours for a main alignment.
struct Distribution {
    double lead = 0;
    // Comes on top of the spec's spacing, which callers already count as content.
    double between = 0;
};

// With 60 free and three children, spaceBetween gives lead 0 and 30 between, spaceAround gives 10
// and 20, and spaceEvenly gives 15 and 15.
Distribution distribute(CVAlign align, double free, std::size_t count)
{
    // Content longer than the box makes the free length negative. Taking it as 0 starts the
    // content at the leading edge and lets it run past the far end.
    free = nonNegative(free);
    switch (align) {
    case CVAlign::start:
        return {};
    case CVAlign::end:
        return { free, 0 };
    case CVAlign::center:
        return { free / 2, 0 };
    case CVAlign::spaceBetween:
        return count > 1 ? Distribution { 0, free / double(count - 1) } : Distribution {};
    case CVAlign::spaceAround:
        return count > 0 ? Distribution { free / double(count) / 2, free / double(count) } : Distribution {};
    case CVAlign::spaceEvenly:
        return { free / double(count + 1), free / double(count + 1) };
    }
    return {};
}

// Start and stretch both take the default and sit at 0. An extent larger than the space also gives
// 0, so it overflows on the far side only.
double crossOffset(CVCrossAlign align, double space, double extent)
{
    double free = nonNegative(space - extent);
    switch (align) {
    case CVCrossAlign::center:
        return free / 2;
    case CVCrossAlign::end:
        return free;
    default:
        return 0;
    }
}

// Natural extents shrunk towards the minimums, in proportion, when they exceed the available length.
std::vector<double> shrinkToFit(const std::vector<SizeRequest>& requests, double available)
{
    // For minimums 20 and 40, naturals 100 and 80 and 120 available, the sums are 60 and 180. The
    // ratio is (120 - 60) / (180 - 60) = 0.5, and both children get 60.
    double minimum = 0, natural = 0;
    for (auto& r : requests) {
        minimum += r.minimum;
        natural += r.natural;
    }
    std::vector<double> out;
    out.reserve(requests.size());
    double ratio = 1;
    // Naturals that fit keep the ratio 1. If they do not fit and no child can give way, the ratio
    // is 0, which also avoids a division by zero. With less room than the minimums the clamp stops
    // at them, so the result can still exceed the available length.
    if (natural > available)
        ratio = natural > minimum ? std::clamp((available - minimum) / (natural - minimum), 0.0, 1.0) : 0;
    for (auto& r : requests)
        out.push_back(nonNegative(r.minimum + (r.natural - r.minimum) * ratio));
    return out;
}

// A fixed extent takes precedence over flex, so such a child is left out of the sum just as it is
// left out when the free length is shared.
double totalFlex(LayoutChildren children)
{
    double total = 0;
    for (auto* child : children) {
        auto data = child->data();
        if (!data.fixedExtent && data.flex > 0)
            total += data.flex;
    }
    return total;
}

// Child widths of a plain row over a width.
std::vector<double> rowWidths(const LayoutSpec& spec, LayoutChildren children, double width)
{
    std::vector<double> widths(children.size(), 0);
    // Room is handed out in three rounds: gaps and fixed extents, then loose children between
    // their minimum and natural widths, then the rest to flexible children. In a width of 300 with
    // spacing 10, a fixed 50, a loose natural 80 and one flexible child, the last gets 300 - 20 -
    // 50 - 80 = 150.
    double used = gapsOf(spec, children.size());
    std::vector<SizeRequest> loose;
    // Leads from an entry of loose back to its child, since fixed and flexible children are not in
    // that list.
    std::vector<std::size_t> looseIndex;
    double flex = totalFlex(children);
    for (std::size_t i = 0; i < children.size(); ++i) {
        auto data = children[i]->data();
        if (data.fixedExtent) {
            widths[i] = nonNegative(*data.fixedExtent);
            used += widths[i];
        } else if (data.flex <= 0) {
            loose.push_back(children[i]->width());
            looseIndex.push_back(i);
        }
    }
    auto shrunk = shrinkToFit(loose, nonNegative(width - used));
    for (std::size_t k = 0; k < loose.size(); ++k) {
        widths[looseIndex[k]] = shrunk[k];
        used += shrunk[k];
    }
    // This can be 0 when the others use up the width; flexible children then vanish rather than
    // squeeze the loose ones further.
    double free = nonNegative(width - used);
    if (flex > 0)
        for (std::size_t i = 0; i < children.size(); ++i) {
            // Dividing by the sum hands out the whole rest whatever the scale of the factors: flex
            // 1 and 3 over 200 give 50 and 150.
            auto data = children[i]->data();
            if (!data.fixedExtent && data.flex > 0)
                widths[i] = free * data.flex / flex;
        }
    return widths;
}

// Both measuring and arranging a column take the child width from here, so that the height a child
// is asked for belongs to the width it gets. Stretch gives the full width, other alignments the
// natural width up to that limit.
double columnChildWidth(const LayoutSpec& spec, const LayoutChild& child, double width)
{
    if (spec.crossAlign == CVCrossAlign::stretch)
        return nonNegative(width);
    return nonNegative(std::min(child.width().natural, width));
}

// Child heights of a column over a width and, when arranging, a height.
std::vector<double> columnHeights(const LayoutSpec& spec, LayoutChildren children, double width, std::optional<double> height)
{
    std::vector<double> heights(children.size(), 0);
    // The same three rounds as in rowWidths, except that a loose child's extent here depends on
    // the width it will get.
    double used = gapsOf(spec, children.size());
    std::vector<SizeRequest> loose;
    std::vector<std::size_t> looseIndex;
    double flex = totalFlex(children);
    for (std::size_t i = 0; i < children.size(); ++i) {
        auto data = children[i]->data();
        if (data.fixedExtent) {
            heights[i] = nonNegative(*data.fixedExtent);
            used += heights[i];
        } else if (data.flex <= 0 || !height) {
            // Without a height there is no free length to share, so a flexible child is measured
            // like a loose one.
            loose.push_back(children[i]->heightForWidth(columnChildWidth(spec, *children[i], width)));
            looseIndex.push_back(i);
        }
    }
    if (!height) {
        for (std::size_t k = 0; k < loose.size(); ++k)
            heights[looseIndex[k]] = nonNegative(loose[k].natural);
        return heights;
    }
    auto shrunk = shrinkToFit(loose, nonNegative(*height - used));
    for (std::size_t k = 0; k < loose.size(); ++k) {
        heights[looseIndex[k]] = shrunk[k];
        used += shrunk[k];
    }
    double free = nonNegative(*height - used);
    if (flex > 0)
        for (std::size_t i = 0; i < children.size(); ++i) {
            auto data = children[i]->data();
            if (!data.fixedExtent && data.flex > 0)
                heights[i] = free * data.flex / flex;
        }
    return heights;
}

// Decides between one line and a stack. measureHeight and arrange both ask here, so they choose
// alike for the same width. The tolerance of 0.5 keeps a row that was given its own natural width
// from stacking because of rounding.
bool overflowRowFits(const LayoutSpec& spec, LayoutChildren children, double width)
{
    double total = gapsOf(spec, children.size());
    for (auto* child : children)
        total += child->width().natural;
    return total <= width + 0.5;
}

// One line of a wrap. Its width counts the spacing between items but none after the last, and its
// height is that of the tallest item.
struct Run {
    std::vector<std::size_t> items;
    double width = 0;
    double height = 0;
};

// Fills runs greedily in child order. With width 100, spacing 10 and items of 40, 40 and 30, the
// first two take 90 and the third would need 130, so it opens a second run. Both output vectors
// are overwritten and are indexed by child, not by run.
std::vector<Run> wrapRuns(const LayoutSpec& spec, LayoutChildren children, double width, std::vector<double>& widths, std::vector<double>& heights)
{
    double spacing = nonNegative(spec.spacing);
    std::vector<Run> runs;
    widths.assign(children.size(), 0);
    heights.assign(children.size(), 0);
    for (std::size_t i = 0; i < children.size(); ++i) {
        // An item wider than the box is cut to the box width, and its height is then asked for at
        // that reduced width.
        double w = nonNegative(std::min(children[i]->width().natural, width));
        double h = nonNegative(children[i]->heightForWidth(w).natural);
        widths[i] = w;
        heights[i] = h;
        if (runs.empty() || (!runs.back().items.empty() && runs.back().width + spacing + w > width + 0.5))
            runs.emplace_back();
        Run& run = runs.back();
        run.width += (run.items.empty() ? 0 : spacing) + w;
        run.height = std::max(run.height, h);
        run.items.push_back(i);
    }
    return runs;
}

// A position with no edge set counts as no position, so stack treats that child as an ordinary
// one.
bool positioned(const LayoutChild& child)
{
    auto data = child.data();
    return data.position && (data.position->left || data.position->top || data.position->right || data.position->bottom);
}

// The pane lengths along the axis and the gap after each.
struct PaneRun {
    std::vector<double> lengths;
    std::vector<double> gaps;
};

// For an extent of 1000 and a fold from 400 to 420, two panes get lengths 400 and 580 with a gap
// of 20. There is one length per pane and one gap fewer.
PaneRun paneRun(const LayoutSpec& spec, std::size_t count)
{
    PaneRun run;
    double previous = 0;
    for (std::size_t k = 0; k < count; ++k) {
        bool last = k + 1 == count;
        double end = !last && k < spec.folds.size() ? spec.folds[k].start : spec.extent;
        run.lengths.push_back(nonNegative(end - previous));
        if (!last) {
            if (k < spec.folds.size()) {
                run.gaps.push_back(nonNegative(spec.folds[k].end - spec.folds[k].start));
                previous = spec.folds[k].end;
            } else {
                // With no fold left to end at, this pane runs to the full extent, and those after
                // it get length 0.
                run.gaps.push_back(0);
                previous = end;
            }
        }
    }
    return run;
}

// In a width of 300, a rectangle from 10 to 60 moves to 240 to 290; its size and vertical place
// stay.
Rect mirrored(const Rect& r, double width)
{
    return Rect::fromLTWH(width - r.right, r.top, r.width(), r.height());
}

} // namespace

// Answers the least and the natural width of the box before a width is offered. arrange may still
// be given less than the minimum.
SizeRequest measureWidth(const LayoutSpec& spec, LayoutChildren children)
{
    SizeRequest out;
    double gaps = gapsOf(spec, children.size());
    switch (spec.kind) {
    case LayoutKind::linear:
        if (spec.axis == LayoutAxis::vertical) {
            // Fixed extents run along the column and say nothing about its width, so the widest
            // child decides.
            for (auto* child : children) {
                auto r = child->width();
                out.minimum = std::max(out.minimum, r.minimum);
                out.natural = std::max(out.natural, r.natural);
            }
            return out;
        }
        for (auto* child : children) {
            auto data = child->data();
            if (data.fixedExtent) {
                out.minimum += nonNegative(*data.fixedExtent);
                out.natural += nonNegative(*data.fixedExtent);
                continue;
            }
            auto r = child->width();
            // A flexible child may shrink to 0, so it adds nothing to the minimum. Its natural
            // width still counts, so that the row asks for enough room to show it.
            out.minimum += data.flex > 0 ? 0 : r.minimum;
            out.natural += r.natural;
        }
        out.minimum += gaps;
        out.natural += gaps;
        return out;
    case LayoutKind::overflowRow:
    case LayoutKind::wrap:
        // The minimum is the widest child because the children can go below each other; the
        // natural width puts them on one line with gaps.
        for (auto* child : children) {
            auto r = child->width();
            out.minimum = std::max(out.minimum, r.minimum);
            out.natural += r.natural;
        }
        out.natural += gaps;
        out.natural = std::max(out.natural, out.minimum);
        return out;
    case LayoutKind::grid: {
        // Cells are equally wide, so the widest child sets the size of them all. Three columns
        // with spacing 10, a largest minimum of 40 and a largest natural of 90 give 140 and 290.
        int n = std::max(1, spec.columns);
        double minimum = 0, natural = 0;
        for (auto* child : children) {
            auto r = child->width();
            minimum = std::max(minimum, r.minimum);
            natural = std::max(natural, r.natural);
        }
        double gridGaps = nonNegative(spec.spacing) * double(n - 1);
        return { minimum * n + gridGaps, natural * n + gridGaps };
    }
    case LayoutKind::stack:
        for (auto* child : children) {
            // Positioned children do not size the stack; one that holds nothing else asks for 0.
            if (positioned(*child))
                continue;
            auto r = child->width();
            out.minimum = std::max(out.minimum, r.minimum);
            out.natural = std::max(out.natural, r.natural);
        }
        return out;
    case LayoutKind::tooltip:
        // A tooltip asks for no room of its own; arrange places it inside whatever area it is
        // handed.
        return {};
    case LayoutKind::decorated:
    case LayoutKind::constrained:
    case LayoutKind::centered:
    case LayoutKind::minSized: {
        for (auto* child : children) {
            auto r = child->width();
            out.minimum = std::max(out.minimum, r.minimum);
            out.natural = std::max(out.natural, r.natural);
        }
        if (spec.kind == LayoutKind::decorated) {
            double pad = nonNegative(spec.padding.horizontal()), margin = nonNegative(spec.margin.horizontal());
            // A set width replaces both content and padding, while the margin still comes on top:
            // width 200 with a margin of 10 on each side asks for 220.
            if (spec.width)
                out = { nonNegative(*spec.width), nonNegative(*spec.width) };
            else
                out = { out.minimum + pad, out.natural + pad };
            out = { out.minimum + margin, out.natural + margin };
        } else if (spec.kind == LayoutKind::constrained) {
            const auto& c = spec.constraints;
            // std::clamp requires a lower bound that is not above the upper one. Raising the upper
            // bound to the minimum keeps that rule and lets the minimum win over a smaller
            // maximum.
            out = { std::clamp(out.minimum, c.minWidth, std::max(c.minWidth, c.maxWidth)), std::clamp(out.natural, c.minWidth, std::max(c.minWidth, c.maxWidth)) };
        } else if (spec.kind == LayoutKind::minSized) {
            out = { std::max(out.minimum, spec.minSize.width), std::max(out.natural, spec.minSize.width) };
        }
        return out;
    }
    case LayoutKind::foldPanes:
        // Side by side, the panes are cut by the folds, so their own widths do not matter.
        if (spec.axis == LayoutAxis::horizontal)
            return { 0, nonNegative(spec.extent) };
        for (auto* child : children) {
            auto r = child->width();
            out.minimum = std::max(out.minimum, r.minimum);
            out.natural = std::max(out.natural, r.natural);
        }
        return out;
    }
    return out;
}

// Answers the heights for a width that is already settled. The width each child is asked about has
// to match the one arrange will hand it, or its content would be measured for one width and laid
// out in another.
SizeRequest measureHeight(const LayoutSpec& spec, LayoutChildren children, double width)
{
    width = nonNegative(width);
    SizeRequest out;
    switch (spec.kind) {
    case LayoutKind::linear:
        if (spec.axis == LayoutAxis::vertical) {
            double gaps = gapsOf(spec, children.size());
            // Flexible children count with their own heights below, because there is no column
            // height to divide yet.
            out.minimum = out.natural = gaps;
            for (auto* child : children) {
                auto data = child->data();
                if (data.fixedExtent) {
                    out.minimum += nonNegative(*data.fixedExtent);
                    out.natural += nonNegative(*data.fixedExtent);
                    continue;
                }
                auto r = child->heightForWidth(columnChildWidth(spec, *child, width));
                out.minimum += nonNegative(r.minimum);
                out.natural += nonNegative(r.natural);
            }
            return out;
        } else {
            // The widths must be divided before heights are asked for; the tallest child then sets
            // the row.
            auto widths = rowWidths(spec, children, width);
            for (std::size_t i = 0; i < children.size(); ++i) {
                auto r = children[i]->heightForWidth(widths[i]);
                out.minimum = std::max(out.minimum, r.minimum);
                out.natural = std::max(out.natural, r.natural);
            }
            return out;
        }
    case LayoutKind::overflowRow:
        // On one line the tallest child counts. Once stacked, the heights and the gaps add up
        // instead.
        if (overflowRowFits(spec, children, width)) {
            for (auto* child : children) {
                auto r = child->heightForWidth(child->width().natural);
                out.minimum = std::max(out.minimum, r.minimum);
                out.natural = std::max(out.natural, r.natural);
            }
            return out;
        }
        out.minimum = out.natural = gapsOf(spec, children.size());
        for (auto* child : children) {
            auto r = child->heightForWidth(std::min(child->width().natural, width));
            out.minimum += nonNegative(r.minimum);
            out.natural += nonNegative(r.natural);
        }
        return out;
    case LayoutKind::grid: {
        int n = std::max(1, spec.columns);
        double spacing = nonNegative(spec.spacing);
        // Cells are square, so the children's heights are not asked for. Five children in two
        // columns over a width of 210 with spacing 10 give cells of 100, three rows and a height
        // of 320.
        double cell = nonNegative((width - spacing * (n - 1)) / n);
        std::size_t rows = (children.size() + n - 1) / n;
        double height = rows ? cell * double(rows) + spacing * double(rows - 1) : 0;
        return { height, height };
    }
    case LayoutKind::wrap: {
        std::vector<double> widths, heights;
        auto runs = wrapRuns(spec, children, width, widths, heights);
        double height = runs.size() >= 2 ? nonNegative(spec.spacing) * double(runs.size() - 1) : 0;
        for (auto& run : runs)
            height += run.height;
        return { height, height };
    }
    case LayoutKind::stack:
        for (auto* child : children) {
            if (positioned(*child))
                continue;
            auto r = child->heightForWidth(std::min(child->width().natural, width));
            out.minimum = std::max(out.minimum, r.minimum);
            out.natural = std::max(out.natural, r.natural);
        }
        return out;
    case LayoutKind::tooltip:
        return {};
    case LayoutKind::decorated: {
        // Margin, box and padding are peeled off from the outside in: a width of 300 with 20 of
        // horizontal margin and 40 of padding leaves 240 for the child.
        double available = nonNegative(width - spec.margin.horizontal());
        double boxWidth = spec.width ? std::min(nonNegative(*spec.width), available) : available;
        double inner = nonNegative(boxWidth - spec.padding.horizontal());
        for (auto* child : children) {
            // Without an alignment the child fills the inner width; with one it keeps its natural
            // width up to that limit.
            double w = spec.alignment ? std::min(child->width().natural, inner) : inner;
            auto r = child->heightForWidth(w);
            out.minimum = std::max(out.minimum, r.minimum);
            out.natural = std::max(out.natural, r.natural);
        }
        double pad = nonNegative(spec.padding.vertical()), margin = nonNegative(spec.margin.vertical());
        if (spec.height)
            out = { nonNegative(*spec.height), nonNegative(*spec.height) };
        else
            out = { out.minimum + pad, out.natural + pad };
        return { out.minimum + margin, out.natural + margin };
    }
    case LayoutKind::constrained: {
        const auto& c = spec.constraints;
        for (auto* child : children) {
            double w = spec.topStart ? std::min(child->width().natural, width) : width;
            // The constraints come last, so a minimum can make the child wider than the width on
            // offer.
            w = std::clamp(w, c.minWidth, std::max(c.minWidth, c.maxWidth));
            auto r = child->heightForWidth(w);
            out.minimum = std::max(out.minimum, r.minimum);
            out.natural = std::max(out.natural, r.natural);
        }
        double top = std::max(c.minHeight, c.maxHeight);
        return { std::clamp(out.minimum, c.minHeight, top), std::clamp(out.natural, c.minHeight, top) };
    }
    case LayoutKind::centered:
    case LayoutKind::minSized:
        for (auto* child : children) {
            // A minSized child is later given the whole box, so it is measured for the whole
            // width; a centered one keeps its natural width.
            double w = spec.kind == LayoutKind::centered ? std::min(child->width().natural, width) : width;
            auto r = child->heightForWidth(w);
            out.minimum = std::max(out.minimum, r.minimum);
            out.natural = std::max(out.natural, r.natural);
        }
        if (spec.kind == LayoutKind::minSized)
            out = { std::max(out.minimum, spec.minSize.height), std::max(out.natural, spec.minSize.height) };
        return out;
    case LayoutKind::foldPanes:
        if (spec.axis == LayoutAxis::vertical) {
            double extent = nonNegative(spec.extent);
            return { extent, extent };
        } else {
            // Panes stand side by side here, so each is measured for the length its folds leave it
            // and the tallest sets the height.
            auto run = paneRun(spec, children.size());
            for (std::size_t k = 0; k < children.size(); ++k) {
                auto r = children[k]->heightForWidth(run.lengths[k]);
                out.minimum = std::max(out.minimum, r.minimum);
                out.natural = std::max(out.natural, r.natural);
            }
            return out;
        }
    }
    return out;
}

// Settles the width first, the natural one up to what is available, and then asks for the natural
// height at that width. The height is not limited here, so a caller with less room must cut it.
Size measure(const LayoutSpec& spec, LayoutChildren children, double availableWidth)
{
    auto widths = measureWidth(spec, children);
    double width = nonNegative(std::min(widths.natural, availableWidth));
    // A filling row takes the whole offer even when its children need less, which leaves free
    // length for alignment or flexible children.
    if (spec.kind == LayoutKind::linear && spec.axis == LayoutAxis::horizontal && spec.fillMain)
        width = nonNegative(availableWidth);
    return { width, measureHeight(spec, children, width).natural };
}

// Returns one rectangle per child, in child order and relative to the box's top left corner. Kinds
// that break out of the switch are laid out from the left and mirrored at the end for
// right-to-left; kinds that return early have already settled their horizontal places.
std::vector<Rect> arrange(const LayoutSpec& spec, LayoutChildren children, Size size, TextDirection direction)
{
    double W = nonNegative(size.width), H = nonNegative(size.height);
    std::size_t n = children.size();
    std::vector<Rect> rects(n);
    double spacing = nonNegative(spec.spacing);
    bool mirror = direction == TextDirection::rtl;
    switch (spec.kind) {
    case LayoutKind::linear:
        if (spec.axis == LayoutAxis::vertical) {
            auto heights = columnHeights(spec, children, W, H);
            // Gaps count as content, so only the room beyond them is distributed. If a flexible
            // child took the free height in columnHeights, nothing is left for the alignment to
            // spread.
            double content = gapsOf(spec, n);
            for (double h : heights)
                content += h;
            auto d = distribute(spec.align, H - content, n);
            double y = d.lead;
            for (std::size_t i = 0; i < n; ++i) {
                double w = columnChildWidth(spec, *children[i], W);
                rects[i] = Rect::fromLTWH(crossOffset(spec.crossAlign, W, w), y, w, heights[i]);
                y += heights[i] + spacing + d.between;
            }
        } else {
            auto widths = rowWidths(spec, children, W);
            double content = gapsOf(spec, n);
            for (double w : widths)
                content += w;
            auto d = distribute(spec.align, W - content, n);
            double x = d.lead;
            for (std::size_t i = 0; i < n; ++i) {
                // Stretch fills the row's height. Otherwise the child keeps its natural height for
                // the width just given, cut to the row.
                double h = spec.crossAlign == CVCrossAlign::stretch ? H : std::min(nonNegative(children[i]->heightForWidth(widths[i]).natural), H);
                rects[i] = Rect::fromLTWH(x, crossOffset(spec.crossAlign, H, h), widths[i], h);
                x += widths[i] + spacing + d.between;
            }
        }
        break;
    case LayoutKind::overflowRow:
        if (overflowRowFits(spec, children, W)) {
            double content = gapsOf(spec, n);
            double rowHeight = 0;
            std::vector<double> widths, heights;
            for (auto* child : children) {
                widths.push_back(nonNegative(child->width().natural));
                heights.push_back(nonNegative(child->heightForWidth(widths.back()).natural));
                content += widths.back();
                rowHeight = std::max(rowHeight, heights.back());
            }
            auto d = distribute(spec.align, W - content, n);
            double x = d.lead;
            for (std::size_t i = 0; i < n; ++i) {
                // Children are centred on the tallest one, not on the box, so the line stays at
                // the top of a higher box: beside a child of 40, one of 20 starts at 10.
                rects[i] = Rect::fromLTWH(x, (rowHeight - heights[i]) / 2, widths[i], heights[i]);
                x += widths[i] + spacing + d.between;
            }
        } else {
            double y = 0;
            for (std::size_t i = 0; i < n; ++i) {
                // The stacked form repeats the widths and gaps measureHeight summed up, so the
                // last child ends at the measured height.
                double w = nonNegative(std::min(children[i]->width().natural, W));
                double h = nonNegative(children[i]->heightForWidth(w).natural);
                rects[i] = Rect::fromLTWH(0, y, w, h);
                y += h + spacing;
            }
        }
        break;
    case LayoutKind::grid: {
        int columns = std::max(1, spec.columns);
        double cell = nonNegative((W - spacing * (columns - 1)) / columns);
        for (std::size_t i = 0; i < n; ++i) {
            // The remainder gives the column and integer division the row: with three columns,
            // child 4 lands in column 1 of row 1.
            double col = double(i % columns), row = double(i / columns);
            rects[i] = Rect::fromLTWH(col * (cell + spacing), row * (cell + spacing), cell, cell);
        }
        break;
    }
    case LayoutKind::wrap: {
        std::vector<double> widths, heights;
        auto runs = wrapRuns(spec, children, W, widths, heights);
        double y = 0;
        for (auto& run : runs) {
            // Each run is aligned on its own, so a short last run may have other gaps than the
            // full ones above it. Its width already includes the spacing, which therefore is not
            // handed out twice.
            auto d = distribute(spec.align, W - run.width, run.items.size());
            double x = d.lead;
            for (std::size_t i : run.items) {
                // Alignment works within the run's height, not the box's. Stretch leaves the item
                // at the top with its natural height.
                double offset = spec.crossAlign == CVCrossAlign::center ? (run.height - heights[i]) / 2
                    : spec.crossAlign == CVCrossAlign::end                 ? run.height - heights[i]
                                                                           : 0;
                rects[i] = Rect::fromLTWH(x, y + offset, widths[i], heights[i]);
                x += widths[i] + spacing + d.between;
            }
            y += run.height + spacing;
        }
        break;
    }
    case LayoutKind::stack:
        for (std::size_t i = 0; i < n; ++i) {
            auto data = children[i]->data();
            if (!positioned(*children[i])) {
                double w = nonNegative(std::min(children[i]->width().natural, W));
                double h = nonNegative(std::min(children[i]->heightForWidth(w).natural, H));
                // This kind returns before the common mirroring, so the start edge for
                // right-to-left is chosen here.
                rects[i] = mirror ? Rect::fromLTWH(W - w, 0, w, h) : Rect::fromLTWH(0, 0, w, h);
                continue;
            }
            const auto& p = *data.position;
            // Two opposite edges fix the size; otherwise the child keeps its natural one. In a
            // width of 300, left 20 and right 30 give 250, while right 30 alone with a natural
            // width of 80 puts the child at 190.
            double w = p.left && p.right ? nonNegative(W - *p.left - *p.right) : nonNegative(children[i]->width().natural);
            double x = p.left ? *p.left : p.right ? W - *p.right - w : 0;
            // The height is asked for only after the width is known. With both edges set it comes
            // from the box instead.
            double h = p.top && p.bottom ? nonNegative(H - *p.top - *p.bottom) : nonNegative(children[i]->heightForWidth(w).natural);
            double y = p.top ? *p.top : p.bottom ? H - *p.bottom - h : 0;
            rects[i] = Rect::fromLTWH(x, y, w, h);
        }
        // Positioned children keep their physical edges; nothing more to mirror.
        return rects;
    case LayoutKind::tooltip:
        for (std::size_t i = 0; i < n; ++i) {
            double w = nonNegative(std::min(children[i]->width().natural, W));
            double h = nonNegative(children[i]->heightForWidth(w).natural);
            rects[i] = placeTooltip(spec.anchor, { w, h }, { W, H });
        }
        return rects;
    case LayoutKind::decorated: {
        Rect box = decoratedBoxRect(spec, { W, H });
        // The lower bounds keep the inner rectangle from turning inside out when the padding is
        // larger than the box; it then has size 0.
        Rect inner = Rect::fromLTRB(box.left + spec.padding.left, box.top + spec.padding.top, std::max(box.left + spec.padding.left, box.right - spec.padding.right),
            std::max(box.top + spec.padding.top, box.bottom - spec.padding.bottom));
        for (std::size_t i = 0; i < n; ++i) {
            if (!spec.alignment) {
                rects[i] = inner;
                continue;
            }
            double w = nonNegative(std::min(children[i]->width().natural, inner.width()));
            double h = nonNegative(std::min(children[i]->heightForWidth(w).natural, inner.height()));
            // The alignment runs from -1 to 1 across the spare room: -1 puts the child at the
            // left, 0 in the middle and 1 at the right.
            double x = inner.left + (inner.width() - w) * (spec.alignment->x + 1) / 2;
            double y = inner.top + (inner.height() - h) * (spec.alignment->y + 1) / 2;
            rects[i] = Rect::fromLTWH(x, y, w, h);
        }
        // Physical edges: alignment and margins are not mirrored.
        return rects;
    }
    case LayoutKind::constrained: {
        const auto& c = spec.constraints;
        for (std::size_t i = 0; i < n; ++i) {
            // Without topStart the child fills the box before the constraints apply. With it the
            // child keeps its natural size in the start corner, which the mirroring after the
            // switch moves to the right for right-to-left.
            double w = spec.topStart ? std::min(children[i]->width().natural, W) : W;
            w = std::clamp(w, c.minWidth, std::max(c.minWidth, c.maxWidth));
            double h = spec.topStart ? std::min(children[i]->heightForWidth(w).natural, H) : H;
            h = std::clamp(h, c.minHeight, std::max(c.minHeight, c.maxHeight));
            rects[i] = Rect::fromLTWH(0, 0, w, h);
        }
        break;
    }
    case LayoutKind::centered:
        for (std::size_t i = 0; i < n; ++i) {
            double w = nonNegative(std::min(children[i]->width().natural, W));
            double h = nonNegative(std::min(children[i]->heightForWidth(w).natural, H));
            // Centring looks the same in both reading directions, so no mirroring is needed.
            rects[i] = Rect::fromLTWH((W - w) / 2, (H - h) / 2, w, h);
        }
        return rects;
    case LayoutKind::minSized:
        for (std::size_t i = 0; i < n; ++i)
            rects[i] = Rect::fromLTWH(0, 0, W, H);
        return rects;
    case LayoutKind::foldPanes: {
        // Names the child for each physical place. With three panes side by side in right-to-left
        // the order is 2, 1, 0, so child 0 goes to the rightmost place while the folds stay where
        // they are.
        std::vector<std::size_t> order(n);
        for (std::size_t i = 0; i < n; ++i)
            order[i] = i;
        if (spec.axis == LayoutAxis::horizontal && mirror)
            std::reverse(order.begin(), order.end());
        auto run = paneRun(spec, n);
        double position = 0;
        for (std::size_t k = 0; k < n; ++k) {
            double length = run.lengths[k];
            rects[order[k]] = spec.axis == LayoutAxis::horizontal ? Rect::fromLTWH(position, 0, length, H) : Rect::fromLTWH(0, position, W, length);
            // The last pane has no gap after it, hence the bound.
            position += length + (k < run.gaps.size() ? run.gaps[k] : 0);
        }
        // Laid left to right whatever the reading direction.
        return rects;
    }
    }
    // Reached by the linear, overflowRow, grid, wrap and constrained kinds; the others have
    // returned.
    if (mirror)
        for (auto& r : rects)
            r = mirrored(r, W);
    return rects;
}

Rect decoratedBoxRect(const LayoutSpec& spec, Size size)
{
    // A set width or height is what the box asks for; given less, it takes what it is given rather
    // than drawing past its node.
    double left = spec.margin.left, top = spec.margin.top;
    double availableWidth = nonNegative(size.width - spec.margin.horizontal()), availableHeight = nonNegative(size.height - spec.margin.vertical());
    // With a width of 300 set, 200 given and a margin of 10 on each side, the box is 180 wide.
    double w = spec.width ? std::min(nonNegative(*spec.width), availableWidth) : availableWidth;
    double h = spec.height ? std::min(nonNegative(*spec.height), availableHeight) : availableHeight;
    return Rect::fromLTWH(left, top, w, h);
}

// Centres the bubble on the target, pushes it sideways into the area and puts it below the target
// where it can. For a target from 50 to 70, a gap of 8 and a bubble of 30 in an area 100 high,
// below would end at 108, so it goes above at 12.
Rect placeTooltip(const Rect& target, Size bubble, Size area, double gap)
{
    double w = std::min(bubble.width, area.width), h = bubble.height;
    double x = target.left + (target.width() - w) / 2;
    // A zero upper bound keeps the clamp valid when there is no room to move.
    x = std::clamp(x, 0.0, std::max(0.0, area.width - w));
    double y = target.bottom + gap;
    // It flips only if the whole bubble fits above; otherwise it stays below and the next step
    // pushes it up, possibly over the target.
    if (y + h > area.height && target.top - gap - h >= 0)
        y = target.top - gap - h;
    // The outer maximum comes last, so a bubble higher than the area starts at 0 and runs past the
    // bottom.
    y = std::max(0.0, std::min(y, area.height - h));
    return Rect::fromLTWH(x, y, w, h);
}

// The plan ------------------------------------------------------------------------------------

namespace {

// Takes over the child's own layout data, so its flex, fixed extent and position keep their
// effect. The index is not checked.
LayoutSlot leaf(const BoxLayoutInput& input, int index, bool pane = false)
{
    LayoutSlot slot;
    slot.child = index;
    slot.data = input.children[std::size_t(index)];
    slot.pane = pane;
    return slot;
}

// Unlike leaf, this sizes the child by the data handed in and keeps only the position from the
// child itself.
LayoutSlot paneSlot(const BoxLayoutInput& input, int index, LayoutChildData data)
{
    LayoutSlot slot;
    slot.child = index;
    slot.data = data;
    // A pane's own flexible marker does not matter; the pane rules size it.
    slot.data.position = input.children[std::size_t(index)].position;
    slot.pane = true;
    return slot;
}

// A set nested pointer is what tells PlanChild to descend into a plan instead of looking up a leaf
// by index.
LayoutSlot nestedSlot(LayoutPlan plan, LayoutChildData data = {})
{
    LayoutSlot slot;
    slot.nested = std::make_shared<const LayoutPlan>(std::move(plan));
    slot.data = data;
    return slot;
}

// Equal factors of 1 make slots share the free length evenly.
LayoutChildData flexible()
{
    LayoutChildData data;
    data.flex = 1;
    return data;
}

LayoutChildData fixed(double extent)
{
    LayoutChildData data;
    data.fixedExtent = nonNegative(extent);
    return data;
}

// Builds a row or column spec and leaves align at its default; callers that need another alignment
// set it afterwards.
LayoutSpec linear(LayoutAxis axis, double spacing, bool fill, CVCrossAlign cross = CVCrossAlign::stretch)
{
    LayoutSpec spec;
    spec.kind = LayoutKind::linear;
    spec.axis = axis;
    spec.spacing = spacing;
    spec.fillMain = fill;
    spec.crossAlign = cross;
    return spec;
}

// A fold at least as high as it is wide separates left from right, so a square one counts as
// vertical.
bool verticalFold(const CVFold& fold)
{
    return fold.bounds.height() >= fold.bounds.width();
}

// The span lies along the axis the fold cuts: left to right for a vertical fold, top to bottom for
// the other kind.
FoldSpan spanOf(const CVFold& fold, bool vertical)
{
    return vertical ? FoldSpan { fold.bounds.left, fold.bounds.right } : FoldSpan { fold.bounds.top, fold.bounds.bottom };
}

// The second and third pane under each other, sharing the height.
LayoutPlan panePair(const BoxLayoutInput& input, double spacing)
{
    // Reads children 1 and 2 without a check, so the caller must have made sure of three panes.
    LayoutPlan pair;
    pair.spec = linear(LayoutAxis::vertical, spacing, true);
    pair.slots = { paneSlot(input, 1, flexible()), paneSlot(input, 2, flexible()) };
    return pair;
}

// A vertical fold splits the horizontal axis, hence the swap. The extent comes from the viewport
// so that it shares its coordinates with the folds; the caller still has to add the slots.
LayoutPlan aroundFolds(const CVViewportInfo& viewport, bool vertical, std::vector<FoldSpan> folds)
{
    LayoutPlan plan;
    plan.spec.kind = LayoutKind::foldPanes;
    plan.spec.axis = vertical ? LayoutAxis::horizontal : LayoutAxis::vertical;
    plan.spec.extent = vertical ? viewport.size.width : viewport.size.height;
    plan.spec.folds = std::move(folds);
    return plan;
}

// Must run before panes are picked, because paneSlot reads children by fixed index without
// checking.
void requirePanes(const BoxLayoutInput& input, std::size_t count, const char* message)
{
    if (input.children.size() != count)
        throw ArgumentError(message, "children", std::to_string(input.children.size()));
}

// Only the first fold counts, and it takes precedence over the breakpoint: even a mobile width is
// split at the fold.
LayoutPlan twoPanes(const BoxLayoutInput& input, double spacing, CVBreakpoint breakpoint)
{
    requirePanes(input, 2, "CVBox.twoPane takes exactly two panes");
    LayoutPlan plan;
    const auto& folds = input.viewport.folds;
    if (!folds.empty()) {
        const CVFold& f = folds.front();
        if (verticalFold(f)) {
            // The fold itself becomes the spacing, so nothing is laid over it. In a left-to-right
            // row 1000 wide, a fold from 400 to 420 gives a first pane of 400, a gap of 20 and a
            // second pane of 580.
            plan.spec = linear(LayoutAxis::horizontal, nonNegative(f.bounds.width()), true);
            plan.slots = { paneSlot(input, 0, fixed(f.bounds.left)), paneSlot(input, 1, flexible()) };
        } else {
            plan.spec = linear(LayoutAxis::vertical, nonNegative(f.bounds.height()), true);
            plan.slots = { paneSlot(input, 0, fixed(f.bounds.top)), paneSlot(input, 1, flexible()) };
        }
        return plan;
    }
    if (breakpoint == CVBreakpoint::mobile) {
        // On mobile the panes stand below each other at their own heights, since neither is
        // flexible.
        plan.spec = linear(LayoutAxis::vertical, spacing, false);
        plan.slots = { paneSlot(input, 0, {}), paneSlot(input, 1, {}) };
    } else {
        plan.spec = linear(LayoutAxis::horizontal, spacing, true);
        plan.slots = { paneSlot(input, 0, flexible()), paneSlot(input, 1, flexible()) };
    }
    return plan;
}

// Tries the folds before the breakpoint: two folds in the same direction separate all three panes,
// and otherwise the first fold separates pane 0 from the other two.
LayoutPlan threePanes(const BoxLayoutInput& input, double spacing, CVBreakpoint breakpoint)
{
    requirePanes(input, 3, "CVBox.threePane takes exactly three panes");
    const auto& folds = input.viewport.folds;
    if (folds.size() >= 2) {
        bool vertical = verticalFold(folds.front());
        std::vector<CVFold> same;
        // The first fold sets the direction, and folds running the other way are dropped. If fewer
        // than two remain, the single-fold case below applies.
        for (const auto& f : folds)
            if (verticalFold(f) == vertical)
                same.push_back(f);
        // paneRun walks the folds from the start of the axis, so they must be in order of
        // position; only the first two are used.
        std::stable_sort(same.begin(), same.end(), [vertical](const CVFold& a, const CVFold& b) {
            return vertical ? a.bounds.left < b.bounds.left : a.bounds.top < b.bounds.top;
        });
        if (same.size() >= 2) {
            LayoutPlan plan = aroundFolds(input.viewport, vertical, { spanOf(same[0], vertical), spanOf(same[1], vertical) });
            plan.slots = { paneSlot(input, 0, {}), paneSlot(input, 1, {}), paneSlot(input, 2, {}) };
            return plan;
        }
    }
    if (!folds.empty()) {
        bool vertical = verticalFold(folds.front());
        LayoutPlan plan = aroundFolds(input.viewport, vertical, { spanOf(folds.front(), vertical) });
        // Pane 0 takes the side before the fold, and panes 1 and 2 share the side after it as one
        // nested plan.
        plan.slots = { paneSlot(input, 0, {}), nestedSlot(panePair(input, spacing)) };
        return plan;
    }
    LayoutPlan plan;
    switch (breakpoint) {
    case CVBreakpoint::desktop:
    case CVBreakpoint::wide:
        plan.spec = linear(LayoutAxis::horizontal, spacing, true);
        plan.slots = { paneSlot(input, 0, flexible()), paneSlot(input, 1, flexible()), paneSlot(input, 2, flexible()) };
        break;
    case CVBreakpoint::mobile:
        plan.spec = linear(LayoutAxis::vertical, spacing, false);
        plan.slots = { paneSlot(input, 0, {}), paneSlot(input, 1, {}), paneSlot(input, 2, {}) };
        break;
    case CVBreakpoint::tablet:
        plan.spec = linear(LayoutAxis::horizontal, spacing, true);
        // The pair is flexible as a whole, so pane 0 gets one half of the width and panes 1 and 2
        // the other half, one above the other.
        plan.slots = { paneSlot(input, 0, flexible()), nestedSlot(panePair(input, spacing), flexible()) };
        break;
    }
    return plan;
}

} // namespace

// Chooses specs and slots only; no child is measured here. The breakpoint comes from the
// viewport's width, not from the room the box itself gets, so a narrow box in a wide viewport
// still counts as wide.
LayoutPlan planBoxLayout(const BoxLayoutInput& input)
{
    double spacing = nonNegative(input.spacing);
    int count = int(input.children.size());
    CVBreakpoint breakpoint = breakpointOf(input.viewport.size.width);
    LayoutPlan plan;
    auto allLeaves = [&] {
        for (int i = 0; i < count; ++i)
            plan.slots.push_back(leaf(input, i));
    };
    switch (input.layout) {
    case CVBoxLayout::vertical:
        // measure reads fillMain for horizontal rows only, so a column is still measured at its
        // content's height; arrange spreads whatever extra height it receives.
        plan.spec = linear(LayoutAxis::vertical, spacing, input.align != CVAlign::start, input.crossAlign);
        plan.spec.align = input.align;
        allLeaves();
        return plan;
    case CVBoxLayout::row: {
        bool anyFlexible = std::any_of(input.children.begin(), input.children.end(), [](const LayoutChildData& d) { return d.flex > 0; });
        // Rows without flexible children that are stretched or centred across may turn into a
        // stack when too narrow. A flexible child adapts to the width by itself, so its row stays
        // a plain one.
        bool overflowing = !anyFlexible && (input.crossAlign == CVCrossAlign::stretch || input.crossAlign == CVCrossAlign::center);
        if (overflowing) {
            plan.spec.kind = LayoutKind::overflowRow;
            plan.spec.spacing = spacing;
            plan.spec.crossAlign = input.crossAlign;
        } else {
            // An alignment other than start needs spare width to work with, so the row then claims
            // the whole offer.
            plan.spec = linear(LayoutAxis::horizontal, spacing, input.align != CVAlign::start, input.crossAlign);
        }
        plan.spec.align = input.align;
        allLeaves();
        return plan;
    }
    case CVBoxLayout::grid:
        plan.spec.kind = LayoutKind::grid;
        // The column count is settled here, so arranging the grid in another width changes the
        // size of its cells but not their number.
        plan.spec.columns = boxColumnCount(input.columns, input.children.size(), breakpoint);
        plan.spec.spacing = spacing;
        allLeaves();
        return plan;
    case CVBoxLayout::wrap:
        plan.spec.kind = LayoutKind::wrap;
        plan.spec.align = input.align;
        plan.spec.crossAlign = input.crossAlign;
        plan.spec.spacing = spacing;
        allLeaves();
        return plan;
    case CVBoxLayout::stack:
        plan.spec.kind = LayoutKind::stack;
        plan.spec.clip = true;
        allLeaves();
        return plan;
    case CVBoxLayout::horizontalScrollable:
        plan.spec = linear(LayoutAxis::horizontal, spacing, true, CVCrossAlign::center);
        // Lets PlanChild lay the row out at its full natural width even when the view is narrower.
        plan.horizontalScroll = true;
        allLeaves();
        return plan;
    case CVBoxLayout::masonry: {
        int columns = boxColumnCount(input.columns, input.children.size(), breakpoint);
        plan.spec = linear(LayoutAxis::horizontal, 0, true, CVCrossAlign::start);
        for (int c = 0; c < columns; ++c) {
            LayoutPlan column;
            column.spec = linear(LayoutAxis::vertical, spacing, false, CVCrossAlign::center);
            // Children are dealt out in turn, whatever their heights: with five children and two
            // columns, the first column gets 0, 2 and 4 and the second 1 and 3.
            for (int i = c; i < count; i += columns)
                column.slots.push_back(leaf(input, i));
            plan.slots.push_back(nestedSlot(std::move(column), flexible()));
        }
        return plan;
    }
    case CVBoxLayout::twoPane:
        return twoPanes(input, spacing, breakpoint);
    case CVBoxLayout::threePane:
        return threePanes(input, spacing, breakpoint);
    }
    return plan;
}

// PlanChild -----------------------------------------------------------------------------------

namespace {

// Passes measurements on to a leaf but answers with the slot's data, so the plan decides flex,
// fixed extent and position, not the leaf.
class SlotChild final : public LayoutChild {
public:
    SlotChild(const LayoutChild& child, LayoutChildData data) : m_child(child), m_data(std::move(data)) { }
    SizeRequest width() const override { return m_child.width(); }
    SizeRequest heightForWidth(double width) const override { return m_child.heightForWidth(width); }
    LayoutChildData data() const override { return m_data; }

private:
    // Held by reference, so the leaf must outlive this adapter and the PlanChild that owns it.
    const LayoutChild& m_child;
    LayoutChildData m_data;
};

} // namespace

// Builds one measurable child per slot, in slot order, so that m_slots and m_nested can be indexed
// like plan.slots. Each leaf index in the plan must lie within leaves; it is not checked.
PlanChild::PlanChild(const LayoutPlan& plan, std::span<const LayoutChild* const> leaves, LayoutChildData data)
    : m_plan(plan)
    , m_leaves(leaves)
    , m_data(std::move(data))
{
    for (const auto& slot : plan.slots) {
        if (slot.nested) {
            // Nested plans get the full list of leaves, because their indices refer to the box's
            // children and not to positions within the nested plan.
            m_nested.push_back(std::make_unique<PlanChild>(*slot.nested, leaves, slot.data));
            m_slots.push_back(m_nested.back().get());
        } else {
            // The null entry keeps the two lists in step and marks the slot as a leaf for
            // arrangeLeaves.
            m_nested.push_back(nullptr);
            m_adapters.push_back(std::make_unique<SlotChild>(*leaves[std::size_t(slot.child)], slot.data));
            // The adapters are allocated one by one, so these pointers stay valid while the
            // vectors grow.
            m_slots.push_back(m_adapters.back().get());
        }
    }
}

SizeRequest PlanChild::width() const
{
    auto r = measureWidth(m_plan.spec, m_slots);
    // Scrolling makes up for missing width, so the row can be narrowed to nothing; its natural
    // width is still reported.
    if (m_plan.horizontalScroll)
        r.minimum = 0;
    return r;
}

SizeRequest PlanChild::heightForWidth(double width) const
{
    // The content is laid out at its natural width or wider, so its height has to be measured
    // there and not at the narrower view.
    if (m_plan.horizontalScroll)
        width = std::max(width, measureWidth(m_plan.spec, m_slots).natural);
    return measureHeight(m_plan.spec, m_slots, width);
}

// Writes a rectangle for each leaf into out, indexed by the child's place in the input rather than
// by slot order. The offsets x and y say where this plan's corner lies in the outermost box.
void PlanChild::arrangeLeaves(Size size, TextDirection direction, std::vector<Rect>& out, double x, double y) const
{
    // The same widening as in heightForWidth; the rectangles may therefore reach past the size
    // that was passed in.
    if (m_plan.horizontalScroll)
        size.width = std::max(size.width, measureWidth(m_plan.spec, m_slots).natural);
    auto rects = arrange(m_plan.spec, m_slots, size, direction);
    for (std::size_t k = 0; k < m_plan.slots.size(); ++k) {
        Rect r = Rect::fromLTWH(rects[k].left + x, rects[k].top + y, rects[k].width(), rects[k].height());
        if (m_nested[k]) {
            // Handing down the shifted corner makes the offsets add up: a leaf at 20 inside a
            // column at 100 ends at 120.
            m_nested[k]->arrangeLeaves({ r.width(), r.height() }, direction, out, r.left, r.top);
        } else {
            auto index = std::size_t(m_plan.slots[k].child);
            // Leaves can come out of order, as in masonry where child 2 follows child 0, so out
            // grows to the index at hand and the entries between are filled in later.
            if (out.size() <= index)
                out.resize(index + 1);
            out[index] = r;
        }
    }
}

} // namespace cv::ui
