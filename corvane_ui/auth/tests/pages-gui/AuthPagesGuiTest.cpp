/*
 * Drives the sign-in, sign-up and verify pages in a GTK window and checks what they show, what
 * they sent and where the router ended up. A typical test prepares an account through the
 * fixture's client, mounts a page with or without a return location, fills fields by key and
 * submits. Answers arrive while frames are pumped, so texts, recorded bodies and locations are
 * read after settleRequests() or settle(). The pages reach the client through CV::Auth and the
 * router through CVNavigation, so a test that swaps the client or expects a navigation does that
 * setup before it mounts the page.
 */
#include "AuthPagesGuiSupport.h"

#include "corvane_ui/navigation/gtk/Navigator.h"

namespace cv::testing {
namespace {

// The userId has to match the id of the user object in the same scripted answer, since both
// describe one account.
Value sessionAnswer(const std::string& id)
{
    return Value { { "id", id }, { "userId", "usr_scripted" }, { "createdAt", "2026-03-05T07:04:00.000Z" }, { "lastSeenAt", "2026-03-05T07:05:00.000Z" } };
}

// Gives an empty string when the object has no such attribute, so a test can check for absence by
// comparing with "". The value is copied into a std::string before the set is freed, because the
// set owns the strings the loop looks at.
std::string attributeOf(AtkObject* object, const std::string& name)
{
    std::string value;
    AtkAttributeSet* attributes = atk_object_get_attributes(object);
    for (GSList* l = attributes; l; l = l->next)
        if (name == static_cast<AtkAttribute*>(l->data)->name)
            value = static_cast<AtkAttribute*>(l->data)->value;
    atk_attribute_set_free(attributes);
    return value;
}

bool atkEnabled(AtkObject* object)
{
    // ATK hands out a new reference here, so the set is released below. It is fetched again on
    // every call, which lets a test ask once more after the page changed state.
    AtkStateSet* states = atk_object_ref_state_set(object);
    bool enabled = atk_state_set_contains_state(states, ATK_STATE_ENABLED);
    g_object_unref(states);
    return enabled;
}

TEST_F(AuthPagesTest, ASecondFactorDemandAsksForTheCodeAndAWrongCodeSaysSoTwice)
{
    std::string secret = accountWithAuthenticator("mfa@example.com");
    auto router = attachRouter();
    tester->mount(makeView<CVSignInScreen>(std::string("/account/profile")));
    EXPECT_TRUE(tester->find("cv-auth-footer-link"));
    fill("cv-auth-email", "mfa@example.com");
    fill("cv-auth-password", kPassword);
    submit();

    auto texts = shownTexts();
    EXPECT_TRUE(contains(texts, "Verify your identity"));
    EXPECT_TRUE(contains(labelsUnder(tester->require("cv-auth-code")), "Authenticator code"));
    EXPECT_TRUE(contains(labelsUnder(tester->require("cv-auth-submit")), "Continue"));
    EXPECT_FALSE(tester->find("cv-auth-footer-link"));
    EXPECT_FALSE(tester->find("cv-auth-error"));
    EXPECT_FALSE(tester->find("cv-auth-email"));
    EXPECT_EQ(fieldError("cv-auth-code"), "");

    // The enrolment was confirmed with the code of the current step. The fixture's clock stands
    // about 10 s into that step, so an offset of 30 lands about 40 s after its start, which is 10
    // s into the following one.
    std::string good = codeAt(secret, 30);
    // A real code can happen to be 000000; 111111 is typed in that case, so the wrong code differs
    // from the right one whatever the secret.
    fill("cv-auth-code", good == "000000" ? "111111" : "000000");
    // Activating the entry is what the Enter key does, so this attempt goes in without the button.
    // The second attempt below uses the button.
    gtk_widget_activate(entry("cv-auth-code"));
    settleRequests();
    // One refusal shows in two places: as the note of the page, and under the field with the
    // field's label in front.
    EXPECT_EQ(noteText("cv-auth-error"), "That code is not valid.");
    EXPECT_EQ(fieldError("cv-auth-code"), "Code: That code is not valid.");
    // /settings is where attachRouter() starts, so finding it here means the refused code caused
    // no navigation.
    EXPECT_EQ(router->currentLocation().text(), "/settings");

    // The code goes trimmed; a success leaves for the return location.
    fill("cv-auth-code", " " + good + " ");
    submit();
    EXPECT_EQ(router->currentLocation().text(), "/account/profile");
    ASSERT_TRUE(client->currentSession());
}

TEST_F(AuthPagesTest, TheEmailIsTrimmedAndThePasswordIsNot)
{
    await(client->signUp("a@example.com", kPassword, std::nullopt));
    await(client->signOutLocally());
    tester->mount(makeView<CVSignInScreen>());
    fill("cv-auth-email", " a@example.com ");
    fill("cv-auth-password", std::string(kPassword) + " ");
    // The trailing space must reach the backend as part of the password, so this attempt has to be
    // refused. Had the page trimmed it, the sign-in would succeed here.
    submit();
    EXPECT_EQ(noteText("cv-auth-error"), "Wrong email or password");
    EXPECT_EQ(fieldError("cv-auth-password"), "Password: Wrong email or password");
    // The email field is not filled again: the second request is still built from the padded text
    // typed above, and its recorded body must hold the trimmed address.
    fill("cv-auth-password", kPassword);
    submit();
    EXPECT_FALSE(tester->find("cv-auth-error"));
    EXPECT_TRUE(client->currentSession());
    // bodiesTo() compares the whole path, so the sign-up from the setup is not counted and the two
    // attempts remain.
    auto bodies = bodiesTo("/api/auth/sign-in");
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies.back()["email"], "a@example.com");
}

TEST_F(AuthPagesTest, ACancelledDeletionStaysWithoutFromAndLeavesWithIt)
{
    await(client->signUp("gone@example.com", kPassword, std::nullopt));
    await(client->deleteAccount(std::nullopt, kPassword, std::nullopt));
    ASSERT_FALSE(client->token());
    auto router = attachRouter();

    // Without a return location the page stays open, because leaving would take away the note that
    // the deletion was cancelled. The form remains too, and the router keeps its start location.
    tester->mount(makeView<CVSignInScreen>());
    fill("cv-auth-email", "gone@example.com");
    fill("cv-auth-password", kPassword);
    submit();
    EXPECT_EQ(noteText("cv-auth-deletion-cancelled"), "Your account is no longer being deleted: signing in cancelled it.");
    EXPECT_FALSE(tester->find("cv-auth-error"));
    EXPECT_TRUE(tester->find("cv-auth-email"));
    EXPECT_EQ(router->currentLocation().text(), "/settings");

    // Scheduled again, then signed in from a page with a return location: it leaves at once.
    await(client->deleteAccount(std::nullopt, kPassword, std::nullopt));
    // The empty box closes the first sign-in page, so the second one starts without its note or
    // typed text.
    tester->mount(makeView<CVBox>(CVBox::Fields {}));
    tester->mount(makeView<CVSignInScreen>(std::string("/account/profile")));
    fill("cv-auth-email", "gone@example.com");
    fill("cv-auth-password", kPassword);
    submit();
    EXPECT_EQ(router->currentLocation().text(), "/account/profile");
}

TEST_F(AuthPagesTest, AnOutsideReturnLocationGoesHome)
{
    await(client->signUp("a@example.com", kPassword, std::nullopt));
    await(client->signOutLocally());
    auto router = attachRouter();
    // A leading slash alone does not make a location local: after two slashes comes a host name.
    // The page must drop such a location and go to "/", which differs from the router's start at
    // /settings, so the move can be seen.
    tester->mount(makeView<CVSignInScreen>(std::string("//evil.example/x")));
    fill("cv-auth-email", "a@example.com");
    fill("cv-auth-password", kPassword);
    submit();
    EXPECT_EQ(router->currentLocation().text(), "/");
}

TEST_F(AuthPagesTest, SignUpErrorsSitUnderTheirFields)
{
    tester->mount(makeView<CVSignUpScreen>());
    EXPECT_TRUE(tester->find("cv-auth-footer-link"));
    fill("cv-signup-email", "not an address");
    fill("cv-signup-password", kPassword);
    // submit() taps the button key of the sign-in and verify pages. The sign-up button has its own
    // key, so it is tapped directly, and settleRequests() also watches for its progress ring.
    tester->tap("cv-signup-submit");
    settleRequests();
    EXPECT_EQ(fieldError("cv-signup-email"), "Email: That e-mail address is not valid.");
    EXPECT_EQ(fieldError("cv-signup-password"), "");
    EXPECT_EQ(noteText("cv-signup-error"), "That e-mail address is not valid.");

    fill("cv-signup-email", "b@example.com");
    fill("cv-signup-password", "abc");
    gtk_widget_activate(entry("cv-signup-password"));
    settleRequests();
    EXPECT_EQ(fieldError("cv-signup-password"), "Password: That password is too weak.");
    // The new attempt must clear the error of the previous one, or the corrected address would
    // still be marked as wrong.
    EXPECT_EQ(fieldError("cv-signup-email"), "");
}

TEST_F(AuthPagesTest, ANameOfSpacesSendsNoNameAndADoneSignUpShowsItsNote)
{
    tester->mount(makeView<CVSignUpScreen>());
    // Three spaces trim down to nothing, and the body must then leave the name out altogether
    // instead of sending an empty string.
    fill("cv-signup-name", "   ");
    fill("cv-signup-email", "  c@example.com ");
    fill("cv-signup-password", kPassword);
    tester->tap("cv-signup-submit");
    settleRequests();
    EXPECT_EQ(noteText("cv-signup-done"), "Your account is ready.");
    EXPECT_FALSE(tester->find("cv-signup-email"));
    auto bodies = bodiesTo("/api/auth/sign-up");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_FALSE(bodies[0].contains("name"));
    EXPECT_EQ(bodies[0]["email"], "c@example.com");

    // The finished page shows its done note in place of the form, so it is closed first to get an
    // empty form back.
    tester->mount(makeView<CVBox>(CVBox::Fields {}));
    tester->mount(makeView<CVSignUpScreen>());
    fill("cv-signup-name", "  Dana  ");
    fill("cv-signup-email", "d@example.com");
    fill("cv-signup-password", kPassword);
    tester->tap("cv-signup-submit");
    settleRequests();
    bodies = bodiesTo("/api/auth/sign-up");
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1]["name"], "Dana");
}

