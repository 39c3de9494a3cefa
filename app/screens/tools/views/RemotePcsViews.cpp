// "remote-pcs" (the Remote PCs page with two canned connections, one of them enabled with its proxy
// port), "remote-pc" (the page of one connection) and "add-remote-pc" (the add page), each on a
// navigator of its own, the engine's answers canned.

#include "GalleryRegistry.h"

#include "app/screens/controls/Dialogs.h"
#include "app/screens/remote_pcs/AddRemotePcPage.h"
#include "app/screens/remote_pcs/RemotePcsActions.h"
#include "app/screens/remote_pcs/RemotePcsPage.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/navigation/gtk/Navigator.h"
#include "corvane_ui/navigation/gtk/PageShell.h"

namespace kestrine::gallery {

namespace {

using namespace cv::ui;

// Both entries carry the same set of keys and differ in their values: "office" is connected,
// enabled and has traffic counts, while "lab" is disconnected, disabled and at zero. A key added
// for one belongs in the other too.
std::vector<cv::Value> cannedRemotePcs()
{
    return {
        cv::Value { { "id", "office" }, { "name", "Office" }, { "kind", "wireguard" }, { "state", "connected" }, { "rx", 48213 }, { "tx", 9120 },
            { "routes", cv::Value::array({ "10.20.0.0/16", "intranet.example.com" }) }, { "enabled", true }, { "port", 1081 },
            { "conflicts", cv::Value::array() }, { "error", "" }, { "authURL", "" } },
        cv::Value { { "id", "lab" }, { "name", "Lab" }, { "kind", "tailscale" }, { "state", "disconnected" }, { "rx", 0 }, { "tx", 0 },
            { "routes", cv::Value::array({ "100.64.0.7" }) }, { "enabled", false }, { "port", 1082 }, { "conflicts", cv::Value::array() },
            { "error", "" }, { "authURL", "" } },
    };
}

// The actions are set before the navigator is made, so the page finds the canned list when it is
// built. The builder holds the page by value and wraps that same view whenever it runs.
ViewRef onNavigator(ViewRef page)
{
    // Only the list action is filled in. The lambda captures nothing, so its coroutine does not
    // depend on how long the lambda object lives.
    setRemotePcsActions(RemotePcsActions { .list = []() -> cv::Task<std::vector<cv::Value>> { co_return cannedRemotePcs(); } });
    // The page sits at "/" beside the dialog route, and the error builder answers with an empty
    // box.
    auto router = std::make_shared<CVRouter>(RouterSettings {
        .routes = { Route { .path = "/", .builder = [page](const RouteState& state) {
                               return RoutePage { state.pageKey, makeView<CVPageShell>(page), PageTransition::none() };
                           } },
            dialogRoute() },
        .errorPageBuilder = [](const RouteState& state) { return RoutePage { state.pageKey, makeView<CVBox>(CVBox::Fields {}), PageTransition::none() }; },
    });
    return makeView<NavigatorView>(router);
}

const GalleryRegistration remotePcsList("remote-pcs", [] { return onNavigator(makeView<RemotePcsPage>()); }, std::pair { 800, 1500 });
// The argument has to match an "id" in cannedRemotePcs(), here the connected entry.
const GalleryRegistration remotePcsOne("remote-pc", [] { return onNavigator(makeView<RemotePcsPage>(std::string("office"))); }, std::pair { 800, 1000 });
const GalleryRegistration remotePcsAdd("add-remote-pc", [] { return onNavigator(makeView<AddRemotePcPage>()); }, std::pair { 800, 1000 });

} // namespace

} // namespace kestrine::gallery
