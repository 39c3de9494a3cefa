/*
 * Runs the sign-in, sign-up and identity pages, the links between them and the prompt for a second
 * factor. A submit copies the typed text into a static coroutine, which calls CV::Auth, wipes its
 * copies of passwords and codes, and touches the state only while its LifetimeToken lives. Sign-in
 * moves from password to code within one page, whereas sign-up passes a second-factor demand on to
 * the sign-in page. The "from" text travels along as the place to go after success. promptStepUp
 * gets its answer from the value the verify page pops with.
 */
#include "corvane_ui/auth/pages/AuthScreens.h"

#include "corvane_ui/auth/client/AuthFacade.h"
#include "corvane_ui/auth/client/AuthFailures.h"
#include "corvane_ui/auth/pages/AuthViews.h"

#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Text.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/gtk/Links.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include "corvane_core/support/Routes.h"
#include "corvane_core/support/TextTrim.h"

namespace cv::ui {

namespace {

// The client of a CVSessionAuthProvider takes precedence; with another provider, or one without a
// client, CV::Auth decides. The result can be null, so callers test it.
std::shared_ptr<CVSessionClient> installedSessionClient()
{
    if (auto* provider = dynamic_cast<CVSessionAuthProvider*>(CV::Auth::provider().get()); provider && provider->client())
        return provider->client();
    return CV::Auth::client();
}

// The pages also work without an attached router; sign-in and sign-up then stay in place and show
// the outcome there.
bool routerAttached() { return CVNavigation::attachedRouter() != nullptr; }

// What the sign-in page goes to after a sign-up that ended in a second-factor demand.
CVLocation signInTarget(const std::optional<std::string>& from)
{
    // Until the route registration sets a location, the plain path stands in for it.
    CVLocation target = authLocations().signInLocation.value_or(CVLocation(authLocations().signInPath));
    if (from)
        return target.withQuery({ { "from", safeReturnPath(*from) } });
    return target;
}

// Without "from", safeReturnPath receives an empty text, so the landing place is decided there and
// not here.
std::string returnPathOf(const std::optional<std::string>& from) { return safeReturnPath(from.value_or("")); }

// Sign-in ----------------------------------------------------------------------------------------

class SignInState final : public ViewState<CVSignInScreen> {
public:
    void initState() override { announceTextFieldLabel("Email"); }
    // The members keep what was typed for as long as the page lives, so this is where they are
    // wiped; run wipes only its own copies.
    void dispose() override
    {
        wipeText(m_email);
        wipeText(m_password);
        wipeText(m_code);
    }

