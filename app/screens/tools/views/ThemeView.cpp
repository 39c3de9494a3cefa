// "theme": a page in the app theme: the app bar, a section with an on and an off switch, a divider
// and a list row.

#include "GalleryRegistry.h"

#include "app/screens/controls/AppPageFrame.h"
#include "app/screens/controls/SwitchView.h"
#include "app/screens/routes/AppTheme.h"

#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Text.h"

namespace kestrine::gallery {

namespace {

using namespace cv::ui;

// Takes its colours from the theme and its row padding and divider from appComponentTheme(), so a
// change in either shows up here. The outer margins, corner radii and font sizes are fixed numbers
// of this view.
class ThemeSection final : public StatelessView {
public:
    ViewRef build(ViewContext& context) const override
    {
        const ThemeData& theme = themeOf(context);
        AppComponentTheme parts = appComponentTheme(theme);
        Color text = theme.colorScheme.onSurface;
        // Lays out a label that takes the free width and a trailing view at the end. It captures
        // text and parts by reference, which holds because it is called only within this build().
        // The padding names the horizontal value first and third, the vertical one second and
        // fourth.
        auto row = [&](const std::string& label, ViewRef trailing, const std::string& key) {
            return makeView<CVBox>(CVBox::Fields {
                .children = { makeView<CVFlexible>(makeView<CVText>(label, CVBoxStyle({ .color = text, .fontSize = 16 }))), trailing },
                .style = CVBoxStyle({ .padding = EdgeInsets { parts.listRows.horizontalPadding, parts.listRows.minVerticalPadding,
                                          parts.listRows.horizontalPadding, parts.listRows.minVerticalPadding } }),
                .layout = CVBoxLayout::row,
                .crossAlign = CVCrossAlign::center,
                .key = ViewKey(key),
            });
        };
        // Drawn as an empty box with a background and the theme's thickness as its height. The
        // margin is on the leading side only, so the line starts level with the labels and runs to
        // the far edge.
        auto divider = makeView<CVBox>(CVBox::Fields {
            .style = CVBoxStyle({ .margin = EdgeInsets { parts.listRows.horizontalPadding, 0, 0, 0 }, .backgroundColor = parts.divider.color,
                .height = parts.divider.thickness }),
            .key = ViewKey("theme/divider"),
        });
        // The switches have fixed values and empty callbacks, so the view keeps showing one on and
        // one off. Spacing is 0 because the divider alone separates the rows, and clipping cuts
        // the content to the rounded corners.
        auto section = makeView<CVBox>(CVBox::Fields {
            .children = {
                row("Connect on start", makeView<SwitchView>(SwitchProps { .on = true, .onChanged = [](bool) { }, .label = "Connect on start" },
                                            ViewKey("theme/switch-on")), "theme/row-on"),
                divider,
                row("Extensive logging", makeView<SwitchView>(SwitchProps { .on = false, .onChanged = [](bool) { }, .label = "Extensive logging" },
                                             ViewKey("theme/switch-off")), "theme/row-off"),
            },
            .style = CVBoxStyle({ .margin = EdgeInsets { 16, 8, 16, 8 }, .borderRadius = CornerRadii::all(10),
                .backgroundColor = theme.colorScheme.surface, .clip = true }),
            .spacing = 0,
            .key = ViewKey("theme/section"),
        });
        // Uses the same row padding, outer margin and corner radius as the section above, so the
        // two blocks line up. The default box layout stacks the title over its description, 2
        // apart.
        auto listRow = makeView<CVBox>(CVBox::Fields {
            .children = { makeView<CVText>("Rule groups", CVBoxStyle({ .color = text, .fontSize = 16 })),
                makeView<CVText>("Destinations to include or leave out", CVBoxStyle({ .color = theme.colorScheme.onSurfaceVariant, .fontSize = 13 })) },
            .style = CVBoxStyle({ .padding = EdgeInsets { parts.listRows.horizontalPadding, parts.listRows.minVerticalPadding,
                                      parts.listRows.horizontalPadding, parts.listRows.minVerticalPadding },
                .margin = EdgeInsets { 16, 8, 16, 8 }, .borderRadius = CornerRadii::all(10), .backgroundColor = theme.colorScheme.surface }),
            .spacing = 2,
            .key = ViewKey("theme/list-row"),
        });
        // The leading padding of 32 is twice the section's margin of 16, which sets the heading in
        // from the section's edge. The bottom padding is 0, as the section brings its own margin
        // of 8.
        auto heading = makeView<CVText>("GENERAL", CVBoxStyle({ .padding = EdgeInsets { 32, 16, 16, 0 }, .color = theme.colorScheme.onSurfaceVariant,
                                                        .fontSize = 12, .headingLevel = 2 }));
        // Spacing stays 0 because the children carry their own margins or padding; a value here
        // would be added to those.
        return makeView<CVBox>(CVBox::Fields { .children = { heading, section, listRow }, .spacing = 0 });
    }
};

// AppPageFrame supplies the app bar and title, so ThemeSection draws only the page's content.
const GalleryRegistration registration("theme", [] { return makeView<AppPageFrame>("Preferences", makeView<ThemeSection>()); });

} // namespace

} // namespace kestrine::gallery
