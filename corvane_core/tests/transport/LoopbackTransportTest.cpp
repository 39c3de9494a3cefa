// Requests over libcurl to a real server on 127.0.0.1.

#include "corvane_core/transport/BackendApi.h"

#include "LoopbackServer.h"
#include "TestApiBase.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace cv;
using namespace std::chrono_literals;
using cv::test::LoopbackServer;
using cv::test::RecordedRequest;
using cv::test::ScriptedAnswer;

namespace {

// The base URL override is shared by the whole process, so each test points it at its own server
// in SetUp and clears it in TearDown. Real sockets and threads do the server side, while the
// client's tasks run on the virtual scheduler.
class Loopback : public ::testing::Test {
protected:
    void SetUp() override { test::setApiBaseUrlForTesting(server.baseUrl()); }
    void TearDown() override
    {
        // Leftover work is drained here because the members are destroyed only after TearDown, so
        // the server can still answer it.
        loop->runUntilIdle();
        test::resetApiBaseUrlForTesting();
    }

    // The scheduler runs until idle before the result is read, since a task has no result until
    // its work has run. The task is taken by reference and has to be a named variable of the
    // caller.
    template<typename T>
    T finish(Task<T>& task)
    {
        loop->runUntilIdle();
        return task.result();
    }

    // Only E is named by the caller; T is deduced from the task. A failure of another type gets
    // the prefix "other failure: ", so a comparison with the expected text fails even when the
    // messages agree.
    template<typename E, typename T>
    std::string failureText(Task<T>& task)
    {
        loop->runUntilIdle();
        try {
            task.result();
        } catch (const E& e) {
            return errorText(e);
        } catch (const std::exception& e) {
            return "other failure: " + errorText(e);
        }
        return "no failure";
    }

    // Throwing fails the test for zero requests as well as for two or more, and it keeps front()
    // from being called on an empty list.
    RecordedRequest onlyRequest()
    {
        auto all = server.requests();
        if (all.size() != 1)
            throw std::runtime_error("expected one request, got " + std::to_string(all.size()));
        return all.front();
    }

    // The request's own headers: everything but what HTTP itself adds.
    static std::vector<std::string> ownHeaders(const RecordedRequest& request)
    {
        std::vector<std::string> names;
        // headerNames() has already lower-cased the names, so these plain comparisons cover the
        // wire spelling "Host" too.
        for (auto& name : request.headerNames())
            if (name != "host" && name != "content-length")
                names.push_back(name);
        return names;
    }

    // Members are destroyed in reverse order: the server joins its threads first, and the
    // scheduler goes last.
    ScopedVirtualScheduler loop;
    LoopbackServer server;
};

} // namespace

TEST_F(Loopback, ApiRequestsArriveWithMethodHeadersInOrderAndBody)
{
    server.answerAll({ 200, R"({"ok":true})", {} });
    // This path starts with a slash and the later "auth/sign-in" does not; apiUrlFor puts exactly
    // one slash after "/api" for both.
    auto get = buildApiRequest("GET", "/auth/factors", std::string("tok"));
    auto response = finish(get);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"ok":true})");
    auto seen = onlyRequest();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/api/auth/factors");
    EXPECT_EQ(ownHeaders(seen), (std::vector<std::string> { "accept", "x-corvane-session-delivery", "x-corvane-device", "authorization" }));
    EXPECT_EQ(seen.header("accept"), "application/json");
    EXPECT_EQ(seen.header("authorization"), "Bearer tok");
    EXPECT_EQ(seen.header("x-corvane-device"), "Linux app");
    EXPECT_TRUE(seen.body.empty());

    Value body { { "email", "a@b.c" }, { "n", 1 } };
    // The lower-case method goes out as written, yet it still gets a CSRF header because
    // isUnsafeMethod compares an upper-cased copy.
    auto post = buildApiRequest("post", "auth/sign-in", std::nullopt, body);
    finish(post);
    auto all = server.requests();
    // The server keeps requests for its whole life, so the GET is still at index 0 and the POST is
    // at index 1. The assertion stops the test before all[1] would read past the end.
    ASSERT_EQ(all.size(), 2u);
    const auto& sent = all[1];
    EXPECT_EQ(sent.method, "post");
    EXPECT_EQ(ownHeaders(sent),
        (std::vector<std::string> { "accept", "x-corvane-csrf-token", "content-type", "x-corvane-session-delivery", "x-corvane-device" }));
    // A missing header becomes an empty string here, so the check fails with size 0 instead of
    // throwing.
    EXPECT_EQ(sent.header("x-corvane-csrf-token").value_or("").size(), 32u);
    EXPECT_EQ(sent.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(sent.body, dumpValue(body));
    EXPECT_EQ(sent.header("content-length"), std::to_string(sent.body.size()));
}

