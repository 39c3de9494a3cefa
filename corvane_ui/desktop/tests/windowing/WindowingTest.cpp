// Window records, their degradation on Linux, the state file and the private runtime directory.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/logging/Logger.h"
#include "corvane_core/logging/LogSink.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Files.h"
#include "corvane_core/support/Lifecycle.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_core/tests/support/TestFiles.h"
#include "corvane_ui/desktop/Windowing.h"
#include "corvane_ui/desktop/WindowsState.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

namespace cv {
namespace {

using cv::testing::ScopedEnv;
using cv::testing::TemporaryDirectory;
using cv::testing::readText;

// Keeps records in arrival order so tests can index them. With throws set, add raises before the
// push, so the record is lost and the caller has to cope with an exception from its log.
class RecordingSink : public CVLogSink {
public:
    void add(const CVLogRecordPtr& record) override
    {
        if (throws)
            throw StateError("sink broke");
        records.push_back(record);
    }
    std::vector<CVLogRecordPtr> records;
    bool throws = false;
};

// Shared setup for tests that touch process-wide state: the binding registry, the window records,
// the performance monitor, the startup trace, the root logger and the navigator. SetUp points
// these at members of the fixture, so tests steer them by changing clock, routerAttached or
// sink->throws and then read navigated and sink->records.
class Windowing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clearing comes first because a window.open or window.show handler left by another test
        // would change which path an open or show takes.
        NativeBindingRegistry::instance().clearForTesting();
        CVWindowing::resetForTesting();
        // The lambda reads clock through this at each call, so adding to the member moves time for
        // the monitor, and for the trace below, without installing a new clock.
        CVWindowPerformanceMonitor::resetForTesting([this] { return clock; });
        StartupTrace::current().resetForTesting([this] { return clock; });
        setRootLogger(std::make_shared<CVLogger>(std::vector<std::shared_ptr<CVLogSink>> { sink }, CVLogLevel::trace));
        // Both callbacks look at the fixture when called, which lets a test set routerAttached to
        // false after SetUp has run.
        setWindowingNavigator({ .routerAttached = [this] { return routerAttached; },
            .navigateTo = [this](const std::string& location) { navigated.push_back(location); } });
    }
    void TearDown() override
    {
        // The installed callbacks capture this, so they have to be replaced before the fixture is
        // destroyed.
        setWindowingNavigator({});
        setRootLogger(std::make_shared<CVLogger>());
        NativeBindingRegistry::instance().clearForTesting();
        CVWindowing::resetForTesting();
        setPathStatusReaderForTesting({});
    }

    // Opens a target synchronously from the test's point of view: the virtual scheduler is drained
    // until the task finishes, then its record is handed back. The done check is non-fatal and
    // names the target; result() rethrows if the task failed.
    CVWindowHandleRef open(const std::string& target)
    {
        auto task = CVWindowing().open(target);
        scheduler->runUntilIdle();
        EXPECT_TRUE(task.isDone()) << target;
        return task.result();
    }

    // Being a member, it exists before SetUp and outlives TearDown, so every open in a test runs
    // on virtual time.
    ScopedVirtualScheduler scheduler;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::int64_t clock = 1000;
    bool routerAttached = true;
    std::vector<std::string> navigated;
};

TEST_F(Windowing, OnLinuxARouteIsPresentedInPlaceAndLoggedOnce)
{
    // No window.open handler is registered here, so the open below has to fall back to a page.
    EXPECT_FALSE(windowCapabilitiesFor().canOpenWindows);
    auto record = open("/settings");
    EXPECT_EQ(record->target, "/settings");
    EXPECT_EQ(record->presentation, CVWindowPresentation::page);
    EXPECT_EQ(record->codes, std::vector<std::string> { "CV-WINDOW-001" });
    EXPECT_EQ(record->lifecycle.value(), CVWindowLifecycle::ready);
    // A page shown in place still counts as external, yet has no native id, because no platform
    // window was made for it.
    EXPECT_TRUE(record->external);
    EXPECT_FALSE(record->nativeId);
    EXPECT_EQ(navigated, std::vector<std::string> { "/settings" });

    // ASSERT rather than EXPECT, since the next statement indexes records[0] and would read past
    // an empty vector.
    ASSERT_EQ(sink->records.size(), 1u);
    auto& log = *sink->records[0];
    EXPECT_EQ(log.tag, "corvane.windowing");
    EXPECT_EQ(log.message, "CV-WINDOW-001  Window request presented as page.");
    EXPECT_EQ(log.level, CVLogLevel::debug);
    EXPECT_EQ(log.context["reason"], "target has no multi-window capability");
    EXPECT_EQ(log.context["route"], "/settings");
    EXPECT_EQ(log.context["requested"], "regular");
    EXPECT_EQ(log.context["presented"], "page");
}

