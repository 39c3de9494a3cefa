#pragma once
// A stand-in started in the test process on a free port, reached through the core's own client.

#include "BackendStandin.h"
#include "Crypto.h"

#include "corvane_core/support/Scheduler.h"
#include "corvane_core/transport/BackendApi.h"

#include "TestApiBase.h"

#include <gtest/gtest.h>

#include <string>

namespace backendstandin::testing {

using cv::CVHttpResponse;
using cv::Value;

inline constexpr const char* kPassword = "correct horse 42";

class BackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BackendOptions options;
        options.control = true;
        standin.start(0, options);
        cv::test::setApiBaseUrlForTesting(standin.baseUrl());
    }
    void TearDown() override
    {
        // The base URL is set outside the fixture, so it is put back here; otherwise it would
        // still name a stopped server.
        cv::test::resetApiBaseUrlForTesting();
        standin.stop();
    }

    template<typename T>
    T await(cv::Task<T> task)
    {
        // The task has to be finished before result() is read, and running the loop to idle gets
        // it there. A failed request comes out of result() as an exception, which tests can
        // expect.
        loop->runUntilIdle();
        return task.result();
    }

    CVHttpResponse api(const std::string& method, const std::string& path, std::optional<std::string> bearer = std::nullopt,
        std::optional<Value> body = std::nullopt)
    {
        return await(cv::buildApiRequest(method, path, std::move(bearer), std::move(body)));
    }

    // A request the client never makes, written by hand.
    CVHttpResponse raw(const std::string& method, const std::string& path, cv::CVHttpHeaders headers, std::string body = "")
    {
        cv::CVHttpRequest request;
        request.url = cv::apiUrl(path);
        request.method = method;
        request.headers = std::move(headers);
        request.body.assign(body.begin(), body.end());
        return await(cv::sendHttpRequest(std::move(request)));
    }

    static Value json(const CVHttpResponse& response) { return Value::parse(response.body); }
    static std::string errorOf(const CVHttpResponse& response)
    {
        // Parsing without exceptions lets a body that is not JSON fall through to the bracketed
        // form, so a failed comparison shows what really came back.
        Value body = Value::parse(response.body, nullptr, false);
        return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : "<" + response.body + ">";
    }

    struct SignedIn {
        std::string token;
        Value session;
        Value user;
    };

    SignedIn signUp(const std::string& email, const std::string& password = kPassword)
    {
        auto response = api("POST", "/auth/sign-up", std::nullopt, Value { { "email", email }, { "password", password } });
        EXPECT_EQ(response.status, 200) << response.body;
        Value body = json(response);
        return { body["token"], body["session"], body["user"] };
    }

    CVHttpResponse signIn(const std::string& email, const std::string& password = kPassword)
    {
        return api("POST", "/auth/sign-in", std::nullopt, Value { { "email", email }, { "password", password } });
    }

    // Moves the stand-in's clock to 10 s into a TOTP step, so codes of the neighbouring steps stay
    // neighbours while the test runs.
    void alignClockToStep()
    {
        standin.setClockOffset(0);
        // The offset is zeroed first so that the remainder is taken from the unshifted time. At 25
        // s into a step the new offset is (10 - 25 + 30) % 30 = 15, which lands 10 s into the next
        // step; at 4 s it is 6. Adding 30 keeps the left side from going negative.
        long long seconds = standin.nowMillis() / 1000;
        standin.setClockOffset((10 - seconds % 30 + 30) % 30);
    }
    long long nowSeconds() const { return standin.nowMillis() / 1000; }

    // Turns the authenticator on for a signed-in account; answers its secret and the rotated token.
    std::pair<std::string, std::string> enableTotp(const std::string& token)
    {
        alignClockToStep();
        auto started = api("POST", "/auth/factors/totp", token);
        EXPECT_EQ(started.status, 200) << started.body;
        std::string secret = json(started)["secret"];
        auto confirmed = api("POST", "/auth/factors/totp/confirm", token, Value { { "code", totpCode(secret, nowSeconds()) } });
        EXPECT_EQ(confirmed.status, 200) << confirmed.body;
        return { secret, json(confirmed)["token"] };
    }

    cv::ScopedVirtualScheduler loop;
    BackendStandin standin;
};

}  // namespace backendstandin::testing
