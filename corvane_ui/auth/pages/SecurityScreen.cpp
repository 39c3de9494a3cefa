/*
 * Shows whether an authenticator app protects the account, and lets the user set one up or remove
 * it, replace the recovery codes and change the password. A first load() fetches the second-factor
 * status, and build() picks the sections to show from it. The buttons that change the account lead
 * to run() or changePassword(), which refuse while m_busy is set, then set it and spawn a
 * coroutine. That coroutine calls CV::Auth, stores the outcome through change() and clears m_busy.
 * The coroutines hold a plain pointer to the state, so after an await they test the lifetime token
 * before using it.
 */
#include "corvane_ui/auth/pages/AccountScreens.h"

#include "corvane_ui/auth/client/AccountText.h"
#include "corvane_ui/auth/client/AuthFacade.h"
#include "corvane_ui/auth/client/AuthFailures.h"
#include "corvane_ui/auth/pages/AuthViews.h"
#include "corvane_ui/auth/qr/QrCodeBox.h"

#include "corvane_ui/kit/gtk/Box.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/TextTrim.h"

namespace cv::ui {

namespace {

// Shown in place of a failure message when an action ends in CVMfaRequired; build() then offers
// the step-up field as well.
constexpr const char* kStepUpSentence = "Enter a code from your authenticator app to continue.";

// The requests that share run() and runAction(). The turnOn, stepUp and remove actions carry a
// typed code; setUp and generate send none.
enum class SecurityAction { setUp, turnOn, generate, stepUp, remove };

// Holds what the user typed, what the account service returned and which messages are showing.
// build() is a pure reading of these fields, so a handler changes the page by changing a field
// inside change().
class SecurityState final : public ViewState<CVSecurityScreen> {
public:
    // The first load runs without m_busy, so the password form can be used before the status has
    // arrived.
    void initState() override { spawn(load(context().lifetime(), this)); }
    void dispose() override
    {
        // The secret and the codes go with the page.
        if (m_enrolment)
            wipeText(m_enrolment->secret);
        // Resetting an optional frees its strings without clearing them, so the wipe has to come
        // before the reset, here and for the codes below.
        m_enrolment.reset();
        if (m_codes)
            for (auto& code : *m_codes)
                wipeText(code);
        m_codes.reset();
        // The list holds pointers because a list of std::string would hold copies, and wiping
        // those would leave the fields as they were.
        for (std::string* text : { &m_enrolCode, &m_removeCode, &m_stepUpCode, &m_current, &m_new, &m_passwordCode })
            wipeText(*text);
    }

