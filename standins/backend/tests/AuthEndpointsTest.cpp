#include "BackendTestSupport.h"

#include <regex>

namespace backendstandin::testing {
namespace {

// The 20-byte key is 160 bits, exactly 32 base32 characters, so the encoded text ends without a
// partly filled group.
TEST(StandinCrypto, TotpMatchesTheRfcVectors)
{
    std::string text = "12345678901234567890";
    std::string secret = base32Encode({ text.begin(), text.end() });
    EXPECT_EQ(secret, "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
    EXPECT_EQ(totpCode(secret, 59, 8), "94287082");
    // The number here is 7081804, so this case fails if the leading zero is lost.
    EXPECT_EQ(totpCode(secret, 1111111109, 8), "07081804");
    // This time does not fit in 32 bits, so it fails if the seconds are narrowed on the way to the
    // step.
    EXPECT_EQ(totpCode(secret, 20000000000, 8), "65353130");
    // Both lengths are remainders of the same number, so the six-digit code is the end of the
    // eight-digit one, 94287082.
    EXPECT_EQ(totpCode(secret, 59, 6), "287082");
    // The space stops the decoding, and totpCode answers an undecodable secret with empty text
    // instead of throwing.
    EXPECT_EQ(totpCode("not base32!", 59, 6), "");
}

TEST(StandinCrypto, PasswordHashesRoundTripWithTheirParameters)
{
    std::string stored = hashPassword(kPassword);
    // rfind with position 0 tests for a prefix. The numbers are the cost settings, 16384 being 1
    // << 14.
    EXPECT_EQ(stored.rfind("scrypt$16384$8$1$", 0), 0u) << stored;
    EXPECT_TRUE(verifyPassword(kPassword, stored));
    EXPECT_FALSE(verifyPassword("correct horse 43", stored));
    // A leading space makes a different password, so nothing may trim the text before hashing.
    EXPECT_FALSE(verifyPassword(" correct horse 42", stored));
    EXPECT_NE(hashPassword(kPassword), stored); // a fresh salt each time
    // In turn: a single empty part, six parts whose salt is not hex, six parts with another scheme
    // name, and only five parts.
    for (auto malformed : { "", "scrypt$16384$8$1$zz$00", "bcrypt$1$2$3$4$5", "scrypt$16384$8$1$00" })
        EXPECT_FALSE(verifyPassword(kPassword, malformed)) << malformed;
}

// Each case breaks one check, and often later ones too, so the error that comes back shows which
// check ran first.
TEST_F(BackendTest, HeaderChecksRunInOrder)
{
    const std::string csrf(32, 'A');
    const cv::CVHttpHeaders base = { { "x-corvane-session-delivery", "token" } };
    // Takes the headers by value, so `base` stays unchanged for the next case.
    auto with = [](cv::CVHttpHeaders headers, std::vector<std::pair<std::string, std::string>> more) {
        headers.insert(headers.end(), more.begin(), more.end());
        return headers;
    };
    // Shared by refused cases and the last one. A taken address is answered with 409, so the final
    // 200 also shows that no refused request created the account.
    const std::string signUp = R"({"email": "h@example.com", "password": "correct horse 42"})";
    struct Case {
        const char* name;
        std::string method;
        std::string path;
        cv::CVHttpHeaders headers;
        std::string body;
        int status;
        std::string error;
    };
    // The order pinned here is session delivery, CSRF token, content type, then body. The request
    // lacking both delivery and CSRF gets session_delivery, and the one with a 31-character token
    // gets csrf_failed although it has no content type either. The token with a dash is 32 long,
    // so it fails by its character and not its length. GET cases carry no CSRF token and still
    // reach the bearer check, while an unknown path or wrong method is answered before a bearer is
    // asked for.
    std::vector<Case> cases = {
        { "no delivery", "GET", "/auth/session", {}, "", 400, "session_delivery" },
        { "cookie delivery", "GET", "/auth/session", { { "x-corvane-session-delivery", "cookie" } }, "", 400, "session_delivery" },
        { "no delivery before no CSRF", "POST", "/auth/sign-up", {}, signUp, 400, "session_delivery" },
        { "POST without CSRF", "POST", "/auth/sign-up", with(base, { { "content-type", "application/json; charset=utf-8" } }), signUp,
            403, "csrf_failed" },
        { "CSRF of 31", "POST", "/auth/sign-up", with(base, { { "x-corvane-csrf-token", std::string(31, 'a') } }), "", 403, "csrf_failed" },
        { "CSRF with a dash", "POST", "/auth/sign-up", with(base, { { "x-corvane-csrf-token", std::string(31, 'a') + "-" } }), "", 403,
            "csrf_failed" },
        { "plain JSON type", "POST", "/auth/sign-up",
            with(base, { { "x-corvane-csrf-token", csrf }, { "content-type", "application/json" } }), signUp, 415, "content_type" },
        { "no content type", "POST", "/auth/sign-up", with(base, { { "x-corvane-csrf-token", csrf } }), signUp, 415, "content_type" },
        { "body not JSON", "POST", "/auth/sign-up",
            with(base, { { "x-corvane-csrf-token", csrf }, { "content-type", "application/json; charset=utf-8" } }), "{", 400,
            "invalid_body" },
        { "body an array", "POST", "/auth/sign-up",
            with(base, { { "x-corvane-csrf-token", csrf }, { "content-type", "application/json; charset=utf-8" } }), "[]", 400,
            "invalid_body" },
        { "no bearer", "GET", "/auth/session", base, "", 401, "unauthorized" },
        { "unknown bearer", "GET", "/auth/session", with(base, { { "authorization", "Bearer cvs_nobody" } }), "", 401, "unauthorized" },
        { "not a bearer", "GET", "/auth/session", with(base, { { "authorization", "Basic eDp5" } }), "", 401, "unauthorized" },
        { "unknown auth path", "GET", "/auth/nothing", base, "", 404, "not_found" },
        { "unknown api path", "GET", "/elsewhere", {}, "", 404, "not_found" },
        { "another method", "GET", "/auth/sign-in", base, "", 405, "method_not_allowed" },
        { "all well", "POST", "/auth/sign-up",
            with(base, { { "x-corvane-csrf-token", csrf }, { "content-type", "application/json; charset=utf-8" } }), signUp, 200, "" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = raw(c.method, c.path, c.headers, c.body);
        EXPECT_EQ(response.status, c.status) << response.body;
        // An empty error marks the case that succeeds, whose body holds no error to read.
        if (!c.error.empty()) {
            EXPECT_EQ(errorOf(response), c.error);
        }
    }
}

TEST_F(BackendTest, SignUpAnswersASessionAndATokenItAccepts)
{
    auto response = api("POST", "/auth/sign-up", std::nullopt, Value { { "email", "a@example.com" }, { "password", kPassword }, { "name", "A" } });
    ASSERT_EQ(response.status, 200) << response.body;
    Value body = json(response);
    std::string token = body["token"];
    // regex_match must cover the whole text, so this fixes the length as well as the prefix and
    // alphabet.
    EXPECT_TRUE(std::regex_match(token, std::regex("cvs_[A-Za-z0-9]{32}")));
    EXPECT_EQ(body["mfaRequired"], false);
    EXPECT_EQ(body["user"]["email"], "a@example.com");
    Value session = body["session"];
    std::vector<std::string> keys;
    for (auto& [k, v] : session.items())
        keys.push_back(k);
    // Compared as a sequence, so a field that is added, dropped or moved fails the test.
    EXPECT_EQ(keys, (std::vector<std::string> { "id", "userId", "tenant", "createdAt", "lastSeenAt", "device", "claims", "mfaSatisfiedAt", "isCurrent" }));
    EXPECT_EQ(session["device"], "Linux app");
    EXPECT_TRUE(std::regex_match(session["createdAt"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    EXPECT_EQ(session["userId"], body["user"]["id"]);

    // The token from the sign-up answer is used as it came, and must lead to the same session id.
    auto check = api("GET", "/auth/session", token);
    ASSERT_EQ(check.status, 200);
    EXPECT_EQ(json(check)["session"]["id"], session["id"]);
    EXPECT_EQ(json(check)["session"]["isCurrent"], true);
    auto account = json(api("GET", "/auth/account", token))["account"];
    // Compares the whole object, so an account without an address change under way must show no
    // further field such as pendingEmail.
    EXPECT_EQ(account, (Value { { "id", body["user"]["id"] }, { "email", "a@example.com" }, { "name", "A" } }));
}

TEST_F(BackendTest, EachErrorCodeComesFromItsSituation)
{
    signUp("taken@example.com");
    struct Case {
        const char* name;
        Value body;
        int status;
        const char* error;
    };
    // The address cases use an acceptable password, so just the address can be at fault. The long
    // one has 250 + 12 = 262 characters. "password123" has 11 characters and so gets past the
    // length check that stops the one of nine. The last case differs from the existing account
    // only in its capital letter, so addresses must be compared without regard to case.
    std::vector<Case> signUps = {
        { "empty address", { { "email", "" }, { "password", kPassword } }, 400, "invalid_email" },
        { "no dot in the domain", { { "email", "a@example" }, { "password", kPassword } }, 400, "invalid_email" },
        { "white space", { { "email", "a b@example.com" }, { "password", kPassword } }, 400, "invalid_email" },
        { "two at signs", { { "email", "a@b@example.com" }, { "password", kPassword } }, 400, "invalid_email" },
        { "too long", { { "email", std::string(250, 'a') + "@example.com" }, { "password", kPassword } }, 400, "invalid_email" },
        { "nine characters", { { "email", "n@example.com" }, { "password", "123456789" } }, 400, "weak_password" },
        { "breached", { { "email", "n@example.com" }, { "password", "password123" } }, 400, "breached_password" },
        { "taken, in other case", { { "email", "Taken@example.com" }, { "password", kPassword } }, 409, "account_exists" },
    };
    for (auto& c : signUps) {
        SCOPED_TRACE(c.name);
        auto response = api("POST", "/auth/sign-up", std::nullopt, c.body);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(errorOf(response), c.error);
    }

    auto wrong = signIn("taken@example.com", "wrong password");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(errorOf(wrong), "invalid_credentials");
    // An unknown address gets the same error as a wrong password, so the answer does not reveal
    // whether an account exists.
    EXPECT_EQ(errorOf(signIn("nobody@example.com")), "invalid_credentials");

    // The scripted answer replaces the real one even though the password is right, and is used up
    // by that request.
    standin.script("/auth/sign-in", 403, R"({"error": "challenge_failed"})");
    EXPECT_EQ(errorOf(signIn("taken@example.com")), "challenge_failed");
    EXPECT_EQ(signIn("taken@example.com").status, 200); // the script answered once
}

TEST_F(BackendTest, FiveFailedSignInsLockTheAddressForFifteenMinutes)
{
    signUp("lock@example.com");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(signIn("lock@example.com", "wrong password").status, 401);
    // Uses the right password, so the 429 comes from the lock and not from the credentials.
    auto locked = signIn("lock@example.com");
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(errorOf(locked), "too_many_attempts");
    // 901 seconds, one more than the fifteen minutes counted from the last failure.
    standin.setClockOffset(15 * 60 + 1);
    EXPECT_EQ(signIn("lock@example.com").status, 200);
}

TEST_F(BackendTest, TotpAcceptsNeighbouringStepsOnceAndAPendingTokenOnlyForTheSecondFactor)
{
    auto account = signUp("t@example.com");
    // Confirming the factor uses up the code of the current step, which the first case below
    // relies on. The token returned here stands in for the one from sign-up.
    auto [secret, token] = enableTotp(account.token);
    long long now = nowSeconds();

    // With a factor enabled, the right password yields only a pending token, marked by
    // mfaRequired.
    auto pending = signIn("t@example.com");
    ASSERT_EQ(pending.status, 200);
    EXPECT_EQ(json(pending)["mfaRequired"], true);
    std::string pendingToken = json(pending)["token"];
    EXPECT_EQ(pendingToken.rfind("cvs_", 0), 0u);
    // Good only at the second factor.
    for (auto [method, path] : { std::pair { "GET", "/auth/session" }, std::pair { "POST", "/auth/sessions/revoke-others" } })
        EXPECT_EQ(errorOf(api(method, path, pendingToken)), "unauthorized") << path;

    struct Step {
        const char* name;
        long long at;
        int status;
    };
    // One step of 30 seconds either way is within reach and two are not. The current step is
    // refused because the confirmation already used it. The accepted code comes last, since
    // success ends the pending token, and the three refusals before it stay below the five that
    // would end the sign-in.
    std::vector<Step> steps = {
        { "the confirmation's code again", now, 400 },
        { "two steps back", now - 60, 400 },
        { "two steps ahead", now + 60, 400 },
        { "one step ahead", now + 30, 200 },
    };
    for (auto& s : steps) {
        SCOPED_TRACE(s.name);
        auto response = api("POST", "/auth/second-factor", pendingToken, Value { { "code", totpCode(secret, s.at) } });
        EXPECT_EQ(response.status, s.status) << response.body;
        if (s.status == 200) {
            Value body = json(response);
            // Passing the second factor issues a new token. The pending one is not upgraded, and
            // the check after the loop expects it to be dead.
            EXPECT_NE(body["token"], pendingToken);
            EXPECT_FALSE(body["session"]["mfaSatisfiedAt"].is_null());
            EXPECT_EQ(api("GET", "/auth/session", body["token"].get<std::string>()).status, 200);
        }
    }
    EXPECT_EQ(api("GET", "/auth/session", pendingToken).status, 401);
}

TEST_F(BackendTest, FiveWrongCodesEndAPendingSignIn)
{
    auto account = signUp("w@example.com");
    enableTotp(account.token);
    std::string pendingToken = json(signIn("w@example.com"))["token"];
    // Four wrong codes leave the pending sign-in alive. The fifth is answered with
    // too_many_attempts and ends it, so the sixth gets 401 because its token is no longer known.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(errorOf(api("POST", "/auth/second-factor", pendingToken, Value { { "code", "000000" } })), "invalid_code");
    EXPECT_EQ(errorOf(api("POST", "/auth/second-factor", pendingToken, Value { { "code", "000000" } })), "too_many_attempts");
    EXPECT_EQ(api("POST", "/auth/second-factor", pendingToken, Value { { "code", "000000" } }).status, 401);
}

TEST_F(BackendTest, RecoveryCodesNeedAFreshSecondFactorAndWorkOnce)
{
    auto account = signUp("r@example.com");
    // A new session has never passed a second factor.
    EXPECT_EQ(errorOf(api("POST", "/auth/factors/recovery-codes", account.token)), "mfa_required");
    // The token that comes with enabling the factor counts as having just passed it, so the
    // request refused above now succeeds.
    auto [secret, token] = enableTotp(account.token);
    auto generated = api("POST", "/auth/factors/recovery-codes", token);
    ASSERT_EQ(generated.status, 200) << generated.body;
    Value codes = json(generated)["recoveryCodes"];
    ASSERT_EQ(codes.size(), 10u);
    for (auto& code : codes) {
        // The alphabet leaves out l, o, 0 and 1, which are easily misread.
        EXPECT_TRUE(std::regex_match(code.get<std::string>(), std::regex("[a-km-np-z2-9]{4}-[a-km-np-z2-9]{4}"))) << code;
        // A recovery code must never look like a TOTP code of six to eight digits; the dash alone
        // rules that out.
        EXPECT_FALSE(std::regex_match(code.get<std::string>(), std::regex(R"(^\d{6,8}$)")));
    }
    // Generating codes rotates the token too, so the later requests must use this one.
    std::string fresh = json(generated)["token"];
    EXPECT_EQ(json(api("GET", "/auth/factors", fresh)), (Value { { "totp", true }, { "recoveryCodes", 10 } }));

    std::string recovery = codes[0];
    std::string first = json(signIn("r@example.com"))["token"];
    EXPECT_EQ(api("POST", "/auth/second-factor", first, Value { { "recoveryCode", recovery } }).status, 200);
    // A second sign-in is needed to try the code again, because the first pending token ended when
    // the code was accepted.
    std::string second = json(signIn("r@example.com"))["token"];
    EXPECT_EQ(errorOf(api("POST", "/auth/second-factor", second, Value { { "recoveryCode", recovery } })), "invalid_code");
    // Ten codes less the one used; the refused second try takes nothing more away.
    EXPECT_EQ(json(api("GET", "/auth/factors", fresh))["recoveryCodes"], 9);

    // Ten minutes after the last second factor, a new generation asks for one again.
    standin.setClockOffset(11 * 60 + 30);
    // The offset is 690 seconds, past the limit of 600. The error is mfa_required and not
    // unauthorized, so the session itself is still alive.
    EXPECT_EQ(errorOf(api("POST", "/auth/factors/recovery-codes", fresh)), "mfa_required");
}

TEST_F(BackendTest, RotationEndsTheOldTokenAndAPasswordChangeEndsTheOthers)
{
    auto first = signUp("p@example.com");
    std::string other = json(signIn("p@example.com"))["token"];
    auto changed = api("POST", "/auth/account/password", first.token,
        Value { { "currentPassword", kPassword }, { "newPassword", "another horse 43" } });
    ASSERT_EQ(changed.status, 200) << changed.body;
    Value body = json(changed);
    // Counts just the session from the second sign-in. The caller's own session is kept under its
    // id and gets a new token.
    EXPECT_EQ(body["revoked"], 1);
    EXPECT_EQ(body["session"]["id"], first.session["id"]);
    std::string rotated = body["token"];
    EXPECT_EQ(api("GET", "/auth/session", rotated).status, 200);
    EXPECT_EQ(api("GET", "/auth/session", first.token).status, 401);
    EXPECT_EQ(api("GET", "/auth/session", other).status, 401);
    EXPECT_EQ(signIn("p@example.com", "another horse 43").status, 200);

    // The new password "x" would be too short as well, so this also shows that the current
    // password is checked first.
    EXPECT_EQ(errorOf(api("POST", "/auth/account/password", rotated, Value { { "currentPassword", "wrong" }, { "newPassword", "x" } })),
        "invalid_credentials");
}

TEST_F(BackendTest, SessionsAreCurrentForTheirOwnBearerAndRevokable)
{
    auto a = signUp("s@example.com");
    std::string b = json(signIn("s@example.com"))["token"];
    // Maps each session id to its isCurrent flag as seen by the given bearer.
    auto listFor = [&](const std::string& token) {
        std::map<std::string, bool> current;
        Value sessions = json(api("GET", "/auth/sessions", token))["sessions"];
        for (auto& s : sessions)
            current[s["id"]] = s["isCurrent"];
        return current;
    };
    auto fromA = listFor(a.token);
    auto fromB = listFor(b);
    ASSERT_EQ(fromA.size(), 2u);
    std::string idA = a.session["id"];
    std::string idB;
    // The sign-in above kept only the token, so the second session's id is found as the one that
    // is not A's.
    for (auto& [id, _] : fromA)
        if (id != idA)
            idB = id;
    // The same two sessions are listed to both bearers, but the flag follows whoever asks.
    EXPECT_TRUE(fromA[idA] && !fromA[idB]);
    EXPECT_TRUE(!fromB[idA] && fromB[idB]);

    auto revoked = api("POST", "/auth/sessions/revoke", a.token, Value { { "id", idB } });
    EXPECT_EQ(revoked.status, 204);
    EXPECT_EQ(revoked.body, "");
    EXPECT_EQ(api("GET", "/auth/session", b).status, 401);
    // A session already revoked is answered like one that never existed.
    EXPECT_EQ(api("POST", "/auth/sessions/revoke", a.token, Value { { "id", idB } }).status, 404);

    // Another account's session is not found either.
    auto stranger = signUp("x@example.com");
    EXPECT_EQ(api("POST", "/auth/sessions/revoke", a.token, Value { { "id", stranger.session["id"] } }).status, 404);
    // The earlier second session is gone, so this sign-in gives revoke-others exactly one to end.
    json(signIn("s@example.com"));
    EXPECT_EQ(json(api("POST", "/auth/sessions/revoke-others", a.token))["revoked"], 1);
}

TEST_F(BackendTest, AScheduledDeletionIsCancelledByTheNextSignIn)
{
    auto account = signUp("d@example.com");
    // A wrong password must leave the account and its session untouched, as the next request uses
    // the same token.
    EXPECT_EQ(errorOf(api("POST", "/auth/account/delete", account.token, Value { { "password", "wrong" }, { "confirm", true } })),
        "invalid_credentials");
    auto deleted = api("POST", "/auth/account/delete", account.token, Value { { "password", kPassword }, { "confirm", true } });
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(json(deleted)["scheduled"], true);
    std::string erasesAt = json(deleted)["erasesAt"];
    EXPECT_TRUE(std::regex_match(erasesAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << erasesAt;
    // Compares only the date, the first ten characters, because the clock moves on between the
    // deletion and this line.
    EXPECT_EQ(erasesAt.substr(0, 10), formatTimeText(standin.nowMillis() + 30LL * 86400 * 1000).substr(0, 10));
    EXPECT_EQ(api("GET", "/auth/session", account.token).status, 401);

    auto back = signIn("d@example.com");
    ASSERT_EQ(back.status, 200);
    EXPECT_EQ(json(back)["deletionCancelled"], true);
    // The cancellation is reported by the sign-in that caused it and not by later ones.
    EXPECT_FALSE(json(signIn("d@example.com")).contains("deletionCancelled"));

    // Left alone for 30 days the account is erased, and signing in says so.
    std::string again = json(signIn("d@example.com"))["token"];
    api("POST", "/auth/account/delete", again, Value { { "password", kPassword }, { "confirm", true } });
    // 31 days is past the 30-day delay, so the deletion requested just above has taken effect.
    standin.setClockOffset(31LL * 86400);
    EXPECT_EQ(errorOf(signIn("d@example.com")), "account_deleted");
}

TEST_F(BackendTest, AnImmediateDeletionLeavesATombstone)
{
    standin.setDeletionMode("immediate");
    auto account = signUp("i@example.com");
    auto [secret, token] = enableTotp(account.token);
    // With a factor enabled, the password alone is not enough to delete. The refusal leaves the
    // token valid for the next request.
    EXPECT_EQ(errorOf(api("POST", "/auth/account/delete", token, Value { { "password", kPassword }, { "confirm", true } })),
        "mfa_required");
    // Uses the code one step ahead, since enabling the factor already spent the current one.
    auto deleted = api("POST", "/auth/account/delete", token,
        Value { { "password", kPassword }, { "confirm", true }, { "code", totpCode(secret, nowSeconds() + 30) } });
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    // The whole object is compared, so an immediate deletion must not carry an erasesAt.
    EXPECT_EQ(json(deleted), (Value { { "scheduled", false } }));
    auto refused = signIn("i@example.com");
    // The address stays known as deleted, so the answer is 410 and not the 401 an unknown address
    // gets.
    EXPECT_EQ(refused.status, 410);
    EXPECT_EQ(errorOf(refused), "account_deleted");
}

TEST_F(BackendTest, AnEmailChangeIsVerifiedByTheCodeInTheOutbox)
{
    auto account = signUp("e@example.com");
    signUp("other@example.com");
    EXPECT_EQ(errorOf(api("POST", "/auth/account/email", account.token, Value { { "email", "" } })), "invalid_email");
    EXPECT_EQ(errorOf(api("POST", "/auth/account/email", account.token, Value { { "email", "other@example.com" } })), "account_exists");
    auto requested = api("POST", "/auth/account/email", account.token, Value { { "email", "new@example.com" } });
    ASSERT_EQ(requested.status, 200);
    EXPECT_EQ(json(requested)["account"]["pendingEmail"], "new@example.com");
    auto code = standin.outboxCode("new@example.com");
    ASSERT_TRUE(code);
    EXPECT_TRUE(std::regex_match(*code, std::regex(R"(\d{6})")));
    // One wrong code does not cancel the pending change; the right one is still accepted
    // afterwards.
    EXPECT_EQ(errorOf(api("POST", "/auth/account/email/verify", account.token, Value { { "code", "abcdef" } })), "invalid_code");
    auto verified = api("POST", "/auth/account/email/verify", account.token, Value { { "code", *code } });
    ASSERT_EQ(verified.status, 200) << verified.body;
    // Compares the whole account, so pendingEmail must be gone once the new address has taken
    // over.
    EXPECT_EQ(json(verified)["account"], (Value { { "id", account.user["id"] }, { "email", "new@example.com" } }));
    EXPECT_EQ(api("GET", "/auth/session", account.token).status, 401); // rotated
    EXPECT_EQ(signIn("new@example.com").status, 200);
}

TEST_F(BackendTest, TheControlDemandAsksForASecondFactor)
{
    auto account = signUp("m@example.com");
    // No factor was enabled on this account, so the demand alone causes the refusal.
    standin.setMfaDemand("next");
    auto demanded = api("POST", "/auth/sessions/revoke-others", account.token);
    EXPECT_EQ(demanded.status, 403);
    EXPECT_EQ(json(demanded), (Value { { "error", "mfa_required" }, { "sessionId", account.session["id"] } }));
    // The same request with the same token now passes, because "next" was spent on the one before.
    EXPECT_EQ(api("POST", "/auth/sessions/revoke-others", account.token).status, 200);
    EXPECT_EQ(api("GET", "/auth/factors", account.token).status, 200); // GETs are never asked
}

TEST_F(BackendTest, RecordedRequestsKeepNoSecret)
{
    auto account = signUp("rec@example.com");
    api("GET", "/auth/session", account.token);
    api("GET", "/auth/session", std::string("cvs_unknown"));
    Value recorded = standin.requests();
    // One sign-up and two session checks, in the order they were sent.
    ASSERT_EQ(recorded.size(), 3u);
    std::string text = recorded.dump();
    EXPECT_EQ(text.find(kPassword), std::string::npos);
    // Covers the unknown token as well as the issued one, since both begin with this prefix.
    EXPECT_EQ(text.find("cvs_"), std::string::npos);
    EXPECT_EQ(recorded[0]["body"], (Value { { "email", "rec@example.com" }, { "password", "[redacted]" } }));
    EXPECT_EQ(recorded[0]["csrfWellFormed"], true);
    EXPECT_TRUE(recorded[0]["bearer"].is_null());
    // The record names the session a bearer belongs to in place of the token, so requests can
    // still be matched to sessions.
    EXPECT_EQ(recorded[1]["bearer"], "session:" + account.session["id"].get<std::string>());
    EXPECT_TRUE(recorded[1]["csrfWellFormed"].is_null());
    EXPECT_EQ(recorded[1]["device"], "Linux app");
    EXPECT_EQ(recorded[2]["bearer"], "unknown");
    // Only header names are kept, in the order listed, so the authorization value does not appear.
    EXPECT_EQ(recorded[1]["headers"], (Value { "host", "accept", "x-corvane-session-delivery", "x-corvane-device", "authorization" }));
}

} // namespace
} // namespace backendstandin::testing
