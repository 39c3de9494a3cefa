/*
 * Builds the views a route falls back on: a note under the app bar for a page that is not
 * available, loading and error placeholders, and the not-found and offline messages. The framework
 * error, not-found and offline texts go through one MessagePage, which adds a link to "/" below
 * them. The placeholders are handed out as functions, so a view is made when one is called and not
 * when the pair is built.
 */
#include "app/screens/routes/StandInPages.h"

#include "app/screens/controls/AppPageFrame.h"
#include "app/screens/routes/HomePlaceholders.h"

#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Text.h"
#include "corvane_ui/navigation/core/Navigation.h"

namespace kestrine {

using namespace cv::ui;

namespace {

// The texts of one message page, in the theme's on-surface colour.
class MessagePage final : public StatelessView {
public:
    // The key goes to the base class as the view's identity; the uses here pass different ones:
    // "page-error", "not-found" and "offline".
    MessagePage(std::string title, std::vector<std::string> lines, std::string key)
        : StatelessView(ViewKey(std::move(key)))
        , m_title(std::move(title))
        , m_lines(std::move(lines))
    {
    }
    ViewRef build(ViewContext& context) const override
    {
        const ThemeData& theme = themeOf(context);
        Color text = theme.colorScheme.onSurface;
        std::vector<ViewRef> children;
        children.push_back(makeView<CVText>(m_title, CVBoxStyle({ .color = text, .fontSize = 28, .fontWeight = 600, .headingLevel = 2 })));
        // An empty list is allowed, as the framework's error placeholder shows: the page is then
        // only the title and the home link.
        for (const auto& line : m_lines)
            children.push_back(makeView<CVText>(line, CVBoxStyle({ .color = text, .fontSize = 16 })));
        // Added after the loop, so the link stays last whatever the number of lines.
        children.push_back(makeView<CVText>("Go to the home page",
            CVBoxStyle({ .padding = EdgeInsets { 0, 8, 0, 0 }, .color = theme.colorScheme.primary, .fontWeight = 600,
                .onPressed = [] { navigateTo(CVLocation("/")); }, .label = "Go to the home page" })));
        return makeView<CVBox>(CVBox::Fields {
            .children = std::move(children),
            .style = CVBoxStyle({ .padding = EdgeInsets::all(24) }),
            .spacing = 8,
        });
    }

private:
    std::string m_title;
    std::vector<std::string> m_lines;
};

class StandInContent final : public StatelessView {
public:
    ViewRef build(ViewContext& context) const override
    {
        const ThemeData& theme = themeOf(context);
        return makeView<CVBox>(CVBox::Fields {
            .children = { makeView<CVText>("This page is not available yet.",
                CVBoxStyle({ .color = theme.colorScheme.onSurfaceVariant }), ViewKey("stand-in/note")) },
            .style = CVBoxStyle({ .padding = EdgeInsets { 16, 8, 16, 16 } }),
        });
    }
};

} // namespace

ViewRef standInAppPage(const std::string& title) { return makeView<AppPageFrame>(title, makeView<StandInContent>()); }

PagePlaceholders frameworkPagePlaceholders()
{
    return PagePlaceholders {
        .loading = [] { return makeView<CVBox>(makeView<CVText>("Loading...")); },
        .error = [] { return makeView<MessagePage>("Something went wrong", std::vector<std::string> {}, "page-error"); },
    };
}

PagePlaceholders homePagePlaceholders()
{
    return PagePlaceholders {
        .loading = [] { return makeView<HomeLoadingPanel>(); },
        .error = [] { return makeView<HomeLoadErrorPanel>(); },
    };
}

ViewRef notFoundPageView(const std::string& location)
{
    return makeView<MessagePage>("Page not found",
        std::vector<std::string> { "Nothing is at " + location + ".", "The link may be wrong, or the page may have moved." }, "not-found");
}

ViewRef offlinePageView(const std::string& from)
{
    std::vector<std::string> lines { "This page is on this device, so it works without a network." };
    // The middle line needs a known origin: "/a" gives three lines with "/a could not be opened."
    // as the second, and an empty text gives two.
    if (!from.empty())
        lines.push_back(from + " could not be opened.");
    lines.push_back("Check the connection, then try again.");
    return makeView<MessagePage>("You are offline", std::move(lines), "offline");
}

} // namespace kestrine
