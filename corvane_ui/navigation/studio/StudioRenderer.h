#pragma once
// The component renderer: turns studio node trees into CVBox and CVText views. Node kinds (text,
// button, image, spacer, divider), component references and containers; per-breakpoint property
// overrides; the 48 style keys; the navigate action. Declarative input is lenient: a value of the
// wrong form leaves its key without effect. Type errors ("alt", "width" or "height" of an image,
// "columns" of a grid) fail only their subtree, which shows ErrorPlaceholderView.

#include "corvane_ui/navigation/studio/StudioPages.h"

#include "corvane_ui/kit/core/BoxLayout.h"
#include "corvane_ui/kit/core/BoxStyle.h"
#include "corvane_ui/kit/core/View.h"

#include <optional>
#include <string>
#include <vector>

namespace cv::ui {

class CVBox;

// What lengths and a page's width are held to, so that GTK can map every window of the page.
inline constexpr double kMaxStudioMappedLength = 16384;

// The text with a zero-width space after every 32 characters of each run longer than 64 that has no
// white space (never inside a character's marks or a joined sequence), so a long unbroken run breaks
// anywhere and its layout takes time linear in its length. Shorter runs and text that is not UTF-8 are
// kept as they are.
std::string breakableStudioText(const std::string& text);

// Whether the page's lengths could make it wider than kMaxStudioMappedLength (a generous estimate of its
// minimum width); StudioPageView then holds it to that width.
bool studioPageNeedsWidthLimit(const StudioPage& page, CVBreakpoint breakpoint);

// The node's properties with the overrides of "mobile" up to the breakpoint laid over them.
Value mergeBreakpointOverrides(const StudioNode& node, CVBreakpoint breakpoint);

// An integer as ARGB (0 to 0xFFFFFFFF); a text with "#" or "0x" and 6 (opaque) or 8 hex digits.
std::optional<Color> parseColor(const Value& value);

ViewRef renderComponent(const StudioNode& node, CVBreakpoint breakpoint);

// A container's box of its rendered children, from the layout text and the properties. A "columns"
// that is not a number is a TypeError.
std::shared_ptr<const CVBox> boxFromNode(const std::string& layout, const Value& properties, std::vector<ViewRef> children);

// The style a node's properties give (button defaults and start style, the style keys, the navigate
// action), or none when the node is not styled.
std::optional<CVBoxStyle> studioNodeStyle(const StudioNode& node, const Value& properties);
// The element with that style: a CVText or CVBox takes it, anything else becomes a styled box's child.
ViewRef applyNodeStyle(const StudioNode& node, const Value& properties, ViewRef element);

// The edges of a stack child ("left", "top", "right", "bottom" holding numbers), or none.
std::optional<ChildPosition> positionInStack(const Value& properties);

// A studio page: renders its root for the breakpoint of the view's width on every build.
class StudioPageView final : public StatelessView {
public:
    explicit StudioPageView(StudioPageRef page, std::optional<ViewKey> key = std::nullopt);
    const StudioPageRef& page() const { return m_page; }
    ViewRef build(ViewContext& context) const override;

private:
    StudioPageRef m_page;
};

// A page view in a vertical scroll view (the page at least as tall as the viewport) unless the root
// scrolls by itself or the height available is already unbounded (inside a vertical scroll view).
class StudioScrollFrame final : public StatelessView {
public:
    StudioScrollFrame(bool rootScrolls, ViewRef pageView, std::optional<ViewKey> key = std::nullopt);
    bool rootScrolls() const { return m_rootScrolls; }
    const ViewRef& pageView() const { return m_pageView; }
    ViewRef build(ViewContext& context) const override;

private:
    bool m_rootScrolls;
    ViewRef m_pageView;
};

// A "component" node: its expansion rendered as a page view, an empty box without one. Rebuilds
// when the stored pages finish loading and when any component document changes.
class StudioComponentView final : public StatefulView {
public:
    explicit StudioComponentView(StudioNode node, std::optional<ViewKey> key = std::nullopt);
    const StudioNode& node() const { return m_node; }
    std::unique_ptr<ViewStateBase> createState() const override;

private:
    StudioNode m_node;
};

} // namespace cv::ui
