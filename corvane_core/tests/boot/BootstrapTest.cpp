// The generated bootstrap as an ordered log of hook calls, and the checks of its bindings phase.

#include "FakeToolkit.h"

#include "corvane_core/database/OfflineReplay.h"
#include "corvane_core/run/GeneratedBootstrap.h"
#include "corvane_core/run/HostIntegrations.h"
#include "corvane_core/run/Run-private.h"
#include "corvane_core/run/Run.h"
#include "corvane_core/storage/FileStorage.h"
#include "corvane_core/support/Lifecycle.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/transport/BackendApi.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace cv {
namespace {

using testing::CapturedLog;
using testing::FakeToolkit;

// The restore, claim and studio hooks below are free coroutines with no access to the fixture, so
// they log through this pointer. SetUp points it at the fixture's log and TearDown clears it.
std::vector<std::string>* g_calls = nullptr;

// Logs before it suspends, so the entry marks the start of the restore. The failure comes a turn
// later, and the bootstrap is expected to leave no log record of it.
Task<void> recordedRestore()
{
    g_calls->push_back("session.restore");
    co_await yieldOnce();
    throw StateError("no session");
}

Task<bool> recordedClaim(std::vector<std::string> arguments, CVRouteHandler)
{
    std::string joined;
    for (auto& argument : arguments)
        joined += " " + argument;
    g_calls->push_back("singleInstance.claim" + joined);
    co_await yieldOnce();
    co_return false;
}

Task<void> recordedStudioPages()
{
    g_calls->push_back("studioPages");
    co_return;
}

class Bootstrap : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetRunStateForTesting();
        OfflineReplay::instance().resetForTesting();
        setFileStorageAppId(std::nullopt);
        g_calls = &calls;
        // Phases go into the same log as the hook calls, so their place between the hooks is
        // checked too. back() is the phase just recorded.
        traceListener = StartupTrace::current().addListener([this] {
            calls.push_back("phase " + StartupTrace::current().phases().back().name);
        });
    }
    void TearDown() override
    {
        g_calls = nullptr;
        onAuthTokenChanged(std::nullopt);
        resetRunStateForTesting();
        OfflineReplay::instance().resetForTesting();
        setFileStorageAppId(std::nullopt);
    }

    // Every bootstrap hook records its call in `calls`.
    CVRunHooks recordingHooks()
    {
        // Starts from the toolkit's hooks, so steps not replaced below, such as init and attach,
        // still appear in the log.
        auto hooks = toolkit.hooks();
        // The two entries bracket the bootstrap: what it does before returning lands between
        // router and routes.
        hooks.routerFactory = [this](std::vector<std::string> arguments) {
            calls.push_back("router");
            runGeneratedBootstrap(std::move(arguments));
            calls.push_back("routes");
        };
        hooks.registerUpdateBindings = [this] { calls.push_back("updateBindings"); };
        hooks.loadLinuxNativeBindings = [this] {
            calls.push_back("linuxBindings");
            return true;
        };
        // The application id is read when the hook is called, which shows that it is set before
        // crash reporting starts.
        hooks.installCrashReporting = [this](const Value& settings) {
            calls.push_back("crashes appId=" + fileStorageAppId().value_or("<none>") + " settings=" + dumpValue(settings));
        };
        hooks.installLogSinks = [this](const LoggingSettings& settings) {
            calls.push_back("logSinks level=" + std::string(kLogLevelNames.name(settings.level)) + " maxBytes="
                + std::to_string(settings.maxBytes) + " files=" + std::to_string(settings.files)
                + " ship=" + (settings.shipEnabled ? "on" : "off"));
        };
        // The callback is kept so that the test can play the session client and send it tokens
        // after the boot.
        hooks.initAccounts = [this](CVTokenChanged onTokenChanged) {
            calls.push_back("accounts");
            tokenChanged = std::move(onTokenChanged);
        };
        hooks.startOfflineReplay = [this](OfflineReplayHooks replay, Broadcast<bool>& notifications) {
            calls.push_back("offlineReplay");
            replayHooks = std::move(replay);
            online = notifications.listen([this](const bool& value) { onlineSeen.push_back(value); });
        };
        hooks.restoreSession = recordedRestore;
        hooks.claimSingleInstance = recordedClaim;
        hooks.onSingleInstanceClaimed = [this](bool primary) { calls.push_back(primary ? "claimed primary" : "claimed second"); };
        hooks.ensureStudioPagesLoaded = recordedStudioPages;
        return hooks;
    }

    ScopedVirtualScheduler loop;
    CapturedLog log;
    // Must be declared before calls, which is a reference bound to a member of it.
    FakeToolkit toolkit;
    // The toolkit's calls and the bootstrap's in one log.
    std::vector<std::string>& calls = toolkit.calls;
    StartupTrace::ListenerId traceListener = 0;
    CVTokenChanged tokenChanged;
    OfflineReplayHooks replayHooks;
    Subscription online;
    std::vector<bool> onlineSeen;
};

