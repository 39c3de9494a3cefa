// The boot with the kit's real GTK host under Xvfb.

#include "corvane_core/run/Run-private.h"
#include "corvane_core/run/Run.h"
#include "corvane_core/support/Lifecycle.h"
#include "corvane_core/support/Value.h"
#include "corvane_ui/desktop/DesktopContext.h"
#include "corvane_ui/desktop/WindowVisibility.h"
#include "corvane_ui/kit/core/ViewportInfo.h"
#include "corvane_ui/kit/gtk/FocusNode.h"
#include "corvane_ui/kit/gtk/MainWindow.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/RootWindowHost.h"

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
    auto& host = cv::ui::RootWindowHost::instance();
    cv::CVRunHooks hooks;
    host.fillHooks(hooks);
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
    EXPECT_EQ(windows[0], host.rootWindow());
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(windows[0])), "");
    std::vector<GtkWidget*> labels;
    EXPECT_TRUE(pumpUntil([&] {
        labels.clear();
        collectLabels(windows[0], labels);
        return !labels.empty();
    }));
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(labels[0])), cv::ui::kFallbackText);
    EXPECT_FALSE(gtk_label_get_use_markup(GTK_LABEL(labels[0])));

    // The loop goes on behind the window: a frame is still drawn and its callbacks run.
    bool drawn = false;
    host.afterNextFrame([&drawn] { drawn = true; });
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
    auto& host = cv::ui::RootWindowHost::instance();
    auto appView = std::make_shared<cv::ui::RootWindowView>("app", 200, 100);
    GtkWidget* app = appView->window();
    bool appDestroyed = false;
    g_signal_connect(app, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }), &appDestroyed);
    host.attach(std::move(appView));
    EXPECT_EQ(cv::ui::mainWindow(), GTK_WINDOW(app));

    host.attach(cv::ui::makeFallbackWindowView());
    EXPECT_TRUE(appDestroyed);
    EXPECT_EQ(cv::ui::mainWindow(), GTK_WINDOW(host.rootWindow()));
    while (g_main_context_iteration(nullptr, FALSE)) { }
    EXPECT_EQ(shutdown.count, 0);
}

TEST_F(GtkBoot, ClosingTheFallbackOfABootThatFailedEarlyEndsTheApplicationOnce)
{
    cv::resetRunStateForTesting();
    CountedShutdown shutdown;
    auto& host = cv::ui::RootWindowHost::instance();
    cv::CVRunHooks hooks;
    host.fillHooks(hooks);
    cv::setRunHooks(std::move(hooks));

    // The plugin fails before the router is made, so the binding table never ran.
    auto run = cv::CV::run({}, { cv::CVPlugin { {}, failingPlugin } }, []() -> std::shared_ptr<cv::CVRootView> { return nullptr; });
    ASSERT_TRUE(pumpUntil([&] { return run.isDone() && !visibleToplevels().empty(); }));
    EXPECT_TRUE(run.hasError());
    GtkWidget* fallback = host.rootWindow();
    ASSERT_NE(fallback, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_realized(fallback); }));

    requestClose(fallback);
    EXPECT_TRUE(pumpUntil([&] { return host.rootWindow() == nullptr; }));
    EXPECT_EQ(shutdown.count, 1);
}

// Counts the draws of a window on the window itself, so a late draw finds its counter.
void countDraws(GtkWidget* window)
{
    g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t*, gpointer) -> gboolean {
        int draws = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "test-draws"));
        g_object_set_data(G_OBJECT(widget), "test-draws", GINT_TO_POINTER(draws + 1));
        return FALSE;
    }), nullptr);
}

int drawsOf(GtkWidget* window) { return window ? GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), "test-draws")) : -1; }

// Turns of the loop for a while, for what must not happen.
void pumpFor(std::chrono::milliseconds span)
{
    auto deadline = std::chrono::steady_clock::now() + span;
    pumpUntil([&] { return std::chrono::steady_clock::now() >= deadline; });
}

