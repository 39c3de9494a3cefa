#pragma once
// What the account pages decide without a display: the frame's layout by width, the auth locations
// the route table sets, the sentences for failures, and the sign-in redirect of protected routes.

#include "corvane_ui/navigation/core/CVLocation.h"
#include "corvane_ui/navigation/core/Router.h"

#include "corvane_core/support/Task.h"

#include <exception>
#include <optional>
#include <string>

namespace cv::ui {

// The layout of CVAuthFrame for the width available to it.
struct CVAuthFrameLayout {
    // The brand panel beside the form column; else the compact header above the items.
    bool wide = false;
    double outerPadding = 32;
    double columnMaxWidth = 420;
    double itemGap = 20;
    double maxWidth = 1120;
    bool operator==(const CVAuthFrameLayout&) const = default;
};

inline constexpr double kAuthFrameWideFrom = 720;
CVAuthFrameLayout authFrameLayout(double width);

// The framework's auth locations; the application's route registration sets them.
struct CVAuthLocations {
    std::optional<CVLocation> signInLocation;
    std::optional<CVLocation> signUpLocation;
    bool authRoutesRegistered = false;
    std::string signInPath = "/login";
};
CVAuthLocations& authLocations();

// The sentence for a failure on the security, devices, profile and delete pages.
std::string authErrorMessage(const std::exception& failure, const std::string& fallback);
// The sign-in page's sentence; none for a second-factor demand (the page asks for the code).
std::optional<std::string> signInFailureText(const std::exception& failure);
std::string signUpFailureText(const std::exception& failure);
std::string verifyFailureText(const std::exception& failure);
// Whether a sign-up error belongs under the e-mail field (else under the password field).
bool isEmailError(const std::string& error);

// The redirect for a protected location when nobody is signed in: signInPath with "from" set to
// the location (none for an empty location or one whose path is signInPath).
std::string signInRedirectFor(const CVLocation& requested);
// The redirect of protected routes: none while a session is known or the session check finds one,
// else signInRedirectFor. A failing check counts as no session. A restore of the stored session
// still in flight is waited for first, and its check stands for the guard's.
Task<std::optional<std::string>> requireSignIn(RouteState state);
// The same with the longest wait for a restore still in flight at start.
Task<std::optional<std::string>> requireSignInWithin(RouteState state, Duration limit);

} // namespace cv::ui