    ViewRef build(ViewContext&) override
    {
        // Both steps share this build, the submit handler and the error; m_step alone picks the
        // heading, the field and the button text.
        bool second = m_step == CVAuthScreen::secondFactor;
        std::vector<ViewRef> items;
        items.push_back(authHeading(second ? "Verify your identity" : "Sign in to your account"));
        auto submit = [this](const std::string&) { this->submit(); };
        if (!second) {
            items.push_back(authTextField(CVAuthField { .key = "cv-auth-email",
                .text = m_email,
                .label = "Email",
                .input = { .keyboard = CVKeyboardType::emailAddress, .action = CVKeyboardAction::next, .autocorrect = false, .autofillHints = { "username", "email" } },
                .onChanged = [this](const std::string& text) { m_email = text; } }));
            items.push_back(makeView<CVPasswordField>(CVPasswordField::Form { .fieldKey = "cv-auth-password",
                .text = m_password,
                .label = "Password",
                .autofillHints = { "password" },
                .keyboardAction = CVKeyboardAction::done,
                .onChanged = [this](const std::string& text) { m_password = text; },
                .onSubmitted = submit,
                .errorText = m_error ? std::optional<std::string>("Password: " + *m_error) : std::nullopt }));
        } else {
            items.push_back(authTextField(CVAuthField { .key = "cv-auth-code",
                .text = m_code,
                .label = "Authenticator code",
                .input = { .keyboard = CVKeyboardType::number, .action = CVKeyboardAction::done, .autocorrect = false, .autofillHints = { "oneTimeCode" } },
                .onChanged = [this](const std::string& text) { m_code = text; },
                .onSubmitted = submit,
                .errorText = m_error ? std::optional<std::string>("Code: " + *m_error) : std::nullopt }));
        }
        if (m_deletionCancelled)
            items.push_back(authNoteText("cv-auth-deletion-cancelled", "Your account is no longer being deleted: signing in cancelled it."));
        // The same error is shown twice: with a prefix at the field, and here without one under
        // its own key.
        if (m_error)
            items.push_back(authNoteText("cv-auth-error", *m_error));
        items.push_back(authActionButton("cv-auth-submit", second ? "Continue" : "Sign in", [this] { this->submit(); }, m_busy));
        // The "from" text goes along to the sign-up page, so an account created there still leads
        // to the place first asked for.
        if (!second)
            items.push_back(authFooterLink(view().from(), true));
        return autofillGroup(makeView<CVAuthFrame>(CV::Auth::branding(), std::move(items)));
    }

private:
    void submit()
    {
        if (m_busy || !mounted())
            return;
        // The flag goes up before the coroutine is spawned, so pressing Enter and the button in
        // quick succession sends one request.
        change([this] {
            m_busy = true;
            m_error.reset();
        });
        // The e-mail is trimmed; the password goes exactly as typed.
        spawn(run(context().lifetime(), this, m_step, trimmedText(m_email), m_password, trimmedText(m_code)));
    }

    // Takes the step by value, so the code after the await knows which request was sent. From
    // signIn, a second-factor demand moves the page to secondFactor; an accepted code moves it
    // back to signIn. A refusal stays on the step it came from and sets its sentence.
    static Task<void> run(LifetimeToken life, SignInState* self, CVAuthScreen step, std::string email, std::string password, std::string code)
    {
        std::optional<std::string> error;
        bool succeeded = false, secondFactor = false;
        try {
            if (step == CVAuthScreen::signIn) {
                Task<CVAccount> signing = CV::Auth::signIn(email, password);
                co_await signing;
                // Reached only when the password alone was enough. A second-factor demand throws
                // past this line, and the call after the handler takes its place.
                finishAutofillContext();
            } else {
                Task<CVAccount> submitting = CV::Auth::submitSecondFactor(code, std::nullopt);
                co_await submitting;
            }
            succeeded = true;
        } catch (const std::exception& failure) {
            // For a second-factor demand this gives none, so the page changes to the code step
            // without showing an error.
            error = signInFailureText(failure);
            secondFactor = dynamic_cast<const CVMfaRequired*>(&failure) != nullptr;
        }
        // The copies are wiped before the token check, so this happens even when the page has been
        // closed during the request.
        wipeText(password);
        wipeText(code);
        if (secondFactor)
            finishAutofillContext();
        if (life.expired())
            co_return;
        auto client = installedSessionClient();
        // Read after the await, because signing in is itself what can cancel a pending deletion.
        bool cancelled = succeeded && client && client->deletionCancelled();
        self->change([&] {
            if (succeeded && step == CVAuthScreen::secondFactor)
                self->m_step = CVAuthScreen::signIn;
            if (secondFactor)
                self->m_step = CVAuthScreen::secondFactor;
            // A failed attempt leaves the earlier value alone; only another success replaces it.
            if (succeeded)
                self->m_deletionCancelled = cancelled;
            self->m_busy = false;
            self->m_error = error;
        });
        const auto& from = self->view().from();
        // A cancelled deletion without "from" keeps the page open so that its note can be read.
        // With "from" the user goes on there even after a cancellation, and without a cancellation
        // returnPathOf picks the place, with or without "from".
        if (succeeded && routerAttached() && !(cancelled && !from))
            navigateTo(CVLocation(returnPathOf(from)));
    }

