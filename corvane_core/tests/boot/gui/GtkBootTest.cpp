// The boot with the real GTK shell under Xvfb.

#include "app/FallbackWindow.h"
#include "app/GtkShell.h"
#include "corvane_core/run/Run-private.h"
#include "corvane_core/run/Run.h"
#include "corvane_core/support/Lifecycle.h"
#include "corvane_core/support/Value.h"
#include "corvane_ui/desktop/DesktopContext.h"
#include "corvane_ui/desktop/WindowVisibility.h"
#include "corvane_ui/kit/gtk/MainWindow.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// Runs the GLib loop until the condition holds or the limit passes; answers the condition.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    guint wake = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(wake);
    return condition();
}

void collectLabels(GtkWidget* widget, std::vector<GtkWidget*>& labels)
{
    if (GTK_IS_LABEL(widget))
        labels.push_back(widget);
    if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer out) { collectLabels(child, *static_cast<std::vector<GtkWidget*>*>(out)); }, &labels);
    }
}

std::vector<GtkWidget*> visibleToplevels()
{
    std::vector<GtkWidget*> out;
    GList* all = gtk_window_list_toplevels();
    for (GList* item = all; item; item = item->next) {
        auto* window = GTK_WIDGET(item->data);
        if (gtk_window_get_window_type(GTK_WINDOW(window)) == GTK_WINDOW_TOPLEVEL && gtk_widget_get_mapped(window))
            out.push_back(window);
    }
    g_list_free(all);
    return out;
}

cv::Task<void> failingPlugin(cv::CVPluginContext)
{
    co_await cv::yieldOnce();
    throw cv::StateError("the model could not start");
}

class GtkBoot : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under xvfb-run -a"; }
};

TEST_F(GtkBoot, AFailedBootShowsTheFallbackWindowWithItsOneText)
{
    auto& shell = kestrine::GtkShell::instance();
    cv::CVRunHooks hooks;
    shell.fillHooks(hooks);
    cv::setRunHooks(std::move(hooks));

    bool builderCalled = false;
    auto run = cv::CV::run({}, { cv::CVPlugin { {}, failingPlugin } }, [&builderCalled]() -> std::shared_ptr<cv::CVRootView> {
        builderCalled = true;
        return nullptr;
    });
    ASSERT_TRUE(pumpUntil([&] { return run.isDone() && !visibleToplevels().empty(); }));
    EXPECT_TRUE(run.hasError());
    EXPECT_FALSE(builderCalled);

    auto windows = visibleToplevels();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0], shell.rootWindow());
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(windows[0])), "");
    // The window's views are built in its first frame.
    std::vector<GtkWidget*> labels;
    EXPECT_TRUE(pumpUntil([&] {
        labels.clear();
        collectLabels(windows[0], labels);
        return !labels.empty();
    }));
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(labels[0])), kestrine::kFallbackText);
    EXPECT_FALSE(gtk_label_get_use_markup(GTK_LABEL(labels[0])));

    // The loop goes on behind the window: a frame is still drawn and its callbacks run.
    bool drawn = false;
    shell.afterNextFrame([&drawn] { drawn = true; });
    EXPECT_TRUE(pumpUntil([&] { return drawn; }));
}

// Counts the application's orderly quits for the life of the object.
class CountedShutdown {
public:
    CountedShutdown()
    {
        cv::DesktopContext::resetForTesting();
        cv::DesktopHooks hooks;
        hooks.shutdown = [this] { ++count; };
        cv::installDesktopHooks(std::move(hooks));
    }
    ~CountedShutdown() { cv::DesktopContext::resetForTesting(); }
    int count = 0;
};

void requestClose(GtkWidget* window)
{
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->any.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
}

TEST_F(GtkBoot, TheFallbackReplacingTheMainWindowDoesNotEndTheApplication)
{
    CountedShutdown shutdown;
    auto& shell = kestrine::GtkShell::instance();
    GtkWidget* app = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    bool appDestroyed = false;
    g_signal_connect(app, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }), &appDestroyed);
    shell.attach(std::make_shared<kestrine::GtkRootView>(app));
    EXPECT_EQ(cv::ui::mainWindow(), GTK_WINDOW(app));

    shell.attach(kestrine::makeFallbackView());
    EXPECT_TRUE(appDestroyed);
    EXPECT_EQ(cv::ui::mainWindow(), GTK_WINDOW(shell.rootWindow()));
    while (g_main_context_iteration(nullptr, FALSE)) { }
    EXPECT_EQ(shutdown.count, 0);
}