// Records are keyed by target. A repeated open returns the same record and adds neither a log
// entry nor a monitor entry, but it does navigate again so the page comes back to the front.
TEST_F(Windowing, OpeningAgainAnswersTheRecordAndPresentsItAgain)
{
    auto first = open("/settings");
    auto again = open("/settings");
    EXPECT_EQ(again, first);
    EXPECT_EQ(CVWindowing::openWindows().value().size(), 1u);
    EXPECT_EQ(sink->records.size(), 1u);
    EXPECT_EQ(CVWindowPerformanceMonitor::instance().toJson()["opens"].size(), 1u);
    EXPECT_EQ(navigated, (std::vector<std::string> { "/settings", "/settings" }));

    // The query string is part of the key: "/settings?x=1" gets its own record beside "/settings",
    // while focus stays with the first one.
    auto query = open("/settings?x=1");
    EXPECT_NE(query, first);
    EXPECT_EQ(CVWindowing::openWindows().value().size(), 2u);
    EXPECT_EQ(CVWindowing::focusedWindow().value(), first);
}

// With a window.open handler present, only a string answer counts as a native id. Null or a number
// is a platform refusal (CV-WINDOW-004), and a throwing handler is a binding refusal
// (CV-WINDOW-006); both end as a page.
TEST_F(Windowing, APlatformWithWindowsAnswersOrRefuses)
{
    struct Case {
        const char* name;
        std::function<Value(Value)> handler;
        CVWindowPresentation presentation;
        std::vector<std::string> codes;
        std::optional<std::string> nativeId;
    };
    // Captured by reference and written only by the first handler, so it still holds the
    // "/remote/42" request after the loop has run the other cases.
    Value asked;
    const std::vector<Case> cases = {
        { "42", [&](Value argument) -> Value { asked = argument; return "42"; }, CVWindowPresentation::window, {}, "42" },
        { "nothing", [](Value) -> Value { return nullptr; }, CVWindowPresentation::page, { "CV-WINDOW-004" }, std::nullopt },
        { "a number", [](Value) -> Value { return 42; }, CVWindowPresentation::page, { "CV-WINDOW-004" }, std::nullopt },
        { "throws", [](Value) -> Value { throw StateError("no"); }, CVWindowPresentation::page, { "CV-WINDOW-006" }, std::nullopt },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's records. The bindings are not cleared, so each registration
        // below has to take over from the one before it.
        CVWindowing::resetForTesting();
        navigated.clear();
        registerNativeBindingSync("window.open", c.handler);
        auto record = open(std::string("/remote/") + c.name);
        EXPECT_EQ(record->presentation, c.presentation);
        EXPECT_EQ(record->codes, c.codes);
        EXPECT_EQ(record->nativeId, c.nativeId);
        // An empty code list means the platform made the window and nothing is navigated in place;
        // a degraded open navigates exactly once.
        EXPECT_EQ(navigated.size(), c.codes.empty() ? 0u : 1u);
    }
    // Compared as text, so key order matters, and an unset title or size is sent as null instead
    // of being left out.
    EXPECT_EQ(dumpValue(asked), R"({"route":"/remote/42","kind":"regular","title":null,"width":null,"height":null})");
}

// Two failures at once: the sink throws while the degradation is logged, and there is no router to
// navigate. The record must still reach ready with its code, and navigated stays empty.
TEST_F(Windowing, NoRouterOrABrokenLogDoesNotStopTheOpen)
{
    routerAttached = false;
    sink->throws = true;
    auto record = open("/about");
    EXPECT_EQ(record->lifecycle.value(), CVWindowLifecycle::ready);
    EXPECT_EQ(record->codes, std::vector<std::string> { "CV-WINDOW-001" });
    EXPECT_TRUE(navigated.empty());
}