TEST_F(AuthPagesTest, ASignUpAnsweredWithASecondFactorDemandLeadsToTheSignInPage)
{
    Value answer { { "mfaRequired", true }, { "token", "cvs_pending_scripted" }, { "session", sessionAnswer("ses_scripted") },
        { "user", Value { { "id", "usr_scripted" }, { "email", "e@example.com" } } } };
    // The scripted path goes without the /api prefix that the recorded paths carry in bodiesTo().
    standin.script("/auth/sign-up", 200, answer.dump());
    auto router = attachRouter();
    tester->mount(makeView<CVSignUpScreen>(std::string("/account/profile")));
    fill("cv-signup-email", "e@example.com");
    fill("cv-signup-password", kPassword);
    tester->tap("cv-signup-submit");
    settleRequests();
    EXPECT_FALSE(tester->find("cv-signup-error"));
    EXPECT_EQ(noteText("cv-signup-done"), "Your account is ready.");
    // The return location travels on as a query value, so its slashes are percent-encoded:
    // /account/profile becomes %2Faccount%2Fprofile.
    EXPECT_EQ(router->currentLocation().text(), "/login?from=%2Faccount%2Fprofile");
    // The token of the answer is held as pending, apart from a full session, until the second
    // factor has been given.
    EXPECT_EQ(client->pendingToken(), std::optional<std::string>("cvs_pending_scripted"));
}