    std::string m_email, m_password, m_code;
    // Changed only by run, after an answer has arrived. The typed e-mail and password are kept
    // across the change.
    CVAuthScreen m_step = CVAuthScreen::signIn;
    bool m_busy = false;
    std::optional<std::string> m_error;
    bool m_deletionCancelled = false;
};

// Sign-up ----------------------------------------------------------------------------------------

class SignUpState final : public ViewState<CVSignUpScreen> {
public:
    void initState() override
    {
        announceTextFieldLabel("Name (optional)");
        announceTextFieldLabel("Email");
    }
    void dispose() override
    {
        wipeText(m_name);
        wipeText(m_email);
        wipeText(m_password);
    }

    ViewRef build(ViewContext&) override
    {
        // Stays visible when no router is attached; otherwise it fills the page until the
        // navigation at the end of run takes effect.
        if (m_done)
            return makeView<CVAuthFrame>(CV::Auth::branding(), std::vector<ViewRef> { authNoteText("cv-signup-done", "Your account is ready.") });
        // Sends the error to one field or the other, not to both. The general refusal does not
        // count as an e-mail error and so appears at the password.
        bool emailError = m_error && isEmailError(*m_error);
        std::vector<ViewRef> items;
        items.push_back(authHeading("Create an account"));
        items.push_back(authTextField(CVAuthField { .key = "cv-signup-name",
            .text = m_name,
            .label = "Name (optional)",
            .input = { .keyboard = CVKeyboardType::text, .action = CVKeyboardAction::next, .capitalizeWords = true, .autofillHints = { "name" } },
            .onChanged = [this](const std::string& text) { m_name = text; } }));
        items.push_back(authTextField(CVAuthField { .key = "cv-signup-email",
            .text = m_email,
            .label = "Email",
            .input = { .keyboard = CVKeyboardType::emailAddress, .action = CVKeyboardAction::next, .autocorrect = false, .autofillHints = { "username", "email" } },
            .onChanged = [this](const std::string& text) { m_email = text; },
            .errorText = emailError ? std::optional<std::string>("Email: " + *m_error) : std::nullopt }));
        items.push_back(makeView<CVPasswordField>(CVPasswordField::Form { .fieldKey = "cv-signup-password",
            .text = m_password,
            .label = "Password",
            .autofillHints = { "newPassword" },
            .keyboardAction = CVKeyboardAction::done,
            .onChanged = [this](const std::string& text) { m_password = text; },
            .onSubmitted = [this](const std::string&) { submit(); },
            .errorText = m_error && !emailError ? std::optional<std::string>("Password: " + *m_error) : std::nullopt }));
        if (m_error)
            items.push_back(authNoteText("cv-signup-error", *m_error));
        items.push_back(authActionButton("cv-signup-submit", "Create account", [this] { submit(); }, m_busy));
        items.push_back(authFooterLink(view().from(), false));
        return autofillGroup(makeView<CVAuthFrame>(CV::Auth::branding(), std::move(items)));
    }

private:
    void submit()
    {
        if (m_busy || !mounted())
            return;
        change([this] {
            m_busy = true;
            m_error.reset();
        });
        std::string name = trimmedText(m_name);
        // The key is set only for a name with some text in it: a field holding just spaces leaves
        // the object empty and does not send an empty name.
        Value metadata = Value::object();
        if (!name.empty())
            metadata["name"] = name;
        // The address is trimmed here, while the password goes out with any spaces it was typed
        // with.
        spawn(run(context().lifetime(), this, trimmedText(m_email), std::move(metadata), m_password));
    }

