// CV::run and the boot over a fake toolkit, on the virtual clock.

#include "FakeToolkit.h"

#include "corvane_core/database/OfflineReplay.h"
#include "corvane_core/run/AppLifecycleObserver.h"
#include "corvane_core/run/GeneratedBootstrap.h"
#include "corvane_core/run/Run-private.h"
#include "corvane_core/run/Run.h"
#include "corvane_core/storage/FileStorage.h"
#include "corvane_core/support/Lifecycle.h"
#include "corvane_core/support/Scheduler.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace cv {
namespace {

using testing::CapturedLog;
using testing::FakeToolkit;
using testing::NamedView;

// The run state, the offline replay and the storage application id belong to the process, so each
// is put back before and after a test. The loop is virtual: nothing that waits on it moves until a
// test runs it or advances its clock.
class Boot : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetRunStateForTesting();
        OfflineReplay::instance().resetForTesting();
        setFileStorageAppId(std::nullopt);
        // Listening starts after the resets, so a change they cause is not recorded in states.
        lifecycle = appLifecycle().changes().listen([this](const CVAppLifecycle& state) { states.push_back(state); });
    }
    void TearDown() override
    {
        lifecycle.cancel();
        resetRunStateForTesting();
        OfflineReplay::instance().resetForTesting();
        setFileStorageAppId(std::nullopt);
    }

    // Installs the fake toolkit's hooks, changed by the test first.
    void install(const std::function<void(CVRunHooks&)>& change = {})
    {
        // The change is applied last, so a test can override the toolkit's hooks and the
        // successful native bindings load set here.
        auto hooks = toolkit.hooks();
        hooks.loadLinuxNativeBindings = [] { return true; };
        if (change)
            change(hooks);
        setRunHooks(std::move(hooks));
    }

    // The app builder of the executable in small: the router, then the app view.
    CVAppBuilder appBuilder(std::string name = "app")
    {
        // The returned builder keeps this and must not outlive the fixture. The name is recorded
        // before the router is made, so an empty builds means that the builder was not entered.
        return [this, name] {
            builds.push_back(name);
            createAppRouter({ "--flag" });
            return std::make_shared<NamedView>(name);
        };
    }

    // An empty kinds list sets no filter; otherwise the plugin runs when the entry kind is in the
    // list.
    static CVPlugin plugin(std::vector<CVEntryKind> kinds, std::function<Task<void>(CVPluginContext)> init)
    {
        return CVPlugin { std::move(kinds), std::move(init) };
    }

    // Declared first and so destroyed last: the scheduler is still there while the toolkit and the
    // subscription are torn down.
    ScopedVirtualScheduler loop;
    CapturedLog log;
    FakeToolkit toolkit;
    std::vector<CVAppLifecycle> states;
    std::vector<std::string> builds;
    Subscription lifecycle;
};

std::vector<std::string> phaseNames()
{
    std::vector<std::string> names;
    for (auto& phase : StartupTrace::current().phases())
        names.push_back(phase.name);
    return names;
}

// recordingInit gets nothing but the plugin context, so it finds the test's vector here. It must
// be set before the loop reaches the plugin, and it points to a local of the test, hence the reset
// at the end.
std::vector<std::string>* g_events = nullptr;

// Reads the application id when the plugin runs, so the recorded line shows whether it was set by
// then.
Task<void> recordingInit(CVPluginContext context)
{
    g_events->push_back("plugin appId=" + fileStorageAppId().value_or("<none>") + " args=" + std::to_string(context.arguments.size()));
    co_return;
}

