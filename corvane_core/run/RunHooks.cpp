/*
 * Holds the process's one set of boot hooks and fills its gaps, so callers can invoke any hook
 * without testing it first. The set is a function-local static built on first use: reading it
 * before setRunHooks gives plain defaults. runHooks returns a reference to that same object, so a
 * later setRunHooks also changes what earlier holders of the reference see.
 */
#include "corvane_core/run/RunHooks.h"

#include "corvane_core/crashes/Crashes.h"
#include "corvane_core/logging/LogSinkSetup.h"
#include "corvane_core/run/GeneratedBootstrap.h"
#include "corvane_core/updates/CodePushUpdater.h"

#include <cstdlib>
#include <utility>

namespace cv {

namespace {

Task<void> asyncNoop(std::vector<std::string>) { co_await yieldOnce(); }

Task<void> nothingToDo() { co_return; }

Task<bool> claimAsPrimary(std::vector<std::string>, CVRouteHandler) { co_return true; }

Task<void> ignoreRoute(std::string) { co_return; }

// The slot is separate from the hook set, so a toolkit error hook stored here survives a later
// setRunHooks.
CVToolkitErrorHook& coreToolkitErrorHook()
{
    static CVToolkitErrorHook hook;
    return hook;
}

// Supplied hooks pass through unchanged; only empty members are filled. An empty toolkit or
// platform name counts as missing too.
CVRunHooks withDefaults(CVRunHooks hooks)
{
    if (hooks.toolkitName.empty())
        hooks.toolkitName = "GTK";
    if (hooks.platformName.empty())
        hooks.platformName = "linux";
    if (!hooks.initToolkit)
        hooks.initToolkit = [] { };
    if (!hooks.launch)
        hooks.launch = asyncNoop;
    if (!hooks.exchangeToolkitErrorHook)
        hooks.exchangeToolkitErrorHook = [](CVToolkitErrorHook hook) { return std::exchange(coreToolkitErrorHook(), std::move(hook)); };
    if (!hooks.addLifecycleObserver)
        hooks.addLifecycleObserver = [](CVPlatformLifecycleListener) { };
    if (!hooks.attachRootView)
        hooks.attachRootView = [](std::shared_ptr<CVRootView> view) {
            // Static, so the view stays alive after the call, until the next attach replaces it.
            static std::shared_ptr<CVRootView> root;
            root = std::move(view);
        };
    if (!hooks.buildFallbackView)
        hooks.buildFallbackView = [] { return std::make_shared<CVRootView>(); };
    if (!hooks.afterNextFrame)
        hooks.afterNextFrame = [](std::function<void()> callback) {
            scheduler().schedule(Duration::zero(), [callback = std::move(callback)] { guardCallback(callback); });
        };
    if (!hooks.routerFactory)
        hooks.routerFactory = [](std::vector<std::string> arguments) { runGeneratedBootstrap(std::move(arguments)); };
    if (!hooks.loadLinuxNativeBindings)
        hooks.loadLinuxNativeBindings = [] { return false; };
    if (!hooks.registerUpdateBindings)
        hooks.registerUpdateBindings = [] { cv::registerUpdateBindings(); };
    if (!hooks.installCrashReporting)
        hooks.installCrashReporting = [](const Value& map) {
            // An invalid map fails the boot; a failing installation only costs this launch its crash records.
            auto settings = parseCrashSettings(map);
            CrashReportingHooks crashHooks;
            // Looked up when the hook runs, not while defaults are filled: withDefaults also
            // initialises the static in installedHooks, and calling runHooks() at that point would
            // re-enter the initialisation.
            crashHooks.chainToolkitErrors = chainToolkitErrorHook<CVToolkitErrorDetails>(runHooks().exchangeToolkitErrorHook);
            tryInstallCrashReporting(settings, std::move(crashHooks));
        };
    if (!hooks.installId)
        hooks.installId = [] { return crashInstallId(); };
    if (!hooks.installLogSinks) {
        // Must follow the installId default above: the lambda keeps its own copy, and a copy taken
        // earlier could be an empty function.
        auto installId = hooks.installId;
        hooks.installLogSinks = [installId](const LoggingSettings& settings) {
            cv::installLogSinks(settings, { .installId = installId, .post = {} });
        };
    }
    if (!hooks.initAccounts)
        hooks.initAccounts = [](CVTokenChanged) { };
    if (!hooks.startOfflineReplay)
        hooks.startOfflineReplay = [](OfflineReplayHooks replayHooks, Broadcast<bool>& notifications) {
            OfflineReplay::instance().start(std::move(replayHooks), notifications);
        };
    if (!hooks.restoreSession)
        hooks.restoreSession = nothingToDo;
    if (!hooks.claimSingleInstance)
        hooks.claimSingleInstance = claimAsPrimary;
    if (!hooks.openRequestedRoute)
        hooks.openRequestedRoute = ignoreRoute;
    // Under the default claim, which answers true, this does nothing. std::exit runs static
    // destructors but does not unwind the stack, so locals of the callers are not destroyed.
    if (!hooks.onSingleInstanceClaimed)
        hooks.onSingleInstanceClaimed = [](bool primary) {
            if (!primary)
                std::exit(0);
        };
    if (!hooks.ensureStudioPagesLoaded)
        hooks.ensureStudioPagesLoaded = nothingToDo;
    return hooks;
}

CVRunHooks& installedHooks()
{
    static CVRunHooks hooks = withDefaults({});
    return hooks;
}

} // namespace

// Replaces the whole set without merging: a hook given in an earlier call but left empty in this
// one goes back to its default.
void setRunHooks(CVRunHooks hooks) { installedHooks() = withDefaults(std::move(hooks)); }

const CVRunHooks& runHooks() { return installedHooks(); }

} // namespace cv
