/*
 * Builds two demo views. One puts a single studio document into the generated page registry and
 * answers a host for its route, which then finds the page through the normal lookup. The other
 * builds a router whose home and error pages are the same page with a shortcut scope, and pushes
 * the help dialog on it before answering the navigator.
 */
#include "corvane_ui/navigation/studio/StudioDemo.h"

#include "corvane_ui/navigation/studio/StudioPageHost.h"

#include "corvane_core/support/Errors.h"

namespace cv::ui {

ViewRef studioDocumentDemoView(const std::string& documentText)
{
    Value json = parseValue(documentText);
    if (!json.is_object())
        throw FormatError("A studio page document is a JSON object.");
    // Parsed here for the route and for the errors: loadGeneratedStudioPages skips a document that
    // fails without telling its caller.
    StudioPage page = parseStudioPage(json);
    loadGeneratedStudioPages({ documentText });
    return makeView<CVStudioPageHost>(page.route, nullptr, true, ViewKey("cv-studio-page-host"));
}

} // namespace cv::ui

#include "corvane_ui/navigation/gtk/Navigator.h"
#include "corvane_ui/navigation/shortcuts/ShortcutScope.h"
#include "corvane_ui/navigation/studio/StudioSeams.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Text.h"

namespace cv::ui {

ViewRef shortcutHelpDemoView()
{
    std::vector<ShortcutDefinition> definitions { { "ctrl+k", "search", "Search", false }, { "mod+shift+p", "profiles", "Open profiles", false } };
    ShortcutActions actions { { "search", [] { } }, { "profiles", [] { } } };
    auto page = studioPageShell(makeView<ShortcutScope>(actions, definitions, true,
                                    makeView<CVBox>(CVBox::Fields { .child = makeView<CVText>("Press ? for the keyboard shortcuts."),
                                        .style = CVBoxStyle({ .padding = EdgeInsets::all(24) }) })),
        "Shortcuts");
    RouterSettings settings;
    Route home;
    home.path = "/";
    home.builder = [page](const RouteState& state) { return RoutePage { state.pageKey, page }; };
    settings.routes.push_back(home);
    settings.errorPageBuilder = [page](const RouteState& state) { return RoutePage { state.pageKey, page }; };
    // The demo's router lives as long as the tool.
    static std::shared_ptr<CVRouter> router;
    router = std::make_shared<CVRouter>(std::move(settings));
    // Resolved from the same definitions and actions as the scope above, so the dialog's rows
    // belong to the scope's bindings.
    auto rows = shortcutHelpRows(resolveShortcutBindings(definitions, actions, TargetPlatform::linux), TargetPlatform::linux);
    CVRouter* shown = router.get();
    // The lambda captures nothing; the dialog task is its parameter and so lives in the coroutine
    // while it waits. The page builder holds a plain router pointer, which relies on the static
    // above.
    spawn([](Task<std::optional<std::any>> dialog) -> Task<void> { co_await dialog; }(shown->pushPage([rows, shown](const RouteState& state) {
        return RoutePage { state.pageKey, shortcutHelpDialog(rows, shown), PageTransition::none(), true };
    })));
    return makeView<NavigatorView>(router);
}

} // namespace cv::ui
