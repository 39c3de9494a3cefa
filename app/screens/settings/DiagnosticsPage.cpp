/*
 * Builds the page with the live log links, logging switches, active profile, stored tunnel logs
 * and network restore, and carries out its removal and restore actions. Three slots join the two
 * halves: the coroutines write the log list, the restoring flag and the marker flag, and build
 * reads them back when it lays out the rows. The reads of the logs and the marker start after the
 * first frame, so the page begins with empty values. Failures of user actions go to an alert,
 * while those of the marker's own reads and removals go to the app log.
 */
#include "app/screens/settings/DiagnosticsPage.h"

#include "app/screens/controls/Dialogs.h"
#include "app/screens/controls/ErrorAlertText.h"
#include "app/screens/controls/FormControls-private.h"
#include "app/screens/controls/PageFocus.h"
#include "app/screens/controls/SnackMessages.h"
#include "app/screens/home/BusyRing.h"
#include "app/screens/settings/ReportIssue.h"
#include "app/screens/settings/SettingsActions.h"

#include "app/model/AppGlobals.h"
#include "app/model/AppLog.h"
#include "app/model/AppPreferences.h"
#include "app/model/DocumentStore.h"
#include "app/model/FormViews.h"
#include "app/model/Localization.h"
#include "app/model/ProfilesState.h"
#include "app/model/StorageKeys.h"
#include "app/model/TunnelState.h"
#include "app/tunnel/LinuxTunnelController.h"
#include "app/tunnel/TunnelHelperProcess.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Primitives.h"

#include <algorithm>