TEST_F(Boot, StatesRunThroughBootingToReadyAfterTheFirstFrame)
{
    std::vector<std::string> events;
    g_events = &events;
    install();
    auto run = CV::run({ "a", "b" }, { plugin({}, recordingInit) }, appBuilder());

    // The launch step lets the loop turn once before anything else happens.
    EXPECT_EQ(states, (std::vector { CVAppLifecycle::initializing }));
    EXPECT_EQ(toolkit.inits, 1);
    EXPECT_FALSE(run.isDone());
    loop->runUntilIdle();

    // The application id is there before the plugin's first use of the storage.
    EXPECT_EQ(events, (std::vector<std::string> { "plugin appId=kestrine args=2" }));
    ASSERT_TRUE(run.isDone());
    EXPECT_FALSE(run.hasError());
    EXPECT_EQ(toolkit.attached, (std::vector<std::string> { "app" }));
    // An idle loop is not enough for ready: that state waits for a frame, which the fake toolkit
    // draws on request.
    EXPECT_EQ(states, (std::vector { CVAppLifecycle::initializing, CVAppLifecycle::booting }));
    EXPECT_EQ(phaseNames(), (std::vector<std::string> { "configure", "generated", "bindings" }));

    // markFirstFrame (from the bootstrap) runs before markAppReady (from the boot).
    ASSERT_EQ(toolkit.frameCallbacks.size(), 2u);
    std::vector<std::string> afterEach;
    // Three phases exist before the frame. The first callback already brings the state to ready
    // and the phases to four, and the second changes neither, so both entries read ready/4.
    toolkit.drawFrame([&](std::size_t) {
        afterEach.push_back(std::string(kAppLifecycleNames.name(appLifecycle().value())) + "/" + std::to_string(phaseNames().size()));
    });
    EXPECT_EQ(afterEach, (std::vector<std::string> { "ready/4", "ready/4" }));
    EXPECT_EQ(phaseNames().back(), "first frame");
    EXPECT_EQ(states, (std::vector { CVAppLifecycle::initializing, CVAppLifecycle::booting, CVAppLifecycle::ready }));
    EXPECT_TRUE(log.sink->withMessage("Application boot failed.").empty());
    g_events = nullptr;
}

// A free coroutine rather than a coroutine lambda: its parameters are copied into the coroutine
// frame and last through the sleep, while a lambda's captures stay in the lambda object. The
// vector behind the pointer must outlive the task.
Task<void> slowInit(std::vector<std::string>* events, std::string name)
{
    events->push_back(name + " start");
    co_await sleepFor(std::chrono::seconds(1));
    events->push_back(name + " end");
}

TEST_F(Boot, PluginsRunInOrderOneAfterTheOtherAndTheEntryKindFilterHolds)
{
    std::vector<std::string> events;
    auto init = [&events](std::string name) {
        return [&events, name](CVPluginContext) { return slowInit(&events, name); };
    };
    install();
    // CV::run boots as an app entry, so the plugin listed for service alone is left out.
    auto run = CV::run({}, {
        plugin({}, init("every kind")),
        plugin({ CVEntryKind::service }, init("service only")),
        plugin({ CVEntryKind::service, CVEntryKind::app }, init("service and app")),
        plugin({ CVEntryKind::app }, init("app")),
    }, appBuilder());
    // Runs what is ready but leaves the clock alone, so the first plugin stays in its sleep and
    // the next ones have not started.
    loop->runUntilIdle();
    EXPECT_EQ(events, (std::vector<std::string> { "every kind start" }));
    EXPECT_TRUE(builds.empty());

    // Three plugins of one second each, in sequence, end at 1, 2 and 3 seconds. Had they run side
    // by side, the starts would come before the first end.
    loop->advance(std::chrono::seconds(3));
    EXPECT_EQ(events, (std::vector<std::string> { "every kind start", "every kind end", "service and app start",
        "service and app end", "app start", "app end" }));
    EXPECT_EQ(builds, (std::vector<std::string> { "app" }));
    EXPECT_TRUE(run.isDone());

    // The plugin pass happens once per process.
    events.clear();
    auto again = runPluginInits({ plugin({}, init("late")) }, {});
    EXPECT_TRUE(again.isDone());
    EXPECT_TRUE(events.empty());
}

Task<void> countingInit(int* count)
{
    ++*count;
    co_return;
}

