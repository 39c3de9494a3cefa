// Start-up recovery and upload over a real crash directory and a loopback backend.

#include "CrashTestSupport.h"

#include "LoopbackServer.h"
#include "TestApiBase.h"

using namespace cv;
using namespace cv::testing;
using namespace std::chrono_literals;
using cv::test::LoopbackServer;
using cv::test::ScriptedAnswer;

namespace {

class Recovery : public ::testing::Test {
protected:
    void SetUp() override { test::setApiBaseUrlForTesting(server.baseUrl()); }
    void TearDown() override
    {
        loop->runUntilIdle();
        test::resetApiBaseUrlForTesting();
    }

    std::shared_ptr<CrashRecorder> recorder(bool withUploader = true)
    {
        CrashRecorder::Options options;
        options.store = store;
        if (withUploader)
            options.uploader = CrashUploader {};
        return std::make_shared<CrashRecorder>(std::move(options));
    }

    int recover(std::shared_ptr<CrashRecorder> r)
    {
        auto task = recoverPreviousCrashReports(std::move(r));
        loop->runUntilIdle();
        return task.result();
    }

    ScopedVirtualScheduler loop;
    CapturedCrashLogs logs;
    LoopbackServer server;
    TempDir dir;
    std::shared_ptr<DirectoryCrashStore> store = std::make_shared<DirectoryCrashStore>(dir.path);
};

} // namespace

TEST_F(Recovery, SendsUnsentRecordsMarksAndDeletesThem)
{
    server.answerAll({ 201, "{}", {} });
    store->save(bareReport("a"));
    store->save(bareReport("b"));
    EXPECT_EQ(recover(recorder()), 2);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/_corvane/crashes");
    EXPECT_EQ(requests[0].header("content-type"), std::optional<std::string>("application/json; charset=utf-8"));
    EXPECT_EQ(requests[0].body, bareReport("a").toJsonText());
    EXPECT_EQ(requests[1].body, bareReport("b").toJsonText());
    EXPECT_TRUE(dir.names().empty());
    EXPECT_EQ(logs.diagnostics->withCode("CV-CRASH-001"),
        (std::vector<std::string> { "CV-CRASH-001: report a from the previous run was recovered and sent",
            "CV-CRASH-001: report b from the previous run was recovered and sent" }));
}

TEST_F(Recovery, DropsCutRecordsAndDeletesSentOnesWithoutUploading)
{
    writeText(dir / "cut.crash", bareReport("cut").toJsonText().substr(0, 40));
    store->save(bareReport("done"));
    store->markSent("done");
    EXPECT_EQ(recover(recorder()), 0);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(dir.names().empty());
    EXPECT_EQ(logs.diagnostics->withCode("CV-CRASH-005"),
        std::vector<std::string> { "CV-CRASH-005: crash record cut was cut short by the crash that wrote it and was dropped" });
}

TEST_F(Recovery, WithoutAnUploaderRecordsStay)
{
    store->save(bareReport("a"));
    EXPECT_EQ(recover(recorder(false)), 0);
    EXPECT_EQ(dir.names(), std::vector<std::string> { "a.crash" });
}

TEST_F(Recovery, RefusedRecordsAreDroppedOtherStatusesKept)
{
    struct Case {
        int status;
        bool dropped;
    };
    for (const Case& c : { Case { 400, true }, Case { 413, true }, Case { 422, true }, Case { 500, false }, Case { 429, false },
             Case { 302, false }, Case { 404, false } }) {
        TempDir own;
        store = std::make_shared<DirectoryCrashStore>(own.path);
        store->save(bareReport("r"));
        server.answerAll({ c.status, "", {} });
        int count = recover(recorder());
        EXPECT_EQ(count, c.dropped ? 1 : 0) << c.status;
        EXPECT_EQ(own.names().empty(), c.dropped) << c.status;
    }
    EXPECT_EQ(logs.crash->messages(),
        (std::vector<std::string> { "the crash backend refused report r (400); it is not sent again",
            "the crash backend refused report r (413); it is not sent again",
            "the crash backend refused report r (422); it is not sent again" }));
    EXPECT_EQ(logs.crash->records.at(0)->level, CVLogLevel::warn);
}

TEST_F(Recovery, ARefusedConnectionKeepsTheRecord)
{
    test::setApiBaseUrlForTesting("http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()));
    store->save(bareReport("a"));
    EXPECT_EQ(recover(recorder()), 0);
    EXPECT_EQ(dir.names(), std::vector<std::string> { "a.crash" });
}

TEST_F(Recovery, AnUploadPastFifteenSecondsFailsAndKeepsTheRecord)
{
    std::vector<std::string> posted;
    Completer<CVHttpResponse> never;
    CrashUploader uploader;
    uploader.post = [&posted, never](std::string url, std::string, Duration timeout) {
        posted.push_back(url + " " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
        return never.task();
    };
    auto upload = uploadCrashReport(uploader, bareReport("slow"));
    loop->advance(14999ms);
    EXPECT_FALSE(upload.isDone());
    loop->advance(1ms);
    ASSERT_TRUE(upload.isDone());
    EXPECT_THROW(upload.result(), TimeoutError);
    EXPECT_EQ(posted, std::vector<std::string> { server.baseUrl() + "/api/_corvane/crashes 15" });

    CrashRecorder::Options options;
    options.store = store;
    options.uploader = uploader;
    store->save(bareReport("slow"));
    auto recovery = recoverPreviousCrashReports(std::make_shared<CrashRecorder>(std::move(options)));
    loop->advance(15s);
    ASSERT_TRUE(recovery.isDone());
    EXPECT_EQ(recovery.result(), 0);
    EXPECT_EQ(dir.names(), std::vector<std::string> { "slow.crash" });
}

TEST_F(Recovery, AFailingStoreGivesZero)
{
    class BrokenList : public MemoryCrashStore {
    public:
        std::vector<CrashStoreEntry> list() override { throw StateError("Cannot list"); }
    };
    CrashRecorder::Options options;
    options.store = std::make_shared<BrokenList>();
    EXPECT_EQ(recover(std::make_shared<CrashRecorder>(std::move(options))), 0);
}

TEST_F(Recovery, TheReporterKeepsTheRecoveryOutcome)
{
    server.answerAll({ 200, "{}", {} });
    store->save(bareReport("old"));
    resetCrashReportingForTesting();
    ScopedEnv crashDir("CORVANE_CRASH_DIR", dir.path);
    auto reporter = installCrashReporting(parseCrashSettings(Value::parse(R"({"sink":"corvane"})")), { .allowInTestMode = true });
    ASSERT_TRUE(reporter);
    auto outcome = reporter->recoveryOutcome();
    loop->runUntilIdle();
    EXPECT_EQ(outcome.result(), 1);
    EXPECT_EQ(server.requests().size(), 1u);
    resetCrashReportingForTesting();
}
