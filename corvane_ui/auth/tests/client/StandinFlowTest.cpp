/*
 * Plays whole account flows through the session client and the CV::Auth facade against a running
 * test backend, with scripted answers for cases such as a foreign token or an unreadable time. The
 * tests compare views of a sign-in that must agree: the client's token, its current session, the
 * stored token and the changes reported to the fixture. Tasks that should succeed are awaited;
 * those that should fail stay in a variable while the loop runs, and their error is read
 * afterwards.
 */
#include "../AuthTestSupport.h"

#include "BackendStandin.h"
#include "Crypto.h"
#include "TestApiBase.h"
#include "corvane_ui/auth/client/AuthFacade.h"

namespace cv::testing {
namespace {

constexpr const char* kPassword = "correct horse 42";

class StandinFlow : public AuthFixture {
protected:
    StandinFlow()
    {
        backendstandin::BackendOptions options;
        options.control = true;
        standin.start(0, options);
        // The address override lasts beyond the fixture, so the destructor resets it before the
        // backend stops.
        cv::test::setApiBaseUrlForTesting(standin.baseUrl());
        // 10 s into a TOTP step, so the neighbouring steps' codes stay neighbours during the test.
        long long seconds = standin.nowMillis() / 1000;
        // At 25 s into a step this gives (10 - 25 + 30) % 30 = 15, and 25 + 15 = 40 is 10 s into
        // the next step. Adding 30 keeps the sum positive when the step is already more than 10 s
        // old. About 20 s then remain before the step changes.
        standin.setClockOffset((10 - seconds % 30 + 30) % 30);
    }
    ~StandinFlow() override
    {
        CV::Auth::resetForTesting();
        cv::test::resetApiBaseUrlForTesting();
        standin.stop();
    }

    std::string codeAt(const std::string& secret, long long offsetSeconds)
    {
        // The time comes from the backend rather than the system clock. Offset 0 gives the code of
        // the current step, 30 that of the next one.
        return backendstandin::totpCode(secret, standin.nowMillis() / 1000 + offsetSeconds);
    }

    // Turns the authenticator on for the signed-in client; answers its secret.
    std::string enableTotp(CVSessionClient& client)
    {
        CVTotpEnrollment enrolment = await(client.startTotpEnrollment());
        // This uses up the current step's code. Tests that need another code afterwards ask for
        // offset 30, so that it comes from a different step.
        await(client.confirmTotp(codeAt(enrolment.secret, 0)));
        return enrolment.secret;
    }

    template<typename T>
    std::string failureOf(Task<T>& task)
    {
        // The result may only be read once the task is done, so the loop runs first. The text "no
        // failure" makes a missing error show up in the caller's comparison.
        loop->runUntilIdle();
        try {
            task.result();
        } catch (const std::exception& error) {
            return errorText(error);
        }
        return "no failure";
    }

    backendstandin::BackendStandin standin;
};

TEST_F(StandinFlow, SigningInOverARestoredSessionEndsTheOldOneOnTheBackend)
{
    auto first = makeClient();
    await(first->signUp("a@example.com", kPassword));
    std::optional<std::string> old = first->token();
    ASSERT_TRUE(old);

    // The rounds build on each other: in the second, `old` is the token that the first round's
    // sign-in received.
    for (bool waitForRestore : { true, false }) {
        SCOPED_TRACE(waitForRestore);
        auto client = makeClient();
        Task<std::optional<CVSession>> restoring = client->restore();
        if (waitForRestore)
            ASSERT_TRUE(await(std::move(restoring)));
        // Without the wait the sign-in starts while the stored token is still being read.
        await(client->signIn("a@example.com", kPassword));
        // Lets a restore that is still under way finish, so that the checks below would notice if
        // it put the old token back over the new one.
        loop->runUntilIdle();
        ASSERT_TRUE(client->token());
        EXPECT_NE(client->token(), old);
        EXPECT_EQ(await(store->read()), client->token());
        ASSERT_TRUE(client->currentSession());
        std::vector<CVSession> sessions = await(client->listSessions());
        // Exactly one session is left, so the backend ended the earlier one; a client that merely
        // forgot its old token would leave two.
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0].id, client->currentSession()->id);
        old = client->token();
    }
}

