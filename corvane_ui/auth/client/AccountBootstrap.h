#pragma once
// The account steps of the generated bootstrap: the token store, the session client, CV::Auth and the
// restore of the stored session.

#include "corvane_core/run/RunHooks.h"
#include "corvane_ui/auth/client/AuthFacade.h"

namespace cv {

// The prompt the sign-in pages offer for CV::Auth::stepUpPrompt; initAccounts installs it when none
// is set.
void registerStepUpPrompt(CVStepUpPrompt prompt);

// Makes the token store and the session client with the callback, installs the client and a
// CVSessionAuthProvider in CV::Auth, and sets the step-up prompt when none is set.
void initAccounts(CVTokenChanged onTokenChanged);
// CVSessionClient::restore of the installed client; its answer is dropped.
Task<void> restoreInstalledSession();

// Fills the two account hooks of the boot.
void installAccountHooks(CVRunHooks& hooks);

} // namespace cv
