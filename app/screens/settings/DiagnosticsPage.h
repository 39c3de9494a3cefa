#pragma once
// The diagnostics page ("/settings/diagnostics"): the ways into the live logs, the two logging
// switches, the active profiles, the stored tunnel logs with their removal, the network restore
// and the issue report.

#include "app/screens/routes/TunnelLogStore.h"
#include "app/screens/settings/TunnelLogFiles.h"

#include "app/model/StateSlots.h"

#include "corvane_core/support/Task.h"
#include "corvane_ui/kit/core/View.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrine {

struct ProfilesState;
struct TunnelHelperHost;
struct TunnelState;

inline constexpr const char* kRestoreNetworkLabel = "Restore network";
inline constexpr const char* kRestoreNetworkFooter =
    "Removes the routes, DNS settings and kill switch a tunnel that stopped unexpectedly may have left, so traffic flows normally again. "
    "Asks for the administrator password.";
inline constexpr const char* kNetworkRestoredMessage = "Network restored.";
inline constexpr const char* kNeedsRestoreNote = "The last quit left a tunnel running. Restore the network to undo what it may have left behind.";
// The locale key of the private data footer's second line: nothing reads the setting yet.
inline constexpr const char* kPrivateDataNotInEffect = "global.notes.not_in_effect";

// The name of the profile whose tunnel is not disconnected (its id when no stored profile has a
// name for it); none while disconnected or without a profile id.
std::vector<std::string> activeProfileNames(const TunnelState& tunnel, const ProfilesState& profiles);

// Slots: the tunnel log files (read once after the first frame and after each removal), restoring,
// and whether the needs-restore marker is stored. Watches AppPreferences, TunnelState and
// ProfilesState.
//
// The restore section shows when the host source answers a host: by default the tunnel
// controller's, when its helper and pkexec are both installed (restorableHelperHost).
using RestoreHostSource = std::function<std::shared_ptr<TunnelHelperHost>()>;
std::shared_ptr<TunnelHelperHost> restorableHelperHost();

class DiagnosticsPage final : public cv::ui::StatelessView {
public:
    explicit DiagnosticsPage(std::shared_ptr<const TunnelLogStore> store, RestoreHostSource restoreHost = restorableHelperHost)
        : m_store(std::move(store))
        , m_restoreHost(std::move(restoreHost))
    {
    }
    const std::shared_ptr<const TunnelLogStore>& store() const { return m_store; }
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;

private:
    std::shared_ptr<const TunnelLogStore> m_store;
    RestoreHostSource m_restoreHost;
};

cv::ui::ViewRef diagnosticsScreen(std::shared_ptr<const TunnelLogStore> store);

// Asks to remove every log; confirmed while the page is shown, removes them (a failure in an alert)
// and reads the list again.
cv::Task<void> confirmRemoveTunnelLogs(cv::ui::ViewContext& context, std::shared_ptr<const TunnelLogStore> store,
    StateSlot<std::vector<TunnelLogFile>> files);

// Runs the privileged cleanup with restoring set around it, under the page's error alert; on
// success removes the needs-restore marker and shows "Network restored." while the page is shown.
cv::Task<void> restoreNetworkAction(cv::ui::ViewContext& context, std::shared_ptr<TunnelHelperHost> host, StateSlot<bool> restoring,
    StateSlot<bool> marker);

} // namespace kestrine
