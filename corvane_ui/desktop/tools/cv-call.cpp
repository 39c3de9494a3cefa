// cv-call: calls desktop platform methods from the shell, through the same table the client runs.
//
//   cv-call [--list] [--window] [--stay S] [--screenshot FILE --after MS] [--out FILE] [--describe-dialog]
//           [--sysfs-usb DIR] [--dev-root DIR] [--open ROUTE…] [--png FILE …] METHOD JSON [METHOD JSON …]
//   cv-call --tray-layout MENU-JSON
//
// --shortcut ACCEL registers a global shortcut after the calls, prints "registered ACCEL" once the grab
// is held and "pressed ACCEL" for each press (use with --stay).
//
// --png FILE (repeatable) puts the files' bytes, in order, into the "pages" list of the next call's
// argument as byte buffers, which JSON on the command line cannot hold.
// --tray-layout reads a "tray.show" menu as the first show would and prints the menu's
// GetLayout(0, -1, []) answer in GVariant text form; it needs neither a display nor a bus.
//
// --sysfs-usb and --dev-root point the USB and serial methods at fixture trees (the USB sysfs
// directory; the device directory with its serial/by-id links and the serial path check).
//
// Each answer is printed as one line of compact JSON; a failure prints "error: <text>" on stderr and
// exits 1. Without a display the table answers false and only the methods that need no desktop exist.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Firewall.h"
#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"
#include "corvane_ui/desktop/BindingTable.h"
#include "corvane_ui/desktop/TrayMenu.h"
#include "corvane_ui/desktop/Dialogs.h"
#include "corvane_ui/desktop/GlobalShortcuts.h"
#include "corvane_ui/desktop/Kiosk.h"
#include "corvane_ui/desktop/WindowVisibility.h"
#include "corvane_ui/desktop/Windowing.h"
#include "corvane_ui/desktop/WindowsState.h"
#include "corvane_ui/desktop/setup/DesktopSetup.h"
#include "corvane_ui/devices/DeviceBindings.h"
#include "corvane_ui/kit/gtk/MainWindow.h"

#include <gtk/gtk.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Options {
    bool list = false;
    bool window = false;
    int staySeconds = 0;
    std::string screenshot;
    int screenshotAfterMs = 0;
    std::string out;
    bool describeDialog = false;
    // --open: the routes handed over, as a launch would.
    std::vector<std::string> openRoutes;
    std::optional<std::string> trayLayout;
    std::optional<std::string> shortcut;
    cv::CVDeviceRoots deviceRoots;
    std::vector<std::pair<std::string, std::string>> calls;
    // --png files by the index of the call whose "pages" they become.
    std::map<std::size_t, std::vector<std::string>> pngPages;
};

struct Tool {
    GMainLoop* loop = nullptr;
    int exitCode = 0;
    Options options;
    bool screenshotArmed = false;
    // Completed once the armed screenshot is written; the tool waits for it before it quits.
    cv::Completer<void> screenshotTaken;
    bool describeArmed = false;
};

Tool& tool()
{
    static Tool t;
    return t;
}

[[noreturn]] void usage(const char* problem)
{
    std::fprintf(stderr, "cv-call: %s\n", problem);
    std::fprintf(stderr,
        "usage: cv-call [--list] [--window] [--stay S] [--screenshot FILE --after MS] [--out FILE] [--describe-dialog]\n"
        "               [--sysfs-usb DIR] [--dev-root DIR] [--open ROUTE...] [--png FILE...] METHOD JSON [METHOD JSON ...]\n"
        "       cv-call --tray-layout MENU-JSON\n"
        "       cv-call --stay S --shortcut ACCEL\n");
    std::exit(2);
}

int parseCount(const char* text, const char* option)
{
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < 0 || value > 86400000)
        usage((std::string(option) + " needs a whole number").c_str());
    return static_cast<int>(value);
}

Options parseOptions(int argc, char** argv)
{
    Options options;
    std::vector<std::string> positional;
    std::vector<std::string> pendingPngs;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&](const char* option) -> const char* {
            if (i + 1 >= argc)
                usage((std::string(option) + " needs a value").c_str());
            return argv[++i];
        };
        if (arg == "--list")
            options.list = true;
        else if (arg == "--window")
            options.window = true;
        else if (arg == "--stay")
            options.staySeconds = parseCount(next("--stay"), "--stay");
        else if (arg == "--screenshot")
            options.screenshot = next("--screenshot");
        else if (arg == "--after")
            options.screenshotAfterMs = parseCount(next("--after"), "--after");
        else if (arg == "--open") {
            while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0)
                options.openRoutes.emplace_back(argv[++i]);
            if (options.openRoutes.empty())
                usage("--open needs at least one route");
        } else if (arg == "--describe-dialog")
            options.describeDialog = true;
        else if (arg == "--shortcut")
            options.shortcut = next("--shortcut");
        else if (arg == "--tray-layout")
            options.trayLayout = next("--tray-layout");
        else if (arg == "--out")
            options.out = next("--out");
        else if (arg == "--sysfs-usb")
            options.deviceRoots.usbSysfs = next("--sysfs-usb");
        else if (arg == "--dev-root")
            options.deviceRoots.devDirectory = next("--dev-root");
        else if (arg == "--png")
            pendingPngs.emplace_back(next("--png"));
        else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0)
            usage(("unknown option " + arg).c_str());
        else {
            if (positional.size() % 2 == 0 && !pendingPngs.empty())
                options.pngPages[positional.size() / 2] = std::exchange(pendingPngs, {});
            positional.push_back(arg);
        }
    }
    if (!pendingPngs.empty())
        usage("--png needs a METHOD after it");
    if (positional.size() % 2 != 0)
        usage("every METHOD needs its JSON argument");
    for (std::size_t i = 0; i < positional.size(); i += 2)
        options.calls.emplace_back(positional[i], positional[i + 1]);
    return options;
}

