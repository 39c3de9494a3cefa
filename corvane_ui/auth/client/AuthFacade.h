#pragma once
// The framework's auth facade CV::Auth over the session client, and its configured provider.

#include "corvane_core/support/Broadcast.h"
#include "corvane_core/support/Task.h"
#include "corvane_ui/auth/client/AuthRecords.h"
#include "corvane_ui/auth/client/SessionClient.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv {

// The brand of the auth screens.
struct CVAuthBranding {
    std::string title = "Welcome";
    std::string subtitle = "A place for what matters to you.";
    std::optional<std::string> icon;
};

// A configured auth provider.
class CVAuthProvider {
public:
    virtual ~CVAuthProvider() = default;
    virtual Task<CVAccount> signIn(std::string email, std::string password) = 0;
    virtual Task<CVAccount> signUp(std::string email, Value metadata, std::string password) = 0;
};

// The provider over a session client; signUp takes the metadata's "name" when it is a text.
class CVSessionAuthProvider : public CVAuthProvider {
public:
    explicit CVSessionAuthProvider(std::shared_ptr<CVSessionClient> client) : m_client(std::move(client)) { }
    const std::shared_ptr<CVSessionClient>& client() const { return m_client; }
    Task<CVAccount> signIn(std::string email, std::string password) override;
    Task<CVAccount> signUp(std::string email, Value metadata, std::string password) override;

private:
    std::shared_ptr<CVSessionClient> m_client;
};

using CVStepUpPrompt = std::function<Task<bool>()>;

namespace CV::Auth {

// The process-wide state of the facade.
std::shared_ptr<CVAuthProvider>& provider();
std::shared_ptr<CVSessionClient>& client();
ObservableValue<std::optional<CVAccount>>& currentAccount();
CVStepUpPrompt& stepUpPrompt();
CVAuthBranding& branding();
// Back to the state at start (tests).
void resetForTesting();

// The provider's client when it is a CVSessionAuthProvider, else the installed client; a StateError
// when there is neither.
CVSessionClient& authSessionClient();
// The configured provider; a StateError when there is none.
CVAuthProvider& authProvider();

Task<CVAccount> signIn(std::string email, std::string password);
Task<CVAccount> signUp(std::string email, Value metadata, std::string password);
Task<CVAccount> submitSecondFactor(std::optional<std::string> code, std::optional<std::string> recoveryCode);
Task<CVSecondFactorStatus> secondFactorStatus();
Task<std::vector<CVSession>> listSessions();
Task<CVAccountProfile> fetchProfile();
Task<CVTotpEnrollment> startTotpEnrollment();
Task<void> confirmTotp(std::string code);
Task<CVRecoveryCodes> regenerateRecoveryCodes();
Task<long long> revokeOtherSessions();
Task<void> requestEmailChange(std::string email);
Task<long long> changePassword(std::optional<std::string> code, std::string currentPassword, std::string newPassword,
    std::optional<std::string> recoveryCode);
Task<void> removeSecondFactor(std::optional<std::string> code, std::optional<std::string> recoveryCode);
Task<void> revokeSession(std::string sessionId);
Task<CVAccountProfile> verifyEmailChange(std::string code);
Task<std::optional<SystemTime>> deleteAccount(std::optional<std::string> code, std::string password, std::optional<std::string> recoveryCode);

} // namespace CV::Auth

} // namespace cv
