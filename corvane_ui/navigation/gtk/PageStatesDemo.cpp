/*
 * Makes the demo's page views by name: pageStateDemoView compares the name with fixed strings and
 * builds a fresh view on a match, and pageStateDemoViewNames lists the same strings. Nothing links
 * the two, so a new view needs an entry in both. The message pages and the long page sit in a
 * CVPageShell, while the loading page is returned bare.
 */
#include "corvane_ui/navigation/gtk/PageStatesDemo.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/Text.h"
#include "corvane_ui/navigation/gtk/PageShell.h"
#include "corvane_ui/navigation/gtk/PageStates.h"

namespace cv::ui {

namespace {

ViewRef longPage()
{
    std::vector<ViewRef> rows;
    // Each pass adds a heading and a paragraph, so the column ends up with 80 children.
    for (int i = 1; i <= 40; ++i) {
        rows.push_back(makeView<CVText>("Section " + std::to_string(i), CVBoxStyle(CVBoxStyle::Fields { .fontSize = 20.0, .fontWeight = 600, .headingLevel = 2 })));
        rows.push_back(makeView<CVText>("Paragraph " + std::to_string(i)
            + ": the page shell scrolls this page with the arrow, page, space, home and end keys, and every line of it can be selected."));
    }
    ViewRef column = makeView<CVBox>(CVBox::Fields { .children = std::move(rows), .style = CVBoxStyle(CVBoxStyle::Fields { .padding = EdgeInsets::all(16) }) });
    return makeView<CVPageShell>(makeView<ScrollView>(column, ScrollAxis::vertical, nullptr, ViewKey("long-page")));
}

} // namespace

ViewRef pageStateDemoView(const std::string& name)
{
    if (name == "not-found")
        return makeView<CVPageShell>(notFoundPage("/nothing/here"));
    if (name == "offline")
        return makeView<CVPageShell>(offlinePage("/settings"));
    if (name == "loading")
        return loadingPage();
    if (name == "long-page")
        return longPage();
    return nullptr;
}

std::vector<std::string> pageStateDemoViewNames()
{
    return { "not-found", "offline", "loading", "long-page" };
}

} // namespace cv::ui