TEST_F(Windowing, ShowCallsWindowShowAndTakesFalseAsNoError)
{
    // Without a binding the failure is held in the task, which is already done without running the
    // scheduler, and surfaces only at result().
    auto missing = CVWindowing::show();
    ASSERT_TRUE(missing.isDone());
    EXPECT_THROW(missing.result(), StateError);
    int calls = 0;
    // A false answer is not treated as failure; only the call itself matters, and it must happen
    // once.
    registerNativeBindingSync("window.show", [&](Value) -> Value { ++calls; return false; });
    auto shown = CVWindowing::show();
    ASSERT_TRUE(shown.isDone());
    EXPECT_NO_THROW(shown.result());
    EXPECT_EQ(calls, 1);
}

TEST(WindowingRules, LevelsDegradationsAndFormFactors)
{
    // Matching ignores case and surrounding spaces, so " Warning " gives warn. Unknown or empty
    // text falls back to info.
    const std::vector<std::pair<const char*, CVLogLevel>> levels = {
        { " Warning ", CVLogLevel::warn }, { "verbose", CVLogLevel::trace }, { "x", CVLogLevel::info }, { "ERROR", CVLogLevel::error },
        { "debug", CVLogLevel::debug }, { "fatal", CVLogLevel::fatal }, { "", CVLogLevel::info },
    };
    for (auto& [text, level] : levels)
        EXPECT_EQ(logLevelFromText(text), level) << text;

    // A code does not imply a page: displayHintUnmatched and modalityReduced carry codes but still
    // present a window. A null code marks the one entry that has none.
    const std::vector<std::tuple<CVWindowDegradation, const char*, CVWindowPresentation>> degradations = {
        { CVWindowDegradation::none, nullptr, CVWindowPresentation::window },
        { CVWindowDegradation::capabilityUnsupported, "CV-WINDOW-001", CVWindowPresentation::page },
        { CVWindowDegradation::kioskLocked, "CV-WINDOW-002", CVWindowPresentation::page },
        { CVWindowDegradation::popupBlocked, "CV-WINDOW-003", CVWindowPresentation::page },
        { CVWindowDegradation::platformRefused, "CV-WINDOW-004", CVWindowPresentation::page },
        { CVWindowDegradation::bindingRefused, "CV-WINDOW-006", CVWindowPresentation::page },
        { CVWindowDegradation::windowingDisabled, "CV-WINDOW-005", CVWindowPresentation::page },
        { CVWindowDegradation::kioskDisplayUnavailable, "CV-WINDOW-010", CVWindowPresentation::page },
        { CVWindowDegradation::displayHintUnmatched, "CV-WINDOW-013", CVWindowPresentation::window },
        { CVWindowDegradation::restoreUnresolvable, "CV-WINDOW-009", CVWindowPresentation::page },
        { CVWindowDegradation::ownerClosed, "CV-WINDOW-007", CVWindowPresentation::page },
        { CVWindowDegradation::modalityReduced, "CV-WINDOW-008", CVWindowPresentation::window },
    };
    for (auto& [degradation, code, presentation] : degradations) {
        SCOPED_TRACE(kWindowDegradationNames.print(degradation));
        // The null test comes first because a std::string must not be built from a null pointer.
        EXPECT_EQ(degradationCode(degradation), code ? std::optional<std::string>(code) : std::nullopt);
        EXPECT_EQ(degradationPresentation(degradation), presentation);
    }
    EXPECT_EQ(windowDegradationReason(CVWindowDegradation::none), "a window was created");
    EXPECT_EQ(windowDegradationLevel(CVWindowDegradation::none), "debug");
    EXPECT_EQ(windowDegradationLevel(CVWindowDegradation::platformRefused), "warning");
    EXPECT_EQ(windowDegradationLevel(CVWindowDegradation::bindingRefused), "error");
    EXPECT_EQ(kWindowPresentationNames.print(CVWindowPresentation::page), "CVWindowPresentation.page");

    // Builds a host with only the fields the rules need. A width of 0 means there is no view at
    // all, not a very narrow one.
    auto host = [](const char* name, double width = 0, double ratio = 1, bool fold = false) {
        CVHostDescription out;
        out.systemName = name;
        out.hasView = width > 0;
        out.physicalWidth = width;
        out.devicePixelRatio = ratio;
        out.viewHasFold = fold;
        return out;
    };
    // The first four are settled by system name without a view. The rest depend on physical width
    // over pixel ratio: 2400/2 = 1200 and 1680/2 = 840 are tablets, 1080/3 = 360 is a phone, and
    // 1600/2 = 800 with a fold is a foldable.
    const std::vector<std::pair<CVHostDescription, const char*>> factors = {
        { host("linux"), "desktop" }, { host("visionos"), "headset" }, { host("tizen"), "tv" }, { host("watchos"), "watch" },
        { host("ios", 2400, 2), "tablet" }, { host("android", 1680, 2), "tablet" }, { host("android", 1600, 2, true), "foldable" },
        { host("android", 1080, 3), "phone" },
    };
    for (auto& [h, factor] : factors)
        EXPECT_EQ(formFactorFor(h), factor) << h.systemName << " " << h.physicalWidth;
    // Width class looks at width alone: 1200 is desktop here although the same width made an ios
    // host a tablet above. A host without a view counts as mobile.
    EXPECT_EQ(widthClassFor(host("x", 2400, 2)), "desktop");
    EXPECT_EQ(widthClassFor(host("x", 1680, 2)), "tablet");
    EXPECT_EQ(widthClassFor(host("x")), "mobile");
}