namespace kestrine {

using namespace cv::ui;

namespace {

void storeTunnelLogFiles(StateSlot<std::vector<TunnelLogFile>> files, std::vector<TunnelLogFile> list) { files.setValue(std::move(list)); }

// Has no catch of its own: an exception while loading leaves the slot's list as it was and passes
// to whoever awaits this task.
cv::Task<void> reloadTunnelLogFiles(std::shared_ptr<const TunnelLogStore> store, StateSlot<std::vector<TunnelLogFile>> files)
{
    cv::Task<std::vector<TunnelLogFile>> loaded = loadTunnelLogFiles(store);
    std::vector<TunnelLogFile> list = co_await loaded;
    storeTunnelLogFiles(files, std::move(list));
}

// A failed read is logged and leaves the slot alone, so the note stays hidden unless the marker
// was really found.
cv::Task<void> readNeedsRestoreMarker(StateSlot<bool> marker)
{
    std::string failure;
    try {
        cv::Task<bool> exists = documentStore()->exists(std::string(kNeedsRestoreMarkerKey));
        bool stored = co_await exists;
        marker.setValue(stored);
        co_return;
    } catch (const std::exception& error) {
        failure = errorAlertText(error);
    }
    logWarning("Unable to read the needs-restore marker: " + failure);
}

// Looks for the key first and skips the removal when nothing is stored. The slot turns false after
// the store has answered, so a failed removal leaves the note on the page. Such a failure ends in
// the log and not in the caller, which lets restoreSteps still report a restore that did work.
cv::Task<void> removeNeedsRestoreMarker(StateSlot<bool> marker)
{
    std::string failure;
    try {
        cv::Task<bool> exists = documentStore()->exists(std::string(kNeedsRestoreMarkerKey));
        if (co_await exists) {
            cv::Task<void> removed = documentStore()->remove(std::string(kNeedsRestoreMarkerKey));
            co_await removed;
        }
        marker.setValue(false);
        co_return;
    } catch (const std::exception& error) {
        failure = errorAlertText(error);
    }
    logWarning("Unable to remove the needs-restore marker: " + failure);
}

// Takes its arguments by value because the coroutine goes on after its caller has returned. The
// cleanup comes first and the marker is removed after it succeeded, so a failed restore keeps the
// reminder.
cv::Task<void> restoreSteps(ViewContext* context, std::weak_ptr<const void> alive, std::shared_ptr<TunnelHelperHost> host, StateSlot<bool> restoring,
    StateSlot<bool> marker)
{
    restoring.setValue(true);
    // Holds the exception until restoring is false again on both paths. A flag left true would
    // keep the ring turning and the row without a tap handler.
    std::exception_ptr failure;
    try {
        cv::Task<void> restored = restoreNetwork(host);
        co_await restored;
    } catch (...) {
        failure = std::current_exception();
    }
    restoring.setValue(false);
    // On failure the coroutine ends here, before the marker and the message are touched, and the
    // alert wrapper in restoreNetworkAction receives the original exception.
    if (failure)
        std::rethrow_exception(failure);
    cv::Task<void> unmarked = removeNeedsRestoreMarker(marker);
    co_await unmarked;
    // The page may have closed during the waits. The token is tested first because the next test
    // already dereferences the context.
    if (!alive.expired() && stillShown(*context))
        showSnackMessage(*context, kNetworkRestoredMessage);
}

cv::Task<void> removeSteps(ViewContext* context, std::weak_ptr<const void> alive, std::shared_ptr<const TunnelLogStore> store,
    StateSlot<std::vector<TunnelLogFile>> files)
{
    std::string label = localize("views.diagnostics.rows.remove_tunnel_logs");
    cv::Task<bool> asked = askConfirmation(*context, label, label);
    bool confirmed = co_await asked;
    // A page that closed while the dialog was open cancels the removal even if the user agreed.
    // The lifetime test has to stand before stillShown, which needs a living context.
    if (!confirmed || alive.expired() || !stillShown(*context))
        co_return;
    cv::Task<void> removed = runWithErrorAlert(*context, [store] { return removeAllTunnelLogs(store); });
    co_await removed;
    // Reads the store anew instead of emptying the slot, so a log that is still there keeps its
    // row.
    cv::Task<void> reloaded = reloadTunnelLogFiles(store, files);
    co_await reloaded;
}

// The tap handler holds its own copy of the location, since a tap comes after the caller's string
// is gone.
ViewRef diagnosticsLink(const std::string& key, std::string label, std::string location)
{
    return formView(ValueRow { .key = key, .label = std::move(label), .onTap = [location] { openPage(location); }, .chevron = true });
}

ViewRef restoreNote(ViewContext& context)
{
    LabelStyle style;
    style.fontSize = 13;
    style.color = secondaryTextColor(context);
    return makeView<CVBox>(CVBox::Fields { .child = makeView<LabelView>(kNeedsRestoreNote, style),
        .style = CVBoxStyle({ .padding = EdgeInsets { 16, 10, 16, 10 } }),
        .key = ViewKey("diagnostics/restore-note") });
}

// The automatic restore after a tunnel that stopped unexpectedly failed: said above the row, in red.
ViewRef restoreFailedNote(const std::string& reason)
{
    LabelStyle style;
    style.fontSize = 13;
    style.color = cv::ui::Color::fromRgb(kFormRed.red, kFormRed.green, kFormRed.blue);
    return makeView<CVBox>(CVBox::Fields {
        .child = makeView<LabelView>(localize("views.diagnostics.rows.restore_network_failed", { reason }), style),
        .style = CVBoxStyle({ .padding = EdgeInsets { 16, 10, 16, 10 } }),
        .key = ViewKey("diagnostics/restore-failed") });
}

} // namespace

// None also when the controller cannot be made.
std::shared_ptr<TunnelHelperHost> restorableHelperHost()
{
    // The page calls this by default while it builds. A standard exception therefore becomes a
    // null host, which hides the restore section instead of breaking the page.
    try {
        auto host = tunnelController().helperHost();
        if (host && !tunnelHelperProblem(*host))
            return host;
    } catch (const std::exception&) {
    }
    return nullptr;
}

// Gives at most one name. With the id "p7" and any status but disconnected, a stored profile named
// "Office" gives {"Office"}, while an unknown or nameless profile gives {"p7"}.
std::vector<std::string> activeProfileNames(const TunnelState& tunnel, const ProfilesState& profiles)
{
    std::vector<std::string> names;
    // The test for the id also guards the dereferences below.
    if (!tunnel.profileId || tunnel.status == TunnelStatus::disconnected)
        return names;
    std::string name = *tunnel.profileId;
    if (auto profile = profiles.byId(*tunnel.profileId); profile && !profile->name().empty())
        name = profile->name();
    names.push_back(std::move(name));
    std::sort(names.begin(), names.end());
    return names;
}

ViewRef DiagnosticsPage::build(ViewContext& context) const
{
    StateSlot<std::vector<TunnelLogFile>> files = stateSlot<std::vector<TunnelLogFile>>(context, {});
    StateSlot<bool> restoring = stateSlot<bool>(context, false);
    StateSlot<bool> marker = stateSlot<bool>(context, false);
    auto store = m_store;
    // The slots are captured by value, so each task has its own handle to write to. The two reads
    // run as separate tasks, and a failure in one does not stop the other.
    runOnceAfterFrame(context, [store, files, marker] {
        cv::spawn(reloadTunnelLogFiles(store, files));
        cv::spawn(readNeedsRestoreMarker(marker));
    });
    auto preferences = watchGlobal<AppPreferences>(context);
    auto tunnel = watchGlobal<TunnelState>(context);
    // Puts a default state in place before the watch below, so that there is an instance to watch
    // even if no restore has been recorded yet.
    if (!globalInstanceOrNull<NetworkRestoreState>())
        globalInstanceOf(NetworkRestoreState {});
    auto restoreState = watchGlobal<NetworkRestoreState>(context);
    auto profiles = watchGlobal<ProfilesState>(context);
    std::vector<TunnelLogFile> logs = watchProvider(files);
    bool isRestoring = watchProvider(restoring);
    bool markerStored = watchProvider(marker);

    // Handlers keep the address of the context, which does not keep it alive; the weak token tells
    // whether it still exists. Each handler below that uses self tests alive first, and a new one
    // must do the same.
    ViewContext* self = &context;
    std::weak_ptr<const void> alive = context.lifetime();
    std::vector<ViewRef> sections;

    sections.push_back(formSectionView(localize("views.diagnostics.sections.live"),
        { diagnosticsLink("diagnostics/app-log", localize("views.diagnostics.rows.app"), "/settings/diagnostics/log"),
            diagnosticsLink("diagnostics/tunnel-log", localize("views.diagnostics.rows.tunnel"), tunnelLogLocation()) },
        std::nullopt, "diagnostics/live"));

    // Serves both switches. The change names one field and is applied to the preferences that
    // updatePreferences hands in, not to the ones this build watched, so a page with older values
    // does not write them back over the other switch.
    auto write = [self, alive](AppPreferencesChange change) {
        if (alive.expired())
            return;
        cv::spawn(runWithErrorAlert(*self, [change] {
            return updatePreferences([change](const AppPreferences& current) { return current.copyWith(change); });
        }));
    };
    // The switches hold no value of their own: they show the watched preferences, so a flip lasts
    // only if the update goes through.
    sections.push_back(formSectionView(std::nullopt,
        { formView(SwitchRow { .key = "diagnostics/extensive-logging",
              .label = localize("views.diagnostics.rows.extensive_logging"),
              .footer = localize("views.diagnostics.rows.extensive_logging.subtitle"),
              .value = preferences->extensiveLogging,
              .onChanged = [write](bool value) { write(AppPreferencesChange { .extensiveLogging = value }); } }),
            formView(SwitchRow { .key = "diagnostics/private-data",
                .label = localize("views.diagnostics.rows.include_private_data"),
                .footer = localize("views.diagnostics.rows.include_private_data.subtitle") + "\n" + localize(kPrivateDataNotInEffect),
                .value = preferences->logsPrivateData,
                .onChanged = [write](bool value) { write(AppPreferencesChange { .logsPrivateData = value }); } }) },
        std::nullopt, "diagnostics/logging"));

    auto names = activeProfileNames(*tunnel, *profiles);
    if (!names.empty()) {
        std::vector<ViewRef> rows;
        for (std::size_t i = 0; i < names.size(); ++i)
            rows.push_back(formView(ValueRow { .key = "diagnostics/active/" + std::to_string(i), .label = names[i] }));
        sections.push_back(formSectionView(localize("views.diagnostics.sections.active_profiles"), std::move(rows), std::nullopt, "diagnostics/active"));
    }

    std::vector<ViewRef> logRows;
    // The removal row is there even without logs, but then has neither a tap handler nor the
    // destructive look.
    ValueRow remove { .key = "diagnostics/remove-logs", .label = localize("views.diagnostics.rows.remove_tunnel_logs") };
    if (!logs.empty()) {
        remove.destructive = true;
        remove.onTap = [self, alive, store, files] {
            if (!alive.expired())
                cv::spawn(confirmRemoveTunnelLogs(*self, store, files));
        };
    }
    logRows.push_back(formView(remove));
    for (const auto& log : logs) {
        // The location carries the base name and not the full path. The same name forms the row's
        // key, so a row stays tied to its file when a reload changes the positions.
        std::string location = tunnelLogLocation(log.baseName());
        logRows.push_back(formView(ValueRow {
            .key = "diagnostics/log/" + log.baseName(), .label = logFileTitle(log), .onTap = [location] { openPage(location); }, .chevron = true }));
    }
    sections.push_back(formSectionView(localize("views.diagnostics.sections.tunnel"), std::move(logRows), std::nullopt, "diagnostics/tunnel"));

    // An empty host source is allowed and hides the section; calling it unchecked would throw. The
    // source is asked again in each build, so the section follows the host's presence.
    if (auto host = m_restoreHost ? m_restoreHost() : nullptr) {
        std::vector<ViewRef> rows;
        // The two notes are independent and can stand together, the failure above the reminder.
        if (restoreState->failure)
            rows.push_back(restoreFailedNote(*restoreState->failure));
        if (markerStored)
            rows.push_back(restoreNote(context));
        ValueRow row { .key = "diagnostics/restore", .label = kRestoreNetworkLabel };
        ViewRef ring;
        // While a restore runs the row gets the ring and no tap handler, so it cannot start a
        // second one. Otherwise the ring stays null and the handler shares ownership of the host,
        // which keeps it alive until the tap.
        if (isRestoring) {
            ring = makeView<CVBox>(CVBox::Fields { .child = makeView<BusyRing>(18, localize("global.nouns.loading"), ViewKey("diagnostics/restoring")),
                .style = CVBoxStyle({ .centered = true }) });
        } else {
            row.onTap = [self, alive, host, restoring, marker] {
                if (!alive.expired())
                    cv::spawn(restoreNetworkAction(*self, host, restoring, marker));
            };
        }
        rows.push_back(forms::valueRowView(row, std::nullopt, ring));
        sections.push_back(formSectionView(std::nullopt, std::move(rows), std::string(kRestoreNetworkFooter), "diagnostics/restore-section"));
    }

    sections.push_back(formSectionView(std::nullopt, { makeView<ReportIssueRow>() }, std::nullopt, "diagnostics/report"));
    return appPageView(localize("views.diagnostics.title"), sectionColumn(std::move(sections)));
}

ViewRef diagnosticsScreen(std::shared_ptr<const TunnelLogStore> store) { return makeView<DiagnosticsPage>(std::move(store)); }

// Not a coroutine itself: it takes the address and the lifetime token at once, while the reference
// is certainly valid, and leaves the waiting to removeSteps.
cv::Task<void> confirmRemoveTunnelLogs(ViewContext& context, std::shared_ptr<const TunnelLogStore> store, StateSlot<std::vector<TunnelLogFile>> files)
{
    return removeSteps(&context, context.lifetime(), std::move(store), std::move(files));
}

cv::Task<void> restoreNetworkAction(ViewContext& context, std::shared_ptr<TunnelHelperHost> host, StateSlot<bool> restoring, StateSlot<bool> marker)
{
    ViewContext* self = &context;
    std::weak_ptr<const void> alive = context.lifetime();
    // The lambda does no waiting of its own. It calls restoreSteps, whose parameters are copied
    // into the coroutine's own frame, so the running task does not depend on the lambda's
    // captures.
    return runWithErrorAlert(context, [self, alive, host, restoring, marker] { return restoreSteps(self, alive, host, restoring, marker); });
}

} // namespace kestrine