// Records each build: the viewport size it saw and whether the window was already shown.
class SizeProbe final : public cv::ui::StatelessView {
public:
    struct Build {
        cv::ui::Size size;
        bool windowMapped = false;
    };
    SizeProbe(std::vector<Build>& builds, std::shared_ptr<cv::ui::FocusNode> control) : m_builds(builds), m_control(std::move(control)) { }
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override
    {
        GtkWidget* window = cv::ui::RootWindowHost::instance().rootWindow();
        m_builds.push_back({ cv::ui::viewportInfoOf(context).size, window && gtk_widget_get_mapped(window) });
        cv::ui::ProxyBehaviour control;
        control.focusNode = m_control;
        control.onTap = [] { };
        return cv::ui::makeView<cv::ui::ProxyView>(std::move(control), cv::ui::makeView<cv::ui::LabelView>("probe"));
    }

private:
    std::vector<Build>& m_builds;
    std::shared_ptr<cv::ui::FocusNode> m_control;
};

TEST_F(GtkBoot, TheRootsViewsAreBuiltForTheOpeningSizeBeforeTheWindowIsShown)
{
    auto& host = cv::ui::RootWindowHost::instance();
    std::vector<SizeProbe::Build> builds;
    auto view = std::make_shared<cv::ui::RootWindowView>("probe", 320, 200);
    auto control = std::make_shared<cv::ui::FocusNode>("probe control");
    view->host().setView(cv::ui::makeView<SizeProbe>(builds, control));
    GtkWidget* window = view->window();
    std::vector<GtkWidget*> labelsAtMap;
    g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget* w, gpointer out) { collectLabels(w, *static_cast<std::vector<GtkWidget*>*>(out)); }),
        &labelsAtMap);
    host.attach(std::move(view));

    // Built once, inside attach and before the window was mapped, for the size it opens at: GTK
    // realizes the whole page with the window.
    ASSERT_EQ(builds.size(), 1u);
    EXPECT_FALSE(builds[0].windowMapped);
    EXPECT_EQ(builds[0].size, (cv::ui::Size { 320, 200 }));
    EXPECT_EQ(labelsAtMap.size(), 1u);
    // The page's control is there when the window is shown, but GTK's habit of focusing the first
    // control is not kept: the views choose what has the focus.
    ASSERT_NE(control->widget(), nullptr);
    EXPECT_TRUE(gtk_widget_get_can_focus(control->widget()));
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), nullptr);

    // The first frame finds the size it was built for: nothing is built again.
    bool drawn = false;
    host.afterNextFrame([&drawn] { drawn = true; });
    ASSERT_TRUE(pumpUntil([&] { return drawn; }));
    EXPECT_EQ(builds.size(), 1u);
    EXPECT_FALSE(control->hasFocus());
}

TEST_F(GtkBoot, AfterFrameCallbacksWaitForADrawnFrameOfTheRootWindow)
{
    auto& host = cv::ui::RootWindowHost::instance();
    // No root window (the last one was closed): the callbacks wait for the next one.
    host.attach(cv::ui::makeFallbackWindowView());
    gtk_widget_destroy(host.rootWindow());
    ASSERT_EQ(host.rootWindow(), nullptr);
    std::vector<std::string> ran;
    host.afterNextFrame([&ran] { ran.push_back("first"); });
    host.afterNextFrame([&ran] { ran.push_back("second"); });
    pumpFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(ran.empty());

    // The next root's views were set before it is shown: the callbacks still run after it was drawn.
    auto first = cv::ui::makeFallbackWindowView();
    GtkWidget* window = first->window();
    countDraws(window);
    int drawsWhenRun = -1;
    host.afterNextFrame([&] { drawsWhenRun = drawsOf(host.rootWindow()); });
    host.attach(std::move(first));
    ASSERT_TRUE(pumpUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<std::string> { "first", "second" }));
    EXPECT_GT(drawsWhenRun, 0);

    // A root replaced before its frame: the callback runs once, after the new root's frame.
    host.afterNextFrame([&ran] { ran.push_back("across"); });
    auto second = cv::ui::makeFallbackWindowView();
    countDraws(second->window());
    host.afterNextFrame([&] { drawsWhenRun = drawsOf(host.rootWindow()); });
    host.attach(std::move(second));
    ASSERT_TRUE(pumpUntil([&] { return ran.size() == 3; }));
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(ran.back(), "across");
    EXPECT_EQ(ran.size(), 3u);
    EXPECT_GT(drawsWhenRun, 0);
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

