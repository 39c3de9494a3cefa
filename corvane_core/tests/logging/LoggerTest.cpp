#include "LoggingTestSupport.h"

#include "corvane_core/logging/LogBuffer.h"
#include "corvane_core/logging/Metrics.h"

using namespace cv;
using namespace cv::testing;

namespace {

double logsTotal(const char* level) { return CVMetrics::instance().seriesValue("logs_total", { { "level", level } }); }

class OrderSink : public CVLogSink {
public:
    OrderSink(std::vector<std::string>* log, std::string name) : m_log(log), m_name(std::move(name)) { }
    void add(const CVLogRecordPtr& record) override { m_log->push_back(m_name + ":" + record->message); }

private:
    std::vector<std::string>* m_log;
    std::string m_name;
};

} // namespace

TEST(Logger, DefaultRootHoldsTheDefaultBufferAndCountsBelowTheThreshold)
{
    setRootLogger(nullptr);
    auto buffer = renewDefaultLogBuffer();
    ASSERT_EQ(rootLogger().sinks().size(), 1u);
    EXPECT_EQ(rootLogger().sinks()[0], buffer);
    EXPECT_EQ(rootLogger().threshold(), CVLogLevel::info);

    double debugBefore = logsTotal("debug");
    double infoBefore = logsTotal("info");
    logMessage("quiet", { .level = CVLogLevel::debug });
    EXPECT_EQ(buffer->size(), 0u);
    EXPECT_DOUBLE_EQ(logsTotal("debug"), debugBefore + 1.0);

    logMessage("heard");
    ASSERT_EQ(buffer->size(), 1u);
    EXPECT_EQ(buffer->records()[0]->level, CVLogLevel::info);
    EXPECT_DOUBLE_EQ(logsTotal("info"), infoBefore + 1.0);
    EXPECT_EQ(CVMetrics::instance().help("logs_total"), "Log records emitted, by level, counted before the level filter.");
    EXPECT_EQ(CVMetrics::instance().kindName("logs_total"), "counter");
    setRootLogger(nullptr);
}

TEST(Logger, SinksGetRecordsInListOrderAtOrAboveTheThreshold)
{
    std::vector<std::string> log;
    CVLogger logger({ std::make_shared<OrderSink>(&log, "a"), std::make_shared<OrderSink>(&log, "b") }, CVLogLevel::warn);
    logger.log("below", CVLogLevel::info);
    logger.log("at", CVLogLevel::warn);
    logger.log("above", CVLogLevel::fatal);
    EXPECT_EQ(log, (std::vector<std::string> { "a:at", "b:at", "a:above", "b:above" }));
}

TEST(Logger, RecordCarriesFieldsWithErrorAndStackRedacted)
{
    CapturedRoot root;
    logMessage("Bearer abcdefgh sent", { .level = CVLogLevel::error, .tag = "corvane.http", .code = "CV-HTTP-003",
                                           .error = "401 for https://u:pw@host", .stack = "#0 eyJab.eyJcd.ef" });
    ASSERT_EQ(root.sink->records.size(), 1u);
    const auto& record = *root.sink->records[0];
    EXPECT_EQ(record.message, "Bearer [redacted] sent");
    EXPECT_EQ(record.tag, "corvane.http");
    EXPECT_EQ(record.code, "CV-HTTP-003");
    EXPECT_EQ(record.error, "401 for https://u:[redacted]@host");
    EXPECT_EQ(record.stack, "#0 [redacted]");
    EXPECT_TRUE(record.context.is_object() && record.context.empty());
}

TEST(Logger, DiagnosticsAndCrashLoggersReachNoSinkAndCountNothing)
{
    double before = logsTotal("error");
    diagnosticsLogger().log("hidden", CVLogLevel::error);
    crashLogger().log("hidden", CVLogLevel::error);
    EXPECT_TRUE(diagnosticsLogger().sinks().empty());
    EXPECT_TRUE(crashLogger().sinks().empty());
    EXPECT_FALSE(diagnosticsLogger().countsLogs());
    EXPECT_DOUBLE_EQ(logsTotal("error"), before);

    // They can be given sinks by replacing them.
    auto sink = std::make_shared<CaptureSink>();
    setCrashLogger(std::make_shared<CVLogger>(std::vector<std::shared_ptr<CVLogSink>> { sink }, CVLogLevel::info, false));
    crashLogger().log("now visible", CVLogLevel::warn);
    EXPECT_EQ(sink->records.size(), 1u);
    setCrashLogger(nullptr);
    EXPECT_TRUE(crashLogger().sinks().empty());
}

TEST(Logger, NonMapContextIsKeptUnderItsOwnKey)
{
    CapturedRoot root;
    logMessage("odd", { .context = Value::array({ 1, "Basic abcdefgh" }) });
    EXPECT_EQ(dumpValue(root.sink->records[0]->context), R"({"context":[1,"Basic [redacted]"]})");
}

TEST(Metrics, LabelKeysAreSortedAndKindConflictsFail)
{
    EXPECT_EQ(CVMetrics::labelKey({}), "");
    EXPECT_EQ(CVMetrics::labelKey({ { "level", "warn" } }), "level=warn");
    EXPECT_EQ(CVMetrics::labelKey({ { "zone", "b" }, { "level", "warn" } }), "level=warn,zone=b");

    auto& counter = registerLogsTotalMetric({ { "level", "trace" } });
    double before = counter.value();
    counter.increment();
    EXPECT_DOUBLE_EQ(registerLogsTotalMetric({ { "level", "trace" } }).value(), before + 1.0);

    CVMetrics::instance().registerKindForTesting("logs_total", "gauge");
    try {
        registerLogsTotalMetric({ { "level", "warn" } });
        FAIL() << "no conflict";
    } catch (const StateError& e) {
        EXPECT_EQ(e.text(), "Bad state: Metric \"logs_total\" is already registered as a gauge and cannot also be a counter.");
    }
    CVMetrics::instance().registerKindForTesting("logs_total", "counter");
}
