// The reporter: its three error sources, de-duplication, the busy guard, install and uninstall.

#include "CrashTestSupport.h"

#include "corvane_core/logging/BreadcrumbLogSink.h"
#include "corvane_core/support/WorkerErrors.h"

#include <thread>

using namespace cv;
using namespace cv::testing;
using namespace std::chrono_literals;

namespace {

// A toolkit of our own with the same hook slot shape as the view layer's.
struct FakeToolkitDetails {
    std::exception_ptr error;
    std::string stack;
    std::string context;
    bool silent = false;
};
using FakeToolkitHook = std::function<void(const FakeToolkitDetails&)>;

FakeToolkitHook& fakeToolkitSlot()
{
    static FakeToolkitHook hook;
    return hook;
}

FakeToolkitHook exchangeFakeToolkitHook(FakeToolkitHook hook) { return std::exchange(fakeToolkitSlot(), std::move(hook)); }

void reportToFakeToolkit(std::exception_ptr error, bool silent = false)
{
    if (fakeToolkitSlot())
        fakeToolkitSlot()(FakeToolkitDetails { error, "", "building a page", silent });
}

// A store that raises an error of its own while saving, the way a failing callback inside
// recording would.
class ReentrantStore : public MemoryCrashStore {
public:
    void save(const CrashReport& report) override
    {
        reportUncaughtError(std::make_exception_ptr(StateError("raised while recording")));
        MemoryCrashStore::save(report);
    }
};

class FailingStore : public MemoryCrashStore {
public:
    std::int64_t incrementCount(const std::string&) override { throw StateError("disk full"); }
};

class Reporting : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetCrashReportingForTesting();
        fakeToolkitSlot() = [this](const FakeToolkitDetails& details) { toolkitSeen.push_back(details.context); };
        previousPlatform = setUncaughtErrorHandler([this](std::exception_ptr error) { platformSeen.push_back(errorText(error)); });
    }
    void TearDown() override
    {
        resetCrashReportingForTesting();
        fakeToolkitSlot() = {};
        setUncaughtErrorHandler(previousPlatform);
    }

    std::shared_ptr<CVCrashReporter> install(std::shared_ptr<MemoryCrashStore> withStore = nullptr)
    {
        if (withStore)
            store = withStore;
        CrashRecorder::Options options;
        options.store = store;
        options.fullReportsPerRelease = 1000;
        options.context = [] { return CrashContext { .release = "0.0.1", .installId = "0123456789abcdef0123456789abcdef" }; };
        auto recorder = std::make_shared<CrashRecorder>(std::move(options));
        auto reporter = std::make_shared<CVCrashReporter>(recorder, "0123456789abcdef0123456789abcdef",
            chainToolkitErrorHook<FakeToolkitDetails>(exchangeFakeToolkitHook));
        installCrashReporter(reporter);
        return reporter;
    }

    std::vector<std::string> recordedMessages()
    {
        std::vector<std::string> out;
        for (const auto& entry : store->list())
            out.push_back(entry.report->message);
        return out;
    }

    ScopedVirtualScheduler loop;
    CapturedCrashLogs logs;
    std::shared_ptr<MemoryCrashStore> store = std::make_shared<MemoryCrashStore>();
    std::vector<std::string> toolkitSeen;
    std::vector<std::string> platformSeen;
    UncaughtErrorHandler previousPlatform;
};

} // namespace

TEST_F(Reporting, EachSourceRecordsAndThenCallsTheHookItReplaced)
{
    auto reporter = install();
    reportToFakeToolkit(std::make_exception_ptr(StateError("from a build")));
    reportToFakeToolkit(std::make_exception_ptr(StateError("quiet one")), true);
    guardCallback([] { throw std::runtime_error("from a GLib callback"); });

    auto entries = store->list();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].report->errorType, "StateError");
    EXPECT_EQ(entries[0].report->message, "Bad state: from a build");
    EXPECT_EQ(entries[0].report->kind, CVCrashKind::fatal);
    EXPECT_EQ(entries[1].report->kind, CVCrashKind::nonFatal) << "a silent toolkit report is not fatal";
    EXPECT_EQ(entries[2].report->errorType, "std::runtime_error");
    EXPECT_EQ(entries[2].report->message, "from a GLib callback");
    EXPECT_FALSE(entries[2].report->frames.empty()) << "a foreign exception gets the stack where the firewall caught it";
    EXPECT_EQ(toolkitSeen, (std::vector<std::string> { "building a page", "building a page" }));
    EXPECT_EQ(platformSeen, std::vector<std::string> { "from a GLib callback" });
    EXPECT_EQ(logs.diagnostics->withCode("CV-CRASH-006").size(), 1u);
}