TEST_F(Boot, ASecondRunIsRefusedWithAWarningAndTheFirstGoesOn)
{
    int plugins = 0;
    install();
    auto first = CV::run({}, { plugin({}, [&plugins](CVPluginContext) { return countingInit(&plugins); }) }, appBuilder("first"));

    // While the first run is still booting.
    auto second = CV::run({}, { plugin({}, [&plugins](CVPluginContext) { return countingInit(&plugins); }) }, appBuilder("second"));
    // The refusal is complete when the call returns, before the loop has turned, and it ends
    // without an error; the log record is what shows it.
    ASSERT_TRUE(second.isDone());
    EXPECT_FALSE(second.hasError());
    auto warnings = log.sink->records;
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0]->level, CVLogLevel::warn);
    EXPECT_EQ(warnings[0]->code, "CV-RUN-002");

    loop->runUntilIdle();
    EXPECT_TRUE(first.isDone());
    EXPECT_FALSE(first.hasError());

    // And once the first has finished.
    auto third = CV::run({}, { plugin({}, [&plugins](CVPluginContext) { return countingInit(&plugins); }) }, appBuilder("third"));
    loop->runUntilIdle();
    EXPECT_TRUE(third.isDone());
    EXPECT_EQ(plugins, 1);
    EXPECT_EQ(toolkit.inits, 1);
    EXPECT_EQ(builds, (std::vector<std::string> { "first" }));
    EXPECT_EQ(toolkit.attached, (std::vector<std::string> { "first" }));
    std::size_t refusals = 0;
    for (auto& record : log.sink->records)
        refusals += record->code == "CV-RUN-002";
    EXPECT_EQ(refusals, 2u);
}

// Suspends before throwing, so the error comes out of a resumed task and not straight from the
// call that starts it.
Task<void> failingInit()
{
    co_await yieldOnce();
    throw StateError("the disk is gone");
}

TEST_F(Boot, AFailingPluginFailsTheBootShowsTheFallbackAndFailsTheRun)
{
    int later = 0;
    install();
    auto run = CV::run({}, {
        plugin({}, [](CVPluginContext) { return failingInit(); }),
        plugin({}, [&later](CVPluginContext) { return countingInit(&later); }),
    }, appBuilder());
    loop->runUntilIdle();

    EXPECT_EQ(states.back(), CVAppLifecycle::failed);
    auto failures = log.sink->withMessage("Application boot failed.");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0]->level, CVLogLevel::error);
    EXPECT_EQ(failures[0]->error, "Bad state: the disk is gone");
    EXPECT_FALSE(failures[0]->stack.value_or("").empty());
    // The failure stops the boot at the plugin: neither the second plugin nor the app builder is
    // reached, and the fallback view is attached in place of the app.
    EXPECT_EQ(toolkit.attached, (std::vector<std::string> { "fallback" }));
    EXPECT_TRUE(builds.empty());
    EXPECT_EQ(later, 0);

    ASSERT_TRUE(run.isDone());
    try {
        run.result();
        ADD_FAILURE() << "the run succeeded";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "the disk is gone");
    }
    // The boot reports its own failure, so the same error must not be logged a second time as
    // uncaught.
    EXPECT_TRUE(log.sink->withMessage("Uncaught application error.").empty());

    // The observer was not installed before the failure, so nothing sets ready now.
    EXPECT_TRUE(toolkit.observers.empty());
}

