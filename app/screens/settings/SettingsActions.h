#pragma once
// What the settings pages share: opening an in-app page on top, handing an outside address to the
// desktop, the query of the current location, the outside-link row, and the one launch-at-login
// action of the app.

#include "corvane_core/support/Task.h"
#include "corvane_ui/kit/core/View.h"

#include <map>
#include <string>

namespace kestrine {

// Pushes the location on the attached router without waiting for its result; nothing without one.
void openPage(const std::string& location);

inline constexpr const char* kCannotOpenAddress = "Cannot open this address.";

// Hands an http, https or mailto address to the desktop's default handler (GIO, the address as one
// argument, never a shell). Another scheme fails with "Cannot open this address."; a launch that
// fails (no handler) fails with GIO's message.
cv::Task<void> openLink(std::string address);

// The query parameters of the current location of the router the context stands under; empty
// under none.
std::map<std::string, std::string> currentQueryParameters(cv::ui::ViewContext& context);

// A row that opens an outside address: the label in the primary colour, an open-in-new icon, the
// link role, the label as tooltip while it is cut off; a tap runs openLink under runWithErrorAlert.
class ExternalLinkRow final : public cv::ui::StatelessView {
public:
    ExternalLinkRow(std::string label, std::string address, std::optional<cv::ui::ViewKey> key = std::nullopt);
    const std::string& label() const { return m_label; }
    const std::string& address() const { return m_address; }
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;

private:
    std::string m_label;
    std::string m_address;
    // On the pressable row itself (the widget name and accessible id).
    std::optional<cv::ui::ViewKey> m_rowKey;
};

// Turns launching at login on or off: the login item first through "launchAtLogin.setEnabled"
// when it is registered (a refusal fails and changes nothing else), then the stored preference,
// then a forced refresh of the running tray controller with its launchAtLogin set.
cv::Task<void> setLaunchesOnLogin(bool value);

} // namespace kestrine