TEST_F(Loopback, EmptyTokenSendsBearerAlone)
{
    // An empty string is still a present optional, unlike std::nullopt, so makeApiRequest adds the
    // authorization header.
    auto task = buildApiRequest("GET", "x", std::string());
    finish(task);
    // The header carries "Bearer " and nothing after it (the server trims nothing but the leading blank).
    EXPECT_EQ(onlyRequest().header("authorization"), "Bearer ");
}

TEST_F(Loopback, ErrorStatusesAreAnswersAndBadUtf8IsReplaced)
{
    server.answer("/api/down", { 503, "busy", { { "Retry-After", "5" } } });
    server.answer("/api/bytes", { 200, std::string("ok \xff\xfe end"), {} });
    // The Location points back at this same server, so a client that followed it would leave a
    // fourth recorded request, which the final count of three rules out.
    server.answer("/api/moved", { 302, "", { { "Location", server.baseUrl() + "/api/elsewhere" } } });
    auto down = buildApiRequest("GET", "down");
    auto answer = finish(down);
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body, "busy");
    bool sawRetryAfter = false;
    for (auto& [name, value] : answer.headers)
        sawRetryAfter = sawRetryAfter || (name == "Retry-After" && value == "5");
    EXPECT_TRUE(sawRetryAfter);

    auto bytes = buildApiRequest("GET", "bytes");
    // Neither 0xFF nor 0xFE can occur in UTF-8, and each becomes its own U+FFFD, encoded as EF BF
    // BD.
    EXPECT_EQ(finish(bytes).body, "ok \xEF\xBF\xBD\xEF\xBF\xBD end");

    // A redirect is an answer; the bearer token never travels to the Location.
    auto moved = buildApiRequest("GET", "moved", std::string("secret"));
    EXPECT_EQ(finish(moved).status, 302);
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(Loopback, BodiesOverTheRequestsLimitFail)
{
    struct Case {
        std::size_t bodyBytes;
        std::size_t limit;
        bool declareLength;
        bool fails;
    };
    // The limit is inclusive: 1000 bytes pass a limit of 1000 and 1001 fail, whether or not a
    // length is declared. A limit of 0 means no body bytes at all, not an unlimited body, so an
    // empty body passes and a single byte fails.
    const Case cases[] = {
        { 1000, 1000, true, false },
        { 1000, 1000, false, false },
        { 1001, 1000, true, true },
        { 1001, 1000, false, true },
        // Past the size of one write of the client, with no length to refuse it early.
        { 300000, 200000, false, true },
        { 0, 0, true, false },
        { 1, 0, false, true },
    };
    for (const auto& c : cases) {
        // The target spells out the case, for instance "/big-1001-1000-u", which gives each case
        // its own scripted answer and names it in a failure message.
        std::string target = "/big-" + std::to_string(c.bodyBytes) + "-" + std::to_string(c.limit) + (c.declareLength ? "-l" : "-u");
        server.answer(target, { 200, std::string(c.bodyBytes, 'b'), {}, c.declareLength });
        CVHttpRequest request;
        request.url = server.baseUrl() + target;
        request.chain = CVHttpProtocolChain({ CVHttpProtocol::http11 });
        request.maxBodyBytes = c.limit;
        // The request goes straight to sendOverHttpClient, so the expected failure is a
        // CVHttpClientError and not the CVHttpProtocolExhausted that buildApiRequest gives in the
        // closed-port test.
        auto task = sendOverHttpClient(request);
        if (!c.fails) {
            EXPECT_EQ(finish(task).body.size(), c.bodyBytes) << target;
            continue;
        }
        std::string text = failureText<CVHttpClientError>(task);
        EXPECT_EQ(text, "libcurl: the response body is larger than the limit of " + std::to_string(c.limit) + " bytes") << target;
    }
    // A request that sets no limit gets 16 MiB, which is 16777216 bytes.
    EXPECT_EQ(CVHttpRequest().maxBodyBytes, 16u * 1024 * 1024);
}

