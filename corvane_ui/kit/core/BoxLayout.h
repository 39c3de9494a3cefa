#pragma once
// The arithmetic of CVBox layouts, without GTK: the enumerations and width classes of a box, one
// layout node (a column or row, the overflowing row, the square grid, wrap runs, the stack and panes
// around folds) measured and arranged over a child-measure interface, and the plan that turns a
// box's fields and the viewport into a tree of such nodes.
//
// Measuring follows height-for-width: a node reports its minimum and natural width, then its
// minimum and natural height for a given width. Arranging gives each child its rectangle inside a
// size. Every extent computed here is 0 or more.

#include "corvane_ui/kit/core/Geometry.h"
#include "corvane_ui/kit/core/ViewportInfo.h"

#include "corvane_core/support/TextForms.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace cv::ui {

// The layouts of a box's children. (Its text form keeps the framework's name, "_CVBoxLayout".)
enum class CVBoxLayout { vertical, row, grid, wrap, stack, horizontalScrollable, masonry, twoPane, threePane };
inline constexpr EnumTable<CVBoxLayout, 9> kBoxLayoutNames { "_CVBoxLayout",
    { { { CVBoxLayout::vertical, "vertical" }, { CVBoxLayout::row, "row" }, { CVBoxLayout::grid, "grid" }, { CVBoxLayout::wrap, "wrap" },
        { CVBoxLayout::stack, "stack" }, { CVBoxLayout::horizontalScrollable, "horizontalScrollable" }, { CVBoxLayout::masonry, "masonry" },
        { CVBoxLayout::twoPane, "twoPane" }, { CVBoxLayout::threePane, "threePane" } } } };

enum class CVAlign { start, center, end, spaceBetween, spaceAround, spaceEvenly };
inline constexpr EnumTable<CVAlign, 6> kAlignNames { "CVAlign",
    { { { CVAlign::start, "start" }, { CVAlign::center, "center" }, { CVAlign::end, "end" }, { CVAlign::spaceBetween, "spaceBetween" },
        { CVAlign::spaceAround, "spaceAround" }, { CVAlign::spaceEvenly, "spaceEvenly" } } } };

enum class CVCrossAlign { stretch, start, center, end };
inline constexpr EnumTable<CVCrossAlign, 4> kCrossAlignNames { "CVCrossAlign",
    { { { CVCrossAlign::stretch, "stretch" }, { CVCrossAlign::start, "start" }, { CVCrossAlign::center, "center" }, { CVCrossAlign::end, "end" } } } };

// On tablet widths the first pane stands alone, the second and third are stacked beside it.
enum class CVThreePaneFold { firstAlone };
inline constexpr EnumTable<CVThreePaneFold, 1> kThreePaneFoldNames { "CVThreePaneFold", { { { CVThreePaneFold::firstAlone, "firstAlone" } } } };

enum class CVBreakpoint { mobile, tablet, desktop, wide };
inline constexpr EnumTable<CVBreakpoint, 4> kBreakpointNames { "CVBreakpoint",
    { { { CVBreakpoint::mobile, "mobile" }, { CVBreakpoint::tablet, "tablet" }, { CVBreakpoint::desktop, "desktop" }, { CVBreakpoint::wide, "wide" } } } };

// 1600 or more wide, 1200 desktop, 840 tablet, anything else (NaN too) mobile.
CVBreakpoint breakpointOf(double width);

// The column count of a grid or masonry box: `columns` taken as 1 to 64, capped by the breakpoint
// (1 on mobile, 2 on tablet), and the number of children when there are fewer (but some).
inline constexpr int kMaxBoxColumns = 64;
int boxColumnCount(long long columns, std::size_t childCount, CVBreakpoint breakpoint);

enum class LayoutAxis { horizontal, vertical };
enum class TextDirection { ltr, rtl };

// Left, top, right and bottom offsets of a stack child; an absent edge is free.
struct ChildPosition {
    std::optional<double> left, top, right, bottom;
    bool operator==(const ChildPosition&) const = default;
};

// What a parent layout reads of one child besides its sizes.
struct LayoutChildData {
    // A share of a plain row's or column's free length (0: none).
    double flex = 0;
    // An exact extent along the parent's main axis.
    std::optional<double> fixedExtent;
    // For stack children.
    std::optional<ChildPosition> position;
    bool operator==(const LayoutChildData&) const = default;
};

// A minimum and a natural extent.
struct SizeRequest {
    double minimum = 0;
    double natural = 0;
    bool operator==(const SizeRequest&) const = default;
};

// The child-measure interface: GTK widgets in the kit, fixed sizes in tests.
class LayoutChild {
public:
    virtual ~LayoutChild();
    virtual SizeRequest width() const = 0;
    virtual SizeRequest heightForWidth(double width) const = 0;
    virtual LayoutChildData data() const { return {}; }
};