// The state file with its "at" masked (checked for its form first).
std::string maskedState(const std::string& path)
{
    // Only the timestamp is replaced, so the rest of the file is still compared exactly with the
    // golden text. The pattern takes three or six fractional digits; if it does not match, the
    // expectation fails and the text comes back unchanged.
    std::string text = readText(path);
    static const std::regex at(R"re("at": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?Z")re");
    EXPECT_TRUE(std::regex_search(text, at)) << text;
    return std::regex_replace(text, at, "\"at\": \"<at>\"");
}

// CV_SOURCE_DIR must be set in the environment, since the path is built straight from the getenv
// result.
std::string golden(const char* name) { return readText(std::string(std::getenv("CV_SOURCE_DIR")) + "/corvane_ui/desktop/tests/windowing/golden/" + name); }

TEST_F(Windowing, TheStateFileAfterAStartAndAfterOneOpen)
{
    TemporaryDirectory dir("cv-windows");
    // The run directory is not created here, so the writer has to make it before it can write.
    std::string path = dir / "run/corvane-kestrine.windows.json";
    markStartupPhase("configure");
    clock += 250;
    markStartupPhase("generated");
    // Starting the writer writes the file at once, which is why it can be read on the next line
    // without any trigger.
    auto stop = startWindowsStateWriter(path);
    EXPECT_EQ(maskedState(path), golden("start.json"));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    clock += 100;
    open("/settings");
    EXPECT_EQ(maskedState(path), golden("settings.json"));

    // A phase rewrites it; after stop nothing does.
    markStartupPhase("bindings");
    EXPECT_NE(readText(path).find("\"bindings\""), std::string::npos);
    // Stopping has to detach both triggers, so a phase and an open follow, and neither may show up
    // in the file.
    stop();
    markStartupPhase("first frame");
    open("/about");
    EXPECT_EQ(readText(path).find("first frame"), std::string::npos);
    EXPECT_EQ(readText(path).find("/about"), std::string::npos);
}

TEST_F(Windowing, AFailedWriteIsSwallowedAndTheNextTriggerWrites)
{
    TemporaryDirectory dir("cv-windows");
    std::string path = dir / "corvane-kestrine.windows.json";
    // Arms a single failure, used up by the write below, so the later start of the writer succeeds
    // on the same path.
    failNextAtomicRenameForTesting();
    EXPECT_NO_THROW(writeWindowsState(path));
    EXPECT_FALSE(std::filesystem::exists(path));
    // A failed rename must also remove its temporary file: any entry still in the directory fails
    // the test.
    for (auto& entry : std::filesystem::directory_iterator(dir.path()))
        ADD_FAILURE() << "left behind: " << entry.path();
    auto stop = startWindowsStateWriter(path);
    EXPECT_TRUE(std::filesystem::exists(path));
    stop();
}