TEST_F(Loopback, ClosedPortGivesTheExhaustedText)
{
    std::string base = "http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort());
    // This replaces the address of the fixture's server, which stays running but gets no request.
    test::setApiBaseUrlForTesting(base);
    auto task = buildApiRequest("POST", "/auth/session", std::nullopt, Value::object());
    std::string text = failureText<CVHttpProtocolExhausted>(task);
    std::string head = "CVHttpProtocolExhausted: no protocol succeeded for " + base + "/api/auth/session\n  http/1.1: libcurl: ";
    // Only the start is compared, because the rest is libcurl's own wording for the failed
    // connection.
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    // Each attempted protocol would have its own line, so the lack of a further line break shows
    // that HTTP/1.1 was the only one tried.
    EXPECT_EQ(text.find('\n', head.size()), std::string::npos) << text;
}

TEST_F(Loopback, LoopbackCallsIgnoreTheEnvironmentsProxy)
{
    std::string proxy = "http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort());
    // Both spellings point at a port where nothing listens, so a request sent through the proxy
    // could not get an answer. The 200 expected below is the default status of a ScriptedAnswer
    // and can only come from the loopback server.
    setenv("http_proxy", proxy.c_str(), 1);
    setenv("HTTP_PROXY", proxy.c_str(), 1);
    auto task = buildApiRequest("GET", "x");
    auto status = finish(task).status;
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    EXPECT_EQ(status, 200);
}

TEST_F(Loopback, PostJsonTextSendsOnlyTheContentType)
{
    server.answerAll({ 202, "{}", { { "X-Answer", "yes" } } });
    auto task = postJsonText(server.baseUrl() + "/api/client-logs", R"({"records":[]})");
    auto response = finish(task);
    EXPECT_EQ(response.status, 202);
    auto seen = onlyRequest();
    EXPECT_EQ(seen.method, "POST");
    // The exact list also rules out the Accept header that libcurl adds by default, as well as the
    // CSRF, device and session headers of API requests.
    EXPECT_EQ(ownHeaders(seen), (std::vector<std::string> { "content-type" }));
    EXPECT_EQ(seen.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(seen.body, R"({"records":[]})");
    // The server writes scripted headers after Content-Length and Connection, so this one is
    // expected last.
    EXPECT_EQ(response.headers.back(), (std::pair<std::string, std::string> { "X-Answer", "yes" }));

}

TEST_F(Loopback, OfflineReplayAcknowledgesEveryAnswer)
{
    // The token goes into the process-wide replay headers, not into this one request, which is why
    // the test clears it again before the loop.
    onAuthTokenChanged("tok");
    auto ok = postOfflineReplay(Value { { "model", "m" }, { "op", "put" } });
    EXPECT_EQ(finish(ok), Value::object());
    auto seen = onlyRequest();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/api/offline/replay");
    // Authorization comes first because the stored replay headers are copied before the content
    // type and CSRF token are set.
    EXPECT_EQ(ownHeaders(seen), (std::vector<std::string> { "authorization", "content-type", "x-corvane-csrf-token" }));
    EXPECT_EQ(seen.header("authorization"), "Bearer tok");
    EXPECT_EQ(seen.body, R"({"model":"m","op":"put"})");
    onAuthTokenChanged(std::nullopt);

    // Error statuses and bodies that are no JSON are answers too: the status is not examined.
    for (int status : { 500, 503, 429, 401, 409 }) {
        SCOPED_TRACE(status);
        // Status 500 carries valid JSON and the others do not, so both outcomes of the parse in
        // postOfflineReplay are covered.
        server.answerAll({ status, status == 500 ? "{\"error\":\"down\"}" : "not json", {} });
        auto task = postOfflineReplay(Value::object());
        EXPECT_EQ(finish(task), Value::object());
    }
    // The last replay was sent after the token was cleared, so it must carry no authorization
    // header at all, not an empty one.
    EXPECT_FALSE(server.requests().back().header("authorization"));
}
