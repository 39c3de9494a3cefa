/*
 * Carries a sign-in on this device from its start to its end: sends the auth requests, turns
 * answers into records or typed failures, and keeps the held token, the stored token and the
 * published session in step. Operations whose answer brings a new token end in acceptSession;
 * signOutLocally is the common way out. The state can change during a co_await, so checks and
 * assignments are placed with regard to the waits around them. A failed request throws before the
 * state is touched, except for the 401 that checkSession turns into a sign-out.
 */
#include "corvane_ui/auth/client/SessionClient.h"

#include "corvane_core/logging/Logger.h"
#include "corvane_core/transport/BackendApi.h"
#include "corvane_ui/auth/client/AuthFailures.h"
#include "corvane_ui/auth/client/SessionTokenStore.h"

#include <glib.h>

namespace cv {

namespace {

// Unreadable text becomes no value, so readAuthResponse can still judge by the status: an HTML
// page sent with a 502 ends as CVSessionRequestFailed(502, path), not as a FormatError.
std::optional<Value> decodeOrNone(const std::string& text)
{
    try {
        return decodeJsonBody(text);
    } catch (const FormatError&) {
        return std::nullopt;
    }
}

// The code alone picks the exception, whatever the status: "invalid_code" is CVSecondFactorRefused
// with a 400 as with a 401. The status and path matter only for a code not listed here, and the
// session id only for "mfa_required".
[[noreturn]] void raiseFor(const std::string& code, int status, const std::string& path, const std::string& sessionId)
{
    if (code == "invalid_credentials")
        throw AuthException(AuthFailure::invalidCredentials);
    if (code == "account_exists")
        throw AuthException(AuthFailure::accountExists);
    if (code == "weak_password")
        throw AuthException(AuthFailure::weakPassword);
    if (code == "invalid_email")
        throw AuthException(AuthFailure::invalidEmail);
    if (code == "breached_password")
        throw CVBreachedPasswordRefusal();
    if (code == "too_many_attempts")
        throw CVVelocityRefusal("server");
    if (code == "challenge_failed")
        throw CVBotRefusal("the server refused the challenge");
    if (code == "invalid_code")
        throw CVSecondFactorRefused();
    if (code == "account_deleted")
        throw CVAccountDeleted();
    if (code == "mfa_required")
        throw CVMfaRequired(CVMfa {}, sessionId);
    throw CVSessionRequestFailed(status, path);
}

// A missing key and a value of another type both give none; a number 5 is not turned into "5".
std::optional<std::string> textOf(const Value& answer, const char* key)
{
    auto it = answer.find(key);
    if (it == answer.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// Only a JSON true counts. The text "true" and the number 1 are false here.
bool isTrue(const Value& answer, const char* key)
{
    auto it = answer.find(key);
    return it != answer.end() && it->is_boolean() && it->get<bool>();
}

// A body of the keys that are given.
Value bodyOf(std::initializer_list<std::pair<const char*, std::optional<std::string>>> entries)
{
    // Starting from an object keeps the body an object even when no entry has a value. A code
    // "123456" without a recovery code gives {"code":"123456"}, with no null for the other key.
    Value body = Value::object();
    for (auto& [key, value] : entries)
        if (value)
            body[key] = *value;
    return body;
}

void logStoreFailure(const std::exception& error)
{
    // The log gets the failure's type name and not its message.
    logMessage("The session token could not be stored (" + failureTypeName(error) + "); it lasts for this process.",
        { .level = CVLogLevel::warn, .tag = "auth" });
}

} // namespace

Value readAuthResponse(const CVHttpResponse& response, const std::string& path, const std::string& currentSessionId)
{
    std::optional<Value> value = decodeOrNone(response.body);
    // A 2xx status is not enough: a body that is no JSON object fails too. That is why
    // revokeSession, which also accepts a 204, judges the status itself.
    if (response.status >= 200 && response.status <= 299) {
        if (!value || !value->is_object())
            throw CVSessionRequestFailed(response.status, path);
        return *value;
    }
    if (value && value->is_object()) {
        // raiseFor does not return, so the last throw is reached only when the body is no object
        // or its "error" is no text.
        auto code = textOf(*value, "error");
        if (code)
            raiseFor(*code, response.status, path, currentSessionId);
    }
    throw CVSessionRequestFailed(response.status, path);
}

// Empty functions are replaced here, because calling an empty std::function throws; the methods
// can then call both without a check. The token store is used without a null check and must be
// given.
CVSessionClient::CVSessionClient(std::shared_ptr<CVSessionTokenStore> tokenStore, CVTokenCallback onTokenChanged, CVAuthSender send)
    : m_tokenStore(std::move(tokenStore))
    , m_onTokenChanged(onTokenChanged ? std::move(onTokenChanged) : CVTokenCallback([](std::optional<std::string>) { }))
    , m_send(send ? std::move(send) : CVAuthSender(sendHttpRequest))
{
}

std::string CVSessionClient::currentSessionId() const { return m_session.value() ? m_session.value()->id : ""; }

// Returns the answer unjudged and leaves the bearer to the caller: submitSecondFactor may send the
// pending token, and checkSession has to see a 401 itself.
Task<CVHttpResponse> CVSessionClient::request(std::string method, std::string path, std::optional<std::string> bearer, std::optional<Value> body)
{
    CVHttpRequest built = makeApiRequest(std::move(method), std::move(path), std::move(bearer), std::move(body));
    Task<CVHttpResponse> sending = m_send(std::move(built));
    co_return co_await sending;
}

Task<Value> CVSessionClient::call(std::string method, std::string path, std::optional<Value> body)
{
    // The method and path are copied, not moved, since the path is needed again to name a failure.
    // The token goes by value too, so a change of m_token during the wait does not alter this
    // request.
    Task<CVHttpResponse> sending = request(method, path, m_token, std::move(body));
    CVHttpResponse response = co_await sending;
    co_return readAuthResponse(response, path, currentSessionId());
}

// The status is written as 200 because the callers here come with an answer that readAuthResponse
// has already accepted. Unreadable fields inside the session are a FormatError from fromJson
// instead.
CVSession CVSessionClient::sessionFromAnswer(const Value& answer, const std::string& path) const
{
    auto it = answer.find("session");
    if (it == answer.end() || !it->is_object())
        throw CVSessionRequestFailed(200, path);
    return CVSession::fromJson(*it);
}

Task<void> CVSessionClient::acceptSession(std::optional<std::string> newToken, CVSession session, std::string path)
{
    m_pendingToken.reset();
    // rfind with position 0 tests the beginning only: "cvs_abc" passes, "abc" does not. The throw
    // comes before m_token is assigned, so a token already in use stays.
    if (!newToken || newToken->rfind(kSessionTokenPrefix, 0) != 0)
        throw CVSessionRequestFailed(200, path);
    // Taken into use before the write, so requests made while the store is busy already carry the
    // new token. A failed write is logged and does not undo the sign-in.
    m_token = newToken;
    try {
        Task<void> writing = m_tokenStore->write(*newToken);
        co_await writing;
    } catch (const std::exception& error) {
        logStoreFailure(error);
    }
    // The token is announced before the session, so whoever reacts to the new session finds the
    // token already passed on. signOutLocally keeps the same order.
    m_onTokenChanged(m_token);
    m_session.set(std::move(session));
}

Task<CVAccount> CVSessionClient::postCredentials(std::string path, Value body)
{
    // A sign-in during the restore waits for the stored token, so that it goes out as the bearer
    // (the backend ends that session) and the restore cannot put it back afterwards.
    if (m_restoring && !m_tokenRead.isCompleted()) {
        // The copy keeps this wait on the restore that was in flight, even if another restore
        // replaces the member. Only the token read is awaited, not the session check that follows
        // it.
        Completer<void> read = m_tokenRead;
        co_await read;
    }
    Task<Value> posting = call("POST", path, std::move(body));
    Value answer = co_await posting;
    // Read before any state changes: an answer without a readable session throws here and leaves
    // the earlier sign-in as it was.
    CVSession session = sessionFromAnswer(answer, path);
    CVAccount account;
    auto user = answer.find("user");
    if (user != answer.end() && user->is_object()) {
        auto id = user->find("id");
        // An id that is no text is kept as its JSON text, so 42 becomes "42"; a missing id becomes
        // "".
        account.id = id == user->end() ? "" : id->is_string() ? id->get<std::string>() : id->dump();
        account.email = textOf(*user, "email");
    } else {
        account.id = session.userId;
    }
    // No time is read from "user"; the session's creation time is used.
    account.createdAt = session.createdAt;
    std::optional<std::string> newToken = textOf(answer, "token");
    bool mfa = isTrue(answer, "mfaRequired");
    // The answer is checked before the previous sign-in is dropped: a 2xx answer without a usable
    // token must not sign this device out.
    if (!mfa && (!newToken || newToken->rfind(kSessionTokenPrefix, 0) != 0))
        throw CVSessionRequestFailed(200, path);

    // Runs for both outcomes, so observers see the old session end before a new one is set, and a
    // sign-in that still needs its second factor leaves no earlier one active.
    Task<void> signingOut = signOutLocally();
    co_await signingOut;
    m_deletionCancelled = isTrue(answer, "deletionCancelled");
    if (mfa) {
        // Kept apart from m_token, so call does not send it and it is not stored;
        // submitSecondFactor picks it up.
        m_pendingToken = newToken;
        m_pendingAccount = account;
        // The id comes from the answer, since the sign-out above has just cleared the published
        // session.
        throw CVMfaRequired(CVMfa {}, session.id);
    }
    Task<void> accepting = acceptSession(newToken, session, path);
    co_await accepting;
    co_return account;
}

Task<CVAccount> CVSessionClient::signIn(std::string email, std::string password)
{
    Task<CVAccount> posting = postCredentials("/auth/sign-in", Value { { "email", email }, { "password", password } });
    co_return co_await posting;
}

Task<CVAccount> CVSessionClient::signUp(std::string email, std::string password, std::optional<std::string> name)
{
    Value body = { { "email", email }, { "password", password } };
    if (name)
        body["name"] = *name;
    Task<CVAccount> posting = postCredentials("/auth/sign-up", std::move(body));
    co_return co_await posting;
}

// Finishes a sign-in with the pending token or, when there is none, sends the held token. A
// refused code throws in readAuthResponse, before the pending state is touched, so another code
// can be tried.
Task<CVAccount> CVSessionClient::submitSecondFactor(std::optional<std::string> code, std::optional<std::string> recoveryCode)
{
    const std::string path = "/auth/second-factor";
    Value body = bodyOf({ { "code", code }, { "recoveryCode", recoveryCode } });
    Task<CVHttpResponse> sending = request("POST", path, m_pendingToken ? m_pendingToken : m_token, std::move(body));
    CVHttpResponse response = co_await sending;
    Value answer = readAuthResponse(response, path, currentSessionId());
    CVSession session = sessionFromAnswer(answer, path);
    CVAccount account;
    if (m_pendingAccount) {
        // The account from the first step is preferred because it may carry the email; one built
        // from the session has only the id and the time.
        account = *m_pendingAccount;
    } else {
        account.id = session.userId;
        account.createdAt = session.createdAt;
    }
    Task<void> accepting = acceptSession(textOf(answer, "token"), session, path);
    co_await accepting;
    m_pendingAccount.reset();
    m_deletionCancelled = isTrue(answer, "deletionCancelled");
    co_return account;
}

// For operations that replace the token: acceptSession takes the new one into use and fails the
// operation if there is none. The whole answer is returned so that callers can read their own
// fields, and what they throw afterwards no longer undoes the new token.
Task<Value> CVSessionClient::postRotating(std::string path, std::optional<Value> body)
{
    Task<Value> posting = call("POST", path, std::move(body));
    Value answer = co_await posting;
    std::optional<std::string> newToken = textOf(answer, "token");
    CVSession session = sessionFromAnswer(answer, path);
    Task<void> accepting = acceptSession(newToken, session, path);
    co_await accepting;
    co_return answer;
}

Task<std::optional<CVSession>> CVSessionClient::checkSession()
{
    if (!m_token)
        co_return std::nullopt;
    const std::string path = "/auth/session";
    // A copy, because m_token may be replaced or cleared during the wait and the comparison below
    // needs the token that was sent.
    const std::string checked = *m_token;
    Task<CVHttpResponse> sending = request("GET", path, m_token, std::nullopt);
    CVHttpResponse response = co_await sending;
    // A sign-in or sign-out while the check was out decides the state; the answer was about a token
    // no longer held.
    if (m_token != checked)
        co_return m_session.value();
    // Handled before readAuthResponse, which would throw: any 401 ends the sign-in here, whatever
    // its body says. Other failures, such as a 500, throw and leave the token in use.
    if (response.status == 401) {
        logMessage("CV-SESSION-002: this device's session is no longer live; it was signed out.", { .tag = "auth", .code = "CV-SESSION-002" });
        Task<void> signingOut = signOutLocally();
        co_await signingOut;
        co_return std::nullopt;
    }
    Value answer = readAuthResponse(response, path, currentSessionId());
    CVSession session = sessionFromAnswer(answer, path);
    m_session.set(session);
    co_return session;
}

Task<CVSecondFactorStatus> CVSessionClient::secondFactorStatus()
{
    Task<Value> getting = call("GET", "/auth/factors", std::nullopt);
    Value answer = co_await getting;
    co_return parseSecondFactorStatus(answer);
}

Task<std::vector<CVSession>> CVSessionClient::listSessions()
{
    Task<Value> getting = call("GET", "/auth/sessions", std::nullopt);
    Value answer = co_await getting;
    auto list = answer.find("sessions");
    if (list == answer.end() || !list->is_array())
        throw CVSessionRequestFailed(200, "/auth/sessions");
    std::vector<CVSession> sessions;
    // Entries that are no objects are skipped, but an object with an unreadable required field
    // fails the whole list with a FormatError.
    for (const auto& item : *list)
        if (item.is_object())
            sessions.push_back(CVSession::fromJson(item));
    co_return sessions;
}

Task<CVAccountProfile> CVSessionClient::fetchProfile()
{
    Task<Value> getting = call("GET", "/auth/account", std::nullopt);
    Value answer = co_await getting;
    auto account = answer.find("account");
    // A missing "account" is passed on as an empty value, which fromJson reports as
    // CVSessionRequestFailed with this path.
    co_return CVAccountProfile::fromJson(account == answer.end() ? Value() : *account, "/auth/account");
}

Task<long long> CVSessionClient::changePassword(std::optional<std::string> code, std::string currentPassword, std::string newPassword,
    std::optional<std::string> recoveryCode)
{
    Value body = { { "currentPassword", currentPassword }, { "newPassword", newPassword } };
    if (code)
        body["code"] = *code;
    if (recoveryCode)
        body["recoveryCode"] = *recoveryCode;
    Task<Value> posting = postRotating("/auth/account/password", std::move(body));
    Value answer = co_await posting;
    auto revoked = answer.find("revoked");
    // A missing or non-integer count becomes 0 rather than a failure, since the password change
    // was accepted and the new token is already in use.
    co_return revoked != answer.end() && revoked->is_number_integer() ? revoked->get<long long>() : 0;
}

Task<void> CVSessionClient::removeSecondFactor(std::optional<std::string> code, std::optional<std::string> recoveryCode)
{
    // Checked before a request goes out. When both are given, both are sent.
    if (!code && !recoveryCode)
        throw ArgumentError("Removing a second factor takes a code or a recovery code.");
    Task<Value> posting = postRotating("/auth/factors/remove", bodyOf({ { "code", code }, { "recoveryCode", recoveryCode } }));
    co_await posting;
}

Task<CVRecoveryCodes> CVSessionClient::regenerateRecoveryCodes()
{
    const std::string path = "/auth/factors/recovery-codes";
    Task<Value> posting = postRotating(path, std::nullopt);
    Value answer = co_await posting;
    auto list = answer.find("recoveryCodes");
    // The new token is already accepted here, so a missing list fails the call but does not bring
    // back the old token.
    if (list == answer.end() || !list->is_array())
        throw CVSessionRequestFailed(200, path);
    std::vector<std::string> codes;
    for (const auto& item : *list)
        codes.push_back(item.is_string() ? item.get<std::string>() : item.dump());
    co_return CVRecoveryCodes { std::make_shared<const std::vector<std::string>>(std::move(codes)) };
}

Task<CVTotpEnrollment> CVSessionClient::startTotpEnrollment()
{
    const std::string path = "/auth/factors/totp";
    // Uses call and not postRotating: the token stays as it is until confirmTotp brings a new one.
    Task<Value> posting = call("POST", path, std::nullopt);
    Value answer = co_await posting;
    auto secret = textOf(answer, "secret");
    auto uri = textOf(answer, "uri");
    // g_uri_is_valid accepts only an absolute URI, so a text without a scheme fails. The null
    // checks come first because c_str needs a text.
    if (!secret || !uri || !g_uri_is_valid(uri->c_str(), G_URI_FLAGS_NONE, nullptr))
        throw CVSessionRequestFailed(200, path);
    co_return CVTotpEnrollment { *secret, *uri };
}

Task<void> CVSessionClient::confirmTotp(std::string code)
{
    Task<Value> posting = postRotating("/auth/factors/totp/confirm", Value { { "code", code } });
    co_await posting;
}

Task<long long> CVSessionClient::revokeOtherSessions()
{
    const std::string path = "/auth/sessions/revoke-others";
    Task<Value> posting = call("POST", path, std::nullopt);
    Value answer = co_await posting;
    auto revoked = answer.find("revoked");
    // Unlike in changePassword, the count is the whole result, so an answer without it is a
    // failure.
    if (revoked == answer.end() || !revoked->is_number_integer())
        throw CVSessionRequestFailed(200, path);
    co_return revoked->get<long long>();
}

Task<void> CVSessionClient::revokeSession(std::string id)
{
    const std::string path = "/auth/sessions/revoke";
    Task<CVHttpResponse> sending = request("POST", path, m_token, Value { { "id", id } });
    CVHttpResponse response = co_await sending;
    // Both 200 and 204 are success and the body is not read, so an "error" code in a refusal is
    // not turned into its typed failure.
    if (response.status != 200 && response.status != 204)
        throw CVSessionRequestFailed(response.status, path);
    // Revoking this device's own session also ends it locally; another session's id leaves the
    // state alone.
    if (m_session.value() && m_session.value()->id == id) {
        m_pendingAccount.reset();
        Task<void> signingOut = signOutLocally();
        co_await signingOut;
    }
}

Task<void> CVSessionClient::requestEmailChange(std::string email)
{
    Task<Value> posting = call("POST", "/auth/account/email", Value { { "email", email } });
    co_await posting;
}

Task<CVAccountProfile> CVSessionClient::verifyEmailChange(std::string code)
{
    const std::string path = "/auth/account/email/verify";
    Task<Value> posting = postRotating(path, Value { { "code", code } });
    Value answer = co_await posting;
    auto account = answer.find("account");
    co_return CVAccountProfile::fromJson(account == answer.end() ? Value() : *account, path);
}

Task<std::optional<SystemTime>> CVSessionClient::deleteAccount(std::optional<std::string> code, std::string password,
    std::optional<std::string> recoveryCode)
{
    Value body = { { "password", password }, { "confirm", true } };
    if (code)
        body["code"] = *code;
    if (recoveryCode)
        body["recoveryCode"] = *recoveryCode;
    Task<Value> posting = call("POST", "/auth/account/delete", std::move(body));
    Value answer = co_await posting;
    // Reached only after the backend accepted the deletion. Local state is dropped whether the
    // erasure is scheduled or not.
    m_pendingToken.reset();
    m_pendingAccount.reset();
    Task<void> signingOut = signOutLocally();
    co_await signingOut;
    auto erasesAt = answer.find("erasesAt");
    if (!isTrue(answer, "scheduled") || erasesAt == answer.end())
        co_return std::nullopt;
    // An unreadable time gives none as well, so none does not prove that nothing was scheduled.
    co_return readAuthTime(*erasesAt);
}

Task<std::optional<CVSession>> CVSessionClient::restore()
{
    Completer<void> tokenRead;
    Completer<void> restored;
    // Each restore gets fresh completers, so waiters are tied to this run and not to one that has
    // already finished.
    m_tokenRead = tokenRead;
    m_restored = restored;
    // Set before the first wait, so a sign-in started while the store is being read knows to wait.
    m_restoring = true;
    std::optional<std::string> stored;
    try {
        Task<std::optional<std::string>> reading = m_tokenStore->read();
        stored = co_await reading;
    } catch (const std::exception&) {
        // A store that fails to read is treated like an empty one; the restore then ends with no
        // session and no failure.
        stored.reset();
    }
    // A token already in use (a restore that came late) is not replaced by the stored one.
    if (stored && !m_token && !m_pendingToken) {
        // In use before the check, so a check that fails for a reason other than a 401 leaves the
        // device with its token.
        m_token = stored;
        m_onTokenChanged(m_token);
    } else {
        // Clearing it skips the check below.
        stored.reset();
    }
    // Completed only after m_token is settled, so a waiting sign-in sends the restored token as
    // its bearer.
    tokenRead.complete();
    std::optional<CVSession> session;
    std::exception_ptr failure;
    if (stored) {
        try {
            Task<std::optional<CVSession>> checking = checkSession();
            session = co_await checking;
        } catch (...) {
            // Held back until the flag is cleared and the waiters are released; thrown at once, it
            // would leave whenRestored waiting until its limit.
            failure = std::current_exception();
        }
    }
    m_restoring = false;
    restored.complete();
    if (failure)
        std::rethrow_exception(failure);
    co_return session;
}

Task<bool> CVSessionClient::whenRestored(Duration limit)
{
    if (!m_restoring)
        co_return false;
    try {
        Task<void> waiting = withTimeout(m_restored.task(), limit, "The stored session was not restored in time");
        co_await waiting;
    } catch (const std::exception&) {
        // Past the limit the restore goes on; the waiter goes on without it.
    }
    // Also true after a timeout or failure: it tells that a restore was in flight, not that it
    // succeeded.
    co_return true;
}

Task<void> CVSessionClient::signOutLocally()
{
    // Remembered first, because the token is cleared before the wait on the store. Requests made
    // meanwhile go without it, and a checkSession in flight sees that its token is gone.
    bool held = m_token.has_value();
    m_token.reset();
    try {
        Task<void> removing = m_tokenStore->remove();
        co_await removing;
    } catch (const std::exception& error) {
        logMessage("The stored sign-in could not be removed (" + failureTypeName(error) + "); this device may sign in again at the next start.",
            { .level = CVLogLevel::warn, .tag = "auth" });
    }
    // The callback runs only if a token was held, while the session is cleared in either case.
    // Pending second-factor state is left to the callers.
    if (held)
        m_onTokenChanged(std::nullopt);
    m_session.set(std::nullopt);
}

} // namespace cv
