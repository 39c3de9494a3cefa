/*
 * Pins down the HTTP exchange of the session client: which answer becomes which failure, and which
 * method, path, headers and body an operation sends. The first test hands responses straight to
 * readAuthResponse. The others run a client over a fake sender that records requests and gives out
 * prepared answers, or over one that throws. Tables hold the operations as functions, so one loop
 * can check them all.
 */
#include "../AuthTestSupport.h"

#include <regex>

namespace cv::testing {
namespace {

// Turns a task with a result into a Task<void>, so that operations with different result types fit
// the one function type used in the tables. Only the value is lost: an exception in the inner task
// comes out of co_await and ends up in the outer task. The task is taken by value, so it stays
// alive in this coroutine's frame while it is awaited.
template<typename T>
Task<void> discard(Task<T> task)
{
    co_await task;
}

// Runs the call and turns its outcome into one string that holds the failure type and the detail
// worth checking, such as the status and path or the session id. A table row can then state its
// expectation as plain text. "answer" means that nothing was thrown; an exception of a type not
// caught here leaves the function and fails the test.
std::string failureKind(const std::function<void()>& raise)
{
    try {
        raise();
    } catch (const AuthException& e) {
        return std::string("AuthException.") + std::string(kAuthFailureTable.name(e.kind()));
    } catch (const CVSessionRequestFailed& e) {
        return "RequestFailed(" + std::to_string(e.status()) + " " + e.path() + ")";
    } catch (const CVMfaRequired& e) {
        return "MfaRequired(" + e.sessionId() + ")";
    } catch (const CVVelocityRefusal& e) {
        return "Velocity(" + e.source() + ")";
    } catch (const CVBotRefusal& e) {
        return "Bot(" + e.reason() + ")";
    } catch (const CVBreachedPasswordRefusal&) {
        return "Breached";
    } catch (const CVSecondFactorRefused&) {
        return "SecondFactorRefused";
    } catch (const CVAccountDeleted&) {
        return "AccountDeleted";
    }
    return "answer";
}

TEST(ReadAuthResponse, MapsStatusesAndErrorCodesToFailures)
{
    struct Case {
        int status;
        std::string body;
        std::string sessionId;
        std::string expected;
    };
    // A 2xx status alone is not enough: the body must be a JSON object, so 200 with "[]" and an
    // empty 204 are both request failures. In the error rows the text under "error" picks the
    // failure type, and its case counts: "Invalid_Credentials" gives only the general failure with
    // status and path. The same happens when the code is a number, is missing, or the body is an
    // HTML page.
    std::vector<Case> cases = {
        { 200, R"({"a": 1})", "", "answer" },
        { 201, R"({})", "", "answer" },
        { 200, "[]", "", "RequestFailed(200 /auth/x)" },
        { 204, "", "", "RequestFailed(204 /auth/x)" },
        { 200, "not json", "", "RequestFailed(200 /auth/x)" },
        { 401, R"({"error": "invalid_credentials"})", "", "AuthException.invalidCredentials" },
        { 409, R"({"error": "account_exists"})", "", "AuthException.accountExists" },
        { 400, R"({"error": "weak_password"})", "", "AuthException.weakPassword" },
        { 400, R"({"error": "invalid_email"})", "", "AuthException.invalidEmail" },
        { 400, R"({"error": "breached_password"})", "", "Breached" },
        { 429, R"({"error": "too_many_attempts"})", "", "Velocity(server)" },
        { 403, R"({"error": "challenge_failed"})", "", "Bot(the server refused the challenge)" },
        { 400, R"({"error": "invalid_code"})", "", "SecondFactorRefused" },
        { 410, R"({"error": "account_deleted"})", "", "AccountDeleted" },
        { 403, R"({"error": "mfa_required"})", "ses_1", "MfaRequired(ses_1)" },
        { 403, R"({"error": "mfa_required"})", "", "MfaRequired()" },
        { 400, R"({"error": "Invalid_Credentials"})", "", "RequestFailed(400 /auth/x)" },
        { 400, R"({"error": 5})", "", "RequestFailed(400 /auth/x)" },
        { 400, R"({"message": "no code"})", "", "RequestFailed(400 /auth/x)" },
        { 500, "<html><body>Internal error</body></html>", "", "RequestFailed(500 /auth/x)" },
        { 302, "", "", "RequestFailed(302 /auth/x)" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        // The session id in MfaRequired comes from the third argument, not from the body; an empty
        // one is passed on as empty.
        EXPECT_EQ(failureKind([&] { readAuthResponse(CVHttpResponse { c.status, c.body, {} }, "/auth/x", c.sessionId); }), c.expected);
    }
}

class RequestShape : public AuthFixture {
protected:
    // A client signed in as "cvs_T" through the fake backend.
    std::shared_ptr<CVSessionClient> signedIn(FakeSender& backend)
    {
        // This takes one prepared answer and one recorded request, so a test's own requests start
        // at index 1. The sign-in also leaves its token in the fixture's store.
        backend.answerJson(200, Value { { "session", sessionJson() }, { "token", "cvs_T" } });
        auto client = makeClient(backend.sender());
        await(client->signIn("a@example.com", "pw"));
        return client;
    }
};

TEST_F(RequestShape, EachOperationSendsItsEndpointBearerAndBody)
{
    // The answer shape shared by operations that hand out a new token. The three variants below
    // add the one extra field that their operation reads.
    const Value rotated = { { "session", sessionJson() }, { "token", "cvs_T" } };
    Value withRevoked = rotated;
    withRevoked["revoked"] = 2;
    Value withCodes = rotated;
    withCodes["recoveryCodes"] = Value::array({ "abcd-efgh" });
    Value withAccount = rotated;
    withAccount["account"] = { { "id", "usr_1" } };
    using Op = std::function<Task<void>(CVSessionClient&)>;
    using Keys = std::optional<std::vector<std::string>>;
    // A null answer makes the backend reply with an empty 204. Keys that are not set mean that the
    // request must have no body and no content type. Keys that are set are compared as a list, so
    // the order of the fields in the body counts as well as their names.
    struct Case {
        const char* name;
        Op op;
        Value answer;
        std::string method;
        std::string path;
        Keys keys;
    };
    // Argument order and field order differ: changePassword takes the code first and the recovery
    // code last, with the two passwords between them, while its body starts with the passwords. An
    // optional argument left empty adds no field, as the two signUp rows show. deleteAccount sends
    // "confirm" although no argument supplies it.
    std::vector<Case> cases = {
        { "signIn", [](auto& c) { return discard(c.signIn("a@example.com", "pw")); }, rotated, "POST", "/auth/sign-in",
            Keys({ "email", "password" }) },
        { "signUp", [](auto& c) { return discard(c.signUp("a@example.com", "pw")); }, rotated, "POST", "/auth/sign-up",
            Keys({ "email", "password" }) },
        { "signUp named", [](auto& c) { return discard(c.signUp("a@example.com", "pw", "A")); }, rotated, "POST", "/auth/sign-up",
            Keys({ "email", "password", "name" }) },
        { "submitSecondFactor", [](auto& c) { return discard(c.submitSecondFactor("123456", std::nullopt)); }, rotated, "POST",
            "/auth/second-factor", Keys({ "code" }) },
        { "submitSecondFactor both", [](auto& c) { return discard(c.submitSecondFactor("123456", "abcd-efgh")); }, rotated, "POST",
            "/auth/second-factor", Keys({ "code", "recoveryCode" }) },
        { "checkSession", [](auto& c) { return discard(c.checkSession()); }, { { "session", sessionJson() } }, "GET", "/auth/session",
            std::nullopt },
        { "secondFactorStatus", [](auto& c) { return discard(c.secondFactorStatus()); }, { { "totp", false }, { "recoveryCodes", 0 } }, "GET",
            "/auth/factors", std::nullopt },
        { "listSessions", [](auto& c) { return discard(c.listSessions()); }, { { "sessions", Value::array() } }, "GET", "/auth/sessions",
            std::nullopt },
        { "fetchProfile", [](auto& c) { return discard(c.fetchProfile()); }, { { "account", { { "id", "usr_1" } } } }, "GET",
            "/auth/account", std::nullopt },
        { "changePassword", [](auto& c) { return discard(c.changePassword(std::nullopt, "old pw", "new pw", std::nullopt)); },
            withRevoked, "POST", "/auth/account/password", Keys({ "currentPassword", "newPassword" }) },
        { "changePassword with codes", [](auto& c) { return discard(c.changePassword("123456", "old pw", "new pw", "abcd-efgh")); },
            withRevoked, "POST", "/auth/account/password", Keys({ "currentPassword", "newPassword", "code", "recoveryCode" }) },
        { "removeSecondFactor", [](auto& c) { return discard(c.removeSecondFactor(std::nullopt, "abcd-efgh")); }, rotated, "POST",
            "/auth/factors/remove", Keys({ "recoveryCode" }) },
        { "regenerateRecoveryCodes", [](auto& c) { return discard(c.regenerateRecoveryCodes()); }, withCodes, "POST",
            "/auth/factors/recovery-codes", std::nullopt },
        { "startTotpEnrollment", [](auto& c) { return discard(c.startTotpEnrollment()); },
            { { "secret", "JBFHX9CSUMMI2IFV" }, { "uri", "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV" } }, "POST", "/auth/factors/totp",
            std::nullopt },
        { "confirmTotp", [](auto& c) { return discard(c.confirmTotp("123456")); }, rotated, "POST", "/auth/factors/totp/confirm",
            Keys({ "code" }) },
        { "revokeOtherSessions", [](auto& c) { return discard(c.revokeOtherSessions()); }, { { "revoked", 1 } }, "POST",
            "/auth/sessions/revoke-others", std::nullopt },
        { "revokeSession", [](auto& c) { return c.revokeSession("ses_2"); }, Value(), "POST", "/auth/sessions/revoke", Keys({ "id" }) },
        { "requestEmailChange", [](auto& c) { return c.requestEmailChange("b@example.com"); }, Value::object(), "POST",
            "/auth/account/email", Keys({ "email" }) },
        { "verifyEmailChange", [](auto& c) { return discard(c.verifyEmailChange("123456")); }, withAccount, "POST",
            "/auth/account/email/verify", Keys({ "code" }) },
        { "deleteAccount", [](auto& c) { return discard(c.deleteAccount(std::nullopt, "pw", std::nullopt)); }, { { "scheduled", false } },
            "POST", "/auth/account/delete", Keys({ "password", "confirm" }) },
    };
    // Kept outside the loop so that a CSRF token repeated by the client of another row is noticed
    // too.
    std::set<std::string> csrfTokens;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSender backend;
        auto client = signedIn(backend);
        if (c.answer.is_null())
            backend.answer(204, "");
        else
            backend.answerJson(200, c.answer);
        await(c.op(*client));
        // One request is the sign-in and one the operation. More would mean a hidden extra call,
        // and with fewer the index below would be out of range.
        ASSERT_EQ(backend.count(), 2u);
        const auto& sent = backend.sent()[1];
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.url, apiUrl(c.path));
        // This holds for the signIn and signUp rows too: a client that already has a token sends
        // it along with them.
        EXPECT_EQ(sent.header("authorization"), "Bearer cvs_T");
        EXPECT_EQ(sent.header("x-corvane-device"), "Linux app");
        EXPECT_EQ(sent.header("x-corvane-session-delivery"), "token");
        auto csrf = sent.header("x-corvane-csrf-token");
        // A POST must carry a new token of 32 letters or digits, while a GET must not carry the
        // header at all.
        if (c.method == "POST") {
            ASSERT_TRUE(csrf);
            EXPECT_TRUE(std::regex_match(*csrf, std::regex("[A-Za-z0-9]{32}"))) << *csrf;
            EXPECT_TRUE(csrfTokens.insert(*csrf).second) << "a CSRF token came twice";
        } else {
            EXPECT_FALSE(csrf);
        }
        if (c.keys) {
            std::vector<std::string> keys;
            // items() refers to the value it is called on, so the parsed body is kept in a
            // variable for the whole loop.
            Value body = sent.json();
            for (auto& [k, v] : body.items())
                keys.push_back(k);
            EXPECT_EQ(keys, *c.keys);
            EXPECT_EQ(sent.header("content-type"), "application/json; charset=utf-8");
        } else {
            EXPECT_EQ(sent.body, "");
            EXPECT_FALSE(sent.header("content-type"));
        }
    }
}

TEST_F(RequestShape, BodiesCarryTheValuesAsGiven)
{
    FakeSender backend;
    auto client = signedIn(backend);
    // Here whole bodies are compared, where the table test looks only at the field names.
    EXPECT_EQ(backend.sent()[0].json(), (Value { { "email", "a@example.com" }, { "password", "pw" } }));
    backend.answerJson(200, Value { { "scheduled", false } });
    // The blanks around the password must arrive unchanged, since trimming them would send a
    // different password.
    await(client->deleteAccount("123456", " spaced pw ", std::nullopt));
    EXPECT_EQ(backend.sent()[1].json(), (Value { { "password", " spaced pw " }, { "confirm", true }, { "code", "123456" } }));
}

TEST_F(RequestShape, RemovingAFactorWithoutACodeSendsNothing)
{
    FakeSender backend;
    auto client = signedIn(backend);
    try {
        await(client->removeSecondFactor(std::nullopt, std::nullopt));
        ADD_FAILURE() << "no error";
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.message(), "Removing a second factor takes a code or a recovery code.");
    }
    // The one request is the sign-in, so the missing code was noticed before anything was sent.
    EXPECT_EQ(backend.count(), 1u);
}

