/*
 * Drives the log shipper against a fake backend on a virtual clock, so the 30-second batching
 * delay and the 15-second post timeout pass without waiting. Records go in through add, which
 * starts a flush when the batch size is reached or a timer after the first record; a flush then
 * posts batches until the queue is empty or the backend's answer tells it to stop. The fake's
 * scripted statuses decide whether a batch counts as sent, is dropped or stays queued. In each
 * test the backend is declared before the shipper, because the shipper's post callback holds a
 * bare pointer to it.
 */
#include "LoggingTestSupport.h"

#include "corvane_core/logging/LogShipper.h"

using namespace cv;
using namespace cv::testing;
using namespace std::chrono_literals;

namespace {

// A backend that records every body and answers the statuses it is given, in turn (the last one
// repeats). A status of 0 stands for a transport failure; -1 for a post that never answers.
struct FakeBackend {
    std::vector<Value> bodies;
    std::vector<int> statuses { 200 };
    std::vector<Completer<int>> hanging;

    // Must be called after the body is stored: the index is the number of bodies minus one, which
    // would wrap around with none. With statuses { -1, 200 } a third post gives min(2, 1) = 1, so
    // 200 again.
    int next()
    {
        std::size_t i = std::min(bodies.size() - 1, statuses.size() - 1);
        return statuses[i];
    }
};

Task<int> fakePost(FakeBackend* backend, std::string text)
{
    // The body is recorded before the outcome is decided, so failed and hanging posts are counted
    // too.
    backend->bodies.push_back(Value::parse(text));
    int status = backend->next();
    if (status == 0)
        throw StateError("connection refused");
    if (status == -1) {
        // Only the backend holds the completer: dropping it drops this post.
        backend->hanging.emplace_back();
        auto answer = backend->hanging.back().wait();
        int late = co_await answer;
        co_return late;
    }
    co_return status;
}

std::shared_ptr<CVLogShipper> makeShipper(FakeBackend* backend, int batch = 50)
{
    CVLogShipper::Options options;
    options.installId = "0123456789abcdef0123456789abcdef";
    options.batch = batch;
    // The text is moved into the coroutine's own parameter, so it outlives the call that started
    // the post.
    options.post = [backend](std::string text) { return fakePost(backend, std::move(text)); };
    return CVLogShipper::create(std::move(options));
}

CVLogRecordPtr warning(int n) { return makeRecord(CVLogLevel::warn, "w" + std::to_string(n)); }

std::vector<std::string> messages(const Value& body)
{
    std::vector<std::string> out;
    for (const auto& record : body["records"])
        out.push_back(record["message"]);
    return out;
}

} // namespace

TEST(LogShipper, TheBatchSizedRecordPostsAtOnce)
{
    ScopedVirtualScheduler loop;
    FakeBackend backend;
    auto shipper = makeShipper(&backend);
    std::vector<CVLogRecordPtr> records;
    for (int i = 0; i < 50; ++i)
        records.push_back(warning(i));
    // One short of the batch size: the records wait for the timer, and running the loop without
    // moving the clock posts nothing.
    for (int i = 0; i < 49; ++i)
        shipper->add(records[i]);
    loop->runUntilIdle();
    EXPECT_TRUE(backend.bodies.empty());
    shipper->add(records[49]);
    loop->runUntilIdle();
    ASSERT_EQ(backend.bodies.size(), 1u);
    const Value& body = backend.bodies[0];
    std::vector<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it)
        keys.push_back(it.key());
    // The key order of the body is part of what is checked. The helper sets neither release nor
    // platform, so their values here are the defaults.
    EXPECT_EQ(keys, (std::vector<std::string> { "install", "release", "platform", "records" }));
    EXPECT_EQ(body["install"], "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(body["release"], "0.0.1");
    EXPECT_EQ(body["platform"], "linux");
    ASSERT_EQ(body["records"].size(), 50u);
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(body["records"][i], records[i]->toJson());
    EXPECT_EQ(shipper->queued(), 0u);
    EXPECT_EQ(shipper->sent(), 50u);

    // The timer the first record started still fires and finds nothing to post.
    loop->advance(30s);
    EXPECT_EQ(backend.bodies.size(), 1u);
}

