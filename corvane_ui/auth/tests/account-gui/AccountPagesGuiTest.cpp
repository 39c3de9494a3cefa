/*
 * Drives the account screens in a GTK window and checks both what they show and what they send. A
 * page's requests go through the installed client to a tapping sender, which notes each request on
 * its way out and each answer on its way back. Tests fill fields and tap widgets by key, wait
 * until no progress widget is left, and then read notes or recorded bodies. Where a state needs a
 * late or unusual answer, a test installs a client with a held sender or scripts the reply before
 * the screen mounts.
 */
#include "../pages-gui/AuthPagesGuiSupport.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_ui/auth/pages/AccountScreens.h"

#include <zbar.h>

namespace cv::testing {
namespace {

// Sends through the real sender and keeps the answers' bodies by path, so a test knows what the
// page was told (the enrolment address) without asking the page.
class TappedSender {
public:
    CVAuthSender sender()
    {
        // The lambda captures the shared records and not this, because a client that keeps the
        // sender can outlive this object.
        auto bodies = m_bodies;
        auto count = m_count;
        auto sent = m_sent;
        return [bodies, count, sent](CVHttpRequest request) {
            // Noted before sending, so a request that is still waiting or that fails is listed
            // here too.
            sent->push_back({ request.url, std::string(request.body.begin(), request.body.end()) });
            return send(bodies, count, std::move(request));
        };
    }
    Value lastAnswer(const std::string& suffix) const
    {
        // Searches from the newest answer back and compares the end of the URL, so
        // "/auth/factors/totp" does not match a longer path below it. Error answers are kept like
        // the others; with no match the result is an empty Value.
        for (auto it = m_bodies->rbegin(); it != m_bodies->rend(); ++it)
            if (it->first.size() >= suffix.size() && it->first.compare(it->first.size() - suffix.size(), suffix.size(), suffix) == 0)
                return Value::parse(it->second);
        return Value();
    }
    int count() const { return *m_count; }
    // The bodies the client sent to URLs ending in the path, in order (the stand-in redacts codes).
    std::vector<Value> sentBodies(const std::string& path) const
    {
        std::vector<Value> out;
        // A request without a body still adds an entry, an empty Value, so the size of the result
        // is the number of requests to that path.
        for (const auto& [url, body] : *m_sent)
            if (url.size() >= path.size() && url.compare(url.size() - path.size(), path.size(), path) == 0)
                out.push_back(body.empty() ? Value() : Value::parse(body));
        return out;
    }

private:
    static Task<CVHttpResponse> send(std::shared_ptr<std::vector<std::pair<std::string, std::string>>> bodies, std::shared_ptr<int> count, CVHttpRequest request)
    {
        ++*count;
        // The URL is copied first because the request is moved into the call below, yet it is
        // needed again once the answer is there.
        std::string url = request.url;
        Task<CVHttpResponse> sending = sendHttpRequest(std::move(request));
        CVHttpResponse response = co_await sending;
        // Reached only when an answer arrives: overlapping requests are stored in the order of
        // their answers, and one that throws is counted but leaves no body.
        bodies->push_back({ url, response.body });
        co_return response;
    }
    std::shared_ptr<std::vector<std::pair<std::string, std::string>>> m_bodies = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
    std::shared_ptr<int> m_count = std::make_shared<int>(0);
    std::shared_ptr<std::vector<std::pair<std::string, std::string>>> m_sent = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
};

// Reads the QR codes in an image surface with libzbar; the texts found.
std::vector<std::string> decodeQr(cairo_surface_t* surface, GdkRectangle area)
{
    using namespace zbar; // zbar.h declares its C API in this namespace under C++
    // Rows are addressed by the stride, since cairo may pad them beyond width × 4 bytes. The area
    // must lie inside the surface, whose pixels must be four bytes wide; neither is checked here.
    int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<unsigned char> gray(std::size_t(area.width) * area.height);
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) {
            // With the area at (10, 20) and a stride of 1600, the first pixel is at byte 20 × 1600
            // + 10 × 4 = 32040. Its first three bytes are averaged and the fourth is ignored.
            const unsigned char* p = data + std::size_t(area.y + y) * stride + std::size_t(area.x + x) * 4;
            gray[std::size_t(y) * area.width + x] = static_cast<unsigned char>((p[0] + p[1] + p[2]) / 3);
        }
    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    // ZBAR_NONE addresses every symbology, so this must come before QR is switched on; in the
    // other order it would switch QR off again.
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    // Returns the symbol's bytes as they are, without a guess at their character set.
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    zbar_image_t* image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, area.width, area.height);
    // Without a cleanup handler the image only borrows the pixels, so the vector has to live until
    // the image is destroyed below.
    zbar_image_set_data(image, gray.data(), gray.size(), nullptr);
    std::vector<std::string> found;
    // Zero means no symbol and a negative result means an error; both leave the list empty. The
    // texts are copied out with their length before the image that owns them is destroyed.
    if (zbar_scan_image(scanner, image) > 0)
        for (const zbar_symbol_t* s = zbar_image_first_symbol(image); s; s = zbar_symbol_next(s))
            found.emplace_back(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return found;
}

// Puts a client with the tapping sender in place of the base fixture's own, so that sign-ups made
// through `client` and the pages' requests land in the same record.
class AccountPages : public AuthPagesTest {
protected:
    AccountPages()
    {
        tapped = std::make_shared<CVSessionClient>(CVSessionTokenStore::create(), nullptr, tap.sender());
        client = tapped;
        install(client);
    }
    // The registry is shared by the whole process, so a binding left by one test would otherwise
    // still answer in the next.
    ~AccountPages() override { NativeBindingRegistry::instance().clearForTesting(); }

