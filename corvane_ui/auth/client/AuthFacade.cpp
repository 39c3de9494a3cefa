/*
 * Routes the account calls of the application and mirrors their outcome in one process-wide
 * currentAccount value. Sign-in and sign-up go through the configured provider, the other requests
 * through the client that authSessionClient() picks, so one of these must be installed first.
 * Calls that establish or end an identity write currentAccount, and they do so after the awaited
 * request has returned, so a request that throws leaves the old value in place.
 */
#include "corvane_ui/auth/client/AuthFacade.h"

#include "corvane_core/support/Errors.h"

namespace cv {

Task<CVAccount> CVSessionAuthProvider::signIn(std::string email, std::string password)
{
    Task<CVAccount> signing = m_client->signIn(std::move(email), std::move(password));
    co_return co_await signing;
}

Task<CVAccount> CVSessionAuthProvider::signUp(std::string email, Value metadata, std::string password)
{
    std::optional<std::string> name;
    // A name that is not a text is dropped without an error, and other metadata keys go no further
    // than this method.
    if (metadata.is_object() && metadata.contains("name") && metadata["name"].is_string())
        name = metadata["name"].get<std::string>();
    Task<CVAccount> signing = m_client->signUp(std::move(email), std::move(password), std::move(name));
    co_return co_await signing;
}

namespace CV::Auth {

namespace {

// The accessors below hand out references into this one object, so assigning through them, as in
// client() = x, changes what later calls use.
struct FacadeState {
    std::shared_ptr<CVAuthProvider> provider;
    std::shared_ptr<CVSessionClient> client;
    ObservableValue<std::optional<CVAccount>> currentAccount { std::nullopt };
    CVStepUpPrompt stepUpPrompt;
    CVAuthBranding branding;
};

FacadeState& state()
{
    // Built on first use and never deleted, so those references stay valid until the process ends.
    static FacadeState* instance = new FacadeState();
    return *instance;
}

// The cast brings the clock reading to the precision of SystemTime, because a finer clock tick
// would not convert implicitly.
SystemTime nowUtc() { return std::chrono::time_point_cast<SystemTime::duration>(std::chrono::system_clock::now()); }

} // namespace

std::shared_ptr<CVAuthProvider>& provider() { return state().provider; }
std::shared_ptr<CVSessionClient>& client() { return state().client; }
ObservableValue<std::optional<CVAccount>>& currentAccount() { return state().currentAccount; }
CVStepUpPrompt& stepUpPrompt() { return state().stepUpPrompt; }
CVAuthBranding& branding() { return state().branding; }

void resetForTesting()
{
    state().provider.reset();
    state().client.reset();
    // The value is emptied through set rather than replaced, so references to the ObservableValue
    // remain good after a reset.
    state().currentAccount.set(std::nullopt);
    state().stepUpPrompt = {};
    state().branding = CVAuthBranding {};
}

CVSessionClient& authSessionClient()
{
    // The cast gives null both for no provider and for one of another type, and the installed
    // client is tried next. A session provider's own client comes first, so account requests reach
    // the same client as sign-in. The reference returned does not keep the client alive.
    if (auto* session = dynamic_cast<CVSessionAuthProvider*>(state().provider.get()))
        return *session->client();
    if (state().client)
        return *state().client;
    throw StateError("CV.Auth has no session client. The generated runtime installs one over the application's backend.");
}

CVAuthProvider& authProvider()
{
    if (!state().provider)
        throw StateError("CV.Auth has no configured provider. Configure an auth adapter before signing in.");
    return *state().provider;
}

Task<CVAccount> signIn(std::string email, std::string password)
{
    Task<CVAccount> signing = authProvider().signIn(std::move(email), std::move(password));
    CVAccount account = co_await signing;
    // Published before returning, so a caller that resumes already finds the new account in
    // currentAccount.
    currentAccount().set(account);
    co_return account;
}

Task<CVAccount> signUp(std::string email, Value metadata, std::string password)
{
    Task<CVAccount> signing = authProvider().signUp(std::move(email), std::move(metadata), std::move(password));
    CVAccount account = co_await signing;
    currentAccount().set(account);
    co_return account;
}

Task<CVAccount> submitSecondFactor(std::optional<std::string> code, std::optional<std::string> recoveryCode)
{
    CVSessionClient& session = authSessionClient();
    // Read before the code is submitted, so it describes the state the code was entered in: with
    // no pending account, this is a step-up and not the second half of a sign-in.
    bool stepUp = !session.pendingAccount();
    Task<CVAccount> submitting = session.submitSecondFactor(std::move(code), std::move(recoveryCode));
    CVAccount account = co_await submitting;
    // A step-up of the signed-in account keeps what is known of it.
    const auto& current = currentAccount().value();
    // Both conditions matter. If "u1" is signed in and steps up as "u1", the known record replaces
    // the returned one; if the ids differ, or a sign-in was pending, the returned account is
    // published as it came.
    if (stepUp && current && current->id == account.id)
        account = *current;
    currentAccount().set(account);
    co_return account;
}

// This and the other plain forwarding calls leave currentAccount alone.
Task<CVSecondFactorStatus> secondFactorStatus()
{
    Task<CVSecondFactorStatus> t = authSessionClient().secondFactorStatus();
    co_return co_await t;
}

Task<std::vector<CVSession>> listSessions()
{
    Task<std::vector<CVSession>> t = authSessionClient().listSessions();
    co_return co_await t;
}

Task<CVAccountProfile> fetchProfile()
{
    Task<CVAccountProfile> t = authSessionClient().fetchProfile();
    co_return co_await t;
}

Task<CVTotpEnrollment> startTotpEnrollment()
{
    Task<CVTotpEnrollment> t = authSessionClient().startTotpEnrollment();
    co_return co_await t;
}

Task<void> confirmTotp(std::string code)
{
    Task<void> t = authSessionClient().confirmTotp(std::move(code));
    co_await t;
}

Task<CVRecoveryCodes> regenerateRecoveryCodes()
{
    Task<CVRecoveryCodes> t = authSessionClient().regenerateRecoveryCodes();
    co_return co_await t;
}

Task<long long> revokeOtherSessions()
{
    Task<long long> t = authSessionClient().revokeOtherSessions();
    co_return co_await t;
}

Task<void> requestEmailChange(std::string email)
{
    Task<void> t = authSessionClient().requestEmailChange(std::move(email));
    co_await t;
}

Task<long long> changePassword(std::optional<std::string> code, std::string currentPassword, std::string newPassword,
    std::optional<std::string> recoveryCode)
{
    // The two passwords are adjacent strings, current before new, so swapping them would still
    // compile. A call with neither code is passed on, unlike in removeSecondFactor.
    Task<long long> t = authSessionClient().changePassword(std::move(code), std::move(currentPassword), std::move(newPassword), std::move(recoveryCode));
    co_return co_await t;
}

Task<void> removeSecondFactor(std::optional<std::string> code, std::optional<std::string> recoveryCode)
{
    // Tested before the client is looked up, so a call with neither code gives this error even
    // when no client is installed.
    if (!code && !recoveryCode)
        throw ArgumentError("Removing a second factor takes a code or a recovery code.");
    Task<void> t = authSessionClient().removeSecondFactor(std::move(code), std::move(recoveryCode));
    co_await t;
}

Task<void> revokeSession(std::string sessionId)
{
    CVSessionClient& session = authSessionClient();
    // The comparison has to come before sessionId is moved away below and before the session is
    // revoked. With no current session it is false, and currentAccount is then left as it is.
    bool current = session.currentSession() && session.currentSession()->id == sessionId;
    Task<void> t = session.revokeSession(std::move(sessionId));
    co_await t;
    if (current)
        currentAccount().set(std::nullopt);
}

Task<CVAccountProfile> verifyEmailChange(std::string code)
{
    Task<CVAccountProfile> t = authSessionClient().verifyEmailChange(std::move(code));
    CVAccountProfile profile = co_await t;
    CVAccount account;
    account.id = profile.id;
    account.email = profile.email;
    // A profile carries no creation time, so it is taken from the account known so far, or from
    // the clock when nobody is signed in. It is read before set overwrites that account.
    account.createdAt = currentAccount().value() ? currentAccount().value()->createdAt : nowUtc();
    currentAccount().set(account);
    co_return profile;
}

Task<std::optional<SystemTime>> deleteAccount(std::optional<std::string> code, std::string password, std::optional<std::string> recoveryCode)
{
    Task<std::optional<SystemTime>> t = authSessionClient().deleteAccount(std::move(code), std::move(password), std::move(recoveryCode));
    std::optional<SystemTime> erasesAt = co_await t;
    // The account is cleared once the request succeeds, whether or not the answer carries an
    // erasure time.
    currentAccount().set(std::nullopt);
    co_return erasesAt;
}

} // namespace CV::Auth

} // namespace cv