TEST_F(StandinFlow, ASignInWithoutASecondFactorIsStoredAndPublished)
{
    auto client = makeClient();
    std::vector<std::optional<CVSession>> published;
    auto subscription = client->session().changes().listen([&](const std::optional<CVSession>& s) { published.push_back(s); });
    CVAccount account = await(client->signUp("a@example.com", kPassword, "A"));
    EXPECT_EQ(account.email, "a@example.com");
    ASSERT_TRUE(client->token());
    EXPECT_EQ(client->token()->rfind("cvs_", 0), 0u);
    // The new token is reported exactly once, and the session is likewise published once.
    EXPECT_EQ(tokenChanges, (std::vector<std::optional<std::string>> { client->token() }));
    ASSERT_TRUE(client->currentSession());
    EXPECT_EQ(client->currentSession()->userId, account.id);
    EXPECT_TRUE(client->currentSession()->isCurrent);
    EXPECT_EQ(account.createdAt, client->currentSession()->createdAt);
    EXPECT_EQ(published.size(), 1u);
    EXPECT_EQ(await(store->read()), client->token());

    // A second process restores it.
    auto again = std::make_shared<CVSessionClient>(CVSessionTokenStore::create(), nullptr);
    EXPECT_EQ(await(again->restore())->id, client->currentSession()->id);
}

TEST_F(StandinFlow, ASignInThatAsksForASecondFactorDropsTheOldSignIn)
{
    auto client = makeClient();
    await(client->signUp("m@example.com", kPassword));
    std::string secret = enableTotp(*client);
    // Turning the authenticator on brings a new token, so the session id is read and the reported
    // changes are cleared only after it. What is recorded from here on comes from the sign-in
    // below.
    std::string oldSession = client->currentSession()->id;
    tokenChanges.clear();

    Task<CVAccount> signing = client->signIn("m@example.com", kPassword);
    loop->runUntilIdle();
    std::string sessionId;
    try {
        signing.result();
        FAIL() << "no second factor asked for";
    } catch (const CVMfaRequired& required) {
        sessionId = required.sessionId();
    }
    EXPECT_FALSE(sessionId.empty());
    // The old sign-in is gone from memory and disk, reported as a single empty change. The new
    // token is held apart as pending and is neither stored nor reported until a code is accepted.
    EXPECT_FALSE(client->token());
    EXPECT_FALSE(client->currentSession());
    EXPECT_FALSE(fileExists(tokenPath()));
    EXPECT_EQ(tokenChanges, (std::vector<std::optional<std::string>> { std::nullopt }));
    ASSERT_TRUE(client->pendingToken());
    EXPECT_EQ(client->pendingAccount()->email, "m@example.com");

    CVAccount account = await(client->submitSecondFactor(codeAt(secret, 30), std::nullopt));
    EXPECT_EQ(account.email, "m@example.com");
    EXPECT_FALSE(client->pendingToken());
    EXPECT_FALSE(client->pendingAccount());
    EXPECT_EQ(client->currentSession()->id, sessionId);
    EXPECT_TRUE(fileExists(tokenPath()));
    // The first change was the dropped token, the second the token that became valid with the
    // code.
    EXPECT_EQ(tokenChanges.size(), 2u);
    Value requests = standin.requests();
    // The sign-in carried the old token, the second factor the pending one.
    EXPECT_EQ(requests[requests.size() - 2]["path"], "/api/auth/sign-in");
    EXPECT_EQ(requests[requests.size() - 2]["bearer"], "session:" + oldSession);
    EXPECT_EQ(requests.back()["path"], "/api/auth/second-factor");
    EXPECT_EQ(requests.back()["bearer"], "pending:" + sessionId);
}