    void tapAndSettle(const std::string& key)
    {
        tester->tap(key);
        settleRequests();
    }
    void settleRequests()
    {
        // A request can end in one round and start another in the next, so the window is searched
        // again each time. After 100 busy rounds the wait gives up silently, and a hanging request
        // then shows as a failed expectation in the test.
        for (int i = 0; i < 100; ++i) {
            tester->settle();
            bool busy = false;
            std::vector<GtkWidget*> all;
            collectWidgetsOfType(GTK_WIDGET(tester->window()), GTK_TYPE_WIDGET, all);
            for (GtkWidget* w : all) {
                std::string name = gtk_widget_get_name(w);
                // The suffix has 9 characters. The length test keeps the subtraction from wrapping
                // around on short names and also passes over a widget named just "-progress".
                if (name.size() > 9 && name.compare(name.size() - 9, 9, "-progress") == 0)
                    busy = true;
            }
            if (!busy)
                break;
        }
        tester->settle();
    }
    std::vector<Value> bodiesOf(const std::string& path) const { return tap.sentBodies(path); }

    TappedSender tap;
    std::shared_ptr<CVSessionClient> tapped;
};

TEST_F(AccountPages, SecurityBeforeItsFirstLoadShowsTheHeadingLoadingAndAPasswordPartWhoseEnterSubmits)
{
    HeldSender held;
    // Replaces the fixture's client before the mount, so the page's first load goes to the held
    // sender and stays unanswered.
    install(std::make_shared<CVSessionClient>(CVSessionTokenStore::create(), nullptr, held.sender()));
    tester->mount(makeView<CVSecurityScreen>());
    auto texts = shownTexts();
    for (const char* text : { "Security", "Authenticator app", "Loading...", "Password", "Changing your password signs out every other device." })
        EXPECT_TRUE(contains(texts, text)) << text;
    EXPECT_FALSE(tester->find("cv-security-totp-off"));
    EXPECT_FALSE(tester->find("cv-security-password-code"));
    // Enter in the new password runs Change password: its local check answers, nothing is sent.
    fill("cv-security-password-new", "new secret 1234");
    gtk_widget_activate(entry("cv-security-password-new"));
    tester->settle();
    EXPECT_EQ(noteText("cv-security-password-error"), "Enter your current password and a new one.");
    // The one request is the load that mounting started; the password form stopped at its own
    // check because the current password is empty.
    EXPECT_EQ(held.sent(), 1);
    // Failing the load has to end the loading state as well as show the error, so both are checked
    // below.
    held.release(500, "{}");
    tester->settle();
    EXPECT_EQ(noteText("cv-security-error"), "Your security settings could not be loaded.");
    EXPECT_FALSE(contains(shownTexts(), "Loading..."));
}

TEST_F(AccountPages, EnrolmentShowsAQrCodeOfTheAddressAndTurnsTheAppOn)
{
    await(client->signUp("qr@example.com", kPassword, std::nullopt));
    tester->mount(makeView<CVSecurityScreen>());
    ASSERT_TRUE(tester->find("cv-security-totp-off"));
    EXPECT_EQ(noteText("cv-security-totp-off"), "Off");
    tapAndSettle("cv-security-enroll");
    EXPECT_FALSE(tester->find("cv-security-enroll"));
    ASSERT_TRUE(tester->find("cv-security-qr"));
    EXPECT_TRUE(tester->find("cv-security-code"));
    EXPECT_TRUE(contains(labelsUnder(tester->require("cv-security-confirm")), "Turn on"));
    EXPECT_STREQ(atk_object_get_name(tester->atk("cv-security-qr")), "QR code");

    // The expected address comes from the recorded answer and not from the page, so a page that
    // shows and encodes the same wrong text still fails.
    Value enrolment = tap.lastAnswer("/auth/factors/totp");
    std::string uri = enrolment.value("uri", ""), secret = enrolment.value("secret", "");
    ASSERT_EQ(uri.rfind("otpauth://totp/", 0), 0u) << uri;
    EXPECT_EQ(noteText("cv-security-secret"), secret);
    // The allocation also serves as the crop for decoding, which takes its units as pixels of the
    // screenshot.
    GdkRectangle box = tester->allocation("cv-security-qr");
    EXPECT_EQ(box.width, 220);
    EXPECT_EQ(box.height, 220);
    cairo_surface_t* shot = tester->screenshot();
    EXPECT_EQ(decodeQr(shot, box), std::vector<std::string> { uri });
    cairo_surface_destroy(shot);

    // The blanks around the code check that it is accepted with surrounding spaces.
    fill("cv-security-code", " " + codeAt(secret, 0) + " ");
    tapAndSettle("cv-security-confirm");
    EXPECT_EQ(noteText("cv-security-totp-on"), "On");
    EXPECT_FALSE(tester->find("cv-security-qr"));
    EXPECT_FALSE(tester->find("cv-security-error"));
    // Turning the app on creates no recovery codes; they come from a separate step.
    EXPECT_EQ(noteText("cv-security-recovery-remaining"), "Unused recovery codes: 0");
    EXPECT_TRUE(tester->find("cv-security-password-code"));
}

TEST_F(AccountPages, GenerateAsksForAStepUpCodeWhenTheServerWantsOneAndSavedHidesTheCodes)
{
    std::string secret = accountWithAuthenticator("codes@example.com", false);
    tester->mount(makeView<CVSecurityScreen>());
    // Set after the mount and right before the tap, so that generating is the next request the
    // page is asked to make.
    standin.setMfaDemand("next");
    tapAndSettle("cv-security-recovery-generate");
    EXPECT_TRUE(tester->find("cv-security-stepup-code"));
    EXPECT_EQ(noteText("cv-security-error"), "Enter a code from your authenticator app to continue.");
    EXPECT_FALSE(tester->find("cv-security-recovery-code-0"));

    fill("cv-security-stepup-code", codeAt(secret, 30));
    // The step-up finishes the interrupted action by itself: the codes appear without a second tap
    // on generate.
    tapAndSettle("cv-security-stepup");
    EXPECT_FALSE(tester->find("cv-security-stepup-code"));
    EXPECT_FALSE(tester->find("cv-security-error"));
    std::vector<std::string> codes;
    // Looks at 12 keys although 10 codes are expected, so that one or two surplus codes make the
    // size check fail.
    for (int i = 0; i < 12; ++i)
        if (tester->find("cv-security-recovery-code-" + std::to_string(i)))
            codes.push_back(noteText("cv-security-recovery-code-" + std::to_string(i)));
    EXPECT_EQ(codes.size(), 10u);
    Value answer = tap.lastAnswer("/auth/factors/recovery-codes");
    ASSERT_TRUE(answer.contains("recoveryCodes"));
    EXPECT_EQ(answer["recoveryCodes"].front(), codes.front());
    EXPECT_EQ(noteText("cv-security-recovery-remaining"), "Unused recovery codes: 10");
    // Generate is hidden while codes are on display and comes back once they are dismissed below.
    EXPECT_FALSE(tester->find("cv-security-recovery-generate"));

    tapAndSettle("cv-security-recovery-done");
    EXPECT_FALSE(tester->find("cv-security-recovery-code-0"));
    EXPECT_TRUE(tester->find("cv-security-recovery-generate"));
}

TEST_F(AccountPages, ARefusedCopyKeepsTheCodesAndSaysSo)
{
    accountWithAuthenticator("copy@example.com", false);
    std::vector<std::string> copied;
    // Answering false is the refusal. The vector is captured by reference and ends with the test
    // body, while the binding is cleared only in the fixture's destructor, so nothing may copy in
    // between.
    NativeBindingRegistry::instance().registerBinding("clipboard.copy", [&copied](Value args) -> Task<Value> {
        copied.push_back(args.value("text", ""));
        co_return Value(false);
    });
    tester->mount(makeView<CVSecurityScreen>());
    tapAndSettle("cv-security-recovery-generate");
    ASSERT_TRUE(tester->find("cv-security-recovery-code-9"));
    tapAndSettle("cv-security-recovery-copy");
    EXPECT_EQ(noteText("cv-security-error"), "The codes could not be copied. Write them down instead.");
    EXPECT_TRUE(tester->find("cv-security-recovery-code-9"));
    ASSERT_EQ(copied.size(), 1u);
    // Ten codes with nine line breaks: the breaks separate the codes and none follows the last.
    EXPECT_EQ(std::count(copied[0].begin(), copied[0].end(), '\n'), 9);
    EXPECT_EQ(copied[0].substr(0, copied[0].find('\n')), noteText("cv-security-recovery-code-0"));
}

TEST_F(AccountPages, RemovalSendsSixToEightDigitsAsTheCodeAndAnythingElseAsARecoveryCode)
{
    accountWithAuthenticator("remove@example.com", false);
    tester->mount(makeView<CVSecurityScreen>());
    tapAndSettle("cv-security-remove");
    EXPECT_EQ(noteText("cv-security-error"), "Enter a code from your authenticator app or a recovery code.");
    // The field is still empty here, so the message comes from the page and no request is made.
    EXPECT_TRUE(bodiesOf("/api/auth/factors/remove").empty());

    struct Case {
        const char* typed;
        const char* key;
        const char* sent;
    };
    // The blanks around six zeros are trimmed before the digits are counted, which makes it a
    // code. Nine digits are one too many, and a letter or a dash rules out a code at any length;
    // those go out unchanged as recovery codes.
    const Case cases[] = {
        { " 000000 ", "code", "000000" },
        { "00000000", "code", "00000000" },
        { "000000000", "recoveryCode", "000000000" },
        { "12a456", "recoveryCode", "12a456" },
        { "1234-5678", "recoveryCode", "1234-5678" },
    };
    for (const auto& c : cases) {
        fill("cv-security-remove-code", c.typed);
        tapAndSettle("cv-security-remove");
        auto bodies = bodiesOf("/api/auth/factors/remove");
        ASSERT_FALSE(bodies.empty()) << c.typed;
        Value expected { { c.key, c.sent } };
        // Comparing the whole body also proves that the other key is absent, not merely empty.
        EXPECT_EQ(bodies.back(), expected) << c.typed;
    }
    // None of the five values was accepted, so the app is still on.
    EXPECT_TRUE(tester->find("cv-security-totp-on"));
}

TEST_F(AccountPages, PasswordChangesSayHowManyOtherDevicesWereSignedOut)
{
    await(client->signUp("pw@example.com", kPassword, std::nullopt));
    tester->mount(makeView<CVSecurityScreen>());
    std::string current = kPassword;
    int round = 0;
    // The three counts cover the wording for none, one and several. They also show that each
    // change ends the other sessions: if the device of the second round had stayed signed in, the
    // third would report 4 and not 3.
    for (int others : { 0, 1, 3 }) {
        for (int i = 0; i < others; ++i) {
            // The client goes at the end of each pass without signing out, so its session still
            // counts as another device.
            CVSessionClient other(CVSessionTokenStore::create(), nullptr);
            await(other.signIn("pw@example.com", current));
        }
        std::string next = "next secret number " + std::to_string(++round);
        fill("cv-security-password-current", current);
        fill("cv-security-password-new", next);
        tapAndSettle("cv-security-password-submit");
        std::string expected = others == 0 ? "Your password was changed."
            : others == 1                  ? "Your password was changed, and 1 other device was signed out."
                                           : "Your password was changed, and 3 other devices were signed out.";
        EXPECT_EQ(noteText("cv-security-password-done"), expected);
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry("cv-security-password-current"))), "");
        // The next round signs its devices in with this password and types it as the current one.
        current = next;
    }
    // An empty current password sends nothing.
    std::size_t sent = bodiesOf("/api/auth/account/password").size();
    fill("cv-security-password-new", "another one 99");
    tapAndSettle("cv-security-password-submit");
    EXPECT_EQ(noteText("cv-security-password-error"), "Enter your current password and a new one.");
    // A refused attempt also takes away the success note of the change before it.
    EXPECT_FALSE(tester->find("cv-security-password-done"));
    // Three changes have already gone out, so the count is compared with the one taken before the
    // tap and not with zero.
    EXPECT_EQ(bodiesOf("/api/auth/account/password").size(), sent);
}

