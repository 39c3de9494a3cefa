#pragma once
// The session client: the account layer's one object that talks to the backend's auth endpoints,
// holds the session token and the pending second-factor state, and publishes the current session.

#include "corvane_core/support/Broadcast.h"
#include "corvane_core/support/Task.h"
#include "corvane_core/transport/Http.h"
#include "corvane_ui/auth/client/AuthRecords.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

class CVSessionTokenStore;

// Begins every session token this layer accepts and keeps.
inline constexpr std::string_view kSessionTokenPrefix = "cvs_";

using CVAuthSender = std::function<Task<CVHttpResponse>(CVHttpRequest)>;
using CVTokenCallback = std::function<void(std::optional<std::string>)>;

// The checked answer of an auth endpoint: a 2xx JSON object, else the typed failure of its "error"
// code, else CVSessionRequestFailed(status, path). A body that is not JSON counts as no value.
// "mfa_required" names currentSessionId ("" for none).
Value readAuthResponse(const CVHttpResponse& response, const std::string& path, const std::string& currentSessionId);

class CVSessionClient {
public:
    // The sender is sendHttpRequest unless one is given.
    CVSessionClient(std::shared_ptr<CVSessionTokenStore> tokenStore, CVTokenCallback onTokenChanged, CVAuthSender send = {});

    const std::optional<std::string>& token() const { return m_token; }
    const std::optional<std::string>& pendingToken() const { return m_pendingToken; }
    const std::optional<CVAccount>& pendingAccount() const { return m_pendingAccount; }
    ObservableValue<std::optional<CVSession>>& session() { return m_session; }
    const std::optional<CVSession>& currentSession() const { return m_session.value(); }
    bool deletionCancelled() const { return m_deletionCancelled; }
    CVSessionTokenStore& tokenStore() const { return *m_tokenStore; }
    static constexpr std::string_view deviceLabel = "Linux app";

    Task<CVAccount> signIn(std::string email, std::string password);
    Task<CVAccount> signUp(std::string email, std::string password, std::optional<std::string> name = std::nullopt);
    Task<CVAccount> submitSecondFactor(std::optional<std::string> code, std::optional<std::string> recoveryCode);
    Task<std::optional<CVSession>> checkSession();
    Task<CVSecondFactorStatus> secondFactorStatus();
    Task<std::vector<CVSession>> listSessions();
    Task<CVAccountProfile> fetchProfile();
    Task<long long> changePassword(std::optional<std::string> code, std::string currentPassword, std::string newPassword,
        std::optional<std::string> recoveryCode);
    Task<void> removeSecondFactor(std::optional<std::string> code, std::optional<std::string> recoveryCode);
    Task<CVRecoveryCodes> regenerateRecoveryCodes();
    Task<CVTotpEnrollment> startTotpEnrollment();
    Task<void> confirmTotp(std::string code);
    Task<long long> revokeOtherSessions();
    Task<void> revokeSession(std::string id);
    Task<void> requestEmailChange(std::string email);
    Task<CVAccountProfile> verifyEmailChange(std::string code);
    // The erase time when the deletion was scheduled, else none.
    Task<std::optional<SystemTime>> deleteAccount(std::optional<std::string> code, std::string password, std::optional<std::string> recoveryCode);

    // Reads the stored token, takes it into use and checks it with the backend.
    Task<std::optional<CVSession>> restore();
    bool restoring() const { return m_restoring; }
    // Waits for the restore in flight, at most the limit; answers whether there was one (its outcome,
    // when it finished in time, is in currentSession). Never fails.
    Task<bool> whenRestored(Duration limit = kDefaultHttpTimeout);
    // Forgets the token and the session on this device without telling the backend.
    Task<void> signOutLocally();

    // The steps the operations share.
    CVSession sessionFromAnswer(const Value& answer, const std::string& path) const;
    Task<void> acceptSession(std::optional<std::string> newToken, CVSession session, std::string path);
    Task<CVAccount> postCredentials(std::string path, Value body);
    Task<Value> postRotating(std::string path, std::optional<Value> body);

private:
    Task<CVHttpResponse> request(std::string method, std::string path, std::optional<std::string> bearer, std::optional<Value> body);
    Task<Value> call(std::string method, std::string path, std::optional<Value> body);
    std::string currentSessionId() const;

    std::shared_ptr<CVSessionTokenStore> m_tokenStore;
    CVTokenCallback m_onTokenChanged;
    CVAuthSender m_send;
    std::optional<std::string> m_token;
    std::optional<std::string> m_pendingToken;
    std::optional<CVAccount> m_pendingAccount;
    ObservableValue<std::optional<CVSession>> m_session { std::nullopt };
    bool m_deletionCancelled = false;
    // The restore in flight: its token read, and the whole restore with its session check.
    bool m_restoring = false;
    Completer<void> m_tokenRead;
    Completer<void> m_restored;
};

} // namespace cv