TEST_F(StandinFlow, ARotationWithoutAPrefixedTokenKeepsTheSignIn)
{
    auto client = makeClient();
    await(client->signUp("r@example.com", kPassword));
    auto token = client->token();
    auto session = client->currentSession();
    // Status and session are in order here, and only the token lacks the "cvs_" prefix. The client
    // must refuse the answer as a whole: it may not take over the session alone, nor treat the
    // foreign token as a pending one.
    standin.script("/auth/account/password", 200, Value { { "session", session->toJson() }, { "token", "xyz_not_ours" }, { "revoked", 0 } }.dump());
    Task<long long> changing = client->changePassword(std::nullopt, kPassword, "another horse 43", std::nullopt);
    EXPECT_EQ(failureOf(changing), "CVSessionRequestFailed(200 at /auth/account/password)");
    EXPECT_EQ(client->token(), token);
    EXPECT_EQ(client->currentSession(), session);
    EXPECT_FALSE(client->pendingToken());

    // F1: a sign-in answered 2xx with a token that is not ours keeps the previous sign-in.
    standin.script("/auth/sign-in", 200, Value { { "session", session->toJson() }, { "token", "nope" } }.dump());
    // Clearing the list first makes the emptiness check below speak for this sign-in alone.
    tokenChanges.clear();
    Task<CVAccount> signing = client->signIn("r@example.com", kPassword);
    EXPECT_EQ(failureOf(signing), "CVSessionRequestFailed(200 at /auth/sign-in)");
    EXPECT_EQ(client->token(), token);
    EXPECT_EQ(client->currentSession(), session);
    EXPECT_EQ(await(store->read()), token);
    EXPECT_TRUE(tokenChanges.empty());

    // A password change answered without "revoked" answers 0.
    standin.script("/auth/account/password", 200,
        Value { { "session", session->toJson() }, { "token", "cvs_" + std::string(32, 'R') } }.dump());
    EXPECT_EQ(await(client->changePassword(std::nullopt, kPassword, "another horse 43", std::nullopt)), 0);
    EXPECT_EQ(client->token(), "cvs_" + std::string(32, 'R'));
}

TEST_F(StandinFlow, RevokingSessions)
{
    auto client = makeClient();
    await(client->signUp("s@example.com", kPassword));
    // The token file's location function answers nothing, so this second client has no file of its
    // own to write and cannot replace the first client's stored token.
    auto other = std::make_shared<CVSessionClient>(std::make_shared<CVSessionTokenStore>(CVSessionTokenFile([] { return std::optional<std::string>(); }),
                                                       [] { return openAppKeyStore(); }),
        nullptr);
    await(other->signIn("s@example.com", kPassword));
    await(client->revokeSession(other->currentSession()->id));
    // Revoking another session leaves this client signed in. Revoking its own, further down, must
    // also clear the token, the session and the file.
    EXPECT_TRUE(client->token());

    // readAuthResponse turns the same status and body into an AuthException for invalid
    // credentials. Here no password was given, and the failure must be the plain one with status
    // and path.
    standin.script("/auth/sessions/revoke", 401, R"({"error": "invalid_credentials"})");
    Task<void> refused = client->revokeSession("ses_whatever");
    EXPECT_EQ(failureOf(refused), "CVSessionRequestFailed(401 at /auth/sessions/revoke)");

    tokenChanges.clear();
    await(client->revokeSession(client->currentSession()->id));
    EXPECT_FALSE(client->token());
    EXPECT_FALSE(client->currentSession());
    EXPECT_FALSE(fileExists(tokenPath()));
    EXPECT_EQ(tokenChanges, (std::vector<std::optional<std::string>> { std::nullopt }));
}

TEST_F(StandinFlow, ADeletionAnswersTheEraseTimeAndSignsOut)
{
    auto client = makeClient();
    await(client->signUp("d@example.com", kPassword));
    auto erasesAt = await(client->deleteAccount(std::nullopt, kPassword, std::nullopt));
    ASSERT_TRUE(erasesAt);
    auto minutes = std::chrono::duration_cast<std::chrono::minutes>(*erasesAt - std::chrono::system_clock::now()).count();
    // Thirty days are 43200 minutes. The two minutes of tolerance cover the backend's clock being
    // up to 29 s ahead, the cut to whole minutes and the time the test takes.
    EXPECT_NEAR(minutes, 30 * 24 * 60, 2);
    EXPECT_FALSE(client->token());

    // Signing in again before the erase time cancels the deletion, and the client reports that.
    await(client->signIn("d@example.com", kPassword));
    EXPECT_TRUE(client->deletionCancelled());
    // "soon" is no time, so no erase time is answered; the deletion was still accepted, and the
    // client must sign out all the same.
    standin.script("/auth/account/delete", 200, R"({"scheduled": true, "erasesAt": "soon"})");
    EXPECT_EQ(await(client->deleteAccount(std::nullopt, kPassword, std::nullopt)), std::nullopt);
    EXPECT_FALSE(client->token());
    EXPECT_FALSE(fileExists(tokenPath()));
}

