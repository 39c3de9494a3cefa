/*
 * Puts the account layer together at start. The first step builds the token store, client and
 * provider and places them in the CV::Auth slots; the restore step then works through whatever
 * client it finds there, so it does nothing when it runs before the first.
 */
#include "corvane_ui/auth/client/AccountBootstrap.h"

#include "corvane_ui/auth/client/SessionTokenStore.h"

namespace cv {

namespace {

CVStepUpPrompt& registeredPrompt()
{
    static CVStepUpPrompt* prompt = new CVStepUpPrompt();
    return *prompt;
}

} // namespace

void registerStepUpPrompt(CVStepUpPrompt prompt) { registeredPrompt() = std::move(prompt); }

void initAccounts(CVTokenChanged onTokenChanged)
{
    auto store = CVSessionTokenStore::create();
    auto client = std::make_shared<CVSessionClient>(store, std::move(onTokenChanged));
    CV::Auth::client() = client;
    CV::Auth::provider() = std::make_shared<CVSessionAuthProvider>(client);
    if (!CV::Auth::stepUpPrompt() && registeredPrompt())
        CV::Auth::stepUpPrompt() = registeredPrompt();
}

Task<void> restoreInstalledSession()
{
    // This shared pointer keeps the client alive while the restore is suspended, even if
    // CV::Auth::client() is replaced meanwhile.
    auto client = CV::Auth::client();
    if (!client)
        co_return;
    Task<std::optional<CVSession>> restoring = client->restore();
    co_await restoring;
}

void installAccountHooks(CVRunHooks& hooks)
{
    hooks.initAccounts = initAccounts;
    hooks.restoreSession = restoreInstalledSession;
}

} // namespace cv
