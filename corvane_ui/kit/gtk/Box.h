#pragma once
// CVBox: the framework's layout box. One child, or children laid out by one of nine layouts (see
// corvane_ui/kit/core/BoxLayout.h for the arithmetic), optionally in a vertical scroll view, then
// wrapped in the layers of its style.
//
//     makeView<CVBox>(CVBox::Fields { .children = { a, b }, .layout = CVBoxLayout::row, .spacing = 12 });
//     CVBox::threePane({ list, detail, extra });
//
// CVFlexible marks a child that takes a share of a plain row's or column's free length;
// CVPositioned places a stack child by its edges. Both must be direct children of the box.

#include "corvane_ui/kit/core/BoxLayout.h"
#include "corvane_ui/kit/core/BoxStyle.h"
#include "corvane_ui/kit/core/View.h"
#include "corvane_ui/kit/gtk/Primitives.h"

#include <memory>
#include <optional>
#include <vector>

namespace cv::ui {

// The fields of a box, in order, with their defaults.
struct CVBoxFields {
    // Single content; when set, children and layout are not used.
    ViewRef child;
    std::vector<ViewRef> children;
    std::optional<CVBoxStyle> style;
    CVBoxLayout layout = CVBoxLayout::vertical;
    CVAlign align = CVAlign::start;
    CVCrossAlign crossAlign = CVCrossAlign::stretch;
    // Requested columns of grid and masonry.
    long long columns = 1;
    CVThreePaneFold fold = CVThreePaneFold::firstAlone;
    double spacing = 8;
    // The content scrolls vertically.
    bool scrollable = false;
    std::optional<ViewKey> key;
};

class CVBox final : public StatelessView {
public:
    using Fields = CVBoxFields;

    explicit CVBox(Fields fields);
    // A box with the default settings around one child.
    explicit CVBox(ViewRef child);

    // The same box with layout twoPane or threePane and the panes as children. The pane count is
    // checked when the box is built (an ArgumentError naming "children").
    static std::shared_ptr<const CVBox> twoPane(std::vector<ViewRef> panes, Fields fields = {});
    static std::shared_ptr<const CVBox> threePane(std::vector<ViewRef> panes, Fields fields = {});
    // A copy with the given style and/or scroll flag; what is not given stays.
    std::shared_ptr<const CVBox> copyWith(std::optional<CVBoxStyle> style = std::nullopt, std::optional<bool> scrollable = std::nullopt) const;

    const Fields& fields() const { return m_fields; }
    ViewRef build(ViewContext& context) const override;
    // The child, then the children.
    void visitChildViews(const std::function<void(const View&)>& visit) const override;
    bool arrangesOnly() const override { return true; }

private:
    Fields m_fields;
};

// A child of a plain row or column taking `flex` shares of its free length.
class CVFlexible final : public StatelessView {
public:
    explicit CVFlexible(ViewRef child, double flex = 1, std::optional<ViewKey> key = std::nullopt);
    double flex() const { return m_flex; }
    const ViewRef& child() const { return m_child; }
    ViewRef build(ViewContext&) const override { return m_child; }
    void visitChildViews(const std::function<void(const View&)>& visit) const override;
    bool arrangesOnly() const override { return true; }

private:
    ViewRef m_child;
    double m_flex;
};

// A stack child placed by its left, top, right and bottom edges (absent edges are free).
class CVPositioned final : public StatelessView {
public:
    CVPositioned(ViewRef child, ChildPosition position, std::optional<ViewKey> key = std::nullopt);
    const ChildPosition& position() const { return m_position; }
    const ViewRef& child() const { return m_child; }
    ViewRef build(ViewContext&) const override { return m_child; }
    void visitChildViews(const std::function<void(const View&)>& visit) const override;
    bool arrangesOnly() const override { return true; }

private:
    ViewRef m_child;
    ChildPosition m_position;
};

// The enclosing scroll view of a subtree: its controller and axis. The box's scroll views put it
// around their content; a vertical one means the content's height is unbounded.
struct ScrollViewInfo {
    std::shared_ptr<ScrollController> controller;
    ScrollAxis axis = ScrollAxis::vertical;
    bool unboundedHeight() const { return axis == ScrollAxis::vertical; }
    bool operator==(const ScrollViewInfo& other) const { return controller == other.controller && axis == other.axis; }
};

class ScrollViewScope final : public InheritedScope<ScrollViewInfo> {
public:
    using InheritedScope::InheritedScope;
};

// The nearest enclosing scroll view, or none (no dependency: the scroll view of a place stays).
std::optional<ScrollViewInfo> scrollViewOf(const ViewContext& context);

// A scroll view that owns its controller and offers it to its content through a ScrollViewScope.
class CVScrollArea final : public StatefulView {
public:
    CVScrollArea(ViewRef child, ScrollAxis axis, std::optional<ViewKey> key = std::nullopt);
    const ViewRef& child() const { return m_child; }
    ScrollAxis axis() const { return m_axis; }
    std::unique_ptr<ViewStateBase> createState() const override;
    void visitChildViews(const std::function<void(const View&)>& visit) const override;

private:
    ViewRef m_child;
    ScrollAxis m_axis;
};

// The style layers around a box's laid-out content.
ViewRef buildStyledBox(ViewContext& context, const CVBoxStyle& style, ViewRef content);

} // namespace cv::ui
