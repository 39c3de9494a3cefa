// The promises a real backend keeps about guessing, secrets and slow clients.
#include "BackendTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace backendstandin::testing {
namespace {

// A six-digit code that none of the three steps around that time accepts.
std::string wrongCode(const std::string& secret, long long at)
{
    for (int n = 0;; ++n) {
        char text[8];
        std::snprintf(text, sizeof text, "%06d", (123457 + n * 7919) % 1000000);
        if (text != totpCode(secret, at - 30) && text != totpCode(secret, at) && text != totpCode(secret, at + 30))
            return text;
    }
}

class SignInLimits : public BackendTest {
protected:
    std::string pendingSignIn(const std::string& email)
    {
        auto answer = signIn(email);
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(json(answer)["mfaRequired"], true);
        return json(answer)["token"];
    }
    CVHttpResponse secondFactor(const std::string& token, Value body) { return api("POST", "/auth/second-factor", token, std::move(body)); }
    // Aligns the clock 10 s into a step and keeps that offset; at(s) moves the clock s seconds past it.
    void alignAndRemember()
    {
        alignClockToStep();
        m_aligned = standin.nowMillis() / 1000 - std::time(nullptr);
    }
    void at(long long seconds) { standin.setClockOffset(m_aligned + seconds); }
    long long m_aligned = 0;
};

TEST_F(SignInLimits, SecondFactorFailuresCountPerAccountAcrossSignInsAndThenWait)
{
    auto account = signUp("limit@example.com");
    auto [secret, token] = enableTotp(account.token);
    alignAndRemember();
    long long start = nowSeconds();

    // Ten failures over three sign-ins, recovery codes counted alike: none of them ends in five.
    std::string a = pendingSignIn("limit@example.com");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(errorOf(secondFactor(a, Value { { "code", wrongCode(secret, start) } })), "invalid_code");
    std::string b = pendingSignIn("limit@example.com");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(errorOf(secondFactor(b, Value { { "recoveryCode", "abcd-efgh" } })), "invalid_code");
    std::string c = pendingSignIn("limit@example.com");
    EXPECT_EQ(errorOf(secondFactor(c, Value { { "code", wrongCode(secret, start) } })), "invalid_code");
    EXPECT_EQ(errorOf(api("POST", "/auth/factors/remove", token, Value { { "code", wrongCode(secret, start) } })), "invalid_code");

    // Now even the right code waits, at every endpoint that takes one, for 30 s.
    const std::string good = totpCode(secret, start + 30);
    EXPECT_EQ(errorOf(secondFactor(c, Value { { "code", good } })), "too_many_attempts");
    EXPECT_EQ(errorOf(api("POST", "/auth/factors/remove", token, Value { { "code", good } })), "too_many_attempts");
    std::string d = pendingSignIn("limit@example.com");
    EXPECT_EQ(errorOf(secondFactor(d, Value { { "code", good } })), "too_many_attempts");

    // After it, one more try; a failure doubles the wait to a minute.
    at(31);
    EXPECT_EQ(errorOf(secondFactor(c, Value { { "code", wrongCode(secret, nowSeconds()) } })), "invalid_code");
    at(31 + 59);
    EXPECT_EQ(errorOf(secondFactor(c, Value { { "code", totpCode(secret, nowSeconds()) } })), "too_many_attempts");
    at(31 + 61);
    auto passed = secondFactor(c, Value { { "code", totpCode(secret, nowSeconds()) } });
    ASSERT_EQ(passed.status, 200) << passed.body;

    // A success starts the count afresh.
    std::string e = pendingSignIn("limit@example.com");
    EXPECT_EQ(errorOf(secondFactor(e, Value { { "code", wrongCode(secret, nowSeconds()) } })), "invalid_code");
    EXPECT_EQ(secondFactor(e, Value { { "code", totpCode(secret, nowSeconds() + 30) } }).status, 200);
}

TEST_F(SignInLimits, ACodeWorksOnceWithinItsStepWhereverItIsUsed)
{
    auto account = signUp("once@example.com");
    auto [secret, token] = enableTotp(account.token);
    std::string code = totpCode(secret, nowSeconds() + 30);
    EXPECT_EQ(secondFactor(pendingSignIn("once@example.com"), Value { { "code", code } }).status, 200);
    std::string again = pendingSignIn("once@example.com");
    EXPECT_EQ(errorOf(secondFactor(again, Value { { "code", code } })), "invalid_code");
    EXPECT_EQ(errorOf(api("POST", "/auth/factors/remove", token, Value { { "code", code } })), "invalid_code");
    EXPECT_EQ(json(api("GET", "/auth/factors", token))["totp"], true);
}

TEST_F(SignInLimits, ARefusedPasswordChangeUsesUpNoCode)
{
    auto account = signUp("keep@example.com");
    auto [secret, token] = enableTotp(account.token);
    auto generated = api("POST", "/auth/factors/recovery-codes", token);
    ASSERT_EQ(generated.status, 200) << generated.body;
    token = json(generated)["token"];
    std::string recovery = json(generated)["recoveryCodes"][0];
    std::string code = totpCode(secret, nowSeconds() + 30);

    struct Case {
        const char* name;
        Value body;
        const char* error;
    };
    const Case refused[] = {
        { "wrong password, good recovery code", { { "currentPassword", "wrong" }, { "newPassword", "another horse 43" }, { "recoveryCode", recovery } },
            "invalid_credentials" },
        { "wrong password, good code", { { "currentPassword", "wrong" }, { "newPassword", "another horse 43" }, { "code", code } },
            "invalid_credentials" },
        { "weak new password, good recovery code", { { "currentPassword", kPassword }, { "newPassword", "short" }, { "recoveryCode", recovery } },
            "weak_password" },
        { "breached new password, good code", { { "currentPassword", kPassword }, { "newPassword", "password123" }, { "code", code } },
            "breached_password" },
        { "no second factor", { { "currentPassword", kPassword }, { "newPassword", "another horse 43" } }, "mfa_required" },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(api("POST", "/auth/account/password", token, c.body)), c.error);
        EXPECT_EQ(json(api("GET", "/auth/factors", token))["recoveryCodes"], 10);
    }
    // Both are still good: the recovery code changes the password, the code passes a sign-in.
    auto changed = api("POST", "/auth/account/password", token,
        Value { { "currentPassword", kPassword }, { "newPassword", "another horse 43" }, { "recoveryCode", recovery } });
    ASSERT_EQ(changed.status, 200) << changed.body;
    token = json(changed)["token"];
    EXPECT_EQ(json(api("GET", "/auth/factors", token))["recoveryCodes"], 9);
    auto pending = signIn("keep@example.com", "another horse 43");
    ASSERT_EQ(pending.status, 200) << pending.body;
    EXPECT_EQ(secondFactor(json(pending)["token"], Value { { "code", code } }).status, 200);
}