TEST_F(StandinFlow, TheFacadeKeepsTheCurrentAccount)
{
    // Nothing is configured yet. signIn keeps its failure in the task, while authSessionClient
    // throws at the call, so the two are checked in different ways.
    Task<CVAccount> noProvider = CV::Auth::signIn("f@example.com", kPassword);
    EXPECT_EQ(failureOf(noProvider), "Bad state: CV.Auth has no configured provider. Configure an auth adapter before signing in.");
    try {
        CV::Auth::authSessionClient();
        ADD_FAILURE() << "no state error";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), "CV.Auth has no session client. The generated runtime installs one over the application's backend.");
    }
    auto client = makeClient();
    // The facade and its provider get the same client, so a change made through either one
    // concerns the same sign-in.
    CV::Auth::client() = client;
    EXPECT_EQ(&CV::Auth::authSessionClient(), client.get());
    CV::Auth::provider() = std::make_shared<CVSessionAuthProvider>(client);

    CVAccount account = await(CV::Auth::signUp("f@example.com", Value { { "name", "F" } }, kPassword));
    EXPECT_EQ(CV::Auth::currentAccount().value(), account);
    EXPECT_EQ(await(CV::Auth::fetchProfile()).name, "F");

    // A step-up keeps the account's e-mail (F2).
    std::string secret = enableTotp(*client);
    // This second factor is submitted while already signed in, with no sign-in pending. The code
    // is the next step's, because enableTotp used the current one.
    CVAccount stepped = await(CV::Auth::submitSecondFactor(codeAt(secret, 30), std::nullopt));
    EXPECT_EQ(stepped.email, "f@example.com");
    EXPECT_EQ(CV::Auth::currentAccount().value()->email, "f@example.com");

    // A verified e-mail change keeps the creation time.
    await(CV::Auth::requestEmailChange("g@example.com"));
    // The code is read from the backend's outbox, so the change has to be requested first.
    await(CV::Auth::verifyEmailChange(*standin.outboxCode("g@example.com")));
    EXPECT_EQ(CV::Auth::currentAccount().value()->email, "g@example.com");
    EXPECT_EQ(CV::Auth::currentAccount().value()->createdAt, account.createdAt);

    Task<void> noCode = CV::Auth::removeSecondFactor(std::nullopt, std::nullopt);
    EXPECT_EQ(failureOf(noCode), "Invalid argument(s): Removing a second factor takes a code or a recovery code.");

    await(CV::Auth::revokeSession(client->currentSession()->id));
    // Revoking the client's own session through the facade must empty the current account as well.
    EXPECT_FALSE(CV::Auth::currentAccount().value());
}

TEST_F(StandinFlow, NoTokenOrPasswordReachesTheLog)
{
    auto client = makeClient();
    await(client->signUp("log@example.com", kPassword));
    await(client->signOutLocally());
    await(client->signIn("log@example.com", kPassword));
    Task<CVAccount> wrong = client->signIn("log@example.com", "wrong password 1");
    // The error text is not needed; the call only runs the failing sign-in, so that whatever it
    // logs is part of the text searched below.
    failureOf(wrong);
    await(client->restore());
    // The log is read last, after sign-up, local sign-out, a good and a bad sign-in and a restore,
    // and searched for the token prefix and both passwords.
    std::string text = allLogText();
    EXPECT_EQ(text.find("cvs_"), std::string::npos) << text;
    EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    EXPECT_EQ(text.find("wrong password"), std::string::npos) << text;
}

} // namespace
} // namespace cv::testing