    ViewRef build(ViewContext&) override
    {
        // An unknown status counts as off: until a load succeeds, the page offers neither recovery
        // codes nor removal, and the password form has no code field.
        bool on = m_status && m_status->totp;
        std::vector<ViewRef> items;
        items.push_back(authHeading("Security"));
        items.push_back(authSectionTitle("Authenticator app"));
        // Appears only before the first answer. A later reload keeps the old status on screen, and
        // a failed first load shows its error instead.
        if (!m_status && !m_error)
            items.push_back(authText("Loading..."));
        if (m_status)
            items.push_back(on ? authNoteText("cv-security-totp-on", "On") : authNoteText("cv-security-totp-off", "Off"));
        // Hidden while an enrolment is open, so that a second one is not started over the key
        // already on screen.
        if (m_status && !on && !m_enrolment)
            items.push_back(authActionButton("cv-security-enroll", "Set up an authenticator app", [this] { run(SecurityAction::setUp); }, m_busy));
        if (m_enrolment) {
            items.push_back(authText("Scan this code with your authenticator app, or enter the key by hand."));
            // Encoded again on every build: cheap at these sizes, and nothing of the secret is kept.
            auto code = std::make_shared<const CVQrCode>(encodeQrCode(m_enrolment->uri));
            items.push_back(makeView<CVBox>(CVBox::Fields { .children = { makeView<CVQrCodeBox>(code, ViewKey("cv-security-qr")) }, .layout = CVBoxLayout::row, .align = CVAlign::center }));
            items.push_back(authNoteText("cv-security-secret", m_enrolment->secret));
            // Typed text goes straight into its field without change(), and the handler reads it
            // from there when the button is pressed. The field must still be given the stored
            // text, since build() makes it anew each time.
            items.push_back(authTextField(CVAuthField { .key = "cv-security-code",
                .text = m_enrolCode,
                .label = "Code from the app",
                .input = { .keyboard = CVKeyboardType::number, .autocorrect = false, .autofillHints = { "oneTimeCode" } },
                .onChanged = [this](const std::string& text) { m_enrolCode = text; } }));
            items.push_back(authActionButton("cv-security-confirm", "Turn on", [this] { run(SecurityAction::turnOn); }, m_busy));
        }
        if (on) {
            items.push_back(authSectionTitle("Recovery codes"));
            items.push_back(authNoteText("cv-security-recovery-remaining", "Unused recovery codes: " + std::to_string(m_status->recoveryCodes)));
            // While codes are on display there is no button to generate more; saved() brings it
            // back by dropping the codes.
            if (!m_codes)
                items.push_back(authActionButton("cv-security-recovery-generate", "Generate new recovery codes", [this] { run(SecurityAction::generate); }, m_busy));
            // Set when an action was answered with CVMfaRequired. Continue submits the code typed
            // here and then generates the recovery codes in the same run.
            if (m_stepUp) {
                items.push_back(authTextField(CVAuthField { .key = "cv-security-stepup-code",
                    .text = m_stepUpCode,
                    .label = "Code from the app",
                    .input = { .keyboard = CVKeyboardType::number, .autocorrect = false },
                    .onChanged = [this](const std::string& text) { m_stepUpCode = text; } }));
                items.push_back(authActionButton("cv-security-stepup", "Continue", [this] { run(SecurityAction::stepUp); }, m_busy));
            }
            if (m_codes) {
                items.push_back(authText("Save these codes somewhere safe. Each works once, and they will not be shown again. Generating new ones replaces them."));
                for (std::size_t i = 0; i < m_codes->size(); ++i)
                    items.push_back(authNoteText("cv-security-recovery-code-" + std::to_string(i), (*m_codes)[i]));
                items.push_back(authActionButton("cv-security-recovery-copy", "Copy", [this] { copy(); }, m_busy));
                items.push_back(authActionButton("cv-security-recovery-done", "I have saved them", [this] { saved(); }, m_busy));
            }
            items.push_back(authSectionTitle("Remove the authenticator app"));
            items.push_back(authTextField(CVAuthField { .key = "cv-security-remove-code",
                .text = m_removeCode,
                .label = "Code from the app or a recovery code",
                .input = { .autocorrect = false },
                .onChanged = [this](const std::string& text) { m_removeCode = text; } }));
            items.push_back(authActionButton("cv-security-remove", "Remove", [this] { remove(); }, m_busy));
        }
        items.push_back(authSectionTitle("Password"));
        items.push_back(makeView<CVPasswordField>(CVPasswordField::Form { .fieldKey = "cv-security-password-current",
            .text = m_current,
            .label = "Current password",
            .autofillHints = { "password" },
            .keyboardAction = CVKeyboardAction::next,
            .onChanged = [this](const std::string& text) { m_current = text; } }));
        // The last field of the form is the one that submits it. With the app on, a code field
        // follows, so this field moves on to it with the next key; with the app off, this field is
        // the last and gets the done key and onSubmitted.
        CVPasswordField::Form fresh { .fieldKey = "cv-security-password-new",
            .text = m_new,
            .label = "New password",
            .autofillHints = { "newPassword" },
            .keyboardAction = on ? CVKeyboardAction::next : CVKeyboardAction::done,
            .onChanged = [this](const std::string& text) { m_new = text; } };
        if (!on)
            fresh.onSubmitted = [this](const std::string&) { changePassword(); };
        items.push_back(makeView<CVPasswordField>(std::move(fresh)));
        if (on)
            items.push_back(authTextField(CVAuthField { .key = "cv-security-password-code",
                .text = m_passwordCode,
                .label = "Code from the app or a recovery code",
                .input = { .action = CVKeyboardAction::done, .autocorrect = false, .autofillHints = { "oneTimeCode" } },
                .onChanged = [this](const std::string& text) { m_passwordCode = text; },
                .onSubmitted = [this](const std::string&) { changePassword(); } }));
        items.push_back(authText("Changing your password signs out every other device."));
        items.push_back(authActionButton("cv-security-password-submit", "Change password", [this] { changePassword(); }, m_busy));
        if (m_passwordDone)
            items.push_back(authNoteText("cv-security-password-done", *m_passwordDone));
        if (m_passwordError)
            items.push_back(authNoteText("cv-security-password-error", *m_passwordError));
        if (m_error)
            items.push_back(authNoteText("cv-security-error", *m_error));
        return makeView<CVAuthFrame>(CV::Auth::branding(), std::move(items));
    }

private:
    // Fetches the status, at the start and again after each action. It is static and takes the
    // token with the pointer, because the page may be closed while the request runs.
    static Task<void> load(LifetimeToken life, SecurityState* self)
    {
        std::optional<CVSecondFactorStatus> status;
        std::optional<std::string> error;
        try {
            Task<CVSecondFactorStatus> loading = CV::Auth::secondFactorStatus();
            status = co_await loading;
        } catch (const std::exception& failure) {
            error = authErrorMessage(failure, "Your security settings could not be loaded.");
        }
        // From here on self may dangle if the page was closed during the await, so nothing of it
        // is read before this test.
        if (life.expired())
            co_return;
        // The lambda borrows locals of the coroutine, which relies on change() running it before
        // it returns. A success leaves m_error alone, so the message of an action that has just
        // failed outlives the reload after it; a failure replaces the message and keeps the last
        // known status.
        self->change([&] {
            if (status)
                self->m_status = status;
            else
                self->m_error = error;
        });
    }