    static Task<void> run(LifetimeToken life, SignUpState* self, std::string email, Value metadata, std::string password)
    {
        std::optional<std::string> error;
        // At most one of these becomes true. When both stay false, error holds a sentence.
        bool created = false, secondFactor = false;
        try {
            Task<CVAccount> signing = CV::Auth::signUp(email, std::move(metadata), password);
            co_await signing;
            created = true;
        } catch (const std::exception& failure) {
            // A second-factor demand means the account exists and a sign-in is pending.
            secondFactor = dynamic_cast<const CVMfaRequired*>(&failure) != nullptr;
            if (!secondFactor)
                error = signUpFailureText(failure);
        }
        wipeText(password);
        // After a refusal the autofill context stays open, since the form remains for another try.
        if (created || secondFactor)
            finishAutofillContext();
        if (life.expired())
            co_return;
        // A pending second factor also counts as done: the account exists, so offering the form
        // again would only lead to a second sign-up for it.
        self->change([&] {
            if (created || secondFactor)
                self->m_done = true;
            self->m_busy = false;
            self->m_error = error;
        });
        if (!routerAttached())
            co_return;
        // The value is read from the live view, so this has to come after the token check.
        const auto& from = self->view().from();
        // A finished sign-up goes straight to the return path. With a second factor pending there
        // is no full sign-in yet, so the sign-in page comes next and receives "from" to finish the
        // trip.
        if (created)
            navigateTo(CVLocation(returnPathOf(from)));
        else if (secondFactor)
            navigateTo(signInTarget(from));
    }

    std::string m_name, m_email, m_password;
    bool m_busy = false;
    bool m_done = false;
    std::optional<std::string> m_error;
};

// Verify identity --------------------------------------------------------------------------------

class VerifyState final : public ViewState<CVVerifyIdentityScreen> {
public:
    // Both texts are wiped, whichever mode is showing, because switching modes leaves the other
    // one filled.
    void dispose() override
    {
        wipeText(m_code);
        wipeText(m_recoveryCode);
    }

    ViewRef build(ViewContext& context) override
    {
        const auto& theme = themeOf(context);
        auto submit = [this](const std::string&) { this->submit(); };
        std::vector<ViewRef> items;
        items.push_back(authHeading("Verify your identity"));
        items.push_back(makeView<CVText>(m_recovery ? "Enter one of your recovery codes." : "Enter the code from your authenticator app.",
            CVBoxStyle(CVBoxStyle::Fields { .color = theme.colorScheme.onSurfaceVariant, .fontSize = theme.textTheme.bodyMedium.fontSize })));
        // The two modes have separate texts and field keys, so a code typed in one is not carried
        // into the other and is still there after switching back.
        if (!m_recovery)
            items.push_back(authTextField(CVAuthField { .key = "cv-auth-code",
                .text = m_code,
                .label = "Code",
                .input = { .keyboard = CVKeyboardType::number, .action = CVKeyboardAction::done, .autocorrect = false, .autofillHints = { "oneTimeCode" } },
                .onChanged = [this](const std::string& text) { m_code = text; },
                .onSubmitted = submit,
                .errorText = m_error }));
        else
            items.push_back(authTextField(CVAuthField { .key = "cv-auth-recovery-code",
                .text = m_recoveryCode,
                .label = "Recovery code",
                .input = { .keyboard = CVKeyboardType::text, .action = CVKeyboardAction::done, .autocorrect = false },
                .onChanged = [this](const std::string& text) { m_recoveryCode = text; },
                .onSubmitted = submit,
                .errorText = m_error }));
        if (m_error)
            items.push_back(authNoteText("cv-auth-error", *m_error));
        items.push_back(authActionButton("cv-auth-submit", "Continue", [this] { this->submit(); }, m_busy));
        // A switch during a request would show the answer about one kind of code at the field for
        // the other, hence the !m_busy at the end.
        items.push_back(authNote("cv-auth-use-recovery",
            authTextButton("cv-auth-use-recovery-button", m_recovery ? "Use an authenticator code instead" : "Use a recovery code instead",
                [this] {
                    // The old error goes as well, since it was about the text in the field that is
                    // now leaving.
                    change([this] {
                        m_recovery = !m_recovery;
                        m_error.reset();
                    });
                },
                !m_busy)));
        return makeView<CVAuthFrame>(CV::Auth::branding(), std::move(items));
    }

private:
    void submit()
    {
        if (m_busy || !mounted())
            return;
        change([this] {
            m_busy = true;
            m_error.reset();
        });
        // Exactly one of these gets a value, and which one tells submitSecondFactor the kind of
        // code. A blank field still yields an empty text and is sent, so the refusal comes from
        // the request.
        std::optional<std::string> code, recovery;
        if (m_recovery)
            recovery = trimmedText(m_recoveryCode);
        else
            code = trimmedText(m_code);
        spawn(run(context().lifetime(), this, std::move(code), std::move(recovery)));
    }

