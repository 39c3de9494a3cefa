/*
 * Runs the application's boot once per process and reports how it ended. CV::run stores a
 * completer in the shared RunState, installs the uncaught-error handler and spawns
 * bootApplication, then waits on that completer. The boot completes it after attaching the root
 * view, or fails it after logging and attaching a fallback view. Uncaught errors fail it through
 * onUncaughtError, while toolkit errors are only logged and passed to the earlier hook.
 */
#include "corvane_core/run/Run.h"

#include "corvane_core/logging/Logger.h"
#include "corvane_core/run/AppLifecycleObserver.h"
#include "corvane_core/run/GeneratedBootstrap.h"
#include "corvane_core/run/Run-private.h"
#include "corvane_core/storage/FileStorage.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Firewall.h"
#include "corvane_core/support/Lifecycle.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace cv {

namespace {

struct RunState {
    bool runStarted = false;
    bool pluginsInitialised = false;
    // Empty until CV::run starts, in which case failRun does nothing.
    std::optional<Completer<void>> completion;
    CVToolkitErrorHook previousToolkitHook;
};

RunState& runState()
{
    static RunState state;
    return state;
}

std::string stackOf(std::exception_ptr error)
{
    // Rethrowing is the only way to reach the exception's type. A null pointer, or something not
    // derived from std::exception, gives an empty stack.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorStack(e);
    } catch (...) {
    }
    return {};
}

std::string textOf(std::exception_ptr error) { return error ? errorText(error) : std::string("unknown error"); }

// The stack made with the error, else the one where it was caught.
std::string stackOrHere(std::exception_ptr error)
{
    auto stack = stackOf(error);
    return stack.empty() ? captureStackText(2) : stack;
}

void failRun(std::exception_ptr error)
{
    if (auto& completion = runState().completion)
        completion->completeError(error);
}

} // namespace

void onUncaughtError(std::exception_ptr error, std::string stack)
{
    if (stack.empty())
        stack = stackOrHere(error);
    logMessage("Uncaught application error.", { .level = CVLogLevel::error, .error = textOf(error), .stack = stack });
    failRun(error);
}

void onToolkitError(const CVToolkitErrorDetails& details)
{
    auto stack = details.stack.empty() ? stackOf(details.error) : details.stack;
    // No stack is captured here when the details and the exception have none; the record then goes
    // without one.
    logMessage(runHooks().toolkitName + " error.",
        { .level = CVLogLevel::error, .error = textOf(details.error), .stack = stack.empty() ? std::nullopt : std::optional(stack) });
    if (auto previous = runState().previousToolkitHook)
        previous(details);
}

void markAppReady() { setAppLifecycle(CVAppLifecycle::ready); }

void markFirstFrame()
{
    markStartupPhase("first frame");
    setAppLifecycle(CVAppLifecycle::ready);
}

// The plugins are taken by value so that they live in the coroutine while an init is suspended.
// Inits run one at a time in list order, and one that throws stops those after it.
Task<void> runPluginInits(std::vector<CVPlugin> plugins, CVPluginContext context)
{
    auto& state = runState();
    if (state.pluginsInitialised)
        co_return;
    state.pluginsInitialised = true;
    for (auto& plugin : plugins) {
        auto& kinds = plugin.entryKinds;
        // An empty list means every entry kind; a list without app skips the plugin.
        if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), CVEntryKind::app) == kinds.end())
            continue;
        if (!plugin.init)
            continue;
        Task<void> init = plugin.init(context);
        co_await init;
    }
}

namespace {

void attachFallback()
{
    try {
        auto build = runHooks().buildFallbackView;
        auto view = build();
        auto attach = runHooks().attachRootView;
        attach(std::move(view));
    } catch (...) {
        onUncaughtError(std::current_exception());
    }
}

} // namespace

Task<void> bootApplication(std::vector<std::string> arguments, std::vector<CVPlugin> plugins, CVAppBuilder appBuilder)
{
    std::exception_ptr failure;
    try {
        auto initToolkit = runHooks().initToolkit;
        initToolkit();
        setAppLifecycle(CVAppLifecycle::initializing);
        auto launchHook = runHooks().launch;
        Task<void> launched = launchHook(arguments);
        co_await launched;
        setAppLifecycle(CVAppLifecycle::booting);
        Task<void> inits = runPluginInits(std::move(plugins), CVPluginContext { arguments });
        co_await inits;

        // The earlier hook is kept so that onToolkitError can pass errors on. Until this point,
        // toolkit errors go to that hook alone.
        auto exchange = runHooks().exchangeToolkitErrorHook;
        runState().previousToolkitHook = exchange(onToolkitError);
        observeAppLifecycle();

        if (!appBuilder)
            throw StateError("CV.run needs an app builder.");
        auto root = appBuilder();
        auto attach = runHooks().attachRootView;
        attach(std::move(root));
        auto afterNextFrame = runHooks().afterNextFrame;
        afterNextFrame(markAppReady);
        // The run counts as complete once the root view is attached; it does not wait for
        // markAppReady.
        if (auto& completion = runState().completion)
            completion->complete();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // Has to come before the fallback is attached: a resumed notification from its window would
    // otherwise set the lifecycle to ready.
    setAppLifecycle(CVAppLifecycle::failed);
    logMessage("Application boot failed.", { .level = CVLogLevel::error, .error = textOf(failure), .stack = stackOrHere(failure) });
    attachFallback();
    failRun(failure);
}

namespace CV {

namespace {

Task<void> awaitRun(Completer<void> completion) { co_await completion; }

} // namespace

Task<void> run(std::vector<std::string> arguments, std::vector<CVPlugin> plugins, CVAppBuilder appBuilder)
{
    auto& state = runState();
    // A second call returns at once and does not wait for the first run's outcome.
    if (state.runStarted) {
        logMessage("CV.run was already called in this process; this call does nothing.",
            { .level = CVLogLevel::warn, .code = "CV-RUN-002" });
        co_return;
    }
    state.runStarted = true;
    // The application id comes before any plugin touches the file storage, so every load and save
    // uses the one "kestrine" directory whatever the executable is called.
    setFileStorageAppId(std::string(kAppId));
    Completer<void> completion;
    // Stored before the boot is spawned, so that the boot finds it. Both copies must share one
    // outcome, since this one is completed and the local one awaited.
    state.completion = completion;
    setUncaughtErrorHandler([](std::exception_ptr error) { onUncaughtError(error); });
    spawn(bootApplication(std::move(arguments), std::move(plugins), std::move(appBuilder)));
    Task<void> outcome = awaitRun(completion);
    co_await outcome;
}

} // namespace CV

void resetRunStateForTesting()
{
    // Drops the completer too, so a late failRun finds nothing to complete, and lets CV::run start
    // again.
    runState() = RunState {};
    setUncaughtErrorHandler(nullptr);
    resetObserverForTesting();
    resetBootstrapForTesting();
    setRunHooks({});
    setAppLifecycle(CVAppLifecycle::uninitialized);
    StartupTrace::current().resetForTesting();
}

} // namespace cv