void cancelOpenDialogs()
{
    GList* list = gtk_window_list_toplevels();
    std::vector<GtkDialog*> dialogs;
    for (GList* item = list; item; item = item->next)
        if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            dialogs.push_back(GTK_DIALOG(g_object_ref(item->data)));
    g_list_free(list);
    for (auto* dialog : dialogs) {
        gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
        g_object_unref(dialog);
    }
}

gboolean takeScreenshot(gpointer)
{
    cv::guardCallback([] {
        GdkWindow* root = gdk_get_default_root_window();
        int width = gdk_window_get_width(root);
        int height = gdk_window_get_height(root);
        GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
        GError* error = nullptr;
        if (!picture || !gdk_pixbuf_save(picture, tool().options.screenshot.c_str(), "png", &error, nullptr)) {
            std::fprintf(stderr, "cv-call: could not write the screenshot: %s\n", error ? error->message : "no picture of the screen");
            tool().exitCode = 1;
        }
        if (error)
            g_error_free(error);
        if (picture)
            g_object_unref(picture);
        cancelOpenDialogs();
    });
    tool().screenshotTaken.complete();
    return G_SOURCE_REMOVE;
}

void armScreenshot()
{
    if (tool().options.screenshot.empty() || tool().screenshotArmed)
        return;
    tool().screenshotArmed = true;
    g_timeout_add(static_cast<guint>(tool().options.screenshotAfterMs), takeScreenshot, nullptr);
}

// Prints the first dialog the tool's call opened as one JSON line, then cancels it.
gboolean describeOpenDialog(gpointer)
{
    return cv::guardCallbackOr<gboolean>(G_SOURCE_REMOVE, []() -> gboolean {
        GtkWidget* dialog = cv::findOpenDialog();
        if (!dialog)
            return G_SOURCE_CONTINUE;
        std::printf("%s\n", cv::dumpValue(cv::describeDialog(dialog)).c_str());
        std::fflush(stdout);
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        return G_SOURCE_REMOVE;
    });
}

void armDescribeDialog()
{
    if (!tool().options.describeDialog || tool().describeArmed)
        return;
    tool().describeArmed = true;
    g_timeout_add(50, describeOpenDialog, nullptr);
}

bool printAnswer(const cv::Value& answer)
{
    if (answer.is_binary() && !tool().options.out.empty()) {
        std::ofstream file(tool().options.out, std::ios::binary | std::ios::trunc);
        auto& bytes = answer.get_binary();
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!file) {
            std::fprintf(stderr, "error: could not write %s\n", tool().options.out.c_str());
            return false;
        }
    }
    std::printf("%s\n", cv::dumpValue(answer).c_str());
    std::fflush(stdout);
    return true;
}

int printTrayLayout(const std::string& json)
{
    cv::Value menu;
    try {
        menu = cv::parseValue(json);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "error: the tray menu is no JSON: %s\n", cv::errorText(error).c_str());
        return 1;
    }
    cv::CVTrayItemState state;
    state.readMenu(menu);
    std::printf("%s\n", cv::trayGetLayout(state, 0, -1).printed().c_str());
    std::fflush(stdout);
    return 0;
}

void quitLoop()
{
    if (tool().loop)
        g_main_loop_quit(tool().loop);
}

// The bytes of the --png files given for a call, as the byte buffers of a "pages" list.
bool addPngPages(cv::Value& argument, const std::vector<std::string>& files)
{
    if (!argument.is_object()) {
        std::fprintf(stderr, "error: --png needs a JSON map as the argument of the next call\n");
        return false;
    }
    cv::Value pages = cv::Value::array();
    for (auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        cv::Bytes bytes;
        if (in.is_open())
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in.is_open() || in.bad()) {
            std::fprintf(stderr, "error: could not read %s\n", file.c_str());
            return false;
        }
        pages.push_back(cv::bytesValue(std::move(bytes)));
    }
    argument["pages"] = std::move(pages);
    return true;
}