TEST_F(AccountPages, AClosedPageIgnoresLateAnswersAndEmptiesItsFields)
{
    HeldSender held;
    install(std::make_shared<CVSessionClient>(CVSessionTokenStore::create(), nullptr, held.sender()));
    tester->mount(makeView<CVSecurityScreen>());
    fill("cv-security-password-current", "old secret");
    fill("cv-security-password-new", "new secret 5678");
    // The extra reference keeps the entry alive after its page is closed, so its text can still be
    // read; it is given back below.
    GtkWidget* current = GTK_WIDGET(g_object_ref(entry("cv-security-password-current")));
    // A plain tap, because tapAndSettle would wait for an answer that is being held back.
    tester->tap("cv-security-password-submit");
    tester->settle();
    // The load from mounting and the password change are both open when the page closes.
    EXPECT_EQ(held.sent(), 2);
    tester->mount(makeView<CVBox>(CVBox::Fields { .children = { authText("elsewhere") } }));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(current)), "");
    g_object_unref(current);
    // The status and the password change answer now; nothing of the closed page reacts.
    held.release(200, R"({"totp": false, "recoveryCodes": 0})");
    tester->settle();
    EXPECT_TRUE(contains(shownTexts(), "elsewhere"));
    EXPECT_FALSE(tester->find("cv-security-totp-off"));
}