// Counts a window's deliveries of an event signal on the window itself, under the signal's name.
void countEvents(GtkWidget* window, const char* signal)
{
    g_signal_connect(window, signal, G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer key) -> gboolean {
        int count = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), static_cast<const char*>(key)));
        g_object_set_data(G_OBJECT(widget), static_cast<const char*>(key), GINT_TO_POINTER(count + 1));
        return FALSE;
    }), const_cast<char*>(signal));
}

// Waits until the window has had the event `count` times in all, then lets what follows it arrive.
bool hadEvent(GtkWidget* window, const char* signal, int count)
{
    bool had = pumpUntil([&] { return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), signal)) >= count; }, std::chrono::seconds(10));
    pumpFor(std::chrono::milliseconds(100));
    return had;
}

std::shared_ptr<cv::ui::RootWindowView> countedRootView(const char* title)
{
    auto view = std::make_shared<cv::ui::RootWindowView>(title, 200, 100);
    for (const char* signal : { "map-event", "unmap-event", "focus-in-event", "focus-out-event" })
        countEvents(view->window(), signal);
    return view;
}

// Last of the in-process tests: it shuts the host down, after which it notifies nothing.
TEST_F(GtkBoot, TheRootWindowsEventsGiveTheLifecycleNotifications)
{
    auto& host = cv::ui::RootWindowHost::instance();
    std::vector<cv::CVPlatformLifecycleState> seen;
    host.addLifecycleObserver([&seen](cv::CVPlatformLifecycleState state) { seen.push_back(state); });
    using P = cv::CVPlatformLifecycleState;

    host.attach(countedRootView("one"));
    GtkWidget* one = host.rootWindow();
    ASSERT_TRUE(hadEvent(one, "map-event", 1));
    // Whatever the earlier tests left, the window shown is resumed (the host may already have said so).
    if (!seen.empty())
        EXPECT_EQ(seen.back(), P::resumed);
    seen = { P::resumed };

    gtk_widget_hide(one);
    ASSERT_TRUE(hadEvent(one, "unmap-event", 1));
    EXPECT_EQ(seen, (std::vector<P> { P::resumed, P::hidden }));
    gtk_widget_show(one);
    ASSERT_TRUE(hadEvent(one, "map-event", 2));
    EXPECT_EQ(seen, (std::vector<P> { P::resumed, P::hidden, P::resumed }));

    // The focus leaves for a window that is not a root window, and comes back.
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    countEvents(other, "map-event");
    gtk_widget_show_all(other);
    ASSERT_TRUE(hadEvent(other, "map-event", 1));
    int focusIns = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(one), "focus-in-event"));
    if (!gtk_window_has_toplevel_focus(GTK_WINDOW(one))) {
        gdk_window_focus(gtk_widget_get_window(one), GDK_CURRENT_TIME);
        ASSERT_TRUE(hadEvent(one, "focus-in-event", ++focusIns));
    }
    int focusOuts = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(one), "focus-out-event"));
    gdk_window_focus(gtk_widget_get_window(other), GDK_CURRENT_TIME);
    ASSERT_TRUE(hadEvent(one, "focus-out-event", focusOuts + 1));
    EXPECT_EQ(seen, (std::vector<P> { P::resumed, P::hidden, P::resumed, P::inactive }));
    gdk_window_focus(gtk_widget_get_window(one), GDK_CURRENT_TIME);
    ASSERT_TRUE(hadEvent(one, "focus-in-event", focusIns + 1));
    EXPECT_EQ(seen, (std::vector<P> { P::resumed, P::hidden, P::resumed, P::inactive, P::resumed }));
    gtk_widget_destroy(other);

    // The root replaced: the new window counts as shown before the old one goes, so nothing is hidden.
    host.attach(countedRootView("two"));
    GtkWidget* two = host.rootWindow();
    ASSERT_TRUE(hadEvent(two, "map-event", 1));
    EXPECT_EQ(seen.size(), 5u);

    host.shutdown();
    EXPECT_EQ(seen.back(), P::detached);
    gtk_widget_hide(two);
    ASSERT_TRUE(hadEvent(two, "unmap-event", 1));
    EXPECT_EQ(seen.size(), 6u);
}

} // namespace
