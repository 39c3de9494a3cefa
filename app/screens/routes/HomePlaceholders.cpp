/*
 * Builds the two panels shown in place of the home page, one while it loads and one after a
 * failure. Both take their text colour from the theme at build time; the error panel also offers a
 * button that leaves the page through the navigator around it.
 */
#include "app/screens/routes/HomePlaceholders.h"

#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Text.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

namespace kestrine {

using namespace cv::ui;

ViewRef HomeLoadingPanel::build(ViewContext& context) const
{
    const ThemeData& theme = themeOf(context);
    CVBoxStyle text({ .color = theme.colorScheme.onSurface });
    return makeView<CVBox>(CVBox::Fields {
        .children = { makeView<CVText>("Loading...", text) },
        .style = CVBoxStyle({ .padding = EdgeInsets::all(24) }),
    });
}

ViewRef HomeLoadErrorPanel::build(ViewContext& context) const
{
    const ThemeData& theme = themeOf(context);
    // A press can come after the panel is gone, so the closure checks this weak token before it
    // uses the raw context pointer.
    std::weak_ptr<const void> alive = context.lifetime();
    ViewContext* panel = &context;
    auto goBack = [alive, panel] {
        if (alive.expired())
            return;
        // Looked up on the press, not at build, so canPop() answers for the page stack of that
        // moment.
        CVRouter* navigator = navigatorOf(*panel);
        if (navigator && navigator->canPop())
            popNavigator(*panel);
    };
    Color onSurface = theme.colorScheme.onSurface;
    return makeView<CVBox>(CVBox::Fields {
        .children = {
            makeView<CVText>(kHomeLoadErrorTitle, CVBoxStyle({ .color = onSurface, .fontSize = 24, .fontWeight = 800, .headingLevel = 1 })),
            makeView<CVText>(kHomeLoadErrorText, CVBoxStyle({ .color = onSurface })),
            makeView<CVText>("Go back",
                CVBoxStyle({ .padding = EdgeInsets::all(12), .borderRadius = CornerRadii::all(8), .color = Color(0xFFFFFFFF),
                    .backgroundColor = Color(0xFF000000), .onPressed = goBack, .label = "Go back" }),
                ViewKey("home-load-error/go-back")),
        },
        .style = CVBoxStyle({ .padding = EdgeInsets::all(24) }),
        .align = CVAlign::center,
        .crossAlign = CVCrossAlign::stretch,
        .spacing = 8,
    });
}

} // namespace kestrine