TEST_F(AccountPages, DevicesShowThisDeviceAndOffersSigningOutOthersFromTwoSessions)
{
    await(client->signUp("dev@example.com", kPassword, std::nullopt));
    std::string mine = client->currentSession()->id;
    tester->mount(makeView<CVDevicesScreen>());
    EXPECT_EQ(noteText("cv-sessions-current-" + mine), "This device");
    // With a single session there are no others to sign out, so the button is absent.
    EXPECT_FALSE(tester->find("cv-sessions-revoke-others"));
    EXPECT_TRUE(contains(shownTexts(), "Linux app"));

    CVSessionClient other(CVSessionTokenStore::create(), nullptr);
    await(other.signIn("dev@example.com", kPassword));
    std::string theirs = other.currentSession()->id;
    // The empty box takes the first screen down, so the next mount starts a new one that loads the
    // list with the second session in it.
    tester->mount(makeView<CVBox>(CVBox::Fields {}));
    tester->mount(makeView<CVDevicesScreen>());
    EXPECT_TRUE(tester->find("cv-sessions-revoke-others"));
    ASSERT_TRUE(tester->find("cv-sessions-revoke-" + theirs));
    tapAndSettle("cv-sessions-revoke-" + theirs);
    EXPECT_FALSE(tester->find("cv-sessions-revoke-" + theirs));
    // Ending their session leaves only this device, which removes the button for the others again.
    EXPECT_FALSE(tester->find("cv-sessions-revoke-others"));
    EXPECT_TRUE(tester->find("cv-sessions-current-" + mine));
}

