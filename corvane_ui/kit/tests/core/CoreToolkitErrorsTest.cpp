// The view layer's error reports reach the core through the composition root's hook slot: the
// boot's step logs them (redacted) at error level, the crash reporter records them as toolkitError
// reports, and taking either out of the chain leaves the other in place.

#include "corvane_core/crashes/Crashes.h"
#include "corvane_core/run/Run.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/tests/logging/LoggingTestSupport.h"
#include "corvane_ui/kit/core/CoreToolkitErrors.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/tests/core/TreeFixture.h"

#include <gtest/gtest.h>

namespace cv::ui {
namespace {

// A view whose build fails, as a page's build fails on bad data.
struct FailingBuild final : StatelessView {
    ViewRef build(ViewContext&) const override { throw StateError("token Bearer abcdefghijklmnop refused"); }
};

class CoreToolkitErrors : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetCrashReportingForTesting();
        CVRunHooks hooks;
        hooks.exchangeToolkitErrorHook = exchangeCoreToolkitErrorHook;
        setRunHooks(std::move(hooks));
    }
    void TearDown() override
    {
        resetCrashReportingForTesting();
        setToolkitErrorHook({});
        setRunHooks(CVRunHooks {});
    }

    std::shared_ptr<CVCrashReporter> installReporter()
    {
        CrashRecorder::Options options;
        options.store = store;
        options.fullReportsPerRelease = 1000;
        options.context = [] { return CrashContext { .release = "0.0.1", .installId = "0123456789abcdef0123456789abcdef" }; };
        auto reporter = std::make_shared<CVCrashReporter>(std::make_shared<CrashRecorder>(std::move(options)),
            "0123456789abcdef0123456789abcdef", chainToolkitErrorHook<CVToolkitErrorDetails>(runHooks().exchangeToolkitErrorHook));
        installCrashReporter(reporter);
        return reporter;
    }

    std::vector<std::shared_ptr<const CVLogRecord>> errors() const
    {
        std::vector<std::shared_ptr<const CVLogRecord>> out;
        for (auto& record : captured.sink->records)
            if (record->level == CVLogLevel::error)
                out.push_back(record);
        return out;
    }

    ScopedVirtualScheduler loop;
    cv::testing::CapturedRoot captured { CVLogLevel::debug };
    std::shared_ptr<MemoryCrashStore> store = std::make_shared<MemoryCrashStore>();
};

TEST_F(CoreToolkitErrors, AFailingBuildIsLoggedRedactedAndBecomesAToolkitErrorReport)
{
    // The boot's step, then the crash reporter, as the boot installs them.
    CVToolkitErrorHook beforeBoot = runHooks().exchangeToolkitErrorHook(onToolkitError);
    EXPECT_FALSE(beforeBoot);
    auto reporter = installReporter();

    ::testing::internal::CaptureStderr();
    // A build that fails inside a mounted tree: the element tree reports it and shows a placeholder.
    RecordingRenderHost host;
    BuildOwner owner { std::make_shared<SchedulerFrameClock>(std::chrono::milliseconds(10)) };
    auto root = std::make_unique<ViewRoot>(owner, host, host.root());
    root->setView(makeView<ui::testing::Column>("page", std::vector<ViewRef> { makeView<ui::testing::Leaf>("title"), makeView<FailingBuild>() }));
    loop->advance(std::chrono::milliseconds(10));
    EXPECT_EQ(host.root().describe(), "root(page(title, placeholder))");
    ToolkitErrorDetails quiet;
    quiet.error = std::make_exception_ptr(StateError("an image did not load"));
    quiet.context = "loading an image";
    quiet.silent = true;
    reportToolkitError(quiet);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing goes around the logger";

    auto logged = errors();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0]->message, "GTK error.");
    EXPECT_EQ(logged[0]->error, std::optional<std::string>("Bad state: token Bearer [redacted] refused"));
    EXPECT_TRUE(logged[0]->stack && !logged[0]->stack->empty());

    auto reports = store->list();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].report->errorType, "StateError");
    EXPECT_EQ(reports[0].report->kind, CVCrashKind::fatal);
    EXPECT_EQ(reports[1].report->kind, CVCrashKind::nonFatal) << "a silent report is not fatal";
    root.reset();

    // Taking the reporter out leaves the boot's step installed.
    uninstallCrashReporting(reporter);
    reportToolkitError(std::make_exception_ptr(StateError("after the reporter")), "building");
    EXPECT_EQ(errors().size(), 3u);
    EXPECT_EQ(store->list().size(), 2u);
}

TEST_F(CoreToolkitErrors, AHookOfTheKitGoesThroughTheCoreAndComesBackAsItWas)
{
    std::vector<std::string> seen;
    ToolkitErrorHook kitHook = [&](const ToolkitErrorDetails& details) { seen.push_back(details.context + (details.silent ? " (silent)" : "")); };
    setToolkitErrorHook(kitHook);
    CVToolkitErrorHook previous = exchangeCoreToolkitErrorHook(onToolkitError);
    ASSERT_TRUE(previous);
    ToolkitErrorDetails details;
    details.error = std::make_exception_ptr(StateError("x"));
    details.context = "building A";
    details.silent = true;
    previous(CVToolkitErrorDetails { .error = details.error, .context = "building A", .silent = true });
    EXPECT_EQ(seen, std::vector<std::string> { "building A (silent)" });

    // Handed back, the kit's own hook is installed again, not a wrapper of it.
    exchangeCoreToolkitErrorHook(previous);
    reportToolkitError(details);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_TRUE(errors().empty());
}

} // namespace
} // namespace cv::ui
