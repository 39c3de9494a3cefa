#pragma once
// The Remote PCs page ("/remote_pcs", and "/remote_pcs/:id" narrowed to one connection): the
// engine's connections as cards, the start at login, the browser pairing token and the way to the
// add page. Every failure goes to the page's error line in its printed form, never to a dialog.

#include "app/model/StateSlots.h"

#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"
#include "corvane_ui/kit/core/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

inline constexpr const char* kRemotePcsTitle = "Remote PCs";
inline constexpr const char* kAddRemotePcLabel = "Add a remote PC";
inline constexpr const char* kRemotePcsIntro
    = "Give each remote PC a destination and its own private tunnel. Your other Chrome tabs stay direct.";
inline constexpr const char* kNoRemotePcsText
    = "No connections yet. Add WireGuard or Tailscale in the desktop app, then pair the Chrome extension.";
inline constexpr const char* kRemotePcsOverlapNote = "If destinations overlap, Chrome cannot distinguish the tabs. Use a separate Chrome "
                                                     "profile for each connection with --proxy-server=socks5://127.0.0.1:PORT.";

// The page's slots, in their order, and the page they belong to.
struct RemotePcsPageSlots {
    cv::ui::ViewContext* context = nullptr;
    std::weak_ptr<const void> alive;
    std::optional<StateSlot<std::vector<cv::Value>>> connections;
    std::optional<StateSlot<std::string>> error;
    std::optional<StateSlot<bool>> busy;
    std::optional<StateSlot<std::string>> pairingToken;

    // The page is mounted and still on its navigator.
    bool shown() const;
};

// Loads the list; while the page is shown, stores it and clears the error line, or stores the
// failure's printed form there. Never touches busy.
cv::Task<void> refreshRemotePcs(RemotePcsPageSlots page);
// Sets busy, runs the action and then a refresh (a failure of either to the error line) and clears
// busy while the page is shown.
cv::Task<void> runRemotePcsAction(RemotePcsPageSlots page, std::function<cv::Task<void>()> action);
// Asks "Remove <name>?" ("Remove connection"); when confirmed, deletes the connection by the text
// form of its id.
cv::Task<void> removeRemotePc(cv::ui::ViewContext& context, cv::Value connection);

// A tappable text: padding 12, at least 48 × 48, named by its label, on the primary container
// colour for "Add a remote PC", outlined as the pages' action buttons are for the others, plain
// primary text as an app bar's action when `inAppBar`. A tap while busy() answers true does
// nothing; otherwise it starts the callback.
cv::ui::ViewRef remotePcButton(const std::string& label, std::function<void()> onTap, std::function<bool()> busy, bool inAppBar = false);

// The text form of a connection's field: a text as it is, anything else as JSON, none as "".
std::string remotePcFieldText(const cv::Value& connection, const char* key);
// "kind · state · ↓ rx B · ↑ tx B".
std::string remotePcStatusLine(const cv::Value& connection);
// The in-app route of one connection: "/remote_pcs/" and the id as one encoded path segment.
std::string remotePcRoute(const std::string& id);

class RemotePcsPage final : public cv::ui::StatelessView {
public:
    explicit RemotePcsPage(std::optional<std::string> connectionId = std::nullopt);
    const std::optional<std::string>& connectionId() const { return m_connectionId; }
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;

private:
    std::optional<std::string> m_connectionId;
};

} // namespace kestrine