TEST_F(AccountPages, ASessionWithoutADeviceIsAnUnknownDeviceAndTimesShowInUtc)
{
    await(client->signUp("unknown@example.com", kPassword, std::nullopt));
    // The entry has no device. Its last activity is written as 09:04 at +02:00, which is 07:04
    // UTC, so a page that merely cut up the string would show the wrong hour.
    Value list { { "sessions",
        Value::array({ Value { { "id", "ses_a" }, { "userId", "u" }, { "createdAt", "2026-03-05T07:00:00.000Z" }, { "lastSeenAt", "2026-03-05T09:04:00+02:00" },
            { "isCurrent", true } } }) } };
    // Scripted before the mount, because the screen asks for the list as soon as it is shown.
    standin.script("/auth/sessions", 200, list.dump());
    tester->mount(makeView<CVDevicesScreen>());
    auto texts = shownTexts();
    EXPECT_TRUE(contains(texts, "Unknown device"));
    EXPECT_TRUE(contains(texts, "Last active 2026-03-05 07:04 UTC"));
}

TEST_F(AccountPages, ProfileShowsNoNameLineAndTheAddressSentences)
{
    await(client->signUp("p@example.com", kPassword, std::nullopt));
    // A second account takes the address, so that changing to it is refused further down.
    CVSessionClient other(CVSessionTokenStore::create(), nullptr);
    await(other.signUp("taken@example.com", kPassword, std::nullopt));
    tester->mount(makeView<CVProfileScreen>());
    EXPECT_FALSE(tester->find("cv-profile-name"));
    EXPECT_EQ(noteText("cv-profile-email"), "p@example.com");
    EXPECT_FALSE(tester->find("cv-profile-pending"));

    fill("cv-profile-new-email", "not an address");
    tapAndSettle("cv-profile-change-email");
    EXPECT_EQ(noteText("cv-profile-error"), "That e-mail address is not valid.");
    // Sent unchecked, even when empty.
    fill("cv-profile-new-email", "");
    tapAndSettle("cv-profile-change-email");
    EXPECT_EQ(noteText("cv-profile-error"), "That e-mail address is not valid.");
    EXPECT_EQ(bodiesOf("/api/auth/account/email").back(), (Value { { "email", "" } }));
    fill("cv-profile-new-email", " taken@example.com ");
    tapAndSettle("cv-profile-change-email");
    EXPECT_EQ(noteText("cv-profile-error"), "That address cannot be used for this account.");

    // The blanks typed here must not turn up in the note below, which names the bare address.
    fill("cv-profile-new-email", " new@example.com ");
    tapAndSettle("cv-profile-change-email");
    EXPECT_FALSE(tester->find("cv-profile-error"));
    EXPECT_EQ(noteText("cv-profile-pending"), "We sent a code to new@example.com. Your address changes once you enter it.");
    EXPECT_TRUE(tester->find("cv-profile-email-code"));
    EXPECT_TRUE(tester->find("cv-profile-verify-email"));
    std::optional<std::string> code = standin.outboxCode("new@example.com");
    // Stops the test here when no code was sent, since the optional is dereferenced next.
    ASSERT_TRUE(code);
    fill("cv-profile-email-code", *code);
    tapAndSettle("cv-profile-verify-email");
    EXPECT_FALSE(tester->find("cv-profile-pending"));
    EXPECT_FALSE(tester->find("cv-profile-email-code"));
    EXPECT_EQ(noteText("cv-profile-email"), "new@example.com");
}