TEST_F(AuthPagesTest, TheVerifyPageSwitchesModesAndIsDisabledWhileBusy)
{
    HeldSender held;
    // The replacement client has to be installed before the page is mounted. Its first request
    // takes the queued 403; the second finds the queue empty and waits for release().
    install(std::make_shared<CVSessionClient>(CVSessionTokenStore::create(), nullptr, held.sender()));
    tester->mount(makeView<CVVerifyIdentityScreen>());
    EXPECT_TRUE(contains(shownTexts(), "Enter the code from your authenticator app."));
    held.answer(403, R"({"error":"invalid_code"})");
    fill("cv-auth-code", "123456");
    submit();
    EXPECT_EQ(noteText("cv-auth-error"), "That code is not valid.");
    // Unlike on the sign-in page, the line under the field has no "Code: " in front here.
    EXPECT_EQ(fieldError("cv-auth-code"), "That code is not valid.");

    tester->tap("cv-auth-use-recovery-button");
    tester->settle();
    EXPECT_FALSE(tester->find("cv-auth-error"));
    EXPECT_TRUE(tester->find("cv-auth-recovery-code"));
    EXPECT_TRUE(contains(shownTexts(), "Enter one of your recovery codes."));
    EXPECT_TRUE(contains(labelsUnder(tester->require("cv-auth-use-recovery")), "Use an authenticator code instead"));

    // A submit that is held back: the button shows the ring, the switch is disabled and does nothing.
    fill("cv-auth-recovery-code", " abcd-efgh ");
    // A plain tap, because submit() would go on settling for its full 100 rounds while the ring
    // stays up.
    tester->tap("cv-auth-submit");
    tester->settle();
    ASSERT_TRUE(tester->find("cv-auth-submit-progress"));
    AtkObject* ring = tester->atk("cv-auth-submit-progress");
    EXPECT_STREQ(atk_object_get_name(ring), "Please wait");
    EXPECT_EQ(atk_object_get_role(ring), ATK_ROLE_PROGRESS_BAR);
    EXPECT_FALSE(atkEnabled(tester->atk("cv-auth-submit")));
    EXPECT_FALSE(atkEnabled(tester->atk("cv-auth-use-recovery-button")));
    // Switching modes during a request would swap the field whose code is being checked, so a tap
    // on the disabled switch must leave the recovery field in place.
    tester->tap("cv-auth-use-recovery-button");
    tester->settle();
    EXPECT_TRUE(tester->find("cv-auth-recovery-code"));

    held.release(403, R"({"error":"too_many_attempts"})");
    tester->settle();
    EXPECT_FALSE(tester->find("cv-auth-submit-progress"));
    EXPECT_EQ(noteText("cv-auth-error"), "Too many failed attempts. Try again later.");
    EXPECT_TRUE(atkEnabled(tester->atk("cv-auth-use-recovery-button")));
}

