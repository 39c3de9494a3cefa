#pragma once
// Dialogs on the navigator's dialog routes: a scrim over the page, the focus moved into the dialog
// and given back when it closes, Escape and a tap on the scrim closing it without a result, the
// accessible role "dialog" named by its title. A dialog opened from a dialog stacks on top.

#include "corvane_core/support/Task.h"
#include "corvane_ui/kit/core/View.h"
#include "corvane_ui/navigation/core/Router.h"

#include <functional>
#include <optional>
#include <string>

namespace kestrine {

// The route of the dialogs ("/_corvane/dialog/:id"), appended to the app's routes.
cv::ui::Route dialogRoute();

// A dialog's frame: the surface, its title, an optional message and the buttons in a row at the end.
// Its accessible role is "dialog", named by the title.
struct DialogButton {
    std::string label;
    std::function<void()> onPressed;
    bool destructive = false;
};
// A box whose accessible is a dialog named by its title: the root of every dialog's surface.
cv::ui::ViewRef dialogRole(std::string title, cv::ui::ViewRef child);

cv::ui::ViewRef buildDialogFrame(const std::string& title, const std::optional<std::string>& message, std::vector<DialogButton> buttons);

// Cancel first, then the confirm button in red (255, 59, 48).
cv::ui::ViewRef buildConfirmDialog(const std::string& confirmLabel, const std::string& title, const std::optional<std::string>& message,
    std::function<void(bool)> close);

// True only when the confirm button closed the dialog; Cancel, the scrim and Escape answer false.
// Without a navigator above the context it answers false at once.
cv::Task<bool> askConfirmation(cv::ui::ViewContext& context, std::string confirmLabel, std::string title,
    std::optional<std::string> message = std::nullopt);

// One "OK" button; the title defaults to the text of "global.nouns.error". Completes when closed.
cv::Task<void> showAlert(cv::ui::ViewContext& context, std::string message, std::optional<std::string> title = std::nullopt);

// The same on a navigator directly (for services that have no page of their own: the window's top page).
cv::Task<bool> askConfirmationOn(cv::ui::CVRouter& router, std::string confirmLabel, std::string title,
    std::optional<std::string> message = std::nullopt);
cv::Task<void> showAlertOn(cv::ui::CVRouter& router, std::string message, std::optional<std::string> title = std::nullopt);

// Runs the action; its failure is shown with showAlert (the text of errorAlertText) while the page
// is still shown, and otherwise written to the app log as the warning "Dropped after the page
// closed: <text>". Never fails.
cv::Task<void> runWithErrorAlert(cv::ui::ViewContext& context, std::function<cv::Task<void>()> action,
    std::optional<std::string> title = std::nullopt);
// The same with the error's printed form as the message ("Unsupported operation: …" in full), as
// the profile tiles show their failures.
cv::Task<void> runWithPrintedErrorAlert(cv::ui::ViewContext& context, std::function<cv::Task<void>()> action, std::string title);

} // namespace kestrine