TEST_F(AccountPages, AProfileWithoutAnAddressShowsAnEmptyLineAndANameWhenThereIsOne)
{
    await(client->signUp("q@example.com", kPassword, std::string("Quinn")));
    tester->mount(makeView<CVProfileScreen>());
    EXPECT_EQ(noteText("cv-profile-name"), "Quinn");
    // This account has neither an address nor a name. The address line must still be there with an
    // empty text, unlike the name line, which is left out when there is no name.
    standin.script("/auth/account", 200, R"({"account": {"id": "usr_x"}})");
    tester->mount(makeView<CVBox>(CVBox::Fields {}));
    tester->mount(makeView<CVProfileScreen>());
    ASSERT_TRUE(tester->find("cv-profile-email"));
    EXPECT_EQ(noteText("cv-profile-email"), "");
}

TEST_F(AccountPages, DeleteChecksTheConfirmationThePasswordAndTheCodeBeforeSending)
{
    await(client->signUp("del@example.com", kPassword, std::nullopt));
    tester->mount(makeView<CVDeleteAccountScreen>());
    EXPECT_FALSE(tester->find("cv-delete-code"));
    for (const char* typed : { "delete", "" }) {
        fill("cv-delete-confirm-text", typed);
        // The password is valid in both rounds, so only the confirmation word can be what stops
        // the submit.
        fill("cv-delete-password", kPassword);
        tapAndSettle("cv-delete-submit");
        EXPECT_EQ(noteText("cv-delete-error"), "Type DELETE to confirm.") << typed;
    }
    // Blanks around the word are accepted though lower case was not, so the check moves on to the
    // missing password.
    fill("cv-delete-confirm-text", " DELETE ");
    fill("cv-delete-password", "");
    tapAndSettle("cv-delete-submit");
    EXPECT_EQ(noteText("cv-delete-error"), "Enter your password.");
    EXPECT_TRUE(bodiesOf("/api/auth/account/delete").empty());

    // In this mode the page reports the account as gone; the next test gets a scheduled deletion
    // with its time.
    standin.setDeletionMode("immediate");
    fill("cv-delete-password", kPassword);
    tapAndSettle("cv-delete-submit");
    EXPECT_EQ(noteText("cv-delete-done"), "Your account has been deleted.");
    EXPECT_FALSE(tester->find("cv-delete-submit"));
    // Signed out: the account routes lead to the sign-in page.
    RouteState state;
    state.location = CVLocation("/account/profile");
    // The wanted path travels in the query with its slashes encoded, so "/account/profile" becomes
    // "%2Faccount%2Fprofile".
    EXPECT_EQ(await(requireSignIn(state)), std::optional<std::string>("/login?from=%2Faccount%2Fprofile"));
}

