// A process of the single-instance tests: claims with its arguments in XDG_RUNTIME_DIR and prints, one
// line each, what reaches it:
//
//   primary | secondary            the claim's answer (a secondary then exits as the client does)
//   route <route>                  a route handed to the open hook
//   file CVOpenedFile(name, path)  a published opened file
//   show                           a request to show the main window
//
// Options before the arguments: --poll-ms N (the poll interval), --fail-route R (the open hook fails
// for R). A primary runs until SIGTERM.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Task.h"
#include "corvane_ui/desktop/SingleInstance.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string& failRoute()
{
    static std::string route;
    return route;
}

void printLine(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

cv::Task<void> openRoute(std::string route)
{
    printLine("route " + route);
    if (route == failRoute())
        throw cv::StateError("this route fails to open");
    co_return;
}

cv::Task<void> claimAndReport(std::vector<std::string> arguments)
{
    cv::Task<cv::CVInstanceClaim> claimed = cv::CVSingleInstance::claim(std::move(arguments), openRoute);
    cv::CVInstanceClaim claim = co_await claimed;
    if (claim.primary) {
        printLine("primary");
        co_return;
    }
    printLine("secondary");
    std::exit(cv::secondaryExitStatus(claim));
}

} // namespace

int main(int argc, char** argv)
{
    cv::CVSingleInstanceOptions options;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--poll-ms") == 0 && i + 1 < argc)
            options.pollInterval = std::chrono::milliseconds(std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--fail-route") == 0 && i + 1 < argc)
            failRoute() = argv[++i];
        else
            arguments.emplace_back(argv[i]);
    }
    cv::CVSingleInstance::configure(options);
    cv::registerNativeBindingSync("window.show", [](cv::Value) -> cv::Value {
        printLine("show");
        return true;
    });
    auto files = cv::CVSingleInstance::openedFiles().listen([](const cv::CVOpenedFile& file) { printLine("file " + file.text()); });

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
    }, loop);
    cv::spawn(claimAndReport(std::move(arguments)));
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    cv::CVSingleInstance::resetForTesting();
    return 0;
}