    static Task<void> run(LifetimeToken life, VerifyState* self, std::optional<std::string> code, std::optional<std::string> recovery)
    {
        std::optional<std::string> error;
        try {
            Task<CVAccount> submitting = CV::Auth::submitSecondFactor(code, recovery);
            co_await submitting;
        } catch (const std::exception& failure) {
            // verifyFailureText has a sentence for whatever it is given, so an empty error further
            // down means the code was accepted.
            error = verifyFailureText(failure);
        }
        // Only the copies made for this request are wiped here. The members stay, so a refused
        // code can be corrected, and are wiped in dispose.
        if (code)
            wipeText(*code);
        if (recovery)
            wipeText(*recovery);
        if (life.expired())
            co_return;
        self->change([&] {
            self->m_busy = false;
            self->m_error = error;
        });
        // A refused code leaves the page open with the error at the field; only an accepted one
        // closes it.
        if (!error)
            close(self->context());
    }

    // With a page underneath, this one pops itself with true, the answer promptStepUp waits for.
    // Without an attached router it pops too, even if no navigator was found or it cannot pop. As
    // the bottom page of an attached router it has nothing to return to and goes to "/" instead.
    static void close(ViewContext& context)
    {
        CVRouter* navigator = navigatorOf(context);
        if (navigator && navigator->canPop())
            popNavigator(context, std::any(true));
        else if (!routerAttached())
            popNavigator(context, std::any(true));
        else
            navigateTo(CVLocation("/"));
    }

