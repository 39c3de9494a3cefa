// The log shipper posting through the transport to the loopback server.

#include "corvane_core/logging/LogShipper.h"
#include "corvane_core/transport/BackendApi.h"
#include "corvane_core/transport/ShipperTransport.h"

#include "LoopbackServer.h"
#include "TestApiBase.h"

#include <gtest/gtest.h>

using namespace cv;
using cv::test::LoopbackServer;

namespace {

// The shipper's post callback is the real transport function, so flush() reaches whatever address
// apiBaseUrl() gives at that time. The fixed install id lets a test look for it in the body.
std::shared_ptr<CVLogShipper> shipperOverTransport()
{
    CVLogShipper::Options options;
    options.installId = "0123456789abcdef0123456789abcdef";
    options.post = postClientLogsToBackend;
    return CVLogShipper::create(std::move(options));
}

CVLogRecordPtr warning(std::string message)
{
    CVLogRecord record;
    record.time = logClockNow();
    record.level = CVLogLevel::warn;
    record.message = std::move(message);
    return std::make_shared<const CVLogRecord>(std::move(record));
}

} // namespace

// Two records are queued and a single flush has to send both in one request, in the order they
// were added.
TEST(ShipperTransport, ABatchReachesTheClientLogEndpoint)
{
    ScopedVirtualScheduler loop;
    LoopbackServer server;
    test::setApiBaseUrlForTesting(server.baseUrl());
    auto shipper = shipperOverTransport();
    shipper->add(warning("disk almost full"));
    shipper->add(warning("retrying"));
    auto flushing = shipper->flush();
    // The flush only completes once the scheduler has run, so its result must not be read before
    // this.
    loop->runUntilIdle();
    EXPECT_EQ(flushing.result(), 2);
    EXPECT_EQ(shipper->queued(), 0u);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/_corvane/client-logs");
    EXPECT_EQ(requests[0].header("content-type"), "application/json; charset=utf-8");
    // Log posts carry neither the bearer token nor a CSRF token, even though they use POST.
    EXPECT_FALSE(requests[0].header("authorization"));
    EXPECT_FALSE(requests[0].header("x-corvane-csrf-token"));
    Value body = decodeJsonBody(requests[0].body);
    EXPECT_EQ(body["install"], "0123456789abcdef0123456789abcdef");
    ASSERT_EQ(body["records"].size(), 2u);
    EXPECT_EQ(body["records"][0]["message"], "disk almost full");
    test::resetApiBaseUrlForTesting();
}

TEST(ShipperTransport, AnUnreachableBackendKeepsTheBatch)
{
    ScopedVirtualScheduler loop;
    // No server is created here; the address names a port that was just released, so connecting
    // fails.
    test::setApiBaseUrlForTesting("http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()));
    auto shipper = shipperOverTransport();
    shipper->add(warning("kept"));
    auto flushing = shipper->flush();
    loop->runUntilIdle();
    // A transport failure shows up as a count of 0 shipped records, not as an exception, and the
    // record stays in the queue.
    EXPECT_EQ(flushing.result(), 0);
    EXPECT_EQ(shipper->queued(), 1u);
    test::resetApiBaseUrlForTesting();
}