TEST_F(GtkBoot, ClosingTheFallbackOfABootThatFailedEarlyEndsTheApplicationOnce)
{
    cv::resetRunStateForTesting();
    CountedShutdown shutdown;
    auto& shell = kestrine::GtkShell::instance();
    cv::CVRunHooks hooks;
    shell.fillHooks(hooks);
    cv::setRunHooks(std::move(hooks));

    // The plugin fails before the router is made, so the binding table never ran.
    auto run = cv::CV::run({}, { cv::CVPlugin { {}, failingPlugin } }, []() -> std::shared_ptr<cv::CVRootView> { return nullptr; });
    ASSERT_TRUE(pumpUntil([&] { return run.isDone() && !visibleToplevels().empty(); }));
    EXPECT_TRUE(run.hasError());
    GtkWidget* fallback = shell.rootWindow();
    ASSERT_NE(fallback, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_realized(fallback); }));

    requestClose(fallback);
    EXPECT_TRUE(pumpUntil([&] { return shell.rootWindow() == nullptr; }));
    EXPECT_EQ(shutdown.count, 1);
}

TEST_F(GtkBoot, TheExecutableReachesReadyAndLeavesAnInstallId)
{
    const char* executable = std::getenv("KESTRINE_EXECUTABLE");
    ASSERT_NE(executable, nullptr);
    auto root = std::filesystem::temp_directory_path() / ("kestrine-boot-" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "home");

    GSubprocessLauncher* launcher = g_subprocess_launcher_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
    g_subprocess_launcher_unsetenv(launcher, "CORVANE_TEST_MODE");
    g_subprocess_launcher_setenv(launcher, "HOME", (root / "home").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", (root / "data").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "CORVANE_CRASH_DIR", (root / "crashes").c_str(), TRUE);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawn(launcher, &error, executable, "--exit-when-ready", nullptr);
    g_object_unref(launcher);
    ASSERT_NE(process, nullptr) << (error ? error->message : "spawn failed");

    struct Outcome {
        bool done = false;
        std::string out, err;
    } outcome;
    g_subprocess_communicate_utf8_async(process, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* outcome = static_cast<Outcome*>(data);
            char* out = nullptr;
            char* err = nullptr;
            g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, &err, nullptr);
            outcome->out = out ? out : "";
            outcome->err = err ? err : "";
            g_free(out);
            g_free(err);
            outcome->done = true;
        },
        &outcome);
    bool finished = pumpUntil([&] { return outcome.done; }, std::chrono::seconds(120));
    if (!finished)
        g_subprocess_force_exit(process);
    pumpUntil([&] { return outcome.done; });
    ASSERT_TRUE(finished) << "kestrine did not reach ready; stderr:\n" << outcome.err;
    g_subprocess_wait(process, nullptr, nullptr);
    EXPECT_TRUE(g_subprocess_get_if_exited(process));
    EXPECT_EQ(g_subprocess_get_exit_status(process), 0) << outcome.err;
    g_object_unref(process);

    // The last line of its output is the startup trace.
    auto text = outcome.out;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    auto trace = cv::parseValue(text.substr(text.rfind('\n') + 1));
    std::vector<std::string> phases;
    for (auto& phase : trace["phases"])
        phases.push_back(phase["name"].get<std::string>());
    EXPECT_EQ(phases, (std::vector<std::string> { "configure", "generated", "bindings", "first frame" }));

    // Crash capture ran and keeps the install id in the crash directory.
    std::ifstream in(root / "crashes" / "install-id");
    std::string installId((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(installId.size(), 32u) << installId;
    EXPECT_EQ(installId.find_first_not_of("0123456789abcdef"), std::string::npos) << installId;
    std::filesystem::remove_all(root);
}

} // namespace
