// One process of the two-run crash test, through the production install over CORVANE_CRASH_DIR.
//
//   crash-two-run record                 a warning, then an error thrown inside a GLib callback
//   crash-two-run upload <base url>      sink corvane: the start-up recovery sends to <base url>
//   crash-two-run upload-stop <base url> the same, but the process stops right after marking a
//                                        report sent, before deleting it
//
// Prints "recorded <n>" or "sent <n>" and exits 0 when the run did what it was asked.

#include "corvane_core/crashes/Crashes.h"
#include "corvane_core/logging/BreadcrumbLogSink.h"
#include "corvane_core/logging/Logger.h"
#include "corvane_core/support/Environment.h"

#include "TestApiBase.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace cv;

namespace {

// Stops the process between marking a report sent and deleting it, as a crash there would.
class StopAfterMarkStore : public DirectoryCrashStore {
public:
    using DirectoryCrashStore::DirectoryCrashStore;
    void markSent(const std::string& id) override
    {
        DirectoryCrashStore::markSent(id);
        std::printf("stopped after marking %s\n", id.c_str());
        std::fflush(stdout);
        std::_Exit(0);
    }
};

void refreshTheSession()
{
    throw StateError("session refresh failed for https://admin:hunter2@backend.example/api with Bearer abcdefgh12345678");
}

int record()
{
    rootLogger().addSink(std::make_shared<BreadcrumbLogSink>());
    auto reporter = installCrashReporting(parseCrashSettings(Value::object()), { .allowInTestMode = true });
    if (!reporter)
        return 2;
    logMessage("token refresh retried with Bearer abcdefgh12345678", { .level = CVLogLevel::warn, .tag = "auth" });

    GMainLoop* loop = g_main_loop_new(nullptr, false);
    scheduler().schedule(Duration::zero(), [] { refreshTheSession(); });
    scheduler().schedule(Duration::zero(), [loop] { g_main_loop_quit(loop); });
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    finishCrashRecords();

    std::size_t recorded = reporter->recorder().store().list().size();
    std::printf("recorded %zu\n", recorded);
    return recorded == 1 ? 0 : 1;
}

Task<void> quitWhenRecovered(Task<int> outcome, GMainLoop* loop, int* sent)
{
    *sent = co_await outcome;
    g_main_loop_quit(loop);
}

int upload(const std::string& base, bool stopAfterMark)
{
    test::setApiBaseUrlForTesting(base);
    CrashReportingHooks hooks;
    hooks.allowInTestMode = true;
    auto directory = crashDirectory();
    if (stopAfterMark && directory)
        hooks.store = std::make_shared<StopAfterMarkStore>(*directory);
    auto reporter = installCrashReporting(parseCrashSettings(Value::parse(R"({"sink":"corvane"})")), std::move(hooks));
    if (!reporter)
        return 2;
    int sent = -1;
    GMainLoop* loop = g_main_loop_new(nullptr, false);
    if (!reporter->recoveryFinished()) {
        spawn(quitWhenRecovered(reporter->recoveryOutcome(), loop, &sent));
        g_main_loop_run(loop);
    } else {
        sent = reporter->recoveryOutcome().result();
    }
    g_main_loop_unref(loop);
    std::printf("sent %d\n", sent);
    return sent >= 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "record") == 0)
        return record();
    if (argc == 3 && std::strcmp(argv[1], "upload") == 0)
        return upload(argv[2], false);
    if (argc == 3 && std::strcmp(argv[1], "upload-stop") == 0)
        return upload(argv[2], true);
    std::fprintf(stderr, "usage: crash-two-run record | upload <base url> | upload-stop <base url>\n");
    return 64;
}
