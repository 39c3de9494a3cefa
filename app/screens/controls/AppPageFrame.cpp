/*
 * Lays a page out as a bar with a scroll view below it that takes the remaining height. The page's
 * state owns the scroll controller, listens to its offsets and reduces them to one flag. Each
 * build passes that flag to a fresh bar, which adds the hairline and shadow when it is set. The
 * bar keeps no state and works from its constructor arguments and the theme.
 */
#include "app/screens/controls/AppPageFrame.h"

#include "app/screens/routes/AppTheme.h"

#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/Text.h"

namespace kestrine {

using namespace cv::ui;

AppBar::AppBar(std::string title, bool scrolledUnder, ViewRef leading, std::vector<ViewRef> actions)
    : StatelessView(ViewKey("app-bar"))
    , m_title(std::move(title))
    , m_scrolledUnder(scrolledUnder)
    , m_leading(std::move(leading))
    , m_actions(std::move(actions))
{
}

ViewRef AppBar::build(ViewContext& context) const
{
    const ThemeData& theme = themeOf(context);
    AppBarTheme bar = appComponentTheme(theme).appBar;
    DividerTheme divider = appComponentTheme(theme).divider;
    CVBoxStyle::Fields fields;
    // Controls of 48 in the bar take the room of its padding.
    bool controls = m_leading || !m_actions.empty();
    // With a leading control and no actions the insets are 4, 0, 16, 0; a bare title gets 16, 14,
    // 16, 14.
    fields.padding = EdgeInsets { m_leading ? 4.0 : 16.0, controls ? 0.0 : 14.0, m_actions.empty() ? 16.0 : 8.0, controls ? 0.0 : 14.0 };
    // Without vertical padding the minimum height keeps the bar up: a control of 48 leaves 4 of
    // the 52 free.
    if (controls)
        fields.minSize = Size { 0, 52 };
    fields.backgroundColor = bar.background;
    // The elevation under scrolled content: a hairline of the divider colour and a faint shadow.
    if (m_scrolledUnder) {
        // One theme value feeds both the border and the shadow, so changing it alters the two
        // together.
        fields.border = BoxBorder { .bottom = BorderSide { divider.color, bar.scrolledUnderElevation } };
        fields.shadows = std::vector<BoxShadow> { BoxShadow { Color(0x1F000000), 0, bar.scrolledUnderElevation, 1, 0 } };
    }
    auto title = makeView<CVText>(m_title,
        CVBoxStyle({ .color = bar.titleColor, .fontSize = bar.titleSize, .fontWeight = bar.titleWeight, .maxLines = 1, .headingLevel = 1 }),
        ViewKey("app-bar/title"));
    if (!controls)
        return makeView<CVBox>(CVBox::Fields { .children = { title }, .style = CVBoxStyle(std::move(fields)) });
    std::vector<ViewRef> children;
    if (m_leading)
        children.push_back(m_leading);
    // The flexible title takes the width left over, which pushes the actions to the end of the
    // row.
    children.push_back(makeView<CVFlexible>(title));
    for (const auto& action : m_actions)
        children.push_back(action);
    return makeView<CVBox>(CVBox::Fields { .children = std::move(children), .style = CVBoxStyle(std::move(fields)), .layout = CVBoxLayout::row,
        .crossAlign = CVCrossAlign::center, .spacing = 0 });
}

namespace {

class AppPageFrameState final : public ViewState<AppPageFrame> {
public:
    void initState() override
    {
        // Rebuilds only when the flag flips: offsets 0, 3, 40, 0 cause a change at 3 and at the
        // last 0. A negative offset counts as not scrolled under.
        m_changes = m_controller->changes().listen([this](double offset) {
            bool under = offset > 0;
            if (under != m_scrolledUnder)
                change([this, under] { m_scrolledUnder = under; });
        });
    }
    // The listener captures this, so it has to be cancelled before the state goes away.
    void dispose() override { m_changes.cancel(); }

    ViewRef build(ViewContext&) override
    {
        // The scope and the scroll view share one controller, so content that looks it up reaches
        // the scroller it sits in.
        ScrollViewInfo info { m_controller, ScrollAxis::vertical };
        auto scroller = makeView<ScrollView>(makeView<ScrollViewScope>(info, view().content()), ScrollAxis::vertical, m_controller,
            ViewKey("app-page/content"));
        return makeView<CVBox>(CVBox::Fields {
            .children = { makeView<AppBar>(view().title(), m_scrolledUnder, view().leading(), view().actions()), makeView<CVFlexible>(scroller) },
            .spacing = 0,
        });
    }

private:
    // Held by the state rather than the view, so a rebuild with a new view keeps the same
    // controller and subscription.
    std::shared_ptr<ScrollController> m_controller = std::make_shared<ScrollController>();
    cv::Subscription m_changes;
    bool m_scrolledUnder = false;
};

} // namespace

AppPageFrame::AppPageFrame(std::string title, ViewRef content, ViewRef leading, std::vector<ViewRef> actions)
    : StatefulView(ViewKey("app-page"))
    , m_title(std::move(title))
    , m_content(std::move(content))
    , m_leading(std::move(leading))
    , m_actions(std::move(actions))
{
}

std::unique_ptr<ViewStateBase> AppPageFrame::createState() const { return std::make_unique<AppPageFrameState>(); }

} // namespace kestrine
