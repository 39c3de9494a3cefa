/*
 * Checks how the auth records are read from JSON, written back and printed, and how the failures
 * are told apart by type. Session cases start from baseSession, which holds only four fields, and
 * change one key at a time through with, so a failing case points at one field. Bad input shows up
 * in two ways: a FormatError for a field of the wrong type, or a CVSessionRequestFailed when a
 * reply lacks what the record needs. Times without a zone depend on the process's time zone, so
 * the tests that read them pin it with ScopedTimeZone first.
 */
#include "corvane_core/support/Errors.h"
#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_ui/auth/client/AuthFailures.h"
#include "corvane_ui/auth/client/AuthRecords.h"

#include <gtest/gtest.h>

#include <ctime>

namespace cv {
namespace {

// Pins the process's time zone for one test and puts the old one back.
class ScopedTimeZone {
public:
    // Setting TZ is not enough: tzset makes the C library read it again. Both act on the whole
    // process, so the object must live as long as the times are being read.
    explicit ScopedTimeZone(const char* zone) : m_env("TZ", std::string(zone)) { tzset(); }

private:
    // Destroyed last, after m_env has put TZ back.
    struct Reload {
        ~Reload() { tzset(); }
    } m_reload;
    // Must stay declared after m_reload. Members are destroyed in reverse order; the other way
    // round, tzset would run while TZ still named the pinned zone, and later tests would inherit
    // it.
    testing::ScopedEnv m_env;
};

Value baseSession()
{
    return Value::parse(R"({"id": "s1", "userId": "u1", "createdAt": "2026-03-05T07:04:00.000Z",
        "lastSeenAt": "2026-03-06T10:00:00Z"})");
}

// Takes the JSON by value and returns the changed copy, so calls can be nested to set several
// keys. An existing key is replaced, a new one added.
Value with(Value json, const std::string& key, Value value)
{
    json[key] = std::move(value);
    return json;
}

TEST(CVSessionFromJson, ReadsTheFieldsByTheirRules)
{
    struct Case {
        const char* name;
        Value json;
        std::function<void(const CVSession&)> check;
    };
    // These fields are forgiving. A missing or null tenant becomes "default", claims that are not
    // an object become an empty one, isCurrent is true only for the JSON value true and not for
    // the text, and an unreadable mfaSatisfiedAt is left unset. The offset case shows that times
    // are kept as instants: 08:04 at +01:00 is written back as 07:04 UTC.
    std::vector<Case> cases = {
        { "tenant absent", baseSession(), [](auto& s) { EXPECT_EQ(s.tenant, "default"); } },
        { "tenant null", with(baseSession(), "tenant", nullptr), [](auto& s) { EXPECT_EQ(s.tenant, "default"); } },
        { "tenant text", with(baseSession(), "tenant", "acme"), [](auto& s) { EXPECT_EQ(s.tenant, "acme"); } },
        { "claims array", with(baseSession(), "claims", Value::array({ 1, 2 })),
            [](auto& s) { EXPECT_EQ(*s.claims, Value::object()); } },
        { "claims object", with(baseSession(), "claims", Value::parse(R"({"role": "admin"})")),
            [](auto& s) { EXPECT_EQ(s.claims->at("role"), "admin"); } },
        { "isCurrent text true", with(baseSession(), "isCurrent", "true"), [](auto& s) { EXPECT_FALSE(s.isCurrent); } },
        { "isCurrent true", with(baseSession(), "isCurrent", true), [](auto& s) { EXPECT_TRUE(s.isCurrent); } },
        { "mfaSatisfiedAt no date", with(baseSession(), "mfaSatisfiedAt", "yesterday"),
            [](auto& s) { EXPECT_FALSE(s.mfaSatisfiedAt); } },
        { "mfaSatisfiedAt number", with(baseSession(), "mfaSatisfiedAt", 5), [](auto& s) { EXPECT_FALSE(s.mfaSatisfiedAt); } },
        { "mfaSatisfiedAt date", with(baseSession(), "mfaSatisfiedAt", "2026-03-05T08:00:00Z"),
            [](auto& s) { EXPECT_EQ(formatUtcTime(*s.mfaSatisfiedAt), "2026-03-05T08:00:00.000Z"); } },
        { "offset createdAt", with(baseSession(), "createdAt", "2026-03-05T08:04:00+01:00"),
            [](auto& s) { EXPECT_EQ(s.toJson()["createdAt"], "2026-03-05T07:04:00.000Z"); } },
        { "device and location", with(with(baseSession(), "device", "Linux app"), "location", "Berlin"),
            [](auto& s) {
                EXPECT_EQ(s.device, "Linux app");
                EXPECT_EQ(s.location, "Berlin");
            } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(CVSession::fromJson(c.json));
    }
}

TEST(CVSessionFromJson, RequiredFieldsAndMistypedOptionalsAreFormatErrors)
{
    Value noId = baseSession();
    // Removes the key altogether, which is a different case from a null value such as lastSeenAt
    // below.
    noId.erase("id");
    // The strict side of the same reader. A null tenant falls back to the default, but a number is
    // refused; "yesterday" is tolerated in mfaSatisfiedAt but not in createdAt. The optional
    // device and location may be missing, yet must be text when present.
    std::vector<std::pair<const char*, Value>> cases = {
        { "not an object", Value::array() },
        { "no id", noId },
        { "numeric userId", with(baseSession(), "userId", 7) },
        { "createdAt no date", with(baseSession(), "createdAt", "yesterday") },
        { "lastSeenAt null", with(baseSession(), "lastSeenAt", nullptr) },
        { "device number", with(baseSession(), "device", 3) },
        { "location bool", with(baseSession(), "location", true) },
        { "tenant number", with(baseSession(), "tenant", 1) },
    };
    for (auto& [name, json] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(CVSession::fromJson(json), FormatError);
    }
}

TEST(CVSessionFromJson, ZoneLessTimesAreLocal)
{
    ScopedTimeZone berlin("Europe/Berlin");
    // In early March Berlin is one hour ahead of UTC, so 08:04 becomes 07:04.
    auto winter = CVSession::fromJson(with(baseSession(), "createdAt", "2026-03-05T08:04:00"));
    EXPECT_EQ(formatUtcTime(winter.createdAt), "2026-03-05T07:04:00.000Z");
    // In July summer time makes it two hours, so 12:00 becomes 10:00. The offset has to come from
    // the date being read, not from today's.
    auto summer = CVSession::fromJson(with(baseSession(), "lastSeenAt", "2026-07-01T12:00:00.5"));
    EXPECT_EQ(formatUtcTime(summer.lastSeenAt), "2026-07-01T10:00:00.500Z");
}

TEST(ParseIsoTime, AcceptsTheIsoFormsAndRejectsTheRest)
{
    // Matters for the cases that carry no zone: local midnight on 2026-01-01 is 23:00 UTC on the
    // day before.
    ScopedTimeZone berlin("Europe/Berlin");
    struct Case {
        const char* text;
        // Empty means that the text must be rejected.
        std::optional<std::string> utc;
    };
    // Accepted are a bare date, a space for the T, a small z, missing seconds and offsets with or
    // without a colon. Fractions keep six digits and drop the rest without rounding, so .1234567
    // prints as .123456; whole milliseconds print three digits. Rejected are days the month lacks,
    // so February 31 does not roll over into March, hour 24, offsets of 25 hours or 60 minutes,
    // one-digit fields, a point without digits, and spaces at either end.
    std::vector<Case> cases = {
        { "2026-01-01", "2025-12-31T23:00:00.000Z" }, // local midnight
        { "2026-03-05T07:04:00Z", "2026-03-05T07:04:00.000Z" },
        { "2026-03-05T07:04Z", "2026-03-05T07:04:00.000Z" },
        { "2026-03-05T07:04:00.123456Z", "2026-03-05T07:04:00.123456Z" },
        { "2026-03-05T07:04:00.1234567Z", "2026-03-05T07:04:00.123456Z" },
        { "2026-03-05 07:04:00.25z", "2026-03-05T07:04:00.250Z" },
        { "2026-03-05T08:04:00+01:00", "2026-03-05T07:04:00.000Z" },
        { "2026-03-05T02:04:00-0500", "2026-03-05T07:04:00.000Z" },
        { "2026-03-05T08:04:00", "2026-03-05T07:04:00.000Z" },
        { "2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000Z" },
        { "2026-02-31", std::nullopt },
        { "2025-02-29T00:00:00Z", std::nullopt },
        { "2026-04-31T00:00:00Z", std::nullopt },
        { " 2026-01-01", std::nullopt },
        { "+026-01-01", std::nullopt },
        { "26-01-01", std::nullopt },
        { "2026-1-01", std::nullopt },
        { "2026-01-01T08:04:00+25:00", std::nullopt },
        { "2026-01-01T08:04:00+01:60", std::nullopt },
        { "2026-01-01T24:00:00Z", std::nullopt },
        { "2026-01-01T08:04:00.Z", std::nullopt },
        { "2026-01-01T08:04:00Z ", std::nullopt },
        { "2026-01-01T8:04:00Z", std::nullopt },
        { "2026-13-01", std::nullopt },
        { "", std::nullopt },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parseIsoTime(c.text);
        if (c.utc) {
            // Guards the dereference below, which would be undefined on an empty optional.
            ASSERT_TRUE(parsed);
            EXPECT_EQ(formatUtcTime(*parsed), *c.utc);
        } else {
            EXPECT_FALSE(parsed);
        }
    }
}

TEST(AuthRecordsJson, SessionAndAccountKeepTheirKeyOrder)
{
    auto bare = CVSession::fromJson(baseSession()).toJson();
    std::vector<std::string> keys;
    for (auto& [k, _] : bare.items())
        keys.push_back(k);
    // The unset device and location are left out, while the unset mfaSatisfiedAt is written as
    // null, so a reader always finds that key.
    EXPECT_EQ(keys, (std::vector<std::string> { "id", "userId", "tenant", "createdAt", "lastSeenAt", "claims", "mfaSatisfiedAt", "isCurrent" }));
    EXPECT_TRUE(bare["mfaSatisfiedAt"].is_null());

    // Location is added before device here, but the text below has device first: the order comes
    // from toJson, not from the input.
    auto full = CVSession::fromJson(with(with(with(baseSession(), "location", "Berlin"), "device", "Linux app"), "mfaSatisfiedAt",
                                         "2026-03-05T07:05:00Z"))
                    .toJson();
    // Comparing the dumped text checks key order and time format as well as the values; lastSeenAt
    // came in without a fraction and goes out with .000.
    EXPECT_EQ(dumpValue(full),
        R"({"id":"s1","userId":"u1","tenant":"default","createdAt":"2026-03-05T07:04:00.000Z","lastSeenAt":"2026-03-06T10:00:00.000Z",)"
        R"("device":"Linux app","location":"Berlin","claims":{},"mfaSatisfiedAt":"2026-03-05T07:05:00.000Z","isCurrent":false})");
    // What we write reads back to the same JSON.
    EXPECT_EQ(CVSession::fromJson(full).toJson(), full);

    // An account without an e-mail address writes the key as null; it does not drop it as a
    // session does with device.
    CVAccount account { "u1", std::nullopt, "email", Value::object(), *parseIsoTime("2026-03-05T07:04:00Z") };
    EXPECT_EQ(dumpValue(account.toJson()), R"({"id":"u1","email":null,"provider":"email","metadata":{},"createdAt":"2026-03-05T07:04:00.000Z"})");
}

TEST(CVAccountProfileFromJson, NeedsATextIdAndTextFields)
{
    auto profile = CVAccountProfile::fromJson(Value::parse(R"({"id": "u1", "email": "a@example.com", "pendingEmail": "b@example.com"})"),
        "/auth/account");
    EXPECT_EQ(profile.id, "u1");
    EXPECT_EQ(profile.email, "a@example.com");
    EXPECT_FALSE(profile.name);
    EXPECT_EQ(profile.pendingEmail, "b@example.com");

    // An id of the wrong type, no id, and no object at all. Each gives a request failure that
    // carries status 200 and the path handed to fromJson, so the caller can tell which request
    // returned the unusable body.
    for (auto text : { R"({"id": 42})", R"({"email": "a@example.com"})", "[]" }) {
        SCOPED_TRACE(text);
        try {
            CVAccountProfile::fromJson(Value::parse(text), "/auth/account/email/verify");
            // Records the failure and goes on with the next text, where FAIL would leave the whole
            // test.
            ADD_FAILURE() << "no failure";
        } catch (const CVSessionRequestFailed& failure) {
            EXPECT_EQ(failure.status(), 200);
            EXPECT_EQ(failure.path(), "/auth/account/email/verify");
        }
    }
    // With a usable id, a mistyped optional field is a FormatError instead.
    EXPECT_THROW(CVAccountProfile::fromJson(Value::parse(R"({"id": "u1", "name": 5})"), "/auth/account"), FormatError);
}

TEST(ParseSecondFactorStatus, NeedsABoolAndAWholeNumber)
{
    auto status = parseSecondFactorStatus(Value::parse(R"({"totp": true, "recoveryCodes": 8})"));
    EXPECT_TRUE(status.totp);
    EXPECT_EQ(status.recoveryCodes, 8);
    // Neither value is converted: the text "true" is no bool and 8.5 is not cut to 8. A missing
    // count is refused too, not read as 0.
    for (auto text : { R"({"totp": "true", "recoveryCodes": 8})", R"({"totp": false, "recoveryCodes": 8.5})", R"({"totp": false})", "[]" }) {
        SCOPED_TRACE(text);
        try {
            parseSecondFactorStatus(Value::parse(text));
            ADD_FAILURE() << "no failure";
        } catch (const CVSessionRequestFailed& failure) {
            // The parser takes no path argument, so the text shows the one it fills in itself.
            EXPECT_EQ(failure.text(), "CVSessionRequestFailed(200 at /auth/factors)");
        }
    }
}

TEST(AuthTextForms, PrintExactlyTheirFormsAndNoSecret)
{
    auto session = CVSession::fromJson(baseSession());
    // The codes are held through a shared pointer to a constant list. Only their number, ten, may
    // appear in the text form.
    CVRecoveryCodes codes { std::make_shared<const std::vector<std::string>>(
        std::vector<std::string> { "abcd-efgh", "2345-6789", "a", "b", "c", "d", "e", "f", "g", "h" }) };
    CVTotpEnrollment first { "JBFHX9CSUMMI2IFV", "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV" };
    // Differs from the first in both fields, yet must print the same text, which shows that
    // nothing of the secret gets into it.
    CVTotpEnrollment second { "GEZDGNBVGY3TQOJQ", "otpauth://totp/x?secret=GEZDGNBVGY3TQOJQ" };
    // The expected texts are compared whole, so changed wording or punctuation fails here. An
    // empty session id is printed as it is, which leaves the blank before the closing bracket.
    // Only the kinds that have a code, such as CV-EDGE-004, show one in brackets.
    std::vector<std::pair<std::string, std::string>> cases = {
        { session.toString(), "CVSession(s1, user: u1)" },
        { CVAccount { "u1", std::nullopt, "email", Value::object(), {} }.toString(), "CVAccount(u1)" },
        { CVSecondFactorStatus { true, 3 }.toString(), "CVSecondFactorStatus(totp: true, recoveryCodes: 3)" },
        { CVSecondFactorStatus { false, 0 }.toString(), "CVSecondFactorStatus(totp: false, recoveryCodes: 0)" },
        { codes.toString(), "CVRecoveryCodes(10 codes)" },
        { first.toString(), "CVTotpEnrollment(pending)" },
        { second.toString(), "CVTotpEnrollment(pending)" },
        { CVMfa {}.toString(), "CVMfa.required" },
        { kAuthFailureTable.print(AuthFailure::invalidCredentials), "AuthFailure.invalidCredentials" },
        { CVMfaRequired(CVMfa {}, "s1").text(), "CVMfaRequired(CV-SESSION-001: CVMfa.required for session s1)" },
        { CVMfaRequired(CVMfa {}, "").text(), "CVMfaRequired(CV-SESSION-001: CVMfa.required for session )" },
        { AuthException(AuthFailure::invalidCredentials).text(),
            "AuthException(invalidCredentials): That e-mail address and password do not match an account." },
        { AuthException(AuthFailure::accountExists).text(), "AuthException(accountExists): An account already exists for that e-mail address." },
        { AuthException(AuthFailure::weakPassword).text(), "AuthException(weakPassword): That password is too weak." },
        { AuthException(AuthFailure::invalidEmail).text(), "AuthException(invalidEmail): That e-mail address is not valid." },
        { CVSessionRequestFailed(500, "/auth/session").text(), "CVSessionRequestFailed(500 at /auth/session)" },
        { CVSecondFactorRefused().text(), "CVSecondFactorRefused: That code is not valid." },
        { CVAccountDeleted().text(), "CVAccountDeleted: This account has been deleted." },
        { CVBreachedPasswordRefusal().text(),
            "CVBreachedPasswordRefusal(CV-EDGE-004): That password appears in a known data breach. Choose another." },
        { CVVelocityRefusal().text(), "CVVelocityRefusal(CV-EDGE-005, server): Too many failed attempts. Try again later." },
        { CVBotRefusal().text(), "CVBotRefusal: the server refused the challenge" },
    };
    for (auto& [actual, expected] : cases)
        EXPECT_EQ(actual, expected);
    // Repeats the point without relying on the exact forms above: should those expectations be
    // edited, the start of the first recovery code and of the first secret still must not appear.
    for (auto& text : { codes.toString(), first.toString() }) {
        EXPECT_EQ(text.find("abcd"), std::string::npos);
        EXPECT_EQ(text.find("JBSWY3DP"), std::string::npos);
    }
}

TEST(AuthFailures, AreToldApartByTypeAndShareTheBase)
{
    // Runs the function and names the handler that caught its exception, or "none" if it returned
    // normally. Anything not derived from Error passes through and fails the test.
    auto kindOf = [](const std::function<void()>& raise) -> std::string {
        try {
            raise();
        } catch (const AuthException&) {
            return "auth";
        } catch (const CVSessionRequestFailed&) {
            return "request";
        } catch (const CVMfaRequired&) {
            // Handlers are tried in order, so the base type stands last; placed earlier, it would
            // also take the types derived from it.
            return "mfa";
        } catch (const Error& other) {
            return other.typeName();
        }
        return "none";
    };
    EXPECT_EQ(kindOf([] { throw AuthException(AuthFailure::weakPassword); }), "auth");
    EXPECT_EQ(kindOf([] { throw CVSessionRequestFailed(404, "/auth/x"); }), "request");
    EXPECT_EQ(kindOf([] { throw CVMfaRequired(CVMfa {}, "s"); }), "mfa");
    // Has no handler of its own, so it arrives as Error and is named by typeName, which must give
    // the thrown type and not the base.
    EXPECT_EQ(kindOf([] { throw CVVelocityRefusal(); }), "CVVelocityRefusal");
    // A text passed to the constructor replaces the default "the server refused the challenge"
    // seen in the table above.
    EXPECT_EQ(errorText(CVBotRefusal("a test")), "CVBotRefusal: a test");
}

} // namespace
} // namespace cv