TEST(LogShipper, FewRecordsPostOnceThirtySecondsAfterTheFirst)
{
    ScopedVirtualScheduler loop;
    FakeBackend backend;
    auto shipper = makeShipper(&backend);
    shipper->add(warning(0));
    loop->advance(10s);
    for (int i = 1; i < 10; ++i)
        shipper->add(warning(i));
    // 10 s plus 19 s is 29 s after the first record, and the next second completes the 30. Had the
    // later records restarted the timer, the post would come 10 s later.
    loop->advance(19s);
    EXPECT_TRUE(backend.bodies.empty());
    loop->advance(1s);
    ASSERT_EQ(backend.bodies.size(), 1u);
    EXPECT_EQ(backend.bodies[0]["records"].size(), 10u);
    EXPECT_FALSE(shipper->timerPending());
    loop->advance(60s);
    EXPECT_EQ(backend.bodies.size(), 1u);
}

TEST(LogShipper, RecordsBelowTheShipLevelAreIgnored)
{
    ScopedVirtualScheduler loop;
    FakeBackend backend;
    // With a batch of one, an accepted record would post at once, so an empty queue and no timer
    // show that info was turned away by add itself.
    auto shipper = makeShipper(&backend, 1);
    shipper->add(makeRecord(CVLogLevel::info, "i"));
    EXPECT_EQ(shipper->queued(), 0u);
    EXPECT_FALSE(shipper->timerPending());
    shipper->add(makeRecord(CVLogLevel::fatal, "f"));
    loop->runUntilIdle();
    EXPECT_EQ(backend.bodies.size(), 1u);
}

TEST(LogShipper, StatusRules)
{
    struct Case {
        int status;
        std::size_t queued;
        std::size_t dropped;
        std::size_t sent;
    };
    // 200 to 299 counts as sent. 404, 429, the 5xx statuses, a transport failure and a timeout
    // keep the batch for a later attempt; the other statuses drop it, since they would presumably
    // refuse it again.
    const Case cases[] = {
        { 200, 0, 0, 5 },
        { 201, 0, 0, 5 },
        { 299, 0, 0, 5 },
        { 400, 0, 5, 0 },
        { 401, 0, 5, 0 },
        { 302, 0, 5, 0 },
        { 199, 0, 5, 0 },
        { 404, 5, 0, 0 },
        { 429, 5, 0, 0 },
        { 500, 5, 0, 0 },
        { 503, 5, 0, 0 },
        { 0, 5, 0, 0 },  // connection refused
        { -1, 5, 0, 0 }, // no answer within 15 s
    };
    for (const auto& c : cases) {
        ScopedVirtualScheduler loop;
        FakeBackend backend;
        backend.statuses = { c.status };
        // Five records stay below the batch of ten, so the explicit flush is the one that posts.
        auto shipper = makeShipper(&backend, 10);
        for (int i = 0; i < 5; ++i)
            shipper->add(warning(i));
        auto flush = shipper->flush();
        // Long enough for the unanswered post to time out, yet short of the 30-second timer, which
        // would post the kept records again and raise the body count.
        loop->advance(15s);
        ASSERT_TRUE(flush.isDone()) << c.status;
        // A flush yields the number of records it sent; dropped and kept ones don't count.
        EXPECT_EQ(flush.result(), static_cast<int>(c.sent)) << c.status;
        EXPECT_EQ(backend.bodies.size(), 1u) << c.status;
        EXPECT_EQ(shipper->queued(), c.queued) << c.status;
        EXPECT_EQ(shipper->dropped(), c.dropped) << c.status;
        EXPECT_EQ(shipper->sent(), c.sent) << c.status;
        EXPECT_FALSE(shipper->isFlushing()) << c.status;
    }
}