cv::Task<void> runCalls(std::vector<std::pair<std::string, std::string>> calls)
{
    for (std::size_t index = 0; index < calls.size(); ++index) {
        auto& [method, json] = calls[index];
        cv::Value argument;
        try {
            argument = cv::parseValue(json);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "error: the argument of %s is no JSON: %s\n", method.c_str(), cv::errorText(error).c_str());
            tool().exitCode = 1;
            break;
        }
        auto png = tool().options.pngPages.find(index);
        if (png != tool().options.pngPages.end() && !addPngPages(argument, png->second)) {
            tool().exitCode = 1;
            break;
        }
        armScreenshot();
        armDescribeDialog();
        std::string failure;
        cv::Value answer;
        try {
            cv::Task<cv::Value> call = cv::callNativeBinding<cv::Value>(method, std::move(argument));
            answer = co_await call;
        } catch (const std::exception& error) {
            failure = cv::errorText(error);
        }
        if (!failure.empty()) {
            std::fprintf(stderr, "error: %s\n", failure.c_str());
            tool().exitCode = 1;
            break;
        }
        if (!printAnswer(answer)) {
            tool().exitCode = 1;
            break;
        }
    }
    if (tool().exitCode == 0 && tool().options.shortcut) {
        std::string accelerator = *tool().options.shortcut;
        std::string failure;
        try {
            cv::Task<void> registered = cv::CVGlobalShortcuts::registerShortcut({ "cv-call", accelerator }, [accelerator] {
                std::printf("pressed %s\n", accelerator.c_str());
                std::fflush(stdout);
            });
            co_await registered;
        } catch (const std::exception& error) {
            failure = cv::errorText(error);
        }
        if (failure.empty()) {
            std::printf("registered %s\n", accelerator.c_str());
            std::fflush(stdout);
        } else {
            std::fprintf(stderr, "error: %s\n", failure.c_str());
            tool().exitCode = 1;
            quitLoop();
            co_return;
        }
    }
    if (tool().screenshotArmed)
        co_await tool().screenshotTaken;
    if (tool().options.staySeconds > 0) {
        co_await cv::sleepFor(std::chrono::seconds(tool().options.staySeconds));
    }
    quitLoop();
}

void openToolWindow()
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "cv-call");
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 320);
    cv::ui::setMainWindow(GTK_WINDOW(window));
    gtk_widget_show_all(window);
    // Wait, with the loop running, until the server mapped it (GDK marks it withdrawn until then).
    auto mapped = [window] {
        GdkWindow* native = gtk_widget_get_window(window);
        return native && !(gdk_window_get_state(native) & GDK_WINDOW_STATE_WITHDRAWN);
    };
    while (!mapped())
        g_main_context_iteration(nullptr, TRUE);
}

} // namespace

int main(int argc, char** argv)
{
    bool display = gtk_init_check(&argc, &argv);
    tool().options = parseOptions(argc, argv);
    auto& options = tool().options;
    if (options.trayLayout)
        return printTrayLayout(*options.trayLayout);

    cv::setDeviceRoots(options.deviceRoots);
    // The tool never touches a console: its console kiosk lock finds no virtual terminal.
    cv::CVConsoleDevice noConsole = cv::realConsoleDevice();
    noConsole.open = [](const std::string&, int) { return -ENODEV; };
    cv::setConsoleDevice(std::move(noConsole));
    cv::DesktopHooks hooks = cv::applicationDesktopHooks();
    hooks.shutdown = quitLoop;
    cv::installDesktopHooks(std::move(hooks));
    cv::loadLinuxNativeBindings();

    if (options.list) {
        for (auto& name : cv::desktopContext().registered())
            std::printf("%s\n", name.c_str());
        std::fflush(stdout);
    }
    if (options.window) {
        if (!display) {
            std::fprintf(stderr, "error: --window needs a display\n");
            return 1;
        }
        openToolWindow();
    }
    if (!options.openRoutes.empty()) {
        auto path = cv::windowsStateFilePath();
        if (!path) {
            std::fprintf(stderr, "error: no private runtime directory for the windows state file\n");
            return 1;
        }
        auto stop = cv::startWindowsStateWriter(*path);
        for (auto& route : options.openRoutes) {
            cv::Task<void> opened = cv::openRequestedRoute(route);
            while (!opened.isDone())
                g_main_context_iteration(nullptr, TRUE);
            opened.result();
        }
        stop();
        std::printf("%s\n", path->c_str());
        std::fflush(stdout);
    }
    if (options.calls.empty() && options.staySeconds == 0 && !options.shortcut)
        return 0;

    tool().loop = g_main_loop_new(nullptr, FALSE);
    // Started from the loop, so an answer that comes at once still finds the loop running to quit.
    g_idle_add(
        [](gpointer) -> gboolean {
            cv::spawn(runCalls(tool().options.calls));
            return G_SOURCE_REMOVE;
        },
        nullptr);
    g_main_loop_run(tool().loop);
    g_main_loop_unref(tool().loop);
    tool().loop = nullptr;
    return tool().exitCode;
}