    // Starts one action if none is running. The code is trimmed and copied at the press, so later
    // typing does not alter the request.
    void run(SecurityAction action)
    {
        if (m_busy || !mounted())
            return;
        std::string text;
        if (action == SecurityAction::turnOn)
            text = trimmedText(m_enrolCode);
        else if (action == SecurityAction::stepUp)
            text = trimmedText(m_stepUpCode);
        else if (action == SecurityAction::remove)
            text = trimmedText(m_removeCode);
        // This must come before spawn(): a coroutine that finished without suspending would clear
        // m_busy first, and setting it afterwards would leave the buttons disabled for good.
        change([this] {
            m_busy = true;
            m_error.reset();
        });
        spawn(runAction(context().lifetime(), this, action, std::move(text)));
    }

    // Checks for an empty code before run(), so a press with only blanks in the field gives a hint
    // and sends no request.
    void remove()
    {
        if (m_busy || !mounted())
            return;
        if (trimmedText(m_removeCode).empty()) {
            change([this] { m_error = "Enter a code from your authenticator app or a recovery code."; });
            return;
        }
        run(SecurityAction::remove);
    }

    // Performs one action, then reports its error or clears the old one, and reloads the status.
    // Results are stored inside the switch as soon as they arrive, while m_busy stays set until
    // the whole action is over.
    static Task<void> runAction(LifetimeToken life, SecurityState* self, SecurityAction action, std::string text)
    {
        std::optional<std::string> error;
        try {
            switch (action) {
            case SecurityAction::setUp: {
                Task<CVTotpEnrollment> starting = CV::Auth::startTotpEnrollment();
                CVTotpEnrollment enrolment = co_await starting;
                if (!life.expired())
                    self->change([&] { self->m_enrolment = std::move(enrolment); });
                break;
            }
            // The key is dropped only after the code was accepted. A wrong code throws past this
            // step, so the QR code, the key and the typed text stay for another try.
            case SecurityAction::turnOn: {
                Task<void> confirming = CV::Auth::confirmTotp(text);
                co_await confirming;
                if (!life.expired())
                    self->change([&] {
                        if (self->m_enrolment)
                            wipeText(self->m_enrolment->secret);
                        self->m_enrolment.reset();
                        self->m_enrolCode.clear();
                    });
                break;
            }
            // May be refused with CVMfaRequired, in which case the catch block below opens the
            // step-up field.
            case SecurityAction::generate: {
                Task<CVRecoveryCodes> generating = CV::Auth::regenerateRecoveryCodes();
                CVRecoveryCodes codes = co_await generating;
                if (!life.expired())
                    self->change([&] {
                        self->m_codes = *codes.codes;
                        self->m_stepUp = false;
                    });
                break;
            }
            // Two requests in a row: the code is submitted first, then the codes are generated. If
            // the first throws, the field and its text stay for a correction; if only the second
            // throws, the field is already closed, unless the error is CVMfaRequired, which opens
            // it again.
            case SecurityAction::stepUp: {
                Task<CVAccount> submitting = CV::Auth::submitSecondFactor(text, std::nullopt);
                co_await submitting;
                if (!life.expired())
                    self->change([&] {
                        self->m_stepUpCode.clear();
                        self->m_stepUp = false;
                    });
                Task<CVRecoveryCodes> generating = CV::Auth::regenerateRecoveryCodes();
                CVRecoveryCodes codes = co_await generating;
                if (!life.expired())
                    self->change([&] { self->m_codes = *codes.codes; });
                break;
            }
            case SecurityAction::remove: {
                // One field takes both kinds of code, so the text is sorted into an authenticator
                // code or a recovery code before the call.
                CVTypedCode typed = classifyTypedCode(text);
                Task<void> removing = CV::Auth::removeSecondFactor(typed.code, typed.recoveryCode);
                co_await removing;
                if (!life.expired())
                    self->change([&] {
                        self->m_removeCode.clear();
                        self->m_codes.reset();
                    });
                break;
            }
            }
        } catch (const std::exception& failure) {
            // Tested apart from other failures because it asks for one more step: the user gets a
            // prompt and the field to answer it.
            if (dynamic_cast<const CVMfaRequired*>(&failure)) {
                error = kStepUpSentence;
                if (!life.expired())
                    self->change([&] { self->m_stepUp = true; });
            } else {
                error = authErrorMessage(failure, "That did not work. Try again.");
            }
        }
        // Placed before the lifetime test so that the typed code is overwritten even when the page
        // has gone.
        wipeText(text);
        if (life.expired())
            co_return;
        // After a success error is empty, so this assignment also removes an earlier message.
        self->change([&] {
            self->m_busy = false;
            self->m_error = error;
        });
        // Runs after failures too, since a request may have taken effect in part. It brings the on
        // or off state and the count of unused codes up to date, with the buttons already enabled
        // again.
        Task<void> reloading = load(life, self);
        co_await reloading;
    }

