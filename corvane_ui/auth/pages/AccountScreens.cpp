/*
 * Builds the devices, profile and delete-account pages and runs their requests through CV::Auth.
 * Each page's state starts a load from initState, and build turns its optionals and flags into a
 * list of items, so a page can be drawn before, during and after a request. A button press passes
 * a guard on m_busy, sets that flag and spawns a static coroutine holding a LifetimeToken beside
 * the state pointer. After an await the coroutine checks the token before it touches the state.
 * Revoking a session and changing an address end with a fresh load; a deletion ends on a closing
 * message.
 */
#include "corvane_ui/auth/pages/AccountScreens.h"

#include "corvane_ui/auth/client/AccountText.h"
#include "corvane_ui/auth/client/AuthFacade.h"
#include "corvane_ui/auth/client/AuthFailures.h"
#include "corvane_ui/auth/pages/AuthViews.h"

#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/gtk/Box.h"

#include "corvane_core/support/TextTrim.h"

namespace cv::ui {

namespace {

// The fallback where authErrorMessage finds no closer sentence, and also the text for the
// AuthException kinds that the address change does not word itself.
constexpr const char* kTryAgain = "That did not work. Try again.";
// Used both when the code is left blank before sending and when the request comes back with a
// second-factor demand, so the two cases read alike.
constexpr const char* kCodeSentence = "Enter a code from your authenticator app or a recovery code.";

// Devices ----------------------------------------------------------------------------------------

// One session as a card: device, last activity, and its sign-out button or "This device".
class SessionCard final : public StatelessView {
public:
    explicit SessionCard(ViewRef content) : m_content(std::move(content)) { }
    ViewRef build(ViewContext& context) const override
    {
        const auto& scheme = themeOf(context).colorScheme;
        return makeView<CVBox>(CVBox::Fields { .child = m_content,
            .style = CVBoxStyle(CVBoxStyle::Fields { .padding = EdgeInsets::all(16),
                .borderRadius = CornerRadii::all(12),
                .border = BoxBorder::all(BorderSide { scheme.outlineVariant, 1 }) }) });
    }

private:
    ViewRef m_content;
};

// m_sessions and m_error are independent. Neither set means the first load is still running; both
// set shows the list with the error below it, as after a failed revoke.
class DevicesState final : public ViewState<CVDevicesScreen> {
public:
    // The token and the raw pointer travel together: the spawned coroutine can outlast the page,
    // and the token is what tells it so.
    void initState() override { spawn(load(context().lifetime(), this)); }

    ViewRef build(ViewContext&) override
    {
        std::vector<ViewRef> items { authHeading("Devices"), authText("Where you are signed in") };
        if (!m_sessions && !m_error)
            items.push_back(authText("Loading..."));
        if (m_sessions) {
            for (const CVSession& session : *m_sessions) {
                std::vector<ViewRef> row { authText(session.device.value_or("Unknown device")), authText("Last active " + formatUtcTimestamp(session.lastSeenAt)) };
                if (session.isCurrent) {
                    row.push_back(authNoteText("cv-sessions-current-" + session.id, "This device"));
                } else {
                    // The id is copied into the handler because session refers into m_sessions,
                    // which the next load replaces.
                    std::string id = session.id;
                    row.push_back(authActionButton("cv-sessions-revoke-" + id, "Sign out", [this, id] { run(id); }, m_busy));
                }
                items.push_back(makeView<SessionCard>(makeView<CVBox>(CVBox::Fields { .children = std::move(row), .align = CVAlign::start, .crossAlign = CVCrossAlign::stretch })));
            }
            // Two or more entries mean at least one session besides this device's; with a single
            // entry the button is left out.
            if (m_sessions->size() >= 2)
                items.push_back(authActionButton("cv-sessions-revoke-others", "Sign out everywhere else", [this] { run(std::nullopt); }, m_busy));
        }
        if (m_error)
            items.push_back(authNoteText("cv-sessions-error", *m_error));
        return makeView<CVAuthFrame>(CV::Auth::branding(), std::move(items));
    }

private:
    // Collects the answer in locals and writes only one side of the state. Success leaves m_error
    // alone, so the message of a failed revoke survives the reload that follows it. Failure leaves
    // m_sessions alone, so an older list stays on screen above the error.
    static Task<void> load(LifetimeToken life, DevicesState* self)
    {
        std::optional<std::vector<CVSession>> sessions;
        std::optional<std::string> error;
        try {
            Task<std::vector<CVSession>> listing = CV::Auth::listSessions();
            sessions = co_await listing;
        } catch (const std::exception& failure) {
            error = authErrorMessage(failure, "Your devices could not be loaded.");
        }
        // The page may have been destroyed during the await, so self must not be touched once the
        // token has expired.
        if (life.expired())
            co_return;
        self->change([&] {
            if (sessions)
                self->m_sessions = std::move(sessions);
            else
                self->m_error = error;
        });
    }