TEST_F(SignInLimits, WithAnAuthenticatorOnlyTheSecondFactorCancelsAScheduledDeletion)
{
    auto account = signUp("later@example.com");
    auto [secret, token] = enableTotp(account.token);
    alignAndRemember();
    EXPECT_EQ(errorOf(api("POST", "/auth/account/delete", token, Value { { "password", kPassword }, { "confirm", true } })), "mfa_required");
    auto deleted = api("POST", "/auth/account/delete", token,
        Value { { "password", kPassword }, { "confirm", true }, { "code", totpCode(secret, nowSeconds() + 30) } });
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    ASSERT_EQ(json(deleted)["scheduled"], true);

    // The password alone leaves it scheduled; a sign-in abandoned there changes nothing.
    auto passwordOnly = signIn("later@example.com");
    EXPECT_FALSE(json(passwordOnly).contains("deletionCancelled"));
    auto pending = signIn("later@example.com");
    EXPECT_FALSE(json(pending).contains("deletionCancelled"));
    at(30);
    auto passed = secondFactor(json(pending)["token"], Value { { "code", totpCode(secret, nowSeconds() + 30) } });
    ASSERT_EQ(passed.status, 200) << passed.body;
    EXPECT_EQ(json(passed)["deletionCancelled"], true);

    // Cancelled once: the next sign-in says nothing of it.
    std::string next = json(signIn("later@example.com"))["token"];
    at(60);
    auto again = secondFactor(next, Value { { "code", totpCode(secret, nowSeconds() + 30) } });
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_FALSE(json(again).contains("deletionCancelled"));
}

