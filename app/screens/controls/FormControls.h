#pragma once
// The renderer of the form view models (app/model/FormViews.h): pages, section lists, sections and
// rows as kit views over real GTK widgets. Every row with a key carries it as its view key, so a
// rebuild with new view models updates the same widgets in place (a text field keeps its focus and
// caret while the page rebuilds on every keystroke).
//
//     ViewRef build(ViewContext& context) const override
//     {
//         return pageView(AppPage { "IP", SectionList { ipEditorSections(context, editor) } });
//     }

#include "app/model/FormViews.h"

#include "corvane_ui/kit/core/BoxStyle.h"
#include "corvane_ui/kit/core/ColorScheme.h"
#include "corvane_ui/kit/core/View.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

cv::ui::ViewRef pageView(PageView page);
cv::ui::ViewRef sectionView(SectionView section);
cv::ui::ViewRef formView(FormView view);
// The centred column of sections; with `scrolls` inside its own scroll view (an AppPage's body
// scrolls with the page frame instead).
cv::ui::ViewRef sectionListView(SectionList list, bool scrolls = true);

// An AppPage around any body view (the page frame scrolls it), with its actions; views of the page's
// own follow the icon actions at the bar's end.
cv::ui::ViewRef appPageView(std::string title, cv::ui::ViewRef body, std::vector<IconAction> actions = {},
    std::vector<cv::ui::ViewRef> extraActions = {});
// The leading control of a page's app bar: back to the page below, else to the location of an
// enclosing BackLocationScope, else (the only page of its stack, reached by a go) to the nearest
// path above its own that a route takes; none on "/".
cv::ui::ViewRef pageLeadingControl(cv::ui::ViewContext& context);
// A form section of kit views as its rows (rows the model has no type for).
cv::ui::ViewRef formSectionView(std::optional<std::string> title, std::vector<cv::ui::ViewRef> rows,
    std::optional<std::string> footer = std::nullopt, std::optional<std::string> key = std::nullopt);
// The centred column of section views, at most maxWidth wide (an AppPage's body).
cv::ui::ViewRef sectionColumn(std::vector<cv::ui::ViewRef> sections, double maxWidth = 720);

// Makes `location` the target of the back button of the AppPage below it, shown when its navigator
// has nothing to pop (the page was reached directly).
class BackLocationScope final : public cv::ui::InheritedScope<std::string> {
public:
    BackLocationScope(cv::ui::ViewRef child, std::string location) : InheritedScope(std::move(location), std::move(child)) { }
};

// The layout of a grid of equal tiles for a cross-axis extent: at most 300 per tile, 12 between
// tiles, width to height 2.4.
struct TileGridLayout {
    int columns = 1;
    double tileWidth = 0;
    double tileHeight = 0;
    double mainAxisStride = 0;
    double crossAxisStride = 0;
    // The columns run from the end (a cross axis running up or to the left).
    bool reversed = false;

    static TileGridLayout forExtent(double crossAxisExtent, bool crossAxisReversed = false);
};

// A copy of the style with the horizontal amount left and right and the vertical one above and
// below.
cv::ui::CVBoxStyle paddingSymmetric(const cv::ui::CVBoxStyle& style, double horizontal = 0, double vertical = 0);
// The scheme's on-surface-variant colour of the page's theme.
cv::ui::Color secondaryTextColor(cv::ui::ViewContext& context);

struct EditableTextOptions {
    std::optional<std::string> label {};
    std::optional<std::string> placeholder {};
    std::optional<std::string> error {};
    bool obscured = false;
    bool multiline = false;
    std::function<void(const std::string&)> onSubmitted {};
    // The field's accessible description.
    std::optional<std::string> description {};
};
// The style that makes a CVText an editable field: the change callback gets every edit; an obscured
// field has a control that shows the characters.
cv::ui::CVBoxStyle editableTextStyle(const cv::ui::CVBoxStyle& style, std::function<void(const std::string&)> onChanged,
    EditableTextOptions options = {});

// The label colour of a value row: red when destructive; primary when it has onTap and neither a
// chevron, a detail nor a trailing view; else on-surface.
cv::ui::Color valueRowLabelColor(const ValueRow& row, const cv::ui::ColorScheme& scheme);

// The theme colours of the model's fixed colours, and the disabled colour of a scheme.
cv::ui::Color formColor(FormColor color);
cv::ui::Color disabledColor(const cv::ui::ColorScheme& scheme);

// The swipe of a list row: done past this share of its width, or with a fling toward the leading
// edge faster than this many pixels a second.
inline constexpr double kSwipeCompleteShare = 0.4;
inline constexpr double kSwipeFlingSpeed = 800;

} // namespace kestrine
