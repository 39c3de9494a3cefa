// The kestrine executable: boots the application with CV::run and keeps the GLib loop running, behind
// the main window or, when the boot fails, behind the fallback window.
//
// Developer flags (for scripts/bench; each exits 1 when the boot failed, 2 without its value):
//   --exit-when-ready quits once the application is ready and a frame has been drawn with the stored
//     profiles read (the window then shows them), printing the startup trace as one JSON line.
//   --exit-when-profiles N quits after the first frame drawn once ProfilesState holds at least N
//     profiles, printing {"profiles": count} as one line. A file handed at launch ("/open?path=…")
//     waits on its page for the user's "Import": the flag presses it, once, through the button's
//     accessible "click" (the page's own action, as assistive technology presses it). When the page
//     shows its result with fewer than N profiles stored, it prints the line and exits 1.
//   --bench-search TEXT times the home page's search: once ready (as --exit-when-ready), it sets the
//     search text to TEXT through setProfileSearchQuery, as the search field does, and takes the
//     steady clock from there to the end of the first frame drawn after the page rebuilt (its search
//     field shows TEXT); then it sets the blank text back, untimed. Each change starts 50 ms after the
//     frame before it, with the loop idle. It prints the median of 15 rounds as one JSON line
//     (medianMicroseconds, rounds, shown, profiles) and quits; exit code 1 without a search field.

#include "app/model/AppGlobals.h"
#include "app/model/AppStateLoading.h"
#include "app/model/OnDemandCheck.h"
#include "app/model/ProfilesState.h"
#include "app/screens/controls/ScreenServices.h"
#include "app/screens/home/ProfileSearch.h"
#include "app/screens/home/TunnelActionQueue.h"
#include "app/screens/routes/AppView.h"
#include "app/screens/tray/AppTrayController.h"
#include "app/tunnel/EditorEngine.h"
#include "app/tunnel/RemotePcsAutostart.h"
#include "app/tunnel/RemotePcsEngine.h"
#include "app/tunnel/TunnelLogs.h"
#include "app/tunnel/TunnelServices.h"
#include "corvane_core/run/GeneratedBootstrap.h"
#include "corvane_ui/auth/client/AccountBootstrap.h"
#include "corvane_ui/auth/pages/AuthScreens.h"
#include "corvane_ui/kit/core/CoreToolkitErrors.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/RootWindowHost.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/gtk/RouterBootstrap.h"
#include "corvane_ui/navigation/studio/StudioPages.h"
#include "corvane_core/run/Run.h"
#include "corvane_core/support/Lifecycle.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/Value.h"
#include "corvane_ui/desktop/BindingTable.h"
#include "corvane_ui/desktop/SingleInstance.h"
#include "corvane_ui/desktop/WindowVisibility.h"
#include "corvane_ui/desktop/Windowing.h"
#include "corvane_ui/desktop/setup/DesktopSetup.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

struct MainState {
    GMainLoop* loop = nullptr;
    bool exitWhenReady = false;
    std::optional<std::size_t> exitWhenProfiles;
    std::optional<std::string> benchSearch;
    int exitCode = 0;