TEST_F(Reporting, WorkerErrorsArriveOnTheLoop)
{
    install();
    std::thread([&] { guardWorkerBody(*loop, [] { throw StateError("worker failed"); }); }).join();
    EXPECT_TRUE(store->list().empty()) << "nothing before the loop runs";
    loop->runUntilIdle();
    auto entries = store->list();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].report->errorType, "WorkerError");
    EXPECT_EQ(entries[0].report->message, "Bad state: worker failed");
    EXPECT_EQ(entries[0].report->kind, CVCrashKind::fatal);

    auto reporter = crashReporter();
    reporter->onWorkerError(Value::parse(R"(["only a text"])"));
    reporter->onWorkerError(Value::parse(R"(["with a null stack", null])"));
    reporter->onWorkerError(Value::parse(R"([])"));
    reporter->onWorkerError(Value("not a list"));
    EXPECT_EQ(recordedMessages(), (std::vector<std::string> { "Bad state: worker failed", "only a text", "with a null stack" }));
}

TEST_F(Reporting, OneErrorThroughTwoHooksIsOneReportTwiceThroughOneHookIsTwo)
{
    install();
    auto error = std::make_exception_ptr(StateError("seen twice"));
    reportToFakeToolkit(error);
    reportUncaughtError(error);
    EXPECT_EQ(store->list().size(), 1u);
    EXPECT_EQ(platformSeen.size(), 1u) << "the platform's own handler still gets it";

    auto again = std::make_exception_ptr(StateError("same hook"));
    reportUncaughtError(again);
    reportUncaughtError(again);
    EXPECT_EQ(store->list().size(), 3u);

    auto reporter = crashReporter();
    reporter->onWorkerError(Value::parse(R"j(["text error", "#0 f (app/a.cpp:1)"])j"));
    reporter->onToolkitError({ std::make_exception_ptr(TimeoutError("text error")), "#0 f (app/a.cpp:1)", false });
    EXPECT_EQ(store->list().size(), 5u) << "different texts do not match";
    reporter->onWorkerError(Value::parse(R"j(["text again", "#0 g (app/b.cpp:2)"])j"));
    reporter->onPlatformError(std::make_exception_ptr(std::runtime_error("text again")), "#0 g (app/b.cpp:2)");
    EXPECT_EQ(store->list().size(), 6u) << "a worker's text error and a later error with equal texts are one";
}

TEST_F(Reporting, TheRecentQueueForgetsAfter32Errors)
{
    install();
    auto first = std::make_exception_ptr(StateError("first"));
    reportToFakeToolkit(first);
    for (int i = 0; i < 31; ++i)
        reportToFakeToolkit(std::make_exception_ptr(StateError("other " + std::to_string(i))));
    reportUncaughtError(first);
    EXPECT_EQ(store->list().size(), 32u) << "still in the queue: dropped";
    EXPECT_EQ(crashReporter()->recentErrorCount(), 32u);

    auto second = std::make_exception_ptr(StateError("second"));
    reportToFakeToolkit(second);
    for (int i = 0; i < 32; ++i)
        reportToFakeToolkit(std::make_exception_ptr(StateError("more " + std::to_string(i))));
    reportUncaughtError(second);
    EXPECT_EQ(store->list().size(), 32u + 1 + 32 + 1) << "evicted: recorded again";
}

TEST_F(Reporting, AnErrorRaisedWhileRecordingIsDroppedAndAFailureIsSwallowed)
{
    install(std::make_shared<ReentrantStore>());
    reportUncaughtError(std::make_exception_ptr(StateError("outer")));
    EXPECT_EQ(recordedMessages(), std::vector<std::string> { "Bad state: outer" });
    EXPECT_FALSE(crashReporter()->isBusy());
    EXPECT_EQ(platformSeen, (std::vector<std::string> { "Bad state: raised while recording", "Bad state: outer" }));

    resetCrashReportingForTesting();
    install(std::make_shared<FailingStore>());
    reportUncaughtError(std::make_exception_ptr(StateError("lost")));
    EXPECT_FALSE(crashReporter()->isBusy());
    EXPECT_EQ(platformSeen.back(), "Bad state: lost") << "the program goes on";
}

TEST_F(Reporting, UninstallPutsBackOnlyWhatIsStillTheReporters)
{
    auto reporter = install();
    uninstallCrashReporting(reporter);
    EXPECT_FALSE(crashReporter());
    EXPECT_FALSE(crashBreadcrumbRing());
    reportToFakeToolkit(std::make_exception_ptr(StateError("after")));
    reportUncaughtError(std::make_exception_ptr(StateError("after")));
    EXPECT_TRUE(store->list().empty());
    EXPECT_EQ(toolkitSeen.size(), 1u);
    EXPECT_EQ(platformSeen.size(), 1u);

    // Someone chains in after the reporter: uninstalling leaves their hooks in place.
    reporter = install();
    std::vector<std::string> later;
    auto beneath = setUncaughtErrorHandler([&](std::exception_ptr error) { later.push_back(errorText(error)); });
    auto beneathToolkit = exchangeFakeToolkitHook([&](const FakeToolkitDetails&) { later.push_back("toolkit"); });
    uninstallCrashReporting(reporter);
    reportUncaughtError(std::make_exception_ptr(StateError("x")));
    reportToFakeToolkit(std::make_exception_ptr(StateError("y")));
    EXPECT_EQ(later, (std::vector<std::string> { "Bad state: x", "toolkit" }));
}

TEST_F(Reporting, InstallingASecondReporterIsRefused)
{
    install();
    auto other = std::make_shared<CVCrashReporter>(std::make_shared<CrashRecorder>(CrashRecorder::Options {}), "id");
    try {
        installCrashReporter(other);
        ADD_FAILURE() << "installed twice";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "CV.Crashes is already installed. Uninstall the current installation first: installing again "
                               "would chain every error hook twice and record each error twice.");
    }
    EXPECT_NE(crashReporter(), other);
}

TEST_F(Reporting, WarningsBecomeBreadcrumbsOfTheNextReport)
{
    auto previousRoot = rootLoggerPtr();
    setRootLogger(std::make_shared<CVLogger>(std::vector<std::shared_ptr<CVLogSink>> { std::make_shared<BreadcrumbLogSink>() }));
    install();
    logMessage("Token refresh failed for Bearer abcdefgh12345678", { .level = CVLogLevel::warn, .tag = "auth" });
    logMessage("just info");
    reportUncaughtError(std::make_exception_ptr(StateError("then this")));
    setRootLogger(previousRoot);
    auto report = store->list().at(0).report;
    ASSERT_EQ(report->breadcrumbs.size(), 1u);
    EXPECT_EQ(report->breadcrumbs[0].category, "auth");
    EXPECT_EQ(report->breadcrumbs[0].message, "Token refresh failed for Bearer [redacted]");
}

namespace {

class Installing : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetCrashReportingForTesting();
        previousPlatform = setUncaughtErrorHandler([](std::exception_ptr) { });
    }
    void TearDown() override
    {
        resetCrashReportingForTesting();
        setUncaughtErrorHandler(previousPlatform);
    }

    ScopedVirtualScheduler loop;
    CapturedCrashLogs logs;
    TempDir dir;
    ScopedEnv crashDir { "CORVANE_CRASH_DIR", dir / "crashes" };
    UncaughtErrorHandler previousPlatform;
};

} // namespace

TEST_F(Installing, TestModeInstallsNothingUnlessATestAsks)
{
    EXPECT_FALSE(installCrashReporting(CrashSettings {}));
    EXPECT_FALSE(crashReporter());
    EXPECT_TRUE(dir.names().empty()) << "not even the install id";
    std::string id = crashInstallId();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(crashInstallId(), id) << "one id for the process";
}

TEST_F(Installing, DisabledForReleaseLogsAndInstallsNothing)
{
    auto settings = parseCrashSettings(Value::parse(R"({"enabled":false})"));
    EXPECT_FALSE(installCrashReporting(settings, { .allowInTestMode = true }));
    EXPECT_FALSE(crashReporter());
    EXPECT_EQ(logs.diagnostics->messages(),
        std::vector<std::string> { "CV-CRASH-009: crash reporting is disabled for release builds, as corvane.crashes declares" });
    EXPECT_FALSE(installCrashReporting(parseCrashSettings(Value::parse(R"({"disabledIn":["release"]})")), { .allowInTestMode = true }));
    EXPECT_TRUE(installCrashReporting(parseCrashSettings(Value::parse(R"({"disabledIn":["debug"]})")), { .allowInTestMode = true }));
}

TEST_F(Installing, InstallsOverTheCrashDirectoryOnce)
{
    auto reporter = installCrashReporting(parseCrashSettings(Value::parse(R"({"breadcrumbs":2})")), { .allowInTestMode = true });
    ASSERT_TRUE(reporter);
    EXPECT_EQ(installCrashReporting(CrashSettings {}, { .allowInTestMode = true }), reporter);
    EXPECT_EQ(crashReporter(), reporter);
    EXPECT_EQ(crashInstallId(), reporter->installId());
    EXPECT_EQ(readText(dir / "crashes/install-id"), reporter->installId());
    EXPECT_EQ(crashBreadcrumbRing(), reporter->recorder().breadcrumbs());
    EXPECT_EQ(reporter->recorder().breadcrumbs()->capacity(), 2);
    EXPECT_FALSE(reporter->recorder().uploader());
    EXPECT_TRUE(reporter->recoveryFinished());

    reportUncaughtError(std::make_exception_ptr(StateError("recorded on disk")));
    auto names = dir.names("crashes");
    ASSERT_EQ(names.size(), 3u);
    auto record = std::find_if(names.begin(), names.end(), [](const std::string& name) { return name.ends_with(".crash"); });
    ASSERT_NE(record, names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "counts.json"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "install-id"), names.end());
    auto report = readCrashFile(dir / ("crashes/" + *record));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->id + ".crash", *record);
    EXPECT_EQ(report->context.installId, reporter->installId());
    EXPECT_EQ(report->context.release, "0.0.1");
    EXPECT_EQ(report->context.platform, std::optional<std::string>("linux"));
    EXPECT_TRUE(report->context.locale);
}

