/*
 * Connects the model's editor services to the window. Most requests find the attached router first
 * and then await a dialog on it; without a router they end quietly with an empty or negative
 * answer. The void services spawn a coroutine and return at once, so their callers learn nothing
 * of the outcome, while the picker, the import and the confirmation hand back a task to await.
 */
#include "app/screens/controls/ScreenServices.h"

#include "app/screens/controls/Dialogs.h"
#include "app/screens/controls/ErrorAlertText.h"
#include "app/screens/controls/RouteEditorDialog.h"
#include "app/screens/import/OpenVpnImportPage.h"

#include "app/model/AppLog.h"
#include "app/tunnel/ConfigurationImport.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_ui/navigation/core/Navigation.h"

namespace kestrine {

namespace {

cv::Task<void> alertOnTopPage(std::string title, std::string message)
{
    auto router = cv::ui::CVNavigation::attachedRouter();
    if (!router)
        co_return;
    // showAlertOn takes the message before the title, the reverse of this function's order. Both
    // are strings, so a swap would still compile.
    co_await showAlertOn(*router, std::move(message), std::move(title));
}

// Catches the failure here because copyText spawns this task and has no caller to pass it to.
cv::Task<void> copyLogged(std::string text)
{
    try {
        co_await cv::copyToClipboard(std::move(text));
    } catch (const std::exception& error) {
        logWarning("Unable to copy: " + errorAlertText(error));
    }
}

cv::Task<void> copyAfterConfirmation(std::string text)
{
    auto router = cv::ui::CVNavigation::attachedRouter();
    if (!router)
        co_return;
    // The text stays in this coroutine until the answer comes; a refusal ends it without touching
    // the clipboard.
    bool confirmed = co_await askConfirmationOn(*router, kCopySecretConfirm, kCopySecretTitle, std::string(kCopySecretMessage));
    if (confirmed)
        co_await copyLogged(std::move(text));
}

cv::Task<void> pushLogged(std::string location)
{
    try {
        // The router is fetched inside the try as well, so an exception from that call is logged
        // like one from the push.
        co_await cv::ui::CVNavigation::router().pushAny(location);
    } catch (const std::exception& error) {
        logWarning("Unable to open " + location + ": " + errorAlertText(error));
    }
}

cv::Task<bool> confirmOnTopPage(ConfirmationRequest request)
{
    auto router = cv::ui::CVNavigation::attachedRouter();
    if (!router)
        co_return false;
    // An empty message becomes nullopt, so the dialog is told there is none rather than given a
    // blank one.
    bool confirmed = co_await askConfirmationOn(*router, request.confirmLabel, request.title,
        request.message.empty() ? std::nullopt : std::optional<std::string>(request.message));
    co_return confirmed;
}

cv::Task<std::optional<Module>> importOnTopPage(Module module)
{
    auto router = cv::ui::CVNavigation::attachedRouter();
    if (!router)
        co_return std::nullopt;
    std::optional<Module> merged = co_await importOpenVpnOn(*router, std::move(module));
    co_return merged;
}

// The spawned coroutines take their strings by value: these references may be gone by the time a
// coroutine resumes.
class ScreenEditorServices final : public EditorServices {
public:
    void showAlert(const std::string& title, const std::string& message) override { cv::spawn(alertOnTopPage(title, message)); }
    void copyText(const std::string& text) override { cv::spawn(copyLogged(text)); }
    // The first argument is ignored, so the same fixed question is asked whatever is being copied.
    void copySecretAfterConfirmation(const std::string&, const std::string& text) override { cv::spawn(copyAfterConfirmation(text)); }
    void navigate(const std::string& location) override { cv::spawn(pushLogged(location)); }
    cv::Task<std::optional<std::string>> pickConfigurationText() override { return pickConfigFileText(); }
    cv::Task<std::optional<Module>> importOpenVpnInto(Module module) override { return importOnTopPage(std::move(module)); }
};

} // namespace

std::shared_ptr<EditorServices> makeScreenEditorServices() { return std::make_shared<ScreenEditorServices>(); }

AskConfirmation windowConfirmation() { return confirmOnTopPage; }

void installScreenServices()
{
    editorBindings().services = makeScreenEditorServices();
    installRouteDialogs();
}

} // namespace kestrine