    // Each mode has its own text; m_recovery decides which of them is shown and sent.
    std::string m_code, m_recoveryCode;
    bool m_recovery = false;
    bool m_busy = false;
    std::optional<std::string> m_error;
};

// A plain page around a view, on the page background.
class PlainAuthPage final : public StatelessView {
public:
    explicit PlainAuthPage(ViewRef body) : m_body(std::move(body)) { }
    ViewRef build(ViewContext& context) const override
    {
        return makeView<CVBox>(CVBox::Fields { .child = m_body, .style = CVBoxStyle(CVBoxStyle::Fields { .backgroundColor = themeOf(context).pageBackground }) });
    }

private:
    ViewRef m_body;
};

// m_forSignIn names the page the link stands on, not the one it leads to: true, on the sign-in
// page, gives "Create an account" and the sign-up location. The link has three forms: a location
// link, an empty box, or a button that pushes the other page.
class FooterLink final : public StatelessView {
public:
    FooterLink(std::optional<std::string> from, bool forSignIn) : m_from(std::move(from)), m_forSignIn(forSignIn) { }
    ViewRef build(ViewContext& context) const override
    {
        const CVAuthLocations& locations = authLocations();
        const auto& target = m_forSignIn ? locations.signUpLocation : locations.signInLocation;
        std::string label = m_forSignIn ? "Create an account" : "Already have an account? Sign in";
        const auto& theme = themeOf(context);
        if (target) {
            // "from" is added only when there is one, so a plain visit keeps a plain target
            // without a query.
            CVLocation location = m_from ? target->withQuery({ { "from", safeReturnPath(*m_from) } }) : *target;
            const TextStyle& text = theme.textTheme.labelLarge;
            ViewRef child = makeView<CVText>(label, CVBoxStyle(CVBoxStyle::Fields { .color = theme.colorScheme.primary, .fontSize = text.fontSize, .fontWeight = text.fontWeight }));
            // The focus highlight keeps 4 on either side of the label and 6 above and below it.
            return makeView<CVBox>(CVBox::Fields { .children = { makeView<CVNavLink>(CVNavLink::Fields {
                                                       .location = location, .child = child, .insets = EdgeInsets { 4, 6, 4, 6 } }) },
                .layout = CVBoxLayout::row,
                .align = CVAlign::center,
                .key = ViewKey("cv-auth-footer-link") });
        }
        // The application has registered its auth routes but set no location for this target, so
        // an empty box stands in and no page is pushed past the route table.
        if (locations.authRoutesRegistered)
            return makeView<CVBox>(CVBox::Fields {});
        // The handler runs long after build has returned, so it captures copies of the fields. The
        // context pointer may be used only after life has shown that the context still exists.
        ViewContext* page = &context;
        LifetimeToken life = context.lifetime();
        std::optional<std::string> from = m_from;
        bool forSignIn = m_forSignIn;
        return authTextButton("cv-auth-footer-link", label, [page, life, from, forSignIn] {
            if (life.expired())
                return;
            CVRouter* navigator = navigatorOf(*page);
            if (!navigator)
                return;
            // Without registered routes the other page goes directly onto the nearest navigator.
            // The page builder captures by value as well, because it can be called after the tap
            // handler has finished.
            spawn(navigator->pushPage([from, forSignIn](const RouteState& state) {
                ViewRef other = forSignIn ? ViewRef(makeView<CVSignUpScreen>(from)) : ViewRef(makeView<CVSignInScreen>(from));
                // A pushed page gets no surroundings from a route table, so PlainAuthPage supplies
                // the page background.
                return RoutePage { state.pageKey, makeView<PlainAuthPage>(other), PageTransition::none() };
            }));
        });
    }

private:
    std::optional<std::string> m_from;
    bool m_forSignIn;
};

} // namespace

CVSignInScreen::CVSignInScreen(std::optional<std::string> from, std::optional<ViewKey> key) : StatefulView(std::move(key)), m_from(std::move(from)) { }
std::unique_ptr<ViewStateBase> CVSignInScreen::createState() const { return std::make_unique<SignInState>(); }

CVSignUpScreen::CVSignUpScreen(std::optional<std::string> from, std::optional<ViewKey> key) : StatefulView(std::move(key)), m_from(std::move(from)) { }
std::unique_ptr<ViewStateBase> CVSignUpScreen::createState() const { return std::make_unique<SignUpState>(); }

CVVerifyIdentityScreen::CVVerifyIdentityScreen(std::optional<ViewKey> key) : StatefulView(std::move(key)) { }
std::unique_ptr<ViewStateBase> CVVerifyIdentityScreen::createState() const { return std::make_unique<VerifyState>(); }

// The second argument says which page asks for the link, as in FooterLink.
ViewRef authFooterLink(const std::optional<std::string>& returnLocation, bool forSignIn) { return makeView<FooterLink>(returnLocation, forSignIn); }

ViewRef authPromptPage() { return makeView<PlainAuthPage>(makeView<CVVerifyIdentityScreen>()); }

// Gives true only when the verify page pops itself with true. A missing router, an empty page
// stack, a pop without a value and a value of another type all give false, so callers can treat
// false as not verified.
Task<bool> promptStepUp()
{
    std::shared_ptr<CVRouter> router = CVNavigation::attachedRouter();
    // On an empty stack the verify page would be the bottom one, and after a correct code it would
    // go to "/" and not pop with an answer.
    if (!router || router->pages().empty())
        co_return false;
    Task<std::optional<std::any>> pushing = router->pushPage([](const RouteState& state) { return RoutePage { state.pageKey, authPromptPage(), PageTransition::none() }; });
    // The wait lasts as long as the page is open. The local shared pointer keeps the router alive
    // for that time.
    std::optional<std::any> result = co_await pushing;
    if (!result)
        co_return false;
    // The pointer form of any_cast gives null for a value of another type, where the value form
    // would throw.
    const bool* verified = std::any_cast<bool>(&*result);
    co_return verified && *verified;
}

} // namespace cv::ui