TEST(LogShipper, AFlushPostsBatchesUntilTheBackendAsksToWait)
{
    ScopedVirtualScheduler loop;
    FakeBackend backend;
    backend.statuses = { -1, 200, 429 };
    auto shipper = makeShipper(&backend, 5);
    for (int i = 0; i < 12; ++i)
        shipper->add(warning(i));
    // The fifth record started a flush that is still posting; the later ones found it running.
    ASSERT_EQ(backend.bodies.size(), 1u);
    EXPECT_TRUE(shipper->isFlushing());
    backend.hanging[0].complete(200);
    loop->runUntilIdle();
    // 5 sent, then 5 sent, then 429 keeps the last 2.
    ASSERT_EQ(backend.bodies.size(), 3u);
    EXPECT_EQ(messages(backend.bodies[1]).front(), "w5");
    EXPECT_EQ(shipper->sent(), 10u);
    EXPECT_EQ(shipper->queued(), 2u);
    EXPECT_FALSE(shipper->isFlushing());
}

TEST(LogShipper, OneFlushAtATimeAndRecordsAddedMeanwhileJoin)
{
    ScopedVirtualScheduler loop;
    FakeBackend backend;
    backend.statuses = { -1, 200 };
    auto shipper = makeShipper(&backend, 10);
    for (int i = 0; i < 3; ++i)
        shipper->add(warning(i));
    // This flush takes w0 to w2 and hangs. The second finds it running and finishes at once with 0
    // instead of posting the same records again.
    auto first = shipper->flush();
    auto second = shipper->flush();
    ASSERT_TRUE(second.isDone());
    EXPECT_EQ(second.result(), 0);
    EXPECT_FALSE(first.isDone());
    shipper->add(warning(3));
    shipper->add(warning(4));
    backend.hanging[0].complete(201);
    loop->runUntilIdle();
    ASSERT_TRUE(first.isDone());
    // Three from the first batch and two added while it was in flight; the running flush goes
    // round again for them, although two is below the batch size.
    EXPECT_EQ(first.result(), 5);
    ASSERT_EQ(backend.bodies.size(), 2u);
    EXPECT_EQ(messages(backend.bodies[1]), (std::vector<std::string> { "w3", "w4" }));
}

TEST(LogShipper, MoreThanFiveHundredQueuedDropsTheOldest)
{
    ScopedVirtualScheduler loop;
    FakeBackend backend;
    // A 503 keeps what was posted, so the limit of 500 is the one thing that removes records: 505
    // minus 500 drops w0 to w4. A batch of 500 lets the last body show the entire queue.
    backend.statuses = { 503 };
    auto shipper = makeShipper(&backend, 500);
    for (int i = 0; i < 505; ++i)
        shipper->add(warning(i));
    loop->runUntilIdle();
    EXPECT_EQ(shipper->queued(), 500u);
    EXPECT_EQ(shipper->dropped(), 5u);
    EXPECT_EQ(messages(backend.bodies.back()).front(), "w5");
    EXPECT_EQ(messages(backend.bodies.back()).back(), "w504");
}

TEST(LogShipper, RecordsDroppedDuringAPostAreNotRemovedTwice)
{
    ScopedVirtualScheduler loop;
    FakeBackend backend;
    // The first post hangs so that the queue can overflow under it; the 503 then stops the flush
    // with the remaining records still queued.
    backend.statuses = { -1, 503 };
    auto shipper = makeShipper(&backend, 500);
    for (int i = 0; i < 500; ++i)
        shipper->add(warning(i));
    // The 500th started a flush that is posting w0…w499; three more push w0…w2 out.
    for (int i = 500; i < 503; ++i)
        shipper->add(warning(i));
    // Dropped records are counted as they are pushed out, before the post that also carries them
    // is answered.
    EXPECT_EQ(shipper->dropped(), 3u);
    backend.hanging[0].complete(200);
    loop->runUntilIdle();
    // w3…w499 were sent; w500…w502 remain.
    EXPECT_EQ(shipper->queued(), 3u);
    EXPECT_EQ(messages(backend.bodies.back()).front(), "w500");
}