TEST_F(SignInLimits, ReplacingAnAuthenticatorTakesAFreshSecondFactor)
{
    auto first = signUp("swap@example.com");
    // A session from before the authenticator was turned on.
    std::string older = json(signIn("swap@example.com"))["token"];
    auto [secret, token] = enableTotp(first.token);
    auto generated = api("POST", "/auth/factors/recovery-codes", token);
    ASSERT_EQ(generated.status, 200) << generated.body;
    token = json(generated)["token"];
    alignAndRemember();

    // Neither the secret nor the recovery codes change for a session without a second factor.
    EXPECT_EQ(errorOf(api("POST", "/auth/factors/totp", older)), "mfa_required");
    EXPECT_EQ(errorOf(api("POST", "/auth/factors/totp/confirm", older, Value { { "code", "123456" } })), "mfa_required");
    EXPECT_EQ(json(api("GET", "/auth/factors", older))["totp"], true);
    EXPECT_EQ(json(api("GET", "/auth/factors", older))["recoveryCodes"], 10);

    // The session that just confirmed it may start a new one; ten minutes on it may not.
    auto started = api("POST", "/auth/factors/totp", token);
    ASSERT_EQ(started.status, 200) << started.body;
    std::string replacement = json(started)["secret"];
    at(11 * 60);
    EXPECT_EQ(errorOf(api("POST", "/auth/factors/totp/confirm", token, Value { { "code", totpCode(replacement, nowSeconds()) } })),
        "mfa_required");
    EXPECT_EQ(json(api("GET", "/auth/factors", token))["recoveryCodes"], 10);

    // A step-up with the current authenticator lets it through.
    auto stepUp = secondFactor(older, Value { { "code", totpCode(secret, nowSeconds()) } });
    ASSERT_EQ(stepUp.status, 200) << stepUp.body;
    older = json(stepUp)["token"];
    auto restarted = api("POST", "/auth/factors/totp", older);
    ASSERT_EQ(restarted.status, 200) << restarted.body;
    std::string fresh = json(restarted)["secret"];
    auto confirmed = api("POST", "/auth/factors/totp/confirm", older, Value { { "code", totpCode(fresh, nowSeconds() + 30) } });
    EXPECT_EQ(confirmed.status, 200) << confirmed.body;
}

TEST_F(SignInLimits, OverlongAddressesAndNamesAreRefusedAndKeepNothing)
{
    signUp("edge@example.com");
    const std::string longest = std::string(254 - std::string("@example.com").size(), 'a') + "@example.com";
    const std::string huge = std::string(60 * 1024, 'a') + "@example.com";
    // A 60 KB address is never an account's: refused each time, and no failure is kept for it.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(errorOf(signIn(huge)), "invalid_credentials") << i;
    // The longest possible address is counted as any other.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(errorOf(signIn(longest)), "invalid_credentials");
    EXPECT_EQ(errorOf(signIn(longest)), "too_many_attempts");
    EXPECT_EQ(errorOf(signIn(std::string(255 - std::string("@example.com").size(), 'a') + "@example.com")), "invalid_credentials");

    auto named = api("POST", "/auth/sign-up", std::nullopt,
        Value { { "email", "named@example.com" }, { "password", kPassword }, { "name", std::string(257, 'n') } });
    EXPECT_EQ(errorOf(named), "invalid_body");
    EXPECT_EQ(api("POST", "/auth/sign-up", std::nullopt,
                  Value { { "email", "named@example.com" }, { "password", kPassword }, { "name", std::string(256, 'n') } })
                  .status,
        200);

    // The recording keeps the length of a long text, not the text.
    Value recorded = standin.requests();
    EXPECT_EQ(recorded[0]["body"]["email"], "edge@example.com");
    EXPECT_EQ(recorded[1]["body"]["email"], "<" + std::to_string(huge.size()) + " bytes>");
    EXPECT_LT(recorded.dump().size(), 64u * 1024);
}

