/*
 * Starts the application's services one after another through replaceable hooks.
 * runGeneratedBootstrap does the synchronous wiring first, then spawns session restore, the
 * single-instance claim and the studio pages without waiting for them. An exception from the
 * synchronous part reaches the caller, while the spawned helpers here deal with their own
 * failures. The router flag and the connectivity subscription live for the whole process and are
 * put back by resetBootstrapForTesting.
 */
#include "corvane_core/run/GeneratedBootstrap.h"

#include "corvane_core/logging/Logger.h"
#include "corvane_core/logging/LoggingSettings.h"
#include "corvane_core/run/AppLifecycleObserver.h"
#include "corvane_core/run/HostIntegrations.h"
#include "corvane_core/run/Run-private.h"
#include "corvane_core/run/Run.h"
#include "corvane_core/run/RunHooks.h"
#include "corvane_core/storage/FileStorage.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Lifecycle.h"
#include "corvane_core/support/Regex.h"
#include "corvane_core/transport/BackendApi.h"

#include <cstdio>

namespace cv {

namespace {

bool& routerCreated()
{
    static bool created = false;
    return created;
}

Subscription& connectivitySubscription()
{
    static Subscription subscription;
    return subscription;
}

Task<int> sendOfflineChange(Value change)
{
    Task<Value> posted = postOfflineReplay(std::move(change));
    co_await posted;
    // Reached only when the post did not throw; a failed post passes its exception to the replay
    // instead of a number.
    co_return 200;
}

Task<void> restoreIgnoringOutcome(std::function<Task<void>()> restore)
{
    try {
        Task<void> restored = restore();
        co_await restored;
    } catch (...) {
        // A session that cannot be restored is no session; nothing to report.
    }
}

Task<void> checkSingleInstanceAtStart(std::vector<std::string> arguments)
{
    std::exception_ptr failure;
    try {
        auto claim = runHooks().claimSingleInstance;
        Task<bool> claimed = claim(std::move(arguments), runHooks().openRequestedRoute);
        bool primary = co_await claimed;
        auto onClaimed = runHooks().onSingleInstanceClaimed;
        onClaimed(primary);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed claim is logged and also fails the run, unlike a failed session restore, which is
    // swallowed.
    if (failure)
        onUncaughtError(failure);
}

} // namespace

void resetBootstrapForTesting()
{
    routerCreated() = false;
    connectivitySubscription().cancel();
    resetHostIntegrationsForTesting();
}

Value compiledLoggingSettings()
{
    return Value {
        { "level", "info" },
        { "native", true },
        { "file", { { "maxBytes", 1048576 }, { "files", 2 }, { "retentionDays", 7 } } },
        { "ship", { { "enabled", false }, { "level", "warn" }, { "batch", 50 }, { "perInstallPerHour", 600 }, { "maxBytes", 262144 } } },
    };
}

Value compiledCrashSettings() { return Value::object(); }

// Without a "telegram" member runBindingsPhase skips the telegram check and still registers both
// integrations.
Value compiledHostIntegrationSettings() { return Value::object(); }

Value compiledFileStorageSettings() { return Value::object(); }

void createAppRouter(std::vector<std::string> arguments)
{
    if (routerCreated())
        throw StateError("createAppRouter was already called in this process; the boot creates the router once.");
    // Set before the factory runs, so a factory that throws is not tried a second time either.
    routerCreated() = true;
    auto factory = runHooks().routerFactory;
    factory(std::move(arguments));
}

void loadNativeBindings()
{
    auto updates = runHooks().registerUpdateBindings;
    updates();
    auto desktopTable = runHooks().loadLinuxNativeBindings;
    // A missing binding table is not fatal: the boot goes on after the console line.
    if (!desktopTable()) {
        std::fprintf(stderr, "[corvane] native bindings for %s did not load; platform APIs will report themselves unbound.\n",
            runHooks().platformName.c_str());
        std::fflush(stderr);
    }
}

void checkPlainAppId(std::string_view id)
{
    static const Regex plainName("[A-Za-z0-9_.-]+");
    // The whole id has to match, so an empty id or one with a slash or a space is refused before
    // it can become part of a file name.
    if (!plainName.fullMatch(id))
        throw ArgumentError("must be a plain name", std::string("appId"), std::string(id));
}

Task<std::shared_ptr<OfflineStore>> openOfflineStoreChecked()
{
    checkPlainAppId(kAppId);
    Task<std::shared_ptr<OfflineStore>> opened = openOfflineStore();
    co_return co_await opened;
}

Broadcast<bool>& offlineReplayNotifications()
{
    static Broadcast<bool> notifications;
    return notifications;
}

void runGeneratedBootstrap(std::vector<std::string> arguments)
{
    setAppLifecycle(CVAppLifecycle::booting);
    // CV::run's boot calls this as well; whichever comes first adds the observer and the other
    // does nothing.
    observeAppLifecycle();

    markStartupPhase("configure");

    markStartupPhase("generated");
    loadNativeBindings();

    markStartupPhase("bindings");
    runBindingsPhase(compiledHostIntegrationSettings(), compiledFileStorageSettings());

    // Set before the later services start, so that storage they use falls under this application's
    // id.
    setFileStorageAppId(std::string(kAppId));

    auto installCrashReporting = runHooks().installCrashReporting;
    installCrashReporting(compiledCrashSettings());

    auto logging = parseLoggingSettings(compiledLoggingSettings());
    auto installLogSinks = runHooks().installLogSinks;
    installLogSinks(logging);

    auto initAccounts = runHooks().initAccounts;
    initAccounts(onAuthTokenChanged);

    // Listening starts before the replay does. The subscription is kept in static storage because
    // it has to outlive this function.
    connectivitySubscription() = connectivityStatus().listen(
        [](const CVNetworkStatus& status) { offlineReplayNotifications().emit(status != CVNetworkStatus::offline); });
    auto startOfflineReplay = runHooks().startOfflineReplay;
    startOfflineReplay(
        OfflineReplayHooks {
            .onlineCheck = [] { return true; },
            .storeOpener = openOfflineStoreChecked,
            .sender = sendOfflineChange,
            .warn = [](const std::string& message) { logMessage(message, { .level = CVLogLevel::warn }); },
        },
        offlineReplayNotifications());

    // Comes after initAccounts, so onAuthTokenChanged is already handed over when the restore
    // begins.
    spawn(restoreIgnoringOutcome(runHooks().restoreSession));
    spawn(checkSingleInstanceAtStart(std::move(arguments)));
    auto studioPages = runHooks().ensureStudioPagesLoaded;
    spawn(studioPages());

    auto afterNextFrame = runHooks().afterNextFrame;
    // Only handed over here; the lifecycle becomes ready when the hook calls markFirstFrame.
    afterNextFrame(markFirstFrame);
}

} // namespace cv