TEST_F(RequestShape, AnswerReadersRefuseMalformedAnswers)
{
    struct Case {
        const char* name;
        std::function<Task<void>(CVSessionClient&)> op;
        Value answer;
        std::string expected;
    };
    // The answers are all JSON objects with status 200 and so pass the general response check;
    // what refuses them is the check of the fields the operation needs. A 1 is not taken for a
    // boolean, nor 42 for an id. The failure keeps the status 200, so 200 in an error text points
    // to an unusable answer rather than a refusal by the backend.
    std::vector<Case> cases = {
        { "sessions not a list", [](auto& c) { return discard(c.listSessions()); }, { { "sessions", Value::object() } },
            "RequestFailed(200 /auth/sessions)" },
        { "factors mistyped", [](auto& c) { return discard(c.secondFactorStatus()); }, { { "totp", 1 }, { "recoveryCodes", 0 } },
            "RequestFailed(200 /auth/factors)" },
        { "account id a number", [](auto& c) { return discard(c.fetchProfile()); }, { { "account", { { "id", 42 } } } },
            "RequestFailed(200 /auth/account)" },
        { "revoked missing", [](auto& c) { return discard(c.revokeOtherSessions()); }, Value::object(),
            "RequestFailed(200 /auth/sessions/revoke-others)" },
        { "uri no URI", [](auto& c) { return discard(c.startTotpEnrollment()); }, { { "secret", "S" }, { "uri", "not a uri" } },
            "RequestFailed(200 /auth/factors/totp)" },
        { "no session", [](auto& c) { return discard(c.confirmTotp("1")); }, { { "token", "cvs_T" } },
            "RequestFailed(200 /auth/factors/totp/confirm)" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSender backend;
        auto client = signedIn(backend);
        backend.answerJson(200, c.answer);
        Task<void> running = c.op(*client);
        // The loop runs until the task has finished, and result() then rethrows its failure inside
        // failureKind, where it becomes text.
        loop->runUntilIdle();
        EXPECT_EQ(failureKind([&] { running.result(); }), c.expected);
        // An unusable answer must not cost the user the sign-in. This matters most for
        // confirmTotp, which would otherwise take over a new token.
        EXPECT_EQ(client->token(), "cvs_T");
    }
    // A session list skips what is no object, in the order received.
    FakeSender backend;
    auto client = signedIn(backend);
    backend.answerJson(200, Value { { "sessions", Value::array({ sessionJson("a"), 7, sessionJson("b") }) } });
    auto sessions = await(client->listSessions());
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].id, "a");
    EXPECT_EQ(sessions[1].id, "b");
    // Recovery codes that are no texts are kept in their text form.
    backend.answerJson(200, Value { { "session", sessionJson() }, { "token", "cvs_T" }, { "recoveryCodes", Value::array({ "x", 5 }) } });
    auto codes = await(client->regenerateRecoveryCodes());
    EXPECT_EQ(*codes.codes, (std::vector<std::string> { "x", "5" }));
}

TEST_F(RequestShape, TransportFailuresChangeNothing)
{
    FakeSender backend;
    auto client = signedIn(backend);
    auto failing = std::make_shared<CVSessionClient>(store, nullptr, [](CVHttpRequest request) -> Task<CVHttpResponse> {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
        // exception is therefore kept in the task and appears when the task is awaited, not at the
        // call itself.
        throw CVHttpProtocolExhausted(request.url, {});
        co_return CVHttpResponse {};
    });
    Task<CVAccount> signing = failing->signIn("a@example.com", "pw");
    loop->runUntilIdle();
    EXPECT_THROW(signing.result(), CVHttpProtocolExhausted);
    // The second client shares the store but starts without a token in memory. A sign-in that gets
    // no response must neither set one nor touch what is stored.
    EXPECT_FALSE(failing->token());
    EXPECT_TRUE(fileExists(tokenPath())); // the first client's token stays stored
}

} // namespace
} // namespace cv::testing
