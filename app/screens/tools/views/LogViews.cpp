// "log-app" (the app log with a few entries) and "log-tunnel" (the live view of a canned tunnel log).

#include "GalleryRegistry.h"

#include "app/screens/controls/Dialogs.h"
#include "app/screens/settings/LogPage.h"

#include "app/model/AppGlobals.h"
#include "app/model/AppLog.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/navigation/core/RouteParameterScope.h"
#include "corvane_ui/navigation/gtk/Navigator.h"
#include "corvane_ui/navigation/gtk/PageShell.h"

namespace kestrine::gallery {

namespace {

using namespace cv::ui;

// Shows the log page with canned content, so neither a tunnel nor a log file is needed.
// logNavigator builds a TunnelLogStore from the two coroutines below and hands it to LogPage
// behind one route; the location passed in decides which log is shown. "log-app" writes its
// entries to the application log before the navigator is made, while "log-tunnel" has its text
// served by cannedTunnelLogFrom.
const char* kCannedTunnelLog = "2023-11-14T22:13:20.004 Tunnel helper started\n"
                               "2023-11-14T22:13:20.120 Interface wg0 up, MTU 1420\n"
                               "2023-11-14T22:13:20.131 Route 0.0.0.0/0 via wg0\n"
                               "2023-11-14T22:13:20.140 DNS 10.64.0.1 set for wg0\n"
                               "2023-11-14T22:13:21.502 Handshake with peer vpn.example.net:51820 completed\n"
                               "2023-11-14T22:13:31.502 Received 18.2 KB, sent 6.1 KB\n";

cv::Task<std::vector<std::string>> cannedTunnelLogs() { co_return std::vector<std::string> { "/cache/kestrine/tunnel/1700000000000000.log" }; }

// Ignores the path and the size limit and returns everything from the offset to the end in one
// chunk.
cv::Task<TunnelLogChunk> cannedTunnelLogFrom(std::string, std::uint64_t offset, std::size_t)
{
    std::string text = kCannedTunnelLog;
    TunnelLogChunk chunk;
    chunk.size = text.size();
    // Clamped because substr throws for a position past the end. An offset beyond the text gives
    // start equal to size and no bytes.
    chunk.start = std::min<std::uint64_t>(offset, text.size());
    chunk.bytes = text.substr(static_cast<std::size_t>(chunk.start));
    // Points to the end of the text, so a reader that continues from here gets an empty chunk and
    // the log appears not to grow.
    chunk.offset = text.size();
    co_return chunk;
}

ViewRef logNavigator(std::string location)
{
    // Only list and readFrom are set; the remaining members of the store keep their defaults.
    auto store = std::make_shared<const TunnelLogStore>(TunnelLogStore { .list = cannedTunnelLogs, .readFrom = cannedTunnelLogFrom });
    auto router = std::make_shared<CVRouter>(RouterSettings {
        .routes = { Route { .path = "/settings/diagnostics/log", .builder = [store](const RouteState& state) {
                               // RouteData passes the query on to the page. This is how
                               // "?source=tunnel" reaches it, the only difference between the two
                               // locations used below.
                               return RoutePage { state.pageKey,
                                   makeView<RouteData>(state.pathParameters, state.queryParameters, makeView<CVPageShell>(makeView<LogPage>(store))),
                                   PageTransition::none() };
                           } },
            dialogRoute() },
        .errorPageBuilder = [](const RouteState& state) { return RoutePage { state.pageKey, makeView<CVBox>(CVBox::Fields {}), PageTransition::none() }; },
        .initialLocation = std::move(location),
    });
    return makeView<NavigatorView>(router);
}

const GalleryRegistration logApp("log-app", [] {
    // The application log is shared by the process, so older entries are dropped before the
    // samples are added.
    clearAppLog();
    appLog("info", "Corvane VPN 0.0.1 started");
    appLog("info", "Loaded 3 profiles");
    logWarning("Unable to read the engine version: the engine library is missing");
    appLog("info", "Tunnel connecting for Office");
    return logNavigator("/settings/diagnostics/log");
});
const GalleryRegistration logTunnel("log-tunnel", [] { return logNavigator("/settings/diagnostics/log?source=tunnel"); });

} // namespace

} // namespace kestrine::gallery