TEST_F(Bootstrap, StepsRunInTheirExactOrderInsideTheAppBuilder)
{
    setRunHooks(recordingHooks());
    std::vector<std::string>* recorded = &calls;
    auto run = CV::run({ "kestrine://profiles" }, {}, [recorded] {
        recorded->push_back("appBuilder");
        createAppRouter({ "kestrine://profiles" });
        return std::make_shared<testing::NamedView>("app");
    });
    loop->runUntilIdle();
    ASSERT_TRUE(run.isDone());
    EXPECT_FALSE(run.hasError());

    // The restore and the claim are started, not awaited: both log at once, and the bootstrap goes
    // on to the studio pages and the routes. What follows their suspension needs another turn of
    // the loop, so "claimed second" comes after the attach.
    std::vector<std::string> expected {
        "toolkit.init",
        "toolkit.errorHook",
        "toolkit.observer",
        "appBuilder",
        "router",
        "phase configure",
        "phase generated",
        "updateBindings",
        "linuxBindings",
        "phase bindings",
        "crashes appId=kestrine settings={}",
        "logSinks level=info maxBytes=1048576 files=2 ship=off",
        "accounts",
        "offlineReplay",
        "session.restore",
        "singleInstance.claim kestrine://profiles",
        "studioPages",
        "toolkit.afterFrame", // markFirstFrame
        "routes",
        "toolkit.attach",
        "toolkit.afterFrame", // markAppReady
        // After a turn of the loop: the claim answers; the failed restore leaves no trace.
        "claimed second",
    };
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(log.sink->records.empty());

    EXPECT_EQ(hostIntegrations(), (std::vector<CVHostIntegration> { { "telegram" }, { "browser-extension" } }));

    // The session client's token callback keeps the replay headers.
    ASSERT_TRUE(tokenChanged);
    tokenChanged("abc");
    ASSERT_EQ(replayHeaders().size(), 1u);
    EXPECT_EQ(replayHeaders()[0].second, "Bearer abc");
    tokenChanged("");
    EXPECT_TRUE(replayHeaders().empty());

    // Offline replay: always online, and the connectivity notifications as booleans.
    ASSERT_TRUE(replayHooks.onlineCheck && replayHooks.storeOpener && replayHooks.sender);
    EXPECT_TRUE(replayHooks.onlineCheck());
    // Unknown connectivity counts as online, so the two notifications give false and then true.
    connectivityStatus().emit(CVNetworkStatus::offline);
    connectivityStatus().emit(CVNetworkStatus::unknown);
    EXPECT_EQ(onlineSeen, (std::vector<bool> { false, true }));
    auto store = replayHooks.storeOpener();
    loop->runUntilIdle();
    ASSERT_TRUE(store.isDone());
    EXPECT_TRUE(store.result()->isInMemory());
}

// Suspends first, so createAppRouter has returned by the time the claim fails and there is no
// caller left to throw to.
Task<bool> failingClaim(std::vector<std::string>, CVRouteHandler)
{
    co_await yieldOnce();
    throw StateError("lock taken by a stranger");
}

TEST_F(Bootstrap, AFailedClaimIsAnUncaughtErrorAndTheRouterIsMadeOnce)
{
    auto hooks = recordingHooks();
    hooks.claimSingleInstance = failingClaim;
    setRunHooks(std::move(hooks));
    createAppRouter({});
    loop->runUntilIdle();
    auto uncaught = log.sink->withMessage("Uncaught application error.");
    ASSERT_EQ(uncaught.size(), 1u);
    EXPECT_EQ(uncaught[0]->error, "Bad state: lock taken by a stranger");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "router"), 1);

    // The second call throws before it reaches the router factory, hence the count stays at one.
    EXPECT_THROW(createAppRouter({}), StateError);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "router"), 1);
}

