/*
 * Checks the rules behind the account pages without opening a window: which sentence a failure
 * becomes on which page, how the frame is laid out by width, and when the route guard lets a
 * location open. The guard tests install a client in CV::Auth, queue or hold its answers, and run
 * the guard on the fixture's virtual loop, so waiting takes no real time. A result of nullopt
 * means that the route may open; a string is the location to go to instead. The last test asks the
 * same question of the command line tool in a process of its own.
 */
#include "../AuthTestSupport.h"

#include "BackendStandin.h"
#include "TestApiBase.h"

#include "corvane_ui/auth/client/AuthFacade.h"
#include "corvane_ui/auth/pages/AuthRules.h"

#include <sys/wait.h>

namespace cv::testing {
namespace {

using cv::ui::CVLocation;

// Each row throws a real exception and hands it to the four mapping functions. The account text
// gets the fallback passed in; the verify text arrives at the same sentence on its own, while
// sign-in and sign-up have general sentences of their own.
TEST(AuthErrorSentences, EachPageMapsFailuresToItsOwnSentences)
{
    const std::string fallback = "That did not work. Try again.";
    struct Case {
        // A function that throws, so that one table can hold failures of different types and each
        // is thrown as its own type.
        std::function<void()> raise;
        std::string account, signIn, signUp, verify;
    };
    // The texts stand in the order account, sign-in, sign-up, verify. The two
    // CVSessionRequestFailed rows show that the status matters: 401 says on the account and verify
    // pages that the session has ended, while 500 gives the fallback there.
    const Case cases[] = {
        { [] { throw CVSecondFactorRefused(); }, "That code is not valid.", "That code is not valid.",
            "We could not create an account with those details. If you already have one, sign in instead.", "That code is not valid." },
        { [] { throw CVVelocityRefusal(); }, "Too many attempts. Try again later.", "Too many failed attempts. Try again later.",
            "Too many attempts. Try again later.", "Too many failed attempts. Try again later." },
        { [] { throw AuthException(AuthFailure::invalidCredentials); }, "That password is not right.", "Wrong email or password",
            "We could not create an account with those details. If you already have one, sign in instead.", fallback },
        { [] { throw AuthException(AuthFailure::weakPassword); }, fallback, "Signing in failed. Check your details and try again.",
            "That password is too weak.", fallback },
        { [] { throw AuthException(AuthFailure::invalidEmail); }, fallback, "Signing in failed. Check your details and try again.",
            "That e-mail address is not valid.", fallback },
        { [] { throw CVSessionRequestFailed(401, "/auth/account"); }, "Your session has ended. Sign in again.", "Signing in failed. Try again.",
            "We could not create an account with those details. If you already have one, sign in instead.", "Your session has ended. Sign in again." },
        { [] { throw CVSessionRequestFailed(500, "/auth/factors"); }, fallback, "Signing in failed. Try again.",
            "We could not create an account with those details. If you already have one, sign in instead.", fallback },
        { [] { throw CVAccountDeleted(); }, fallback, "This account has been deleted.",
            "We could not create an account with those details. If you already have one, sign in instead.", fallback },
        { [] { throw CVBreachedPasswordRefusal(); }, fallback, "Signing in failed. Try again.", "That password has appeared in a data breach. Choose another.", fallback },
        { [] { throw CVBotRefusal(); }, fallback, "Signing in failed. Try again.",
            "We could not create an account with those details. If you already have one, sign in instead.", fallback },
        { [] { throw StateError("no provider"); }, fallback, "Signing in failed. Try again.",
            "We could not create an account with those details. If you already have one, sign in instead.", fallback },
    };
    for (const auto& c : cases) {
        try {
            c.raise();
        } catch (const std::exception& failure) {
            // Caught by reference to the base class, which keeps the thrown type visible to the
            // mapping functions.
            SCOPED_TRACE(errorText(failure));
            EXPECT_EQ(ui::authErrorMessage(failure, fallback), c.account);
            EXPECT_EQ(ui::signInFailureText(failure), std::optional<std::string>(c.signIn));
            EXPECT_EQ(ui::signUpFailureText(failure), c.signUp);
            EXPECT_EQ(ui::verifyFailureText(failure), c.verify);
        }
    }
    // A second-factor demand is no error on the sign-in page; on the sign-up page the table alone
    // would call it a failure (the page itself shows its done view).
    CVMfaRequired mfa(CVMfa {}, "ses_1");
    // nullopt tells the caller to show no error at all, which an empty sentence would not make
    // clear.
    EXPECT_EQ(ui::signInFailureText(mfa), std::nullopt);
    EXPECT_EQ(ui::signUpFailureText(mfa), "We could not create an account with those details. If you already have one, sign in instead.");
    // The check gets the finished sentence and not the exception, so it has to keep recognising
    // the wording that signUpFailureText() gives for a bad address.
    EXPECT_TRUE(ui::isEmailError("That e-mail address is not valid."));
    EXPECT_FALSE(ui::isEmailError("That password is too weak."));
}

TEST(AuthFrameLayout, WideFrom720AndPaddedBy32Above320)
{
    // Both limits are tested on either side: 720 is the first wide width, and 320 is the last one
    // with the small padding. A width of 0 counts as narrow and gives 12 too.
    EXPECT_FALSE(ui::authFrameLayout(719).wide);
    EXPECT_TRUE(ui::authFrameLayout(720).wide);
    EXPECT_EQ(ui::authFrameLayout(320).outerPadding, 12);
    EXPECT_EQ(ui::authFrameLayout(321).outerPadding, 32);
    EXPECT_EQ(ui::authFrameLayout(0).outerPadding, 12);
    ui::CVAuthFrameLayout wide = ui::authFrameLayout(1400);
    EXPECT_EQ(wide.columnMaxWidth, 420);
    EXPECT_EQ(wide.itemGap, 20);
    EXPECT_EQ(wide.maxWidth, 1120);
}

// Runs the guard for one location and gives its decision. The answers it needs must be queued
// beforehand: the loop runs until nothing is left to do, and the result is read straight after
// that.
std::optional<std::string> guard(const std::string& location, VirtualScheduler& loop)
{
    ui::RouteState state;
    state.location = CVLocation(location);
    // The path leaves out the query, so /login?x=1 has the path /login while the location keeps
    // the whole text.
    state.path = state.location.path();
    Task<std::optional<std::string>> guarding = ui::requireSignIn(state);
    loop.runUntilIdle();
    return guarding.result();
}

class Guard : public AuthFixture {
protected:
    // The client in CV::Auth is global and would otherwise carry over into the next test. This
    // runs before the base fixture takes down its own members.
    ~Guard() override { CV::Auth::resetForTesting(); }
};

TEST_F(Guard, WithoutASessionProtectedLocationsGoToTheSignInPageWithFrom)
{
    struct Case {
        const char* location;
        const char* redirect;
    };
    // The whole location goes into the from value, query included: ?tab=2 becomes %3Ftab%3D2. The
    // sign-in page itself and an empty location get no from value, so the sign-in page is never
    // its own return location.
    const Case cases[] = {
        { "/account/profile", "/login?from=%2Faccount%2Fprofile" },
        { "/account/sessions?tab=2", "/login?from=%2Faccount%2Fsessions%3Ftab%3D2" },
        { "/login", "/login" },
        { "/login?x=1", "/login" },
        { "", "/login" },
    };
    // No client installed, then a client without a token (no request is made).
    FakeSender sender;
    // The second round installs a client that has no token, and it must give the same redirects as
    // having no client.
    for (bool installed : { false, true }) {
        if (installed)
            CV::Auth::client() = makeClient(sender.sender());
        for (const auto& c : cases)
            EXPECT_EQ(guard(c.location, *loop), std::optional<std::string>(c.redirect)) << c.location << " installed " << installed;
    }
    // Without a token there is nothing to check, so the guard has to decide without asking the
    // backend.
    EXPECT_EQ(sender.count(), 0u);
}

TEST_F(Guard, AKnownOrCheckedSessionStaysAndAFailedCheckCountsAsNone)
{
    FakeSender sender;
    auto client = makeClient(sender.sender());
    CV::Auth::client() = client;
    // A sign-in answer makes the session known: no check.
    sender.answerJson(200, Value { { "token", "cvs_one" }, { "session", sessionJson() } });
    await(client->signIn("a@example.com", "pw"));
    ASSERT_TRUE(client->currentSession());
    // The sign-in has already been counted, so an unchanged count after the guard shows that it
    // trusted the known session.
    std::size_t sent = sender.count();
    EXPECT_EQ(guard("/account/profile", *loop), std::nullopt);
    EXPECT_EQ(sender.count(), sent);

    // A stored token whose session is not known yet is checked: a live session stays, a failing
    // check redirects.
    auto restoreUnchecked = [&] {
        // The new client finds the token that the sign-in stored, but the 503 keeps it from
        // learning the session. It ends up with a token and no current session, whether or not
        // restore() throws.
        auto other = makeClient(sender.sender());
        sender.answer(503, "{}");
        try {
            await(other->restore());
        } catch (const std::exception&) {
        }
        return other;
    };
    auto restored = restoreUnchecked();
    CV::Auth::client() = restored;
    ASSERT_TRUE(restored->token());
    ASSERT_FALSE(restored->currentSession());
    sender.answerJson(200, Value { { "session", sessionJson() } });
    EXPECT_EQ(guard("/account/profile", *loop), std::nullopt);
    // The guard had to ask this time: the last request sent is the session check.
    EXPECT_NE(sender.sent().back().url.find("/auth/session"), std::string::npos);

    CV::Auth::client() = restoreUnchecked();
    // This 503 is for the guard's own check; the one queued in restoreUnchecked() was used up by
    // the restore.
    sender.answer(503, "{}");
    EXPECT_EQ(guard("/account/delete", *loop), std::optional<std::string>("/login?from=%2Faccount%2Fdelete"));
}

TEST_F(Guard, AStoredTokenWithTheBackendStoppedRedirectsAndKeepsTheToken)
{
    backendstandin::BackendStandin standin;
    standin.start(0);
    cv::test::setApiBaseUrlForTesting(standin.baseUrl());
    auto first = makeClient();
    await(first->signUp("a@example.com", "correct horse 42"));
    std::optional<std::string> stored = await(store->read());
    ASSERT_TRUE(stored);
    standin.stop();

    auto client = makeClient();
    CV::Auth::client() = client;
    try {
        await(client->restore());
    } catch (const std::exception&) {
    }
    EXPECT_EQ(client->token(), stored);
    EXPECT_EQ(guard("/account/profile", *loop), std::optional<std::string>("/login?from=%2Faccount%2Fprofile"));
    // The redirect is not a sign-out. An unreachable backend says nothing about the token, so it
    // must survive in the client and in the store for a later try.
    EXPECT_EQ(client->token(), stored);
    EXPECT_EQ(await(store->read()), stored);
    cv::test::resetApiBaseUrlForTesting();
}

// Answers each request when the test says so.
class HeldSender {
public:
    CVAuthSender sender()
    {
        // The returned function captures the shared list and not this object, so it stays usable
        // when the client outlives the HeldSender.
        auto held = m_held;
        return [held](CVHttpRequest request) { return hold(held, std::move(request)); };
    }
    // Entries stay in the list once answered, so this counts every request made so far and an
    // index keeps naming the same request.
    std::size_t count() const { return m_held->size(); }
    const std::string& url(std::size_t i) const { return (*m_held)[i].first; }
    void answer(std::size_t i, int status, const Value& body) { (*m_held)[i].second.complete(CVHttpResponse { status, body.dump(), {} }); }

private:
    using Held = std::vector<std::pair<std::string, Completer<CVHttpResponse>>>;
    static Task<CVHttpResponse> hold(std::shared_ptr<Held> held, CVHttpRequest request)
    {
        held->push_back({ request.url, Completer<CVHttpResponse>() });
        // Copied out before waiting, because another request may make the vector grow and move its
        // elements. The copy still receives the answer given through the stored one.
        Completer<CVHttpResponse> answer = held->back().second;
        co_return co_await answer;
    }
    std::shared_ptr<Held> m_held = std::make_shared<Held>();
};

TEST_F(Guard, AtStartTheGuardWaitsForTheRestoreOfTheStoredSession)
{
    await(store->write("cvs_stored"));
    struct Case {
        int status; // 0: the check never answers
        std::optional<std::string> redirect;
    };
    // A live session opens the route, a refused one redirects, and a check without an answer
    // redirects once the time limit has passed.
    const Case cases[] = {
        { 200, std::nullopt },
        { 401, "/login?from=%2Faccount%2Fprofile" },
        { 0, "/login?from=%2Faccount%2Fprofile" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // An earlier case may have removed the token, and without one the restore would have
        // nothing to check.
        if (!await(store->read()))
            await(store->write("cvs_stored"));
        HeldSender sender;
        auto client = makeClient(sender.sender());
        CV::Auth::client() = client;
        // Started without being awaited, so the guard below meets a restore that is still running.
        spawn(client->restore());
        // The route opens before the stored token has been read back.
        ui::RouteState state;
        state.location = CVLocation("/account/profile");
        state.path = state.location.path();
        Task<std::optional<std::string>> guarding = ui::requireSignInWithin(state, std::chrono::seconds(30));
        loop->runUntilIdle();
        // One request is out although both the restore and the guard need the result. The guard
        // must still be waiting for it.
        ASSERT_EQ(sender.count(), 1u);
        EXPECT_NE(sender.url(0).find("/auth/session"), std::string::npos);
        EXPECT_FALSE(guarding.isDone());
        if (c.status)
            sender.answer(0, c.status, Value { { "session", sessionJson() } });
        else
            loop->advance(std::chrono::seconds(30));
        // Lets the guard and the restore go on after the answer or the timeout, before the result
        // is read.
        loop->runUntilIdle();
        ASSERT_TRUE(guarding.isDone());
        EXPECT_EQ(guarding.result(), c.redirect);
        // The restore's check was the guard's: no second request.
        EXPECT_EQ(sender.count(), 1u);
        if (!c.status) {
            // A late answer still ends the restore.
            sender.answer(0, 200, Value { { "session", sessionJson() } });
            loop->runUntilIdle();
            EXPECT_FALSE(client->restoring());
        }
        // Takes out this round's client, so the next case starts without one.
        CV::Auth::resetForTesting();
    }
}

// Runs the tool named by the CV_AUTH environment variable, which must be set, and gives back what
// it printed. The status is the exit code, or -1 when the tool did not exit normally.
std::string runGuardTool(const std::string& home, const std::string& location, int* status)
{
    TemporaryDirectory dir("cv-auth-guard");
    // The single quotes stop the shell from reading the ? of a query as a file pattern. The tool
    // gets the given home and no session bus address, and its error output is dropped, so the
    // result holds standard output alone.
    std::string command = "env -u DBUS_SESSION_BUS_ADDRESS HOME='" + home + "' '" + std::getenv("CV_AUTH") + "' guard '" + location + "' > '" + (dir / "out") + "' 2>/dev/null";
    // std::system() gives a wait status and not the exit code, so it has to be unpacked first.
    int raw = std::system(command.c_str());
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return readFile(dir / "out");
}

TEST(GuardTool, PrintsTheRedirectWithoutABackend)
{
    // A fresh home holds no stored token, so the tool can decide without a backend, just as the
    // guard does above.
    TemporaryDirectory home("cv-auth-guard-home");
    int status = -1;
    EXPECT_EQ(runGuardTool(home.path(), "/account/profile", &status), "/login?from=%2Faccount%2Fprofile\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(runGuardTool(home.path(), "/login?x=1", &status), "/login\n");
    EXPECT_EQ(status, 0);
}

} // namespace
} // namespace cv::testing