TEST_F(AuthPagesTest, TheErrorNoteIsALiveRegion)
{
    tester->mount(makeView<CVSignInScreen>());
    // No account was made for this address, so the sign-in fails and the note appears.
    fill("cv-auth-email", "nobody@example.com");
    fill("cv-auth-password", "whatever it is");
    submit();
    AtkObject* note = tester->atk("cv-auth-error");
    ASSERT_TRUE(note);
    EXPECT_EQ(attributeOf(note, "live"), "polite");
    // The button serves as the counterexample: it has no live attribute, which attributeOf()
    // reports as an empty string.
    EXPECT_EQ(attributeOf(tester->atk("cv-auth-submit"), "live"), "");
}

TEST_F(AuthPagesTest, PromptStepUpWithoutARouterAnswersFalse)
{
    tester->mount(makeView<CVBox>(CVBox::Fields {}));
    // With no router attached there is nowhere to push the verify page. The prompt must finish at
    // once with false, or its caller would wait forever.
    Task<bool> prompt = promptStepUp();
    tester->settle();
    ASSERT_TRUE(prompt.isDone());
    EXPECT_FALSE(prompt.result());
    EXPECT_FALSE(tester->find("cv-auth-code"));
}

TEST_F(AuthPagesTest, TheStepUpPromptPushesTheVerifyPageAndAnswersTrueAfterACode)
{
    // The account stays signed in, since a step-up confirms an existing session.
    std::string secret = accountWithAuthenticator("step@example.com", false);
    auto router = attachRouter();
    // The prompt pushes its page onto the router, so the navigator itself has to be mounted for
    // the page to appear.
    tester->mount(makeView<NavigatorView>(router));
    Task<bool> prompt = promptStepUp();
    tester->settle();
    ASSERT_TRUE(tester->find("cv-auth-code"));
    EXPECT_FALSE(prompt.isDone());
    fill("cv-auth-code", codeAt(secret, 30));
    submit();
    ASSERT_TRUE(prompt.isDone());
    EXPECT_TRUE(prompt.result());
    EXPECT_FALSE(tester->find("cv-auth-code"));
    // One page left means that the verify page was popped again once the code was accepted.
    EXPECT_EQ(router->pages().size(), 1u);
}

