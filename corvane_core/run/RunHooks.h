#pragma once
// What the boot needs from the layers above the core: the UI toolkit (init, error hook, lifecycle
// notifications, the root view, after-frame callbacks, the fallback view) and the services that the
// generated bootstrap wires (router, Linux binding table, accounts, single instance, studio pages).
//
// `main` fills a CVRunHooks and installs it with setRunHooks() before CV::run. Every hook has a
// harmless default, so the core runs (and is tested) without any of those layers.

#include "corvane_core/database/OfflineReplay.h"
#include "corvane_core/logging/LoggingSettings.h"
#include "corvane_core/support/Broadcast.h"
#include "corvane_core/support/Task.h"
#include "corvane_core/support/TextForms.h"
#include "corvane_core/support/Value.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv {

// The application lifecycle notifications of a platform. GTK 3 has none of its own; the toolkit
// adapter derives them from window and application events (WindowLifecycleTracker).
enum class CVPlatformLifecycleState { detached, resumed, inactive, hidden, paused };

inline constexpr EnumTable<CVPlatformLifecycleState, 5> kPlatformLifecycleNames { "AppLifecycleState",
    { { { CVPlatformLifecycleState::detached, "detached" }, { CVPlatformLifecycleState::resumed, "resumed" },
        { CVPlatformLifecycleState::inactive, "inactive" }, { CVPlatformLifecycleState::hidden, "hidden" },
        { CVPlatformLifecycleState::paused, "paused" } } } };

using CVPlatformLifecycleListener = std::function<void(CVPlatformLifecycleState)>;

// A failure the UI toolkit reports (a view that fails to build, a frame callback that throws).
struct CVToolkitErrorDetails {
    std::exception_ptr error;
    std::string stack;
    // What was going on, e.g. "building HomeStatus".
    std::string context;
    // Logged, but recorded by the crash reporter as non-fatal.
    bool silent = false;
};
using CVToolkitErrorHook = std::function<void(const CVToolkitErrorDetails&)>;

// The root of the application's views, opaque to the core: the app builder makes one, the toolkit
// attaches it.
class CVRootView {
public:
    virtual ~CVRootView() = default;
};

using CVTokenChanged = std::function<void(std::optional<std::string>)>;
using CVRouteHandler = std::function<Task<void>(std::string route)>;

struct CVRunHooks {
    // The UI toolkit.

    // Its name as it prints it ("<name> error.") and the target platform's name.
    std::string toolkitName = "GTK";
    std::string platformName = "linux";
    // Boot step 1: makes the toolkit usable. Default: nothing.
    std::function<void()> initToolkit;
    // The launch step; default: returns to the loop once.
    std::function<Task<void>(std::vector<std::string>)> launch;
    // Installs a toolkit error hook and answers the one it replaces (empty when none). Default: a
    // slot of the core's own that nothing reports into; the app passes the view layer's
    // (cv::ui::exchangeCoreToolkitErrorHook).
    std::function<CVToolkitErrorHook(CVToolkitErrorHook)> exchangeToolkitErrorHook;
    // Adds an observer of the platform's lifecycle notifications. Default: nothing ever notifies.
    std::function<void(CVPlatformLifecycleListener)> addLifecycleObserver;
    // Makes the view the application's root view, in place of any earlier one. Default: kept only.
    std::function<void(std::shared_ptr<CVRootView>)> attachRootView;
    // The view shown when the boot fails: an empty title and the one text
    // "Unable to start the application.". Default: an empty CVRootView.
    std::function<std::shared_ptr<CVRootView>()> buildFallbackView;
    // Runs the callback once, after the next frame is drawn; callbacks of one frame run in the order
    // they were registered. Default: at the next turn of the loop.
    std::function<void(std::function<void()>)> afterNextFrame;

    // The layers the generated bootstrap calls.

    // The router factory with the route table behind it; the route table's first act is
    // runGeneratedBootstrap(arguments). Default: runGeneratedBootstrap only.
    std::function<void(std::vector<std::string>)> routerFactory;
    // The Linux binding table: loads the desktop libraries and registers their platform methods;
    // false when they did not load. Default: false (nothing loaded).
    std::function<bool()> loadLinuxNativeBindings;
    // The update bindings. Default: registerUpdateBindings.
    std::function<void()> registerUpdateBindings;
    // Parses the compiled-in crash settings map (an invalid map fails the boot) and installs crash
    // reporting, never failing on an installation problem. Default: parseCrashSettings and
    // tryInstallCrashReporting, chained into the toolkit error hook through exchangeToolkitErrorHook.
    std::function<void(const Value&)> installCrashReporting;
    // The install id shared by crash reports and shipped logs. Default: crashInstallId.
    std::function<std::string()> installId;
    // Installs the log sinks. Default: installLogSinks with the installId hook.
    std::function<void(const LoggingSettings&)> installLogSinks;
    // Creates the session token store and the session client with the token-change callback, and
    // makes it the client of CV.Auth. Default: nothing.
    std::function<void(CVTokenChanged)> initAccounts;
    // Starts offline replay. Default: OfflineReplay::instance().start.
    std::function<void(OfflineReplayHooks, Broadcast<bool>&)> startOfflineReplay;
    // Restores the stored session. Default: no session.
    std::function<Task<void>()> restoreSession;
    // Claims the per-user single instance with the launch arguments; answers true for the primary.
    // Default: the primary, without a lock.
    std::function<Task<bool>(std::vector<std::string>, CVRouteHandler)> claimSingleInstance;
    // Opens a route handed to this process. Default: nothing.
    CVRouteHandler openRequestedRoute;
    // Runs with the claim's result: a second instance ends the process with code 0, the primary
    // starts the windows state file writer. Default: exit(0) for a second instance, else nothing.
    std::function<void(bool primary)> onSingleInstanceClaimed;
    // Starts loading the stored studio pages. Default: nothing to load.
    std::function<Task<void>()> ensureStudioPagesLoaded;
};

// Installs the hooks for the process; empty members take their defaults.
void setRunHooks(CVRunHooks hooks);
// The installed hooks, every member filled.
const CVRunHooks& runHooks();

} // namespace cv