    // Revokes the session with the id, or every other session without one.
    void run(std::optional<std::string> id)
    {
        // m_busy is raised below before the coroutine is spawned, so a second press during a
        // request already finds it set and sends nothing.
        if (m_busy || !mounted())
            return;
        change([this] {
            m_busy = true;
            m_error.reset();
        });
        spawn(revoke(context().lifetime(), this, std::move(id)));
    }

    // Both outcomes go on to a reload, so the rows come from a fresh listing and the page does not
    // work out for itself which ones to drop.
    static Task<void> revoke(LifetimeToken life, DevicesState* self, std::optional<std::string> id)
    {
        // Carries the message out of the handler: C++ allows no co_await inside a catch block, and
        // the reload has to follow a failure too.
        std::optional<std::string> error;
        try {
            if (id) {
                Task<void> revoking = CV::Auth::revokeSession(*id);
                co_await revoking;
            } else {
                Task<long long> revoking = CV::Auth::revokeOtherSessions();
                co_await revoking;
            }
        } catch (const std::exception& failure) {
            error = authErrorMessage(failure, kTryAgain);
        }
        if (life.expired())
            co_return;
        self->change([&] {
            self->m_busy = false;
            self->m_error = error;
        });
        Task<void> reloading = load(life, self);
        co_await reloading;
    }

    // None until a load succeeds. An empty list is a loaded answer and no longer shows
    // "Loading...".
    std::optional<std::vector<CVSession>> m_sessions;
    bool m_busy = false;
    std::optional<std::string> m_error;
};

// Profile ----------------------------------------------------------------------------------------

class ProfileState final : public ViewState<CVProfileScreen> {
public:
    void initState() override { spawn(load(context().lifetime(), this)); }
    // Both typed texts pass through wipeText before their strings are freed with the state.
    void dispose() override
    {
        wipeText(m_newEmail);
        wipeText(m_code);
    }

    ViewRef build(ViewContext&) override
    {
        std::vector<ViewRef> items { authHeading("Profile") };
        if (!m_profile && !m_error)
            items.push_back(authText("Loading..."));
        // The form needs a loaded profile: a failed first load shows the error alone, while a
        // failed reload keeps the older profile and its form.
        if (m_profile) {
            if (m_profile->name)
                items.push_back(authNoteText("cv-profile-name", *m_profile->name));
            items.push_back(authSectionTitle("Email"));
            items.push_back(authNoteText("cv-profile-email", m_profile->email.value_or("")));
            // The code field depends on the loaded profile and not on a flag of the page, so a
            // change begun earlier can still be confirmed after the page is reopened, as long as
            // the profile reports it.
            if (m_profile->pendingEmail) {
                items.push_back(authNoteText("cv-profile-pending", "We sent a code to " + *m_profile->pendingEmail + ". Your address changes once you enter it."));
                items.push_back(authTextField(CVAuthField { .key = "cv-profile-email-code",
                    .text = m_code,
                    .label = "Code from the e-mail",
                    .input = { .keyboard = CVKeyboardType::number, .action = CVKeyboardAction::done, .autocorrect = false, .autofillHints = { "oneTimeCode" } },
                    .onChanged = [this](const std::string& text) { m_code = text; },
                    .onSubmitted = [this](const std::string&) { run(false); } }));
                items.push_back(authActionButton("cv-profile-verify-email", "Confirm new address", [this] { run(false); }, m_busy));
            }
            items.push_back(authTextField(CVAuthField { .key = "cv-profile-new-email",
                .text = m_newEmail,
                .label = "New email",
                .input = { .keyboard = CVKeyboardType::emailAddress, .action = CVKeyboardAction::done, .autocorrect = false },
                .onChanged = [this](const std::string& text) { m_newEmail = text; },
                .onSubmitted = [this](const std::string&) { run(true); } }));
            items.push_back(authActionButton("cv-profile-change-email", "Change email", [this] { run(true); }, m_busy));
        }
        if (m_error)
            items.push_back(authNoteText("cv-profile-error", *m_error));
        return makeView<CVAuthFrame>(CV::Auth::branding(), std::move(items));
    }

private:
    // As on the devices page, a successful load does not clear m_error, so the sentence set by act
    // stays visible after the reload.
    static Task<void> load(LifetimeToken life, ProfileState* self)
    {
        std::optional<CVAccountProfile> profile;
        std::optional<std::string> error;
        try {
            Task<CVAccountProfile> fetching = CV::Auth::fetchProfile();
            profile = co_await fetching;
        } catch (const std::exception& failure) {
            error = authErrorMessage(failure, "Your profile could not be loaded.");
        }
        if (life.expired())
            co_return;
        self->change([&] {
            if (profile)
                self->m_profile = std::move(profile);
            else
                self->m_error = error;
        });
    }