// The failed sign-ins are kept for a bounded number of addresses: past it, the address whose last
// failure is oldest goes first, and the newest lock stays.
TEST_F(SignInLimits, FailedSignInsAreKeptForABoundedNumberOfAddresses)
{
    standin.stop();
    BackendOptions options;
    options.control = true;
    options.maxFailedSignInAddresses = 3;
    standin.start(0, options);
    cv::test::setApiBaseUrlForTesting(standin.baseUrl());
    auto fail = [&](const char* email) { return errorOf(signIn(email, "wrong password")); };

    standin.setClockOffset(0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(fail("b@example.com"), "invalid_credentials");
    standin.setClockOffset(60);
    EXPECT_EQ(fail("c@example.com"), "invalid_credentials");
    standin.setClockOffset(120);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(fail("a@example.com"), "invalid_credentials");
    EXPECT_EQ(fail("a@example.com"), "too_many_attempts");

    // A fourth address pushes out b, whose last failure is the oldest; b starts again from one (c goes),
    // so its fifth failure in all does not lock it.
    standin.setClockOffset(180);
    EXPECT_EQ(fail("d@example.com"), "invalid_credentials");
    EXPECT_EQ(fail("b@example.com"), "invalid_credentials");
    EXPECT_EQ(fail("b@example.com"), "invalid_credentials");
    EXPECT_EQ(fail("a@example.com"), "too_many_attempts");
}

TEST_F(SignInLimits, RecordedRequestsRedactPasswordsAndCodes)
{
    auto account = signUp("quiet@example.com");
    auto [secret, token] = enableTotp(account.token);
    auto generated = api("POST", "/auth/factors/recovery-codes", token);
    token = json(generated)["token"];
    std::string recovery = json(generated)["recoveryCodes"][0];
    std::string code = totpCode(secret, nowSeconds() + 30);
    secondFactor(pendingSignIn("quiet@example.com"), Value { { "code", code } });
    api("POST", "/auth/account/password", token,
        Value { { "currentPassword", kPassword }, { "newPassword", "another horse 43" }, { "recoveryCode", recovery } });

    Value recorded = standin.requests();
    std::string text = recorded.dump();
    for (const std::string& secretText : { std::string(kPassword), std::string("another horse 43"), sha256Hex(kPassword), code, recovery, secret })
        EXPECT_EQ(text.find(secretText), std::string::npos) << secretText;
    Value last = recorded.back()["body"];
    EXPECT_EQ(last, (Value { { "currentPassword", "[redacted]" }, { "newPassword", "[redacted]" }, { "recoveryCode", "[redacted]" } }));
    bool sawCode = false;
    for (const auto& entry : recorded)
        if (entry["path"] == "/api/auth/second-factor")
            sawCode = entry["body"] == Value { { "code", "[redacted]" } };
    EXPECT_TRUE(sawCode);
}

// Raw connections, to send a head and only part of its body.
int connectTo(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    timeval timeout { 10, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

std::string readToEnd(int fd)
{
    std::string answer;
    char buffer[4096];
    ssize_t got;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, size_t(got));
    return answer;
}

// A sign-in head that promises 100 bytes of body, and 10 of them.
const std::string kStalledSignIn = "POST /api/auth/sign-in HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json; charset=utf-8\r\n"
                                   "Content-Length: 100\r\n\r\n{\"email\": ";

TEST_F(SignInLimits, SlowBodiesCannotLockOutOthers)
{
    // Bodies that never time out here: only closing the longest waiting makes room.
    standin.stop();
    BackendOptions options;
    options.bodyTimeout = std::chrono::minutes(5);
    standin.start(0, options);
    cv::test::setApiBaseUrlForTesting(standin.baseUrl());
    auto account = signUp("busy@example.com");
    std::vector<int> stalled;
    auto stall = [&] {
        int fd = connectTo(standin.port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, kStalledSignIn.data(), kStalledSignIn.size(), MSG_NOSIGNAL), ssize_t(kStalledSignIn.size()));
        stalled.push_back(fd);
    };
    for (int i = 0; i < 70; ++i)
        stall();
    for (int round = 0; round < 3; ++round) {
        auto answer = api("GET", "/auth/session", account.token);
        EXPECT_EQ(answer.status, 200) << answer.body;
        for (int i = 0; i < 10; ++i)
            stall();
    }
    // The first ones were closed without an answer.
    EXPECT_EQ(readToEnd(stalled.front()), "");
    EXPECT_EQ(readToEnd(stalled[5]), "");
    for (int fd : stalled)
        ::close(fd);
}

TEST_F(SignInLimits, ABodyThatStallsIsClosedAfterTheBodyTime)
{
    standin.stop();
    BackendOptions options;
    options.control = true;
    options.bodyTimeout = std::chrono::milliseconds(50);
    standin.start(0, options);
    cv::test::setApiBaseUrlForTesting(standin.baseUrl());
    int fd = connectTo(standin.port());
    ASSERT_GE(fd, 0);
    ::send(fd, kStalledSignIn.data(), kStalledSignIn.size(), MSG_NOSIGNAL);
    // Closed at the body time (the read waits up to 10 s for it), with no answer and nothing recorded.
    EXPECT_EQ(readToEnd(fd), "");
    ::close(fd);
    EXPECT_TRUE(standin.requests().empty());
    // A whole body in time is answered.
    EXPECT_EQ(signUp("prompt@example.com").token.rfind("cvs_", 0), 0u);
}

// A request written by hand, as the client would send it, with its whole answer.
std::string exchange(uint16_t port, const std::string& path, const std::string& body)
{
    std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nx-corvane-session-delivery: token\r\n"
                          "x-corvane-csrf-token: " + std::string(32, 'A') + "\r\nContent-Type: application/json; charset=utf-8\r\n"
                          "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    int fd = connectTo(port);
    if (fd < 0)
        return "";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer = readToEnd(fd);
    ::close(fd);
    return answer;
}

class PasswordWork : public BackendTest {
protected:
    void restartWith(std::function<void()> hook)
    {
        standin.stop();
        BackendOptions options;
        options.control = true;
        options.onPasswordWork = std::move(hook);
        standin.start(0, options);
        cv::test::setApiBaseUrlForTesting(standin.baseUrl());
    }
};

// A known and an unknown address cost the same: one scrypt check each, whatever the outcome.
TEST_F(PasswordWork, EverySignInChecksOnePasswordKnownOrNot)
{
    std::atomic<int> checks = 0;
    restartWith([&] { ++checks; });
    signUp("known@example.com");
    struct Case {
        const char* email;
        const char* password;
        int status;
    };
    const Case cases[] = {
        { "known@example.com", kPassword, 200 },
        { "known@example.com", "wrong password", 401 },
        { "unknown@example.com", "wrong password", 401 },
        { "unknown@example.com", kPassword, 401 },
        { "KNOWN@example.com", "", 401 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.email) + " / " + c.password);
        checks = 0;
        EXPECT_EQ(signIn(c.email, c.password).status, c.status);
        EXPECT_EQ(checks, 1);
    }
}

// While one request hashes a password, the others are answered.
TEST_F(PasswordWork, HashingHoldsUpNoOtherRequest)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool hashing = false, released = false, timedOut = false;
    std::atomic<bool> holding = false;
    restartWith([&] {
        if (!holding)
            return;
        std::unique_lock lock(mutex);
        hashing = true;
        changed.notify_all();
        timedOut = !changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
    });
    auto account = signUp("first@example.com");
    holding = true;
    std::string answer;
    std::thread signingUp([&] { answer = exchange(standin.port(), "/api/auth/sign-up", R"({"email": "second@example.com", "password": "correct horse 42"})"); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return hashing; }));
    }
    holding = false;
    EXPECT_EQ(api("GET", "/auth/session", account.token).status, 200);
    EXPECT_EQ(signIn("first@example.com").status, 200);
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    signingUp.join();
    std::lock_guard lock(mutex);
    EXPECT_FALSE(timedOut) << "the other requests waited for the hash";
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
}

} // namespace
} // namespace backendstandin::testing
