// "diagnostics" (three canned tunnel logs, a connecting tunnel, the needs-restore marker and the
// restore section) and "report-issue" (the comment dialog over that page).

#include "GalleryRegistry.h"

#include "app/screens/controls/Dialogs.h"
#include "app/screens/settings/DiagnosticsPage.h"
#include "app/screens/settings/ReportIssue.h"

#include "app/model/AppGlobals.h"
#include "app/model/AppPreferences.h"
#include "app/model/DocumentStore.h"
#include "app/model/Profile.h"
#include "app/model/ProfilesState.h"
#include "app/model/StorageKeys.h"
#include "app/model/TunnelState.h"
#include "app/tunnel/TunnelHelperHost.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/navigation/core/RouteParameterScope.h"
#include "corvane_ui/navigation/gtk/Navigator.h"
#include "corvane_ui/navigation/gtk/PageShell.h"

namespace kestrine::gallery {

namespace {

using namespace cv::ui;

const char* kGalleryProfileId = "A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D";

cv::Task<std::vector<std::string>> cannedLogPaths()
{
    co_return std::vector<std::string> { "/cache/kestrine/tunnel/1700000000000000.log", "/cache/kestrine/tunnel/1699990000000000.log",
        "/cache/kestrine/tunnel/1690000000000000.log" };
}
cv::Task<void> removeNothing(std::vector<std::string>) { co_return; }

std::shared_ptr<const TunnelLogStore> cannedLogStore()
{
    return std::make_shared<const TunnelLogStore>(TunnelLogStore { .list = cannedLogPaths, .remove = removeNothing });
}

// The records of a tunnel coming up for a stored profile, and the marker of an unclean quit.
void registerDiagnosticsRecords()
{
    globalInstanceOf(AppPreferences { .extensiveLogging = true });
    globalInstanceOf(ProfilesState { .profiles = { Profile::empty("Office").copyWith({ { "id", kGalleryProfileId } }) }, .loaded = true });
    globalInstanceOf(TunnelState { .profileId = std::string(kGalleryProfileId), .status = TunnelStatus::connecting });
    auto documents = std::make_shared<MemoryDocumentStore>();
    documents->put(std::string(kNeedsRestoreMarkerKey), "{}");
    setDocumentStore(documents);
}

// The restore section as it shows with the helper and pkexec installed.
std::shared_ptr<TunnelHelperHost> galleryHelperHost()
{
    static auto host = std::make_shared<TunnelHelperHost>();
    return host;
}

ViewRef galleryDiagnosticsPage() { return makeView<DiagnosticsPage>(cannedLogStore(), galleryHelperHost); }

// The page, with the report dialog opened after its first frame.
class PageWithReportDialog final : public StatelessView {
public:
    ViewRef build(ViewContext& context) const override
    {
        ViewContext* self = &context;
        runOnceAfterFrame(context, [self] { cv::spawn(askIssueComment(*self)); });
        return galleryDiagnosticsPage();
    }
};

ViewRef diagnosticsNavigator(std::function<ViewRef()> page)
{
    auto router = std::make_shared<CVRouter>(RouterSettings {
        .routes = { Route { .path = "/", .builder = [page](const RouteState& state) {
                               return RoutePage { state.pageKey, makeView<CVPageShell>(page()), PageTransition::none() };
                           } },
            dialogRoute() },
        .errorPageBuilder = [](const RouteState& state) { return RoutePage { state.pageKey, makeView<CVBox>(CVBox::Fields {}), PageTransition::none() }; },
    });
    return makeView<NavigatorView>(router);
}

const GalleryRegistration diagnostics("diagnostics", [] {
    registerDiagnosticsRecords();
    return diagnosticsNavigator(galleryDiagnosticsPage);
});
const GalleryRegistration reportIssue("report-issue", [] {
    registerDiagnosticsRecords();
    return diagnosticsNavigator([] { return makeView<PageWithReportDialog>(); });
});

} // namespace

} // namespace kestrine::gallery
