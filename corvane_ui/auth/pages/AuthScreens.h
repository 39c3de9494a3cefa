#pragma once
// The sign-in, sign-up and verify-identity pages, and the step-up prompt that pushes the last one.

#include "corvane_ui/kit/core/View.h"

#include "corvane_core/support/Task.h"

#include <optional>
#include <string>

namespace cv::ui {

// The step of the sign-in page.
enum class CVAuthScreen { signIn, secondFactor };

// "/login": e-mail and password, then the authenticator code when the backend asks for one. A
// success goes to the return location ("from", through safeReturnPath) when a router is attached.
class CVSignInScreen final : public StatefulView {
public:
    explicit CVSignInScreen(std::optional<std::string> from = std::nullopt, std::optional<ViewKey> key = std::nullopt);
    const std::optional<std::string>& from() const { return m_from; }
    std::unique_ptr<ViewStateBase> createState() const override;

private:
    std::optional<std::string> m_from;
};

// "/sign-up": name, e-mail and password; the done view once the account exists.
class CVSignUpScreen final : public StatefulView {
public:
    explicit CVSignUpScreen(std::optional<std::string> from = std::nullopt, std::optional<ViewKey> key = std::nullopt);
    const std::optional<std::string>& from() const { return m_from; }
    std::unique_ptr<ViewStateBase> createState() const override;

private:
    std::optional<std::string> m_from;
};

// The step-up page: an authenticator code or a recovery code; a success closes it with true.
class CVVerifyIdentityScreen final : public StatefulView {
public:
    explicit CVVerifyIdentityScreen(std::optional<ViewKey> key = std::nullopt);
    std::unique_ptr<ViewStateBase> createState() const override;
};

// The page promptStepUp pushes: the verify-identity page on the page background.
ViewRef authPromptPage();
// Pushes authPromptPage on the attached router and answers its result; false without a router or
// a page to push on, and when the page closes without a result.
Task<bool> promptStepUp();

} // namespace cv::ui