TEST_F(AccountPages, WithTheAppOnAnEmptyCodeSendsNothingAndAScheduledDeletionShowsItsTime)
{
    std::string secret = accountWithAuthenticator("del2@example.com", false);
    tester->mount(makeView<CVDeleteAccountScreen>());
    ASSERT_TRUE(tester->find("cv-delete-code"));
    fill("cv-delete-confirm-text", "DELETE");
    fill("cv-delete-password", kPassword);
    tapAndSettle("cv-delete-submit");
    EXPECT_EQ(noteText("cv-delete-error"), "Enter a code from your authenticator app or a recovery code.");
    EXPECT_TRUE(bodiesOf("/api/auth/account/delete").empty());

    fill("cv-delete-code", codeAt(secret, 30));
    tapAndSettle("cv-delete-submit");
    std::string shown = noteText("cv-delete-scheduled");
    // The time varies from run to run, so only the text before it and the text after it are
    // compared.
    EXPECT_EQ(shown.rfind("Your account will be deleted on ", 0), 0u) << shown;
    EXPECT_NE(shown.find(" UTC, with the data held about you, and you have been signed out everywhere. Sign in before then to keep it."), std::string::npos) << shown;
}

TEST_F(AccountPages, AFailedStatusLoadThenASecondFactorDemandBringsTheCodeField)
{
    std::string secret = accountWithAuthenticator("del3@example.com", false);
    // The failed load leaves the page unaware that the app is on: it shows no code field and no
    // error, and the first submit goes out without a code.
    standin.script("/auth/factors", 500, "{}");
    tester->mount(makeView<CVDeleteAccountScreen>());
    EXPECT_FALSE(tester->find("cv-delete-code"));
    EXPECT_FALSE(tester->find("cv-delete-error"));
    fill("cv-delete-confirm-text", "DELETE");
    fill("cv-delete-password", kPassword);
    tapAndSettle("cv-delete-submit");
    ASSERT_TRUE(tester->find("cv-delete-code"));
    EXPECT_EQ(noteText("cv-delete-error"), "Enter a code from your authenticator app or a recovery code.");
    // Only the code is filled in: the confirmation word and the password must have kept their text
    // through the refused attempt for this submit to pass.
    fill("cv-delete-code", codeAt(secret, 30));
    tapAndSettle("cv-delete-submit");
    EXPECT_TRUE(tester->find("cv-delete-scheduled"));
}

} // namespace
} // namespace cv::testing