    // Joins the codes with a line break between them and none at the end: three codes a, b and c
    // give "a\nb\nc".
    void copy()
    {
        if (!m_codes || !mounted())
            return;
        std::string joined;
        for (std::size_t i = 0; i < m_codes->size(); ++i)
            joined += (i ? "\n" : "") + (*m_codes)[i];
        spawn(copyCodes(context().lifetime(), this, std::move(joined)));
    }

    static Task<void> copyCodes(LifetimeToken life, SecurityState* self, std::string joined)
    {
        bool failed = false;
        try {
            Task<void> copying = copyToClipboard(joined);
            co_await copying;
        } catch (const std::exception&) {
            failed = true;
        }
        // Waits until the copy has ended, whether it worked or threw, because the string is in use
        // until then.
        wipeText(joined);
        if (failed && !life.expired())
            self->change([self] { self->m_error = "The codes could not be copied. Write them down instead."; });
    }

    // Ends the display of the codes after the user confirms having saved them. They cannot be
    // shown again from here, and the reload refreshes the count.
    void saved()
    {
        if (!mounted())
            return;
        change([this] {
            if (m_codes)
                for (auto& code : *m_codes)
                    wipeText(code);
            m_codes.reset();
        });
        spawn(load(context().lifetime(), this));
    }