TEST_F(Boot, FailuresOfEveryStageEndTheSameWay)
{
    struct Case {
        const char* name;
        std::function<void(CVRunHooks&)> change;
        // Null stands for the fixture's own app builder.
        CVAppBuilder builder;
        const char* error;
    };
    std::vector<Case> cases {
        { "toolkit init", [](CVRunHooks& h) { h.initToolkit = [] { throw StateError("no display"); }; }, nullptr,
            "Bad state: no display" },
        { "app builder", {}, [] () -> std::shared_ptr<CVRootView> { throw ArgumentError("no routes"); },
            "Invalid argument(s): no routes" },
        { "crash settings", [](CVRunHooks& h) { h.installCrashReporting = [](const Value&) { throw FormatError("corvane.crashes.enabled"); }; },
            nullptr, "Format error: corvane.crashes.enabled" },
        { "app attach", nullptr, nullptr, "Bad state: cannot attach app" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework sets the fixture up once per test, so the cases reset it by hand. The
        // teardown comes first to cancel the old subscription before SetUp replaces it, and the
        // toolkit is renewed before install takes hooks from it.
        TearDown();
        SetUp();
        states.clear();
        log.sink->records.clear();
        toolkit = FakeToolkit {};
        install([&](CVRunHooks& h) {
            if (c.change)
                c.change(h);
            if (std::string(c.name) == "app attach") {
                // The original hook is copied out before it is replaced, since the wrapper has to
                // forward to it. The wrapper refuses just the app view, so the fallback can still
                // be attached.
                auto attach = h.attachRootView;
                h.attachRootView = [attach](std::shared_ptr<CVRootView> view) {
                    if (auto* named = dynamic_cast<NamedView*>(view.get()); named && named->name == "app")
                        throw StateError("cannot attach app");
                    attach(view);
                };
            }
        });
        auto run = CV::run({}, {}, c.builder ? c.builder : appBuilder());
        loop->runUntilIdle();
        ASSERT_TRUE(run.isDone());
        EXPECT_TRUE(run.hasError());
        EXPECT_EQ(appLifecycle().value(), CVAppLifecycle::failed);
        auto failures = log.sink->withMessage("Application boot failed.");
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0]->error, c.error);
        EXPECT_EQ(toolkit.attached.back(), "fallback");
    }
}

TEST_F(Boot, AFallbackThatCannotBeBuiltIsAnUncaughtErrorAndFailsTheRunWithIt)
{
    install();
    toolkit.fallbackFails = true;
    auto run = CV::run({}, { plugin({}, [](CVPluginContext) { return failingInit(); }) }, appBuilder());
    loop->runUntilIdle();
    ASSERT_EQ(log.sink->withMessage("Application boot failed.").size(), 1u);
    // Two records for two errors: the plugin's under the boot message, the fallback's as an
    // uncaught error.
    auto uncaught = log.sink->withMessage("Uncaught application error.");
    ASSERT_EQ(uncaught.size(), 1u);
    EXPECT_EQ(uncaught[0]->error, "no fallback today");
    ASSERT_TRUE(run.isDone());
    EXPECT_THROW(run.result(), std::runtime_error);
}

// Reports an error and then completes normally, so the run can fail through the report alone.
Task<void> initReportingUncaught()
{
    reportUncaughtError(std::make_exception_ptr(StateError("lost in the loop")));
    co_return;
}

TEST_F(Boot, UncaughtErrorsFailTheRunOnlyBeforeTheAppIsAttached)
{
    install();
    auto run = CV::run({}, { plugin({}, [](CVPluginContext) { return initReportingUncaught(); }) }, appBuilder());
    loop->runUntilIdle();

    // The boot itself went on and completed; that completion does not replace the failure.
    EXPECT_EQ(toolkit.attached, (std::vector<std::string> { "app" }));
    // The lifecycle follows the boot and not the run's result, so it is not failed although run
    // holds an error.
    EXPECT_NE(appLifecycle().value(), CVAppLifecycle::failed);
    ASSERT_TRUE(run.isDone());
    EXPECT_THROW(run.result(), StateError);
    auto uncaught = log.sink->withMessage("Uncaught application error.");
    ASSERT_EQ(uncaught.size(), 1u);
    EXPECT_EQ(uncaught[0]->level, CVLogLevel::error);
    EXPECT_EQ(uncaught[0]->error, "Bad state: lost in the loop");
    EXPECT_FALSE(uncaught[0]->stack.value_or("").empty());
}