TEST_F(Installing, WithoutACrashDirectoryReportsStayInMemory)
{
    ScopedEnv none("CORVANE_CRASH_DIR", std::nullopt), xdg("XDG_DATA_HOME", std::nullopt), home("HOME", std::nullopt);
    ::testing::internal::CaptureStderr();
    auto reporter = installCrashReporting(parseCrashSettings(Value::parse(R"({"sink":"corvane"})")), { .allowInTestMode = true });
    std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reporter);
    EXPECT_EQ(printed, "[corvane] CV.Crashes has nowhere on this platform that survives a restart; reports are kept in memory and a "
                       "crash that ends the process is lost.\n");
    EXPECT_TRUE(dynamic_cast<MemoryCrashStore*>(&reporter->recorder().store()));
    EXPECT_TRUE(reporter->recorder().uploader());
    reportUncaughtError(std::make_exception_ptr(StateError("kept in memory")));
    EXPECT_EQ(reporter->recorder().store().list().size(), 1u);
}

TEST_F(Installing, AFailureWhileHookingInUninstallsAndIsPrinted)
{
    std::vector<std::string> handled;
    setUncaughtErrorHandler([&](std::exception_ptr error) { handled.push_back(errorText(error)); });
    CrashReportingHooks hooks;
    hooks.allowInTestMode = true;
    hooks.chainToolkitErrors = [](CrashToolkitRecorder) -> std::function<void()> { throw StateError("no toolkit yet"); };
    ::testing::internal::CaptureStderr();
    auto reporter = tryInstallCrashReporting(CrashSettings {}, std::move(hooks));
    std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(reporter);
    EXPECT_FALSE(crashReporter());
    EXPECT_EQ(printed, "[corvane] CV.Crashes could not be installed (StateError: Bad state: no toolkit yet); this launch records no crash.\n");
    reportUncaughtError(std::make_exception_ptr(StateError("later")));
    EXPECT_EQ(handled, std::vector<std::string> { "Bad state: later" }) << "the handler from before is in place";
    EXPECT_EQ(dir.names("crashes"), std::vector<std::string> { "install-id" });
}
