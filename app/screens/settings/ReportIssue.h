#pragma once
// The issue report: a comment asked for in a dialog and handed to the desktop's mail client as one
// "mailto:" address to the support address (nothing is sent or stored by the app itself).

#include "app/model/StateSlots.h"

#include "corvane_core/support/Task.h"
#include "corvane_ui/kit/core/View.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrine {

inline constexpr const char* kReportIssueSubject = "Corvane VPN/Corvane - Report issue";

// Percent-encodes the UTF-8 bytes of the text except the ASCII letters, the digits and
// - _ . ! ~ * ' ( ): upper-case hexadecimal, a space as %20.
std::string encodeUriComponent(std::string_view text);

// "Hi,", the comment, then the app's name and version, the system and the fixed lines.
std::string reportIssueBody(std::string_view comment);
// "mailto:<support address>?subject=<encoded subject>&body=<encoded body>".
std::string reportIssueMailto(std::string_view comment);

// "Report issue" in the last section of the diagnostics page; a ring while busy.
class ReportIssueRow final : public cv::ui::StatelessView {
public:
    ReportIssueRow() : StatelessView(cv::ui::ViewKey("diagnostics/report-issue-row")) { }
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;
};

// The comment dialog's content: a multi-line text, Cancel, and Send while the trimmed comment is
// not empty. `close` gets the comment as typed, or none for Cancel.
class ReportIssueDialog final : public cv::ui::StatelessView {
public:
    explicit ReportIssueDialog(std::function<void(std::optional<std::string>)> close) : m_close(std::move(close)) { }
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;

private:
    std::function<void(std::optional<std::string>)> m_close;
};

// Shows the dialog over the context's navigator: the comment, or none when it was closed otherwise.
cv::Task<std::optional<std::string>> askIssueComment(cv::ui::ViewContext& context);

// The row's action: the dialog, then (for a non-blank comment while the page is shown) openLink of
// the address with busy set around it. A failure of openLink resets busy and reaches the caller.
cv::Task<void> reportIssueAction(cv::ui::ViewContext& context, StateSlot<bool> busy);

} // namespace kestrine