TEST_F(Bootstrap, NativeBindingsThatDoNotLoadLeaveOneConsoleLine)
{
    auto hooks = recordingHooks();
    hooks.loadLinuxNativeBindings = [] { return false; };
    setRunHooks(std::move(hooks));
    ::testing::internal::CaptureStderr();
    loadNativeBindings();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
        "[corvane] native bindings for linux did not load; platform APIs will report themselves unbound.\n");
    // The replacement hook logs nothing, so "linuxBindings" is missing here; the update bindings
    // are registered even when the Linux ones do not load.
    EXPECT_EQ(calls, (std::vector<std::string> { "updateBindings" }));

    ::testing::internal::CaptureStderr();
    setRunHooks(recordingHooks());
    loadNativeBindings();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(BindingsPhase, TelegramSettings)
{
    struct Case {
        Value settings;
        const char* error; // nullptr: accepted
    };
    // A key outside the accepted three has its own message, so a bot token placed in the settings
    // is named as the mistake.
    const char* keys = "Format error: telegram accepts only botUsername, shortName and requiredPermissions; keep bot tokens on the server";
    // For a value of the wrong type, which includes null, and for a permission outside the
    // accepted ones.
    const char* invalid = "Format error: Invalid telegram configuration";
    // For text that has the right type but breaks the length or character rules.
    const char* names = "Format error: Invalid Telegram bot username or short name";
    // The names are tested on both sides of their limits: a botUsername of 32 letters passes and
    // one of 33 fails, a shortName of 3 passes and those of 2 or 31 fail. The last case makes sure
    // that a trailing newline is not overlooked, as some regular expression anchors would do.
    std::vector<Case> cases {
        { Value::object(), nullptr },
        { { { "botUsername", "corvane_bot" }, { "shortName", "cvn" }, { "requiredPermissions", { "contact", "write" } } }, nullptr },
        { { { "botUsername", "" }, { "shortName", "" } }, nullptr },
        { { { "botUsername", "corvane_bot" }, { "botToken", "123:abc" } }, keys },
        { { { "botUsername", 5 } }, invalid },
        { { { "shortName", nullptr } }, invalid },
        { { { "requiredPermissions", "write" } }, invalid },
        { { { "requiredPermissions", { "write", "read" } } }, invalid },
        { { { "requiredPermissions", Value::array({ 1 }) } }, invalid },
        { { { "botUsername", "bot" } }, names },
        { { { "botUsername", std::string(33, 'a') } }, names },
        { { { "botUsername", std::string(32, 'a') } }, nullptr },
        { { { "botUsername", "corvane-bot" } }, names },
        { { { "shortName", "ab" } }, names },
        { { { "shortName", "abc" } }, nullptr },
        { { { "shortName", std::string(31, 'x') } }, names },
        { { { "shortName", "app\n" } }, names },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(dumpValue(c.settings));
        if (!c.error) {
            EXPECT_NO_THROW(validateTelegramSettings(c.settings));
            continue;
        }
        // Both the type and the exact text count: another exception type leaves the try block and
        // fails the test, and a normal return reaches ADD_FAILURE.
        try {
            validateTelegramSettings(c.settings);
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.text(), c.error);
        }
    }
}

TEST(BindingsPhase, HostIntegrationsKeepTheirFirstOrderAndATelegramValueMustBeValid)
{
    // No fixture here, so the shared list of integrations is cleared at both ends.
    resetRunStateForTesting();
    runBindingsPhase({ { "other", 1 } }, Value::object());
    // Registered by hand between two bindings phases, and still listed once and in front of
    // browser-extension.
    registerHostIntegration({ "telegram" });
    runBindingsPhase(Value::object(), { { "access", Value::array({ "photos" }) } });
    EXPECT_EQ(hostIntegrations(), (std::vector<CVHostIntegration> { { "telegram" }, { "browser-extension" } }));

    // A telegram value must be an object, and its keys are checked as well: "token" is not among
    // the accepted ones.
    EXPECT_THROW(runBindingsPhase({ { "telegram", "corvane_bot" } }, Value::object()), FormatError);
    EXPECT_THROW(runBindingsPhase({ { "telegram", { { "token", "x" } } } }, Value::object()), FormatError);
    resetRunStateForTesting();
}

TEST(OfflineStoreChecked, TheApplicationIdMustBeAPlainName)
{
    for (const char* id : { "kestrine", "a.b-c_D9" })
        EXPECT_NO_THROW(checkPlainAppId(id)) << id;
    // Besides the empty id, these fail for a space, a slash, a trailing newline or a letter
    // outside ASCII. A dot is no reason by itself, since a.b-c_D9 passes; in ../kestrine it is the
    // slash.
    for (const char* id : { "", "a b", "../kestrine", "kestrine\n", "kes/trine", "késtrine" }) {
        try {
            checkPlainAppId(id);
            ADD_FAILURE() << "accepted " << id;
        } catch (const ArgumentError& e) {
            // The error carries the argument's name, the reason and the refused value apart, so a
            // caller can report them without parsing text.
            EXPECT_EQ(e.name(), "appId");
            EXPECT_EQ(e.message(), "must be a plain name");
            EXPECT_EQ(e.value(), id);
        }
    }
}

} // namespace
} // namespace cv