    // Change (the new address, sent unchecked) or Confirm (the code from the e-mail).
    void run(bool change)
    {
        if (m_busy || !mounted())
            return;
        // The text is copied now, so typing that goes on during the request does not alter what is
        // sent. A code typed as " 123456 " goes out as "123456"; a blank text is sent as well, and
        // the failure then supplies the message.
        std::string text = trimmedText(change ? m_newEmail : m_code);
        // The qualifier is needed because the parameter named change hides the method of the same
        // name.
        this->change([this] {
            m_busy = true;
            m_error.reset();
        });
        spawn(act(context().lifetime(), this, change, std::move(text)));
    }

    // The profile that verifyEmailChange returns is dropped. The load at the end fetches it again,
    // which gives both actions the same way of updating m_profile and pendingEmail.
    static Task<void> act(LifetimeToken life, ProfileState* self, bool change, std::string text)
    {
        std::optional<std::string> error;
        try {
            if (change) {
                Task<void> requesting = CV::Auth::requestEmailChange(text);
                co_await requesting;
            } else {
                Task<CVAccountProfile> verifying = CV::Auth::verifyEmailChange(text);
                co_await verifying;
            }
            // Only the field that was sent is cleared, and only on success, so a refused address
            // or code stays there to be corrected. This runs before the general token check below
            // and therefore needs its own.
            if (!life.expired())
                self->change([&] { (change ? self->m_newEmail : self->m_code).clear(); });
        } catch (const std::exception& failure) {
            // AuthException is worded here first, because authErrorMessage would answer
            // invalidCredentials with a sentence about a password, which this form does not ask
            // for. The text for accountExists does not confirm that another account holds the
            // address.
            if (auto* auth = dynamic_cast<const AuthException*>(&failure))
                error = auth->kind() == AuthFailure::invalidEmail    ? "That e-mail address is not valid."
                    : auth->kind() == AuthFailure::accountExists ? "That address cannot be used for this account."
                                                                 : kTryAgain;
            else
                error = authErrorMessage(failure, kTryAgain);
        }
        // Comes before the token check so that the copy is wiped even when the page is gone.
        wipeText(text);
        if (life.expired())
            co_return;
        self->change([&] {
            self->m_busy = false;
            self->m_error = error;
        });
        Task<void> reloading = load(life, self);
        co_await reloading;
    }

    std::optional<CVAccountProfile> m_profile;
    bool m_busy = false;
    std::optional<std::string> m_error;
    // These mirror the text fields: onChanged writes them and build hands them back, so clearing
    // one reaches its field with the next build.
    std::string m_newEmail, m_code;
};

// Delete -----------------------------------------------------------------------------------------

class DeleteState final : public ViewState<CVDeleteAccountScreen> {
public:
    void initState() override { spawn(load(context().lifetime(), this)); }
    void dispose() override
    {
        wipeText(m_confirm);
        wipeText(m_password);
        wipeText(m_code);
    }

    ViewRef build(ViewContext&) override
    {
        // Nothing sets m_done back to false, so once the deletion is accepted the form does not
        // return on this page.
        if (m_done) {
            // The answer of deleteAccount picks the text: a time means the deletion is still to
            // come, none means it has been carried out.
            ViewRef text = m_erasesAt ? authNoteText("cv-delete-scheduled",
                                            "Your account will be deleted on " + formatUtcTimestamp(*m_erasesAt)
                                                + ", with the data held about you, and you have been signed out everywhere. Sign in before then to keep it.")
                                      : authNoteText("cv-delete-done", "Your account has been deleted.");
            return makeView<CVAuthFrame>(CV::Auth::branding(), std::vector<ViewRef> { text });
        }
        std::vector<ViewRef> items { authHeading("Delete your account"),
            authText("This deletes your account and the data held about you, and signs you out everywhere. It cannot be undone.") };
        items.push_back(authTextField(CVAuthField { .key = "cv-delete-confirm-text",
            .text = m_confirm,
            .label = "Type DELETE to confirm",
            .input = { .action = CVKeyboardAction::next, .autocorrect = false },
            .onChanged = [this](const std::string& text) { m_confirm = text; } }));
        // With a code field below, the keyboard action on the password is next and submitting is
        // left to that field; without one it is done and submits. m_totp can turn true while the
        // page is open, so each build decides this again.
        CVPasswordField::Form password { .fieldKey = "cv-delete-password",
            .text = m_password,
            .label = "Password",
            .autofillHints = { "password" },
            .keyboardAction = m_totp ? CVKeyboardAction::next : CVKeyboardAction::done,
            .onChanged = [this](const std::string& text) { m_password = text; } };
        if (!m_totp)
            password.onSubmitted = [this](const std::string&) { submit(); };
        items.push_back(makeView<CVPasswordField>(std::move(password)));
        if (m_totp)
            items.push_back(authTextField(CVAuthField { .key = "cv-delete-code",
                .text = m_code,
                .label = "Code from the app or a recovery code",
                .input = { .action = CVKeyboardAction::done, .autocorrect = false },
                .onChanged = [this](const std::string& text) { m_code = text; },
                .onSubmitted = [this](const std::string&) { submit(); } }));
        if (m_error)
            items.push_back(authNoteText("cv-delete-error", *m_error));
        items.push_back(authActionButton("cv-delete-submit", "Delete my account", [this] { submit(); }, m_busy));
        return makeView<CVAuthFrame>(CV::Auth::branding(), std::move(items));
    }

private:
    // A failed status request shows no message and leaves the code field out. If a second factor
    // is needed after all, run learns it from CVMfaRequired and brings the field up.
    static Task<void> load(LifetimeToken life, DeleteState* self)
    {
        bool totp = false;
        try {
            Task<CVSecondFactorStatus> loading = CV::Auth::secondFactorStatus();
            totp = (co_await loading).totp;
        } catch (const std::exception&) {
        }
        // The flag is only raised here, so a late answer of false cannot hide a field that run has
        // brought up in the meantime.
        if (!life.expired() && totp)
            self->change([self] { self->m_totp = true; });
    }

