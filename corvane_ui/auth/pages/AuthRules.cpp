/*
 * Turns widths, failures and requested locations into answers that pages and route guards act on.
 * The failure functions test the exception's dynamic type in a fixed order and end in a general
 * sentence or the caller's fallback, so the text of what() does not reach the user. The guard asks
 * the session client for a session and returns none to let the route through, or else the sign-in
 * location. That redirect reads the shared record of authLocations, so a path other than the
 * default has to be set there before the first guarded route.
 */
#include "corvane_ui/auth/pages/AuthRules.h"

#include "corvane_ui/auth/client/AuthFacade.h"
#include "corvane_ui/auth/client/AuthFailures.h"

namespace cv::ui {

// The wide form starts at exactly 720, so 719 is still compact. The padding changes just past 320:
// a width of 320 gives 12 and 321 gives 32. The other measures keep their defaults.
CVAuthFrameLayout authFrameLayout(double width)
{
    CVAuthFrameLayout layout;
    layout.wide = width >= kAuthFrameWideFrom;
    layout.outerPadding = width > 320 ? 32 : 12;
    return layout;
}

CVAuthLocations& authLocations()
{
    // Created on first use and not deleted, so the reference stays valid even for code that runs
    // during program exit.
    static CVAuthLocations* locations = new CVAuthLocations();
    return *locations;
}

std::string authErrorMessage(const std::exception& failure, const std::string& fallback)
{
    if (dynamic_cast<const CVSecondFactorRefused*>(&failure))
        return "That code is not valid.";
    if (dynamic_cast<const CVVelocityRefusal*>(&failure))
        return "Too many attempts. Try again later.";
    // Only wrong credentials are worded here; other AuthException kinds go on to the caller's
    // fallback.
    if (auto* auth = dynamic_cast<const AuthException*>(&failure); auth && auth->kind() == AuthFailure::invalidCredentials)
        return "That password is not right.";
    if (auto* request = dynamic_cast<const CVSessionRequestFailed*>(&failure); request && request->status() == 401)
        return "Your session has ended. Sign in again.";
    return fallback;
}

std::optional<std::string> signInFailureText(const std::exception& failure)
{
    if (dynamic_cast<const CVAccountDeleted*>(&failure))
        return "This account has been deleted.";
    if (dynamic_cast<const CVSecondFactorRefused*>(&failure))
        return "That code is not valid.";
    if (dynamic_cast<const CVVelocityRefusal*>(&failure))
        return "Too many failed attempts. Try again later.";
    // None tells the page that there is no error to show. The test stands before the AuthException
    // branch, which would answer with a sentence.
    if (dynamic_cast<const CVMfaRequired*>(&failure))
        return std::nullopt;
    if (auto* auth = dynamic_cast<const AuthException*>(&failure))
        return auth->kind() == AuthFailure::invalidCredentials ? "Wrong email or password" : "Signing in failed. Check your details and try again.";
    return "Signing in failed. Try again.";
}

// An accountExists failure has no case of its own and ends in the last sentence, which does not
// tell whether the address is taken.
std::string signUpFailureText(const std::exception& failure)
{
    if (auto* auth = dynamic_cast<const AuthException*>(&failure)) {
        if (auth->kind() == AuthFailure::weakPassword)
            return "That password is too weak.";
        if (auth->kind() == AuthFailure::invalidEmail)
            return "That e-mail address is not valid.";
    }
    if (dynamic_cast<const CVBreachedPasswordRefusal*>(&failure))
        return "That password has appeared in a data breach. Choose another.";
    if (dynamic_cast<const CVVelocityRefusal*>(&failure))
        return "Too many attempts. Try again later.";
    return "We could not create an account with those details. If you already have one, sign in instead.";
}

std::string verifyFailureText(const std::exception& failure)
{
    if (dynamic_cast<const CVSecondFactorRefused*>(&failure))
        return "That code is not valid.";
    if (dynamic_cast<const CVVelocityRefusal*>(&failure))
        return "Too many failed attempts. Try again later.";
    if (auto* request = dynamic_cast<const CVSessionRequestFailed*>(&failure); request && request->status() == 401)
        return "Your session has ended. Sign in again.";
    return "That did not work. Try again.";
}

// This searches the displayed text, so the wording in signUpFailureText matters: "That e-mail
// address is not valid." matches, and its other sentences must stay free of "e-mail" or they would
// move to the wrong field.
bool isEmailError(const std::string& error) { return error.find("e-mail") != std::string::npos; }

std::string signInRedirectFor(const CVLocation& requested)
{
    const std::string& signIn = authLocations().signInPath;
    const std::string& text = requested.text();
    // Without this test the sign-in page could end up in its own "from" and lead back to itself
    // after signing in.
    if (text.empty() || requested.path() == signIn)
        return signIn;
    return CVLocation(signIn).withQuery({ { "from", text } }).text();
}

Task<std::optional<std::string>> requireSignIn(RouteState state) { return requireSignInWithin(std::move(state), kDefaultHttpTimeout); }

Task<std::optional<std::string>> requireSignInWithin(RouteState state, Duration limit)
{
    std::shared_ptr<CVSessionClient> client = CV::Auth::client();
    // A client held by the installed provider takes the place of the one from CV::Auth. With
    // neither, the guard redirects.
    if (auto* provider = dynamic_cast<CVSessionAuthProvider*>(CV::Auth::provider().get()); provider && provider->client())
        client = provider->client();
    // At start the stored session may still be on its way: its restore (bounded as its check is)
    // decides first, and its check counts as this one; one that is not done within the limit counts
    // as a failed check.
    bool restoreDecided = false;
    // A session that is already known skips the wait and lets the route through at once.
    if (client && !client->currentSession() && client->restoring()) {
        Task<bool> waiting = client->whenRestored(limit);
        restoreDecided = co_await waiting;
    }
    bool signedIn = client && client->currentSession();
    // After a decided restore, currentSession already holds the outcome and no second check is
    // made. If nothing was being restored, or whenRestored gave false, the guard asks checkSession
    // itself.
    if (client && !signedIn && !restoreDecided) {
        try {
            Task<std::optional<CVSession>> checking = client->checkSession();
            signedIn = (co_await checking).has_value();
        } catch (const std::exception&) {
            signedIn = false;
        }
    }
    if (signedIn)
        co_return std::nullopt;
    co_return signInRedirectFor(state.location);
}

} // namespace cv::ui
