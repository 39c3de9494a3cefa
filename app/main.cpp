// The kestrine executable: boots the application with CV::run and keeps the GLib loop running, behind
// the main window or, when the boot fails, behind the fallback window.
//
// Developer flags for scripts/bench: app/DeveloperFlags.h.

#include "app/DeveloperFlags.h"
#include "app/model/AppGlobals.h"
#include "app/model/AppStateLoading.h"
#include "app/model/OnDemandCheck.h"
#include "app/model/ProfilesState.h"
#include "app/screens/controls/ScreenServices.h"
#include "app/screens/home/TunnelActionQueue.h"
#include "app/screens/routes/AppView.h"
#include "app/screens/tray/AppTrayController.h"
#include "app/tunnel/EditorEngine.h"
#include "app/tunnel/RemotePcsAutostart.h"
#include "app/tunnel/RemotePcsEngine.h"
#include "app/tunnel/TunnelLogs.h"
#include "app/tunnel/TunnelServices.h"
#include "corvane_core/crashes/CrashReporter.h"
#include "corvane_core/run/GeneratedBootstrap.h"
#include "corvane_ui/auth/client/AccountBootstrap.h"
#include "corvane_ui/auth/pages/AuthScreens.h"
#include "corvane_ui/kit/core/CoreToolkitErrors.h"
#include "corvane_ui/kit/gtk/RootWindowHost.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/gtk/RouterBootstrap.h"
#include "corvane_ui/navigation/studio/StudioPages.h"
#include "corvane_core/run/Run.h"
#include "corvane_core/support/HeapMemory.h"
#include "corvane_core/support/Lifecycle.h"
#include "corvane_core/support/Value.h"
#include "corvane_ui/desktop/BindingTable.h"
#include "corvane_ui/desktop/SingleInstance.h"
#include "corvane_ui/desktop/WindowVisibility.h"
#include "corvane_ui/desktop/Windowing.h"
#include "corvane_ui/desktop/setup/DesktopSetup.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct MainState {
    GMainLoop* loop = nullptr;
    kestrine::DeveloperFlags flags;
    int exitCode = 0;
};

MainState& mainState()
{
    static MainState state;
    return state;
}

void quit(int code)
{
    auto& state = mainState();
    state.exitCode = code;
    // The tray's Quit ends the program with the window still open: the clipboard is handed to the
    // clipboard manager here as it is when the window closes.
    cv::runDesktopShutdownSteps();
    cv::ui::RootWindowHost::instance().shutdown();
    g_main_loop_quit(state.loop);
}

cv::Task<void> startRemotePcsEngine()
{
    cv::Task<cv::Value> start = kestrine::remotePcsEngine();
    co_await start;
}

// The tunnel side's implementations of what the model and its editors call.
void installAppServices()
{
    kestrine::installTunnelServices();
    // The on-demand check's connects and disconnects wait their turn with the user's.
    kestrine::setTunnelActions(kestrine::makeQueuedTunnelActions());
    kestrine::installEditorEngine();
    kestrine::installScreenServices();
    kestrine::AppStartServices services;
    services.setTunnelLogHook = [](std::function<void(std::string_view, std::string_view)> hook) {
        kestrine::setTunnelLogHook(std::move(hook));
    };
    services.remotePcsAutostartPath = kestrine::remotePcsAutostartPath;
    services.remotePcsEngine = startRemotePcsEngine;
    services.isLaunchAtLoginEnabled = kestrine::isLaunchAtLoginEnabled;
    services.trayController = kestrine::appTrayController();
    kestrine::setAppStartServices(std::move(services));
}

cv::Task<void> runApplication(std::vector<std::string> arguments)
{
    bool failed = false;
    try {
        installAppServices();
        cv::Task<void> run = cv::CV::run(arguments, kestrine::appPlugins(), kestrine::buildAppView(arguments));
        co_await run;
    } catch (...) {
        failed = true;
    }
    auto& state = mainState();
    if (state.flags.any())
        kestrine::runDeveloperFlags(state.flags, failed, quit);
}

} // namespace

int main(int argc, char** argv)
{
    cv::configureHeapForClient();
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", CV_VERSION);
            return 0;
        }

    // The kit paints with cairo and shows video as app-sink frames: it never needs GL. Left to itself,
    // GDK probes GLX when it opens the display and maps the whole GL stack (about 50 MB with a software
    // renderer) for nothing. A value the user set is kept.
    ::setenv("GDK_GL", "disable", 0);
    // GTK takes its own options (--display …) out of argv.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "kestrine: cannot open a display\n");
        return 1;
    }

    std::vector<std::string> arguments;
    auto& state = mainState();
    if (auto refused = kestrine::takeDeveloperFlags(argc, argv, state.flags, arguments))
        return *refused;

    // Before the boot: a window shown by a boot that fails early still ends the process when closed.
    // Closing the main window under the lastWindow policy quits in order: the tunnel goes down first.
    kestrine::startTrayController({ .exitApplication = [](int code) { quit(code); } });
    cv::DesktopHooks desktop = cv::applicationDesktopHooks();
    desktop.shutdown = [] { cv::spawn(kestrine::quitApplication()); };
    cv::installDesktopHooks(std::move(desktop));

    cv::CVRunHooks hooks;
    // The kit's GTK host: the root window, its frames and the lifecycle notifications.
    cv::ui::RootWindowHost::instance().fillHooks(hooks);
    // The view layer's failures reach the boot's logging step and the crash reporter.
    hooks.exchangeToolkitErrorHook = cv::ui::exchangeCoreToolkitErrorHook;
    hooks.loadLinuxNativeBindings = [] { return cv::loadLinuxNativeBindings(); };
    hooks.routerFactory = [](std::vector<std::string> arguments) { cv::ui::createCorvaneRouter(std::move(arguments)); };
    hooks.ensureStudioPagesLoaded = [] { return cv::ui::ensureStudioPagesLoaded(); };
    // Routes handed to this process go through the window service, which presents them in place once
    // the stored profiles are loaded.
    cv::setWindowingNavigator({ .routerAttached = [] { return cv::ui::CVNavigation::attachedRouter() != nullptr; },
        .navigateTo = [](const std::string& location) { kestrine::requestLaunchRoute(location); } });
    hooks.openRequestedRoute = cv::openRequestedRoute;
    // One primary per user: a later launch hands its routes over and ends here.
    hooks.claimSingleInstance = cv::claimSingleInstance;
    hooks.onSingleInstanceClaimed = cv::onSingleInstanceClaimed;
    // initAccounts installs the sign-in pages' step-up prompt when none is set.
    cv::registerStepUpPrompt(cv::ui::promptStepUp);
    cv::installAccountHooks(hooks);
    cv::setRunHooks(std::move(hooks));

    state.loop = g_main_loop_new(nullptr, FALSE);
    cv::spawn(runApplication(arguments));
    g_main_loop_run(state.loop);
    g_main_loop_unref(state.loop);
    cv::finishCrashRecords();
    return state.exitCode;
}