TEST_F(AuthPagesTest, FieldsAreEmptiedWhenTheirPageCloses)
{
    tester->mount(makeView<CVSignInScreen>());
    fill("cv-auth-email", "a@example.com");
    fill("cv-auth-password", "secret typed");
    // The extra references keep both entries alive after their page closes, so their texts can
    // still be read. They are released at the end of the test.
    GtkWidget* password = GTK_WIDGET(g_object_ref(entry("cv-auth-password")));
    GtkWidget* email = GTK_WIDGET(g_object_ref(entry("cv-auth-email")));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(password)), "secret typed");
    EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(password)));
    EXPECT_EQ(gtk_entry_get_input_purpose(GTK_ENTRY(password)), GTK_INPUT_PURPOSE_PASSWORD);
    EXPECT_EQ(gtk_entry_get_input_purpose(GTK_ENTRY(email)), GTK_INPUT_PURPOSE_EMAIL);
    tester->mount(makeView<CVBox>(CVBox::Fields {}));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(password)), "");
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(email)), "");
    g_object_unref(password);
    g_object_unref(email);
}

TEST_F(AuthPagesTest, TheFrameFollowsItsLayoutByWidth)
{
    tester->mount(makeView<CVSignInScreen>());
    tester->resize({ 719, 700 });
    EXPECT_FALSE(tester->find(kAuthBrandPanelKey));
    EXPECT_TRUE(contains(shownTexts(), "Corvane VPN") || contains(shownTexts(), "Welcome"));
    GdkRectangle email = tester->allocation("cv-auth-email");
    // An upper bound, because the column may be narrower than its maximum at this width.
    EXPECT_LE(email.width, 420);
    tester->resize({ 720, 700 });
    ASSERT_TRUE(tester->find(kAuthBrandPanelKey));
    GdkRectangle panel = tester->allocation(kAuthBrandPanelKey);
    email = tester->allocation("cv-auth-email");
    EXPECT_LT(panel.x + panel.width, email.x);
    tester->resize({ 1600, 700 });
    // The rectangles are copies, so they are read again after every resize.
    panel = tester->allocation(kAuthBrandPanelKey);
    email = tester->allocation("cv-auth-email");
    EXPECT_EQ(email.width, 420);
    // At most 1120 wide and centred: 240 on each side, then the outer padding; halves of 512.
    EXPECT_EQ(panel.x, 240 + 32);
    // Of the 1120, the padding takes 2 * 32 and leaves 1056. Two halves of 512 use 1024 of that,
    // and the remaining 32 separate them.
    EXPECT_EQ(panel.width, 512);
}

TEST_F(AuthPagesTest, TheFooterLinkKeepsItsInsetsAroundTheLabel)
{
    for (bool signIn : { true, false }) {
        SCOPED_TRACE(signIn);
        if (signIn)
            tester->mount(makeView<CVSignInScreen>());
        else
            tester->mount(makeView<CVSignUpScreen>());
        GtkWidget* link = tester->require("cv-auth-footer-link");
        std::vector<GtkWidget*> labels;
        collectWidgetsOfType(link, GTK_TYPE_LABEL, labels);
        ASSERT_EQ(labels.size(), 1u);
        GtkAllocation outer {}, label {};
        gtk_widget_get_allocation(link, &outer);
        gtk_widget_get_allocation(labels[0], &label);
        // 6 above and below the label; 4 on either side of it inside the centred link.
        EXPECT_EQ(outer.height, label.height + 12);
        int x = 0, y = 0;
        // Turns the label's top left corner into coordinates of the link, so x and y are the
        // insets themselves.
        gtk_widget_translate_coordinates(labels[0], link, 0, 0, &x, &y);
        EXPECT_EQ(y, 6);
        // With a link 200 wide and a label 100 wide, the padded label takes 108, (200 - 108) / 2 =
        // 46 remains on its left, and the inset of 4 puts the label at 50.
        EXPECT_NEAR(x, (outer.width - (label.width + 8)) / 2.0 + 4, 1.0) << "centring may round by a pixel";
    }
}

} // namespace
} // namespace cv::testing