    bool developerExit() const { return exitWhenReady || exitWhenProfiles || benchSearch; }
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

bool storedProfilesRead()
{
    auto profiles = kestrine::globalInstanceOrNull<kestrine::ProfilesState>();
    return profiles && profiles->loaded;
}

bool appReady() { return cv::appLifecycle().value() == cv::CVAppLifecycle::ready; }

// Runs `then` after the first frame drawn once the app is ready and the stored profiles were read.
void afterReadyFrame(std::function<void()> then, bool profilesWereRead = false)
{
    if (!appReady() || !profilesWereRead) {
        bool read = storedProfilesRead();
        cv::ui::RootWindowHost::instance().afterNextFrame([read, then = std::move(then)] { afterReadyFrame(then, read); });
        return;
    }
    then();
}

void printLine(const cv::Value& line)
{
    std::printf("%s\n", cv::dumpValue(line).c_str());
    std::fflush(stdout);
}

GtkWidget* widgetNamed(const char* name)
{
    GtkWidget* root = cv::ui::RootWindowHost::instance().rootWindow();
    if (!root)
        return nullptr;
    return cv::ui::firstWidgetBelow(root, [name](GtkWidget* widget) { return std::strcmp(gtk_widget_get_name(widget), name) == 0; });
}

// --exit-when-profiles ----------------------------------------------------------------------------

std::size_t storedProfileCount()
{
    auto profiles = kestrine::globalInstanceOrNull<kestrine::ProfilesState>();
    return profiles ? profiles->profiles.size() : 0;
}

bool offersClick(GtkWidget* widget)
{
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    return accessible && ATK_IS_ACTION(accessible) && atk_action_get_n_actions(ATK_ACTION(accessible)) > 0;
}

// Presses the open-file page's "Import" through its accessible action (the control is the view's
// widget, one inside it or one around it); false while the page shows no such button.
bool pressOpenFileImport()
{
    GtkWidget* button = widgetNamed("open-file/import");
    if (!button)
        return false;
    GtkWidget* control = cv::ui::firstWidgetBelow(button, offersClick);
    for (GtkWidget* above = gtk_widget_get_parent(button); !control && above; above = gtk_widget_get_parent(above))
        if (offersClick(above))
            control = above;
    return control && atk_action_do_action(ATK_ACTION(gtk_widget_get_accessible(control)), 0);
}

void quitWithProfileCount(int code)
{
    printLine(cv::Value { { "profiles", storedProfileCount() } });
    quit(code);
}

void waitForImport(std::size_t wanted);

// Until the import was pressed: a look after every frame, as afterReadyFrame takes.
void waitForProfiles(std::size_t wanted, bool reached)
{
    if (reached) {
        quitWithProfileCount(0);
        return;
    }
    if (appReady() && storedProfilesRead() && storedProfileCount() >= wanted) {
        cv::ui::RootWindowHost::instance().afterNextFrame([wanted] { waitForProfiles(wanted, true); });
        return;
    }
    if (appReady() && pressOpenFileImport()) {
        waitForImport(wanted);
        return;
    }
    cv::ui::RootWindowHost::instance().afterNextFrame([wanted] { waitForProfiles(wanted, false); });
}

// While the import runs: a look every millisecond, which asks for no frames of its own.
void waitForImport(std::size_t wanted)
{
    if (storedProfileCount() >= wanted) {
        cv::ui::RootWindowHost::instance().afterNextFrame([] { quitWithProfileCount(0); });
        return;
    }
    // The page shows the import's outcome only after the profiles it stored were registered.
    if (widgetNamed("open-file/result")) {
        quitWithProfileCount(1);
        return;
    }
    cv::scheduler().schedule(std::chrono::milliseconds(1), [wanted] { waitForImport(wanted); });
}

// --bench-search ----------------------------------------------------------------------------------

constexpr int kSearchRounds = 15;
constexpr auto kSearchPause = std::chrono::milliseconds(50);

struct SearchBench {
    std::string query;
    std::vector<long long> samples;
    std::chrono::steady_clock::time_point start;
};

std::string searchFieldText()
{
    GtkWidget* field = widgetNamed("home/search");
    return field && GTK_IS_ENTRY(field) ? gtk_entry_get_text(GTK_ENTRY(field)) : std::string();
}

void finishSearchBench(const std::shared_ptr<SearchBench>& bench)
{
    std::vector<long long> sorted = bench->samples;
    std::sort(sorted.begin(), sorted.end());
    std::size_t middle = sorted.size() / 2;
    long long median = sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    auto state = kestrine::globalInstance<kestrine::ProfilesState>();
    kestrine::ProfilesState searched { state->profiles, state->loaded, bench->query };
    printLine(cv::Value { { "query", bench->query }, { "medianMicroseconds", median }, { "rounds", sorted.size() },
        { "shown", kestrine::filterProfilesByQuery(searched).size() }, { "profiles", state->profiles.size() } });
    quit(0);
}

void timeSearch(std::shared_ptr<SearchBench> bench);

// After the blank text was set back: the list of all profiles is drawn.
void searchCleared(std::shared_ptr<SearchBench> bench)
{
    if (!searchFieldText().empty()) {
        cv::ui::RootWindowHost::instance().afterNextFrame([bench] { searchCleared(bench); });
        return;
    }
    cv::scheduler().schedule(kSearchPause, [bench] { timeSearch(bench); });
}

// The end of a frame after the query was set: the sample when the page rebuilt with it.
void searchShown(std::shared_ptr<SearchBench> bench)
{
    auto end = std::chrono::steady_clock::now();
    if (searchFieldText() != bench->query) {
        cv::ui::RootWindowHost::instance().afterNextFrame([bench] { searchShown(bench); });
        return;
    }
    bench->samples.push_back(std::chrono::duration_cast<std::chrono::microseconds>(end - bench->start).count());
    if (int(bench->samples.size()) >= kSearchRounds) {
        finishSearchBench(bench);
        return;
    }
    cv::scheduler().schedule(kSearchPause, [bench] {
        kestrine::setProfileSearchQuery("");
        cv::ui::RootWindowHost::instance().afterNextFrame([bench] { searchCleared(bench); });
    });
}

void timeSearch(std::shared_ptr<SearchBench> bench)
{
    bench->start = std::chrono::steady_clock::now();
    kestrine::setProfileSearchQuery(bench->query);
    cv::ui::RootWindowHost::instance().afterNextFrame([bench] { searchShown(bench); });
}

void startSearchBench(std::string query)
{
    // The home page shows its search field only over stored profiles.
    if (!widgetNamed("home/search")) {
        std::fprintf(stderr, "kestrine: --bench-search: the window shows no search field\n");
        quit(1);
        return;
    }
    auto bench = std::make_shared<SearchBench>();
    bench->query = std::move(query);
    cv::scheduler().schedule(kSearchPause, [bench] { timeSearch(bench); });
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
    if (!state.developerExit())
        co_return;
    if (failed)
        quit(1);
    else if (state.exitWhenProfiles)
        waitForProfiles(*state.exitWhenProfiles, false);
    else if (state.benchSearch)
        afterReadyFrame([query = *state.benchSearch] { startSearchBench(query); });
    else
        afterReadyFrame([] {
            printLine(cv::StartupTrace::current().toJson());
            quit(0);
        });
}

} // namespace

int main(int argc, char** argv)
{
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
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--exit-when-ready") == 0) {
            state.exitWhenReady = true;
        } else if (std::strcmp(argv[i], "--exit-when-profiles") == 0) {
            const char* count = i + 1 < argc ? argv[++i] : "";
            char* end = nullptr;
            unsigned long long wanted = std::strtoull(count, &end, 10);
            if (!g_ascii_isdigit(count[0]) || *end) {
                std::fprintf(stderr, "kestrine: --exit-when-profiles needs a count\n");
                return 2;
            }
            state.exitWhenProfiles = std::size_t(wanted);
        } else if (std::strcmp(argv[i], "--bench-search") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kestrine: --bench-search needs a search text\n");
                return 2;
            }
            state.benchSearch = argv[++i];
        } else {
            arguments.emplace_back(argv[i]);
        }
    }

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
    return state.exitCode;
}
