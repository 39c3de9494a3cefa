// "dialogs" (a confirmation over a page), "alert" (an alert over a page) and "snack" (the "Copied"
// snack message at the bottom of a page): each opens its dialog or shows its snack after the page's
// first frame, on a navigator with the dialog route, the page in its page shell.

#include "GalleryRegistry.h"

#include "app/screens/controls/AppPageFrame.h"
#include "app/screens/controls/Dialogs.h"
#include "app/screens/controls/SnackMessages.h"

#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Text.h"
#include "corvane_ui/navigation/gtk/Navigator.h"
#include "corvane_ui/navigation/gtk/PageShell.h"

namespace kestrine::gallery {

namespace {

using namespace cv::ui;

enum class DialogKind { confirmation, alert, snack };

class PageOpeningDialog final : public StatefulView {
public:
    explicit PageOpeningDialog(DialogKind kind) : m_kind(kind) { }
    DialogKind kind() const { return m_kind; }
    std::unique_ptr<ViewStateBase> createState() const override;

private:
    DialogKind m_kind;
};

class PageOpeningDialogState final : public ViewState<PageOpeningDialog> {
public:
    void initState() override
    {
        context().afterFrame([this] {
            if (!mounted())
                return;
            if (view().kind() == DialogKind::confirmation)
                cv::spawn(askConfirmation(context(), "Remove", "Remove Work?", std::string("The profile and its settings are removed from this computer.")));
            else if (view().kind() == DialogKind::alert)
                cv::spawn(showAlert(context(), "No profile has a WireGuard or OpenVPN connection to export.", std::string("Export")));
            else if (CVSnackMessenger* snack = snackMessengerOf(context()))
                // Kept up for as long as the tool shows it, so that it can be read and pictured.
                snack->show(kCopiedMessage, std::chrono::hours(1));
        });
    }
    ViewRef build(ViewContext& context) override
    {
        const ThemeData& theme = themeOf(context);
        std::vector<ViewRef> rows;
        for (const char* name : { "Work", "Home", "Travel" })
            rows.push_back(makeView<CVText>(name, CVBoxStyle({ .padding = EdgeInsets { 16, 12, 16, 12 }, .color = theme.colorScheme.onSurface,
                                                      .fontSize = 16, .backgroundColor = theme.colorScheme.surface })));
        return makeView<AppPageFrame>("Corvane VPN",
            makeView<CVBox>(CVBox::Fields { .children = std::move(rows), .style = CVBoxStyle({ .padding = EdgeInsets::all(16) }), .spacing = 1 }));
    }
};

std::unique_ptr<ViewStateBase> PageOpeningDialog::createState() const { return std::make_unique<PageOpeningDialogState>(); }

ViewRef navigatorWith(DialogKind kind)
{
    auto router = std::make_shared<CVRouter>(RouterSettings {
        .routes = { Route { .path = "/", .builder = [kind](const RouteState& state) {
                               return RoutePage { state.pageKey, makeView<CVPageShell>(makeView<PageOpeningDialog>(kind)), PageTransition::none() };
                           } },
            dialogRoute() },
        .errorPageBuilder = [](const RouteState& state) { return RoutePage { state.pageKey, makeView<CVBox>(CVBox::Fields {}), PageTransition::none() }; },
    });
    return makeView<NavigatorView>(router);
}

const GalleryRegistration confirmation("dialogs", [] { return navigatorWith(DialogKind::confirmation); });
const GalleryRegistration alert("alert", [] { return navigatorWith(DialogKind::alert); });
const GalleryRegistration snack("snack", [] { return navigatorWith(DialogKind::snack); });

} // namespace

} // namespace kestrine::gallery
