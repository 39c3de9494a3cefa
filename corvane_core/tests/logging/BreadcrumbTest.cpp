/*
 * Checks how warnings reach the ring of recent events kept for crash reports. A test installs a
 * ring in a process-wide slot, feeds records to the sink, and reads the crumbs back from the ring;
 * the sink has no ring of its own. The ring's own tests use local rings and cover eviction by
 * capacity and redaction by key.
 */
#include "LoggingTestSupport.h"

#include "corvane_core/logging/BreadcrumbLogSink.h"
#include "corvane_core/logging/BreadcrumbRing.h"

using namespace cv;
using namespace cv::testing;

namespace {

// Ties the process-wide slot to a test's scope: the slot is cleared even when an ASSERT leaves the
// test early, so no ring leaks into the next test.
class InstalledRing {
public:
    explicit InstalledRing(int capacity) : ring(std::make_shared<BreadcrumbRing>(capacity)) { setCrashBreadcrumbRing(ring); }
    ~InstalledRing() { setCrashBreadcrumbRing(nullptr); }
    std::shared_ptr<BreadcrumbRing> ring;
};

} // namespace

TEST(BreadcrumbLogSink, WarningsAndAboveBecomeBreadcrumbs)
{
    InstalledRing installed(64);
    BreadcrumbLogSink sink;
    sink.add(makeRecord(CVLogLevel::warn, "no tag", { .context = { { "route", "/x" } } }));
    sink.add(makeRecord(CVLogLevel::info, "too low"));
    sink.add(makeRecord(CVLogLevel::error, "tagged", { .tag = "tunnel" }));
    // An empty tag is still a tag and gives category "". The fallback "log" is for a record with
    // no tag.
    sink.add(makeRecord(CVLogLevel::fatal, "fatal", { .tag = "" }));
    auto crumbs = installed.ring->breadcrumbs();
    ASSERT_EQ(crumbs.size(), 3u);
    EXPECT_EQ(crumbs[0].category, "log");
    EXPECT_EQ(crumbs[0].message, "no tag");
    EXPECT_EQ(dumpValue(crumbs[0].data), R"({"route":"/x"})");
    EXPECT_EQ(crumbs[1].category, "tunnel");
    EXPECT_EQ(crumbs[2].category, "");
}

TEST(BreadcrumbLogSink, NothingWhileCrashReportingIsNotInstalled)
{
    setCrashBreadcrumbRing(nullptr);
    BreadcrumbLogSink sink;
    sink.add(makeRecord(CVLogLevel::error, "nowhere"));
    EXPECT_EQ(crashBreadcrumbRing(), nullptr);
}

TEST(BreadcrumbRing, KeepsTheNewestUpToItsCapacity)
{
    BreadcrumbRing ring(3);
    // Five adds to a ring of three push out m0 and m1, leaving m2 to m4, oldest first.
    for (int i = 0; i < 5; ++i)
        ring.add("c", "m" + std::to_string(i), Value::object());
    auto crumbs = ring.breadcrumbs();
    ASSERT_EQ(crumbs.size(), 3u);
    EXPECT_EQ(crumbs[0].message, "m2");
    EXPECT_EQ(crumbs[2].message, "m4");
    EXPECT_LE(crumbs[0].time, crumbs[2].time);

    BreadcrumbRing none(0);
    none.add("c", "m", Value::object());
    EXPECT_EQ(none.size(), 0u);
}

TEST(BreadcrumbRing, RedactsSensitiveKeysAtAnyDepthAndKeepsTexts)
{
    Value deep = "Bearer abcdefghij";
    for (int i = 0; i < 20; ++i)
        deep = Value::object({ { "next", deep } });
    Value data = { { "sessionId", "s" }, { "list", Value::array({ { { "apiKey", "k" } }, 1, nullptr, true }) }, { "deep", deep },
        { "bytes", bytesValue({ 7 }) } };
    Value redacted = BreadcrumbRing::redactMap(data);
    EXPECT_EQ(redacted["sessionId"], "[redacted]");
    EXPECT_EQ(dumpValue(redacted["list"]), R"([{"apiKey":"[redacted]"},1,null,true])");
    const Value* leaf = &redacted["deep"];
    for (int i = 0; i < 20; ++i)
        leaf = &(*leaf)["next"];
    // The ring applies no patterns and no depth limit.
    EXPECT_EQ(*leaf, "Bearer abcdefghij");
    // Bytes come back as text listing the values, here "[7]", not as a byte value.
    EXPECT_EQ(redacted["bytes"], "[7]");
    EXPECT_TRUE(BreadcrumbRing::redactMap(Value::object()).empty());
    EXPECT_EQ(BreadcrumbRing::redactValue("text"), "text");
}
