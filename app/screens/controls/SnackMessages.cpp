/*
 * Shows short messages through the messenger found from a context, and copies text with a notice
 * afterwards.
 */
#include "app/screens/controls/SnackMessages.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_ui/navigation/gtk/PageShell.h"

namespace kestrine {

namespace {

cv::Task<void> copyThenNotify(cv::ui::ViewContext* context, std::weak_ptr<const void> alive, std::string text)
{
    co_await cv::copyToClipboard(std::move(text));
    // The page may have closed during the copy, so the context is used only if its lifetime token
    // still holds. The copy itself stands either way.
    if (!alive.expired())
        showSnackMessage(*context, kCopiedMessage);
}

} // namespace

void showSnackMessage(cv::ui::ViewContext& context, const std::string& text)
{
    if (cv::ui::CVSnackMessenger* messenger = cv::ui::snackMessengerOf(context))
        messenger->show(text, kSnackMessageDuration);
}

cv::Task<void> copyAndNotify(cv::ui::ViewContext& context, std::string text)
{
    return copyThenNotify(&context, context.lifetime(), std::move(text));
}

} // namespace kestrine
