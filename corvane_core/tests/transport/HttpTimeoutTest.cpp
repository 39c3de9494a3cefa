// Time-outs of requests, on the scheduler's clock over an exchange that never answers.

#include "corvane_core/transport/BackendApi.h"
#include "corvane_core/transport/HttpClient-private.h"

#include <gtest/gtest.h>

using namespace cv;
using namespace std::chrono_literals;

namespace {

// Exchanges that answer only when the test says so; they see their cancel flags.
struct HangingExchanges {
    std::vector<Completer<CVHttpResponse>> pending;
    // Entry i belongs to the same exchange as pending[i].
    std::vector<std::shared_ptr<std::atomic<bool>>> flags;

    // The function holds a pointer to this object, which must outlive every call to it. Each call
    // leaves a pending completer and hands back its task, unfinished until the test completes it.
    detail::HttpExchange exchange()
    {
        return [this](CVHttpRequest, std::shared_ptr<std::atomic<bool>> cancelled) {
            flags.push_back(cancelled);
            pending.emplace_back();
            return pending.back().task();
        };
    }
};

// Does not run the scheduler, so the task must be done already; the tests assert isDone() first.
std::string failureText(Task<CVHttpResponse>& task)
{
    try {
        task.result();
    } catch (const std::exception& e) {
        return errorText(e);
    }
    return "no failure";
}

} // namespace

TEST(HttpTimeout, AHangingExchangeFailsAtItsLimitAndIsCancelled)
{
    ScopedVirtualScheduler loop;
    HangingExchanges hanging;
    CVHttpRequest request = makeApiRequest("GET", "/auth/factors");
    auto task = detail::exchangeWithin(request, hanging.exchange());
    loop->advance(29s);
    // The default limit is 30 s: at 29 s the task still waits, and the next second lands exactly
    // on the limit.
    EXPECT_FALSE(task.isDone());
    EXPECT_FALSE(hanging.flags[0]->load());
    loop->advance(1s);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(failureText(task), "Timeout error: GET http://localhost:3187/api/auth/factors did not finish within 30000 ms");
    EXPECT_TRUE(hanging.flags[0]->load());
    // The late answer changes nothing.
    hanging.pending[0].complete(CVHttpResponse { 200, "late", {} });
    loop->runUntilIdle();
    EXPECT_THROW(task.result(), TimeoutError);
}

TEST(HttpTimeout, TheNegotiationReportsATimeOutAsTheProtocolsFailure)
{
    ScopedVirtualScheduler loop;
    HangingExchanges hanging;
    CVHttpRequest request = makeApiRequest("POST", "x", std::nullopt, Value::object(), 5s);
    // Binds the exchange so that the two-argument call fits the one-argument sender that the
    // negotiation expects.
    auto send = [exchange = hanging.exchange()](CVHttpRequest single) { return detail::exchangeWithin(std::move(single), exchange); };
    auto task = negotiateHttpProtocol(request, send);
    // One advance of 5 s suffices because http/1.1 is the one protocol tried; the time-out is
    // wrapped as its failure.
    loop->advance(5s);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(failureText(task), "CVHttpProtocolExhausted: no protocol succeeded for http://localhost:3187/api/x\n"
                                 "  http/1.1: Timeout error: POST http://localhost:3187/api/x did not finish within 5000 ms");
}

TEST(HttpTimeout, AnAnswerInTimeCancelsTheTimer)
{
    ScopedVirtualScheduler loop;
    HangingExchanges hanging;
    auto task = detail::exchangeWithin(makeJsonPost("http://127.0.0.1:9/api/client-logs", "{}"), hanging.exchange());
    // One second short of the 15 s upload limit.
    loop->advance(14s);
    hanging.pending[0].complete(CVHttpResponse { 201, "{}", {} });
    loop->runUntilIdle();
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result().status, 201);
    // A timer left behind would still fire at 15 s. The flag below stays false because a finished
    // exchange needs no cancelling.
    EXPECT_EQ(loop->pendingTimers(), 0u);
    EXPECT_FALSE(hanging.flags[0]->load());
}

TEST(HttpTimeout, UploadPostsDefaultToFifteenSeconds)
{
    auto post = makeJsonPost("http://127.0.0.1:9/api/crashes", R"({"a":1})");
    EXPECT_EQ(post.timeout, kUploadTimeout);
    EXPECT_EQ(kUploadTimeout, 15s);
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.headers, (CVHttpHeaders { { "content-type", "application/json; charset=utf-8" } }));
    EXPECT_EQ(std::string(post.body.begin(), post.body.end()), R"({"a":1})");
    // An explicit limit replaces the default.
    EXPECT_EQ(makeJsonPost("http://h/", "{}", 2s).timeout, 2s);
}