    // Checks the form and starts the change. The passwords are neither trimmed nor altered, since
    // blanks may belong to them, and a missing code is left for the service to ask for.
    void changePassword()
    {
        if (m_busy || !mounted())
            return;
        if (m_current.empty() || m_new.empty()) {
            change([this] {
                m_passwordDone.reset();
                m_passwordError = "Enter your current password and a new one.";
            });
            return;
        }
        CVTypedCode typed = classifyTypedCode(m_passwordCode);
        change([this] {
            m_busy = true;
            m_passwordError.reset();
            m_passwordDone.reset();
        });
        // The coroutine gets its own copies of both passwords. The fields keep their text
        // meanwhile, so after a refusal the user need not type everything again.
        spawn(runPasswordChange(context().lifetime(), this, std::move(typed), m_current, m_new));
    }

    // Turns the outcome into exactly one of two messages, done or error, and stores both so that
    // the other one is cleared.
    static Task<void> runPasswordChange(LifetimeToken life, SecurityState* self, CVTypedCode typed, std::string current, std::string fresh)
    {
        std::optional<std::string> done, error;
        try {
            // The result counts the other devices that were signed out, and picks the wording: 0
            // leaves them out, 1 takes the singular, 3 gives "3 other devices were signed out."
            Task<long long> changing = CV::Auth::changePassword(typed.code, current, fresh, typed.recoveryCode);
            long long n = co_await changing;
            if (n == 0)
                done = "Your password was changed.";
            else if (n == 1)
                done = "Your password was changed, and 1 other device was signed out.";
            else
                done = "Your password was changed, and " + std::to_string(n) + " other devices were signed out.";
        } catch (const std::exception& failure) {
            // The particular refusals are tested before the general AuthException, so that they
            // keep their own advice should they derive from it.
            if (dynamic_cast<const CVMfaRequired*>(&failure))
                error = "Enter a code from your authenticator app to change your password.";
            else if (dynamic_cast<const CVBreachedPasswordRefusal*>(&failure))
                error = "That password appears in a known data breach. Choose another.";
            else if (auto* auth = dynamic_cast<const AuthException*>(&failure))
                error = auth->kind() == AuthFailure::weakPassword ? "That new password is too weak. Choose a longer one."
                                                                  : authErrorMessage(failure, "Your password was not changed. Try again.");
            else
                error = authErrorMessage(failure, "Your password was not changed. Check both passwords and try again.");
        }
        wipeText(current);
        wipeText(fresh);
        if (life.expired())
            co_return;
        // The three fields are emptied only after a success. The buttons come back in either case.
        self->change([&] {
            if (done) {
                wipeText(self->m_current);
                wipeText(self->m_new);
                wipeText(self->m_passwordCode);
            }
            self->m_busy = false;
            self->m_passwordDone = done;
            self->m_passwordError = error;
        });
    }

    // Empty until a load succeeds; afterwards it holds the last good answer, even if a later load
    // fails.
    std::optional<CVSecondFactorStatus> m_status;
    // Present from the start of a set-up until its code is confirmed or the page closes.
    std::optional<CVTotpEnrollment> m_enrolment;
    // Present while new recovery codes are on display, between generating them and saved().
    std::optional<std::vector<std::string>> m_codes;
    bool m_stepUp = false;
    // Shared by the second-factor actions and the password change, so the two kinds cannot
    // overlap.
    bool m_busy = false;
    // The password form has its own messages because load() and runAction() write m_error, and
    // would otherwise wipe out the result of a password change.
    std::optional<std::string> m_error, m_passwordError, m_passwordDone;
    std::string m_enrolCode, m_removeCode, m_stepUpCode, m_current, m_new, m_passwordCode;
};

} // namespace

std::unique_ptr<ViewStateBase> CVSecurityScreen::createState() const { return std::make_unique<SecurityState>(); }

} // namespace cv::ui