enum class LayoutKind {
    // A column (vertical axis) or plain row: spacing between children, flexible and fixed children,
    // main alignment over the free length, cross alignment.
    linear,
    // Side by side placed by `align`; under each other at the start edge when they do not fit.
    overflowRow,
    // `columns` square cells in reading order.
    grid,
    // Runs in reading order; `align` on each run, the cross alignment within it.
    wrap,
    // Layered; unpositioned children loose at the top-start corner and sizing the stack.
    stack,
    // Panes laid along one axis around the given fold spans, over an extent of the view.
    foldPanes,
    // Each child at its natural size, placed as a tooltip of `anchor` (placeTooltip).
    tooltip,
    // The style layers around one child: the decorated box (margin, exact width and height,
    // padding, the child aligned inside), the constrained box, centring and a minimum size.
    decorated,
    constrained,
    centered,
    minSized,
};

// A fold's span along the pane axis: left to right (vertical folds) or top to bottom.
struct FoldSpan {
    double start = 0;
    double end = 0;
    bool operator==(const FoldSpan&) const = default;
};

struct LayoutSpec {
    LayoutKind kind = LayoutKind::linear;
    // linear: the main axis; foldPanes: horizontal for a row around vertical folds.
    LayoutAxis axis = LayoutAxis::vertical;
    CVAlign align = CVAlign::start;
    CVCrossAlign crossAlign = CVCrossAlign::stretch;
    double spacing = 0;
    // linear: the main extent fills the available length (else it is as small as the content).
    bool fillMain = false;
    // grid
    int columns = 1;
    // foldPanes: the view extent along the axis and the folds between the panes.
    double extent = 0;
    std::vector<FoldSpan> folds;
    // The node clips its children to its bounds (stack).
    bool clip = false;
    // tooltip: the target rectangle in the node's coordinates.
    Rect anchor;
    // decorated
    EdgeInsets margin;
    EdgeInsets padding;
    std::optional<double> width;
    std::optional<double> height;
    std::optional<Alignment> alignment;
    // constrained: the limits, and whether the box sits at the top-start corner shrunk to its content.
    BoxConstraints constraints;
    bool topStart = false;
    // minSized
    Size minSize;
    bool operator==(const LayoutSpec&) const = default;
};

using LayoutChildren = std::span<const LayoutChild* const>;

SizeRequest measureWidth(const LayoutSpec& spec, LayoutChildren children);
SizeRequest measureHeight(const LayoutSpec& spec, LayoutChildren children, double width);
// The natural size within an available width (the width the node takes there, its height for it).
Size measure(const LayoutSpec& spec, LayoutChildren children, double availableWidth);
// The rectangle of each child, in the children's order, relative to the node.
std::vector<Rect> arrange(const LayoutSpec& spec, LayoutChildren children, Size size, TextDirection direction = TextDirection::ltr);

// The decorated box's own rectangle (inside its margin) in a node of that size: its set width and
// height, at most what the node leaves inside the margin.
Rect decoratedBoxRect(const LayoutSpec& spec, Size size);

// Where a tooltip of a size goes for a target rectangle inside an area: centred under the target,
// above it when there is no room below, kept inside the area.
Rect placeTooltip(const Rect& target, Size bubble, Size area, double gap = 4);

// The plan of a box with children -------------------------------------------------------------

struct LayoutPlan;

// One child slot of a plan node: a child of the box (by index) or a nested node.
struct LayoutSlot {
    int child = -1;
    std::shared_ptr<const LayoutPlan> nested;
    LayoutChildData data;
    // The slot is a pane: its content gets the viewport without folds.
    bool pane = false;
};

struct LayoutPlan {
    LayoutSpec spec;
    std::vector<LayoutSlot> slots;
    // The node sits in a horizontal scroll view.
    bool horizontalScroll = false;
};

// What the plan reads of a box and its children.
struct BoxLayoutInput {
    CVBoxLayout layout = CVBoxLayout::vertical;
    CVAlign align = CVAlign::start;
    CVCrossAlign crossAlign = CVCrossAlign::stretch;
    long long columns = 1;
    CVThreePaneFold fold = CVThreePaneFold::firstAlone;
    double spacing = 8;
    // One entry per child.
    std::vector<LayoutChildData> children;
    CVViewportInfo viewport;
};

// The plan of a box's children. An ArgumentError for pane layouts with another number of children.
LayoutPlan planBoxLayout(const BoxLayoutInput& input);

// A plan node measured as one child (its slots over the given leaves), for display-free checks of a
// whole plan. A horizontally scrolling node asks for no minimum width.
class PlanChild final : public LayoutChild {
public:
    PlanChild(const LayoutPlan& plan, std::span<const LayoutChild* const> leaves, LayoutChildData data = {});
    SizeRequest width() const override;
    SizeRequest heightForWidth(double width) const override;
    LayoutChildData data() const override { return m_data; }
    // Every leaf's rectangle in the coordinates of the outermost node arranged at `size`.
    void arrangeLeaves(Size size, TextDirection direction, std::vector<Rect>& out, double x = 0, double y = 0) const;

private:
    const LayoutPlan& m_plan;
    std::span<const LayoutChild* const> m_leaves;
    LayoutChildData m_data;
    std::vector<std::unique_ptr<PlanChild>> m_nested;
    std::vector<std::unique_ptr<LayoutChild>> m_adapters;
    std::vector<const LayoutChild*> m_slots;
};

} // namespace cv::ui