TEST_F(Boot, AnUncaughtErrorAfterTheAttachIsOnlyLogged)
{
    install();
    auto run = CV::run({}, {}, appBuilder());
    loop->runUntilIdle();
    ASSERT_TRUE(run.isDone());

    // Nobody awaits a spawned task, so its exception ends up as an uncaught error. The run has
    // already completed with success and keeps that result.
    spawn(failingInit());
    loop->runUntilIdle();
    EXPECT_EQ(log.sink->withMessage("Uncaught application error.").size(), 1u);
    EXPECT_FALSE(run.hasError());
}

TEST_F(Boot, ToolkitErrorsAreLoggedThenHandedToThePreviousHook)
{
    std::vector<std::string> previous;
    // Set before the run starts, so that the run finds it and forwards to it after installing its
    // own hook.
    toolkit.errorHook = [&previous](const CVToolkitErrorDetails& details) { previous.push_back(details.context); };
    install();
    auto run = CV::run({}, {}, appBuilder());
    loop->runUntilIdle();
    ASSERT_TRUE(toolkit.errorHook);

    toolkit.errorHook({ std::make_exception_ptr(TypeError("not a widget")), "#0 here", "building HomeStatus" });
    auto logged = log.sink->withMessage("FakeKit error.");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]->level, CVLogLevel::error);
    EXPECT_EQ(logged[0]->error, "Type error: not a widget");
    EXPECT_EQ(logged[0]->stack, "#0 here");
    EXPECT_EQ(previous, (std::vector<std::string> { "building HomeStatus" }));
}

TEST_F(Boot, AFailedBootStaysFailedUntilThePlatformDetaches)
{
    // Crash reporting is installed from the bootstrap, after the observer, so unlike a plugin
    // failure this one leaves an observer to notify.
    install([](CVRunHooks& h) { h.installCrashReporting = [](const Value&) { throw StateError("late failure"); }; });
    auto run = CV::run({}, {}, appBuilder());
    loop->runUntilIdle();
    ASSERT_EQ(appLifecycle().value(), CVAppLifecycle::failed);

    // The boot and the bootstrap both asked for the observer; there is one.
    ASSERT_EQ(toolkit.observers.size(), 1u);
    toolkit.notify(CVPlatformLifecycleState::inactive);
    EXPECT_EQ(appLifecycle().value(), CVAppLifecycle::failed);
    toolkit.notify(CVPlatformLifecycleState::resumed);
    EXPECT_EQ(appLifecycle().value(), CVAppLifecycle::failed) << "the fallback window is not a ready app";
    toolkit.notify(CVPlatformLifecycleState::paused);
    EXPECT_EQ(appLifecycle().value(), CVAppLifecycle::failed);
    toolkit.notify(CVPlatformLifecycleState::detached);
    EXPECT_EQ(appLifecycle().value(), CVAppLifecycle::shuttingDown);
}

TEST(PlatformLifecycle, EachNotificationFromEachState)
{
    // A plain test without the fixture, so it resets the shared run state itself, here and at the
    // end.
    resetRunStateForTesting();
    using P = CVPlatformLifecycleState;
    using A = CVAppLifecycle;
    struct Case {
        P platform;
        std::optional<A> expected;
    };
    // nullopt means that the notification leaves the state as it was.
    for (auto c : std::vector<Case> { { P::detached, A::shuttingDown }, { P::resumed, A::ready }, { P::inactive, std::nullopt },
             { P::hidden, A::backgrounded }, { P::paused, A::backgrounded } }) {
        for (auto start : kAppLifecycleNames.values()) {
            SCOPED_TRACE(std::string(kPlatformLifecycleNames.name(c.platform)) + " from " + kAppLifecycleNames.print(start));
            setAppLifecycle(start);
            onPlatformLifecycleChange(c.platform);
            // A failed state gives way to shutting down and to nothing else. Resumed from failed
            // stays failed, detached from failed gives shuttingDown, and inactive from
            // backgrounded keeps backgrounded through value_or(start).
            bool staysFailed = start == A::failed && c.expected != A::shuttingDown;
            EXPECT_EQ(appLifecycle().value(), staysFailed ? A::failed : c.expected.value_or(start));
        }
    }
    resetRunStateForTesting();
}

} // namespace
} // namespace cv