TEST_F(Windowing, TheMonitorsFindings)
{
    CVWindowPerformanceMonitor::resetForTesting([this] { return clock; });
    auto& monitor = CVWindowPerformanceMonitor::instance();
    // Two opens of "/kiosk" get CV-WINDOW-001 and the third CV-WINDOW-006, so one route collects
    // three degraded opens with differing codes.
    for (int i = 0; i < 3; ++i)
        monitor.recordOpen(monitor.nowMicros(), i == 2 ? "CV-WINDOW-006" : "CV-WINDOW-001", "/kiosk", true);
    monitor.recordOpen(monitor.nowMicros(), "CV-WINDOW-001", "/twice", true);
    // An open without a code sits between two degraded ones, leaving "/twice" with two degraded
    // opens that are not consecutive.
    monitor.recordOpen(monitor.nowMicros(), std::nullopt, "/twice", false);
    monitor.recordOpen(monitor.nowMicros(), "CV-WINDOW-001", "/twice", true);
    monitor.recordBurstWritesForTesting("tunnels", 4);
    monitor.recordOwnedCloseForTesting("/main", 2, 16000);
    monitor.recordOwnedCloseForTesting("/main", 3, 41999);
    Value findings = monitor.toJson()["findings"];
    EXPECT_EQ(dumpValue(findings, 1), golden("findings.json"));
}

class RuntimeDirectory : public ::testing::Test {
protected:
    void TearDown() override { setPathStatusReaderForTesting({}); }
    TemporaryDirectory root { "cv-runtime" };
};

// XDG_RUNTIME_DIR is taken only if it is an absolute path to a real directory, owned by the
// effective user and closed to others. Anything else falls back to a directory under the cache
// home, and if that fails the same check there is no result.
TEST_F(RuntimeDirectory, OnlyAPrivateRealDirectoryOfTheUserIsTaken)
{
    std::string runtime = root / "runtime";
    std::filesystem::create_directory(runtime);
    // Set explicitly because the mode given at creation depends on the umask.
    chmod(runtime.c_str(), 0700);
    std::string link = root / "link";
    // The link leads to the directory that is accepted directly, so being a link is the only
    // reason to refuse it.
    std::filesystem::create_directory_symlink(runtime, link);
    std::string open = root / "open";
    std::filesystem::create_directory(open);
    chmod(open.c_str(), 0755);
    ScopedEnv cache("XDG_CACHE_HOME", root / "cache");
    std::string fallback = root / "cache/kestrine/run";

    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        { runtime, runtime },
        { std::nullopt, fallback },
        { "", fallback },
        { "relative/dir", fallback },
        { link, fallback },
        { open, fallback },
    };
    for (auto& [value, expected] : cases) {
        SCOPED_TRACE(value.value_or("(unset)"));
        // Lives for one iteration, so each case sees only its own value; nullopt stands for an
        // unset variable.
        ScopedEnv env("XDG_RUNTIME_DIR", value);
        EXPECT_EQ(privateRuntimeDirectory(), expected);
    }
    struct stat st {};
    // The test never creates the fallback, so its existence and its 0700 mode come from
    // privateRuntimeDirectory itself.
    ASSERT_EQ(stat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Owned by someone else (the check reads through the injectable stat).
    setPathStatusReaderForTesting([&](const std::string& path) -> std::optional<PathStatus> {
        // Every path reports a real directory with mode 0700, and only runtime gets a foreign
        // owner, so ownership alone decides the refusal.
        return PathStatus { true, false, path == runtime ? static_cast<unsigned>(geteuid()) + 1 : static_cast<unsigned>(geteuid()), 0700 };
    });
    ScopedEnv env("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(privateRuntimeDirectory(), fallback);
    EXPECT_EQ(windowsStateFilePath(), fallback + "/corvane-kestrine.windows.json");

    // Nothing qualifies: none.
    setPathStatusReaderForTesting([](const std::string&) -> std::optional<PathStatus> { return PathStatus { true, false, 0, 0777 }; });
    // The reader now reports mode 0777 for the fallback too, so even a run as user 0, who matches
    // the reported owner, gets nothing, and the state file path is empty as well.
    EXPECT_FALSE(privateRuntimeDirectory());
    EXPECT_FALSE(windowsStateFilePath());
}

} // namespace
} // namespace cv