    void submit()
    {
        if (m_busy || !mounted())
            return;
        // The checks run in field order and only the first refusal is shown. The password is
        // tested untrimmed, so one made of spaces counts as filled in.
        std::optional<std::string> refusal;
        // Case matters but surrounding spaces do not: " DELETE " passes and "delete" is refused.
        if (trimmedText(m_confirm) != "DELETE")
            refusal = "Type DELETE to confirm.";
        else if (m_password.empty())
            refusal = "Enter your password.";
        else if (m_totp && trimmedText(m_code).empty())
            refusal = kCodeSentence;
        if (refusal) {
            // Returns before m_busy is raised, so nothing is sent and the form stays usable.
            change([this, refusal] { m_error = refusal; });
            return;
        }
        change([this] {
            m_busy = true;
            m_error.reset();
        });
        // One field takes both kinds of code; classifyTypedCode splits the text into the code and
        // recoveryCode that deleteAccount takes separately.
        spawn(run(context().lifetime(), this, classifyTypedCode(m_code), m_password));
    }

    static Task<void> run(LifetimeToken life, DeleteState* self, CVTypedCode typed, std::string password)
    {
        std::optional<std::string> error;
        // Success needs its own flag, since erasesAt is also none after a deletion without a date.
        bool done = false, secondFactor = false;
        std::optional<SystemTime> erasesAt;
        try {
            Task<std::optional<SystemTime>> deleting = CV::Auth::deleteAccount(typed.code, password, typed.recoveryCode);
            erasesAt = co_await deleting;
            done = true;
        } catch (const std::exception& failure) {
            // A demand for the second factor is not reported as a failed deletion. It raises
            // m_totp below and asks for the code, while m_password keeps its text, so only the
            // code has to be added before the next try.
            secondFactor = dynamic_cast<const CVMfaRequired*>(&failure) != nullptr;
            error = secondFactor ? std::string(kCodeSentence) : authErrorMessage(failure, "Your account could not be deleted. Try again.");
        }
        wipeText(password);
        if (life.expired())
            co_return;
        self->change([&] {
            if (secondFactor)
                self->m_totp = true;
            if (done) {
                self->m_done = true;
                self->m_erasesAt = erasesAt;
                // The typed secrets are wiped on success without waiting for dispose, because the
                // closing message can stay open for a long time. After a failure they are kept for
                // another try.
                wipeText(self->m_password);
                wipeText(self->m_code);
            }
            self->m_busy = false;
            self->m_error = error;
        });
    }

    bool m_totp = false;
    bool m_busy = false;
    bool m_done = false;
    std::optional<SystemTime> m_erasesAt;
    std::optional<std::string> m_error;
    std::string m_confirm, m_password, m_code;
};

} // namespace

// The state classes sit in an unnamed namespace, so code outside reaches them through these
// functions.
std::unique_ptr<ViewStateBase> CVDevicesScreen::createState() const { return std::make_unique<DevicesState>(); }
std::unique_ptr<ViewStateBase> CVProfileScreen::createState() const { return std::make_unique<ProfileState>(); }
std::unique_ptr<ViewStateBase> CVDeleteAccountScreen::createState() const { return std::make_unique<DeleteState>(); }

} // namespace cv::ui
