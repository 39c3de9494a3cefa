/*
 * Drives the GLib main loop from inside a test, so that child processes, GTK windows and the X
 * server can make progress while the test waits for them. The waits here come down to
 * runLoopUntil, which pumps the default context and polls a condition against a deadline; tasks,
 * window states, dialogs and the window manager are all awaited that way. Tests share process-wide
 * state: the registered main window, the desktop context, the binding registry and the exit
 * policy. DesktopTest therefore resets these around each test, and a derived fixture has to run
 * its SetUp before loading bindings.
 */
#include "corvane_ui/desktop/tests/support/DesktopHarness.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_ui/desktop/BindingTable.h"
#include "corvane_ui/desktop/WindowVisibility.h"
#include "corvane_ui/desktop/Dialogs.h"
#include "corvane_ui/desktop/Windowing.h"
#include "corvane_ui/kit/gtk/MainWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstdlib>

namespace cv::testing {

// The predicate runs before each iteration and once more at the end, so it must tolerate being
// called again after it has held. A condition that turns true just as the deadline passes still
// counts as success.
bool runLoopUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // A short tick so the deadline is seen even when nothing else wakes the loop.
    guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!predicate() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return predicate();
}

void runLoopFor(std::chrono::milliseconds duration)
{
    auto until = std::chrono::steady_clock::now() + duration;
    // The time-out lies a second past the target so that the predicate, not the deadline, ends the
    // wait.
    runLoopUntil([&] { return std::chrono::steady_clock::now() >= until; }, duration + std::chrono::seconds(1));
}

namespace {

// The coroutine holds its own reference to the child across suspensions, but `out` is a bare
// pointer that must stay valid while lines arrive. A missing line marks the end of the stream.
Task<void> collect(std::shared_ptr<ChildProcess> child, bool standardError, std::string* out)
{
    for (;;) {
        auto next = standardError ? child->readStderrLine() : child->readStdoutLine();
        auto line = co_await next;
        if (!line)
            break;
        *out += *line + "\n";
    }
}

Task<void> feed(std::shared_ptr<ChildProcess> child, std::string input)
{
    if (!input.empty()) {
        auto write = child->writeStdin(std::move(input));
        co_await write;
    }
    // Closed even when there was no input, so a program that reads to end of file does not wait
    // forever.
    auto close = child->closeStdin();
    co_await close;
}

} // namespace

ProgramResult runProgram(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> environment, std::string input,
    std::chrono::milliseconds timeout)
{
    ChildProcessOptions options;
    options.argv = std::move(argv);
    options.extraEnvironment = std::move(environment);
    auto child = ChildProcess::start(std::move(options));
    ProgramResult result;
    // Both streams are drained while the program runs: one that filled an unread pipe would block
    // and never exit.
    auto out = collect(child, false, &result.out);
    auto err = collect(child, true, &result.err);
    auto fed = feed(child, std::move(input));
    auto finished = child->finished();
    if (!runUntilDone(finished, timeout)) {
        // After a time-out the result keeps `finished` false and `status` -1, with whatever output
        // had been read so far. The second wait lets the killed child be collected.
        child->sendSignal(SIGKILL);
        runUntilDone(finished);
        return result;
    }
    // The exit can be noticed before the last output is read, so both collectors must reach the
    // end of their streams first.
    runLoopUntil([&] { return out.isDone() && err.isDone(); });
    result.status = finished.result();
    result.finished = true;
    return result;
}

std::shared_ptr<ChildProcess> startProgram(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> environment)
{
    ChildProcessOptions options;
    options.argv = std::move(argv);
    options.extraEnvironment = std::move(environment);
    options.stdinPipe = false;
    options.stdoutMode = ChildOutput::silence;
    options.stderrMode = ChildOutput::silence;
    return ChildProcess::start(std::move(options));
}

std::string cvCallPath()
{
    // A variable that is set but empty is returned as it is; only an unset one gives the fallback
    // name.
    const char* path = std::getenv("CV_CALL");
    return path ? path : "cv-call";
}

GrabHolder holdGrab(const std::string& program, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), program);
    ChildProcessOptions options;
    options.argv = std::move(arguments);
    options.stderrMode = ChildOutput::silence;
    GrabHolder holder { ChildProcess::start(std::move(options)) };
    auto line = holder.child->readStdoutLine();
    EXPECT_TRUE(runUntilDone(line));
    // A program that ends without printing leaves `first` empty, which differs from both "held"
    // and a refusal.
    holder.first = line.result().value_or("");
    return holder;
}

// The holder sits in a read on its input; end of file lets it disconnect, and the X server drops a
// client's grabs with its connection. Waiting for the exit makes sure that has happened before the
// test goes on.
void releaseGrab(GrabHolder& holder)
{
    auto closed = holder.child->closeStdin();
    auto finished = holder.child->exitStatus();
    runUntilDone(finished);
}

MainWindowFixture::MainWindowFixture(const char* title, bool show)
{
    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(m_window, title);
    gtk_window_set_default_size(m_window, 320, 240);
    // If a test or GTK destroys the window first, the weak pointer nulls m_window once the object
    // is finalized, and destroy() then has nothing to do.
    g_object_add_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    ui::setMainWindow(m_window);
    if (show) {
        gtk_widget_show_all(GTK_WIDGET(m_window));
        // Mapped by the server (and managed, with a window manager), not only by GTK.
        runLoopUntil([this] {
            GdkWindow* native = m_window ? gtk_widget_get_window(GTK_WIDGET(m_window)) : nullptr;
            return native && !(gdk_window_get_state(native) & GDK_WINDOW_STATE_WITHDRAWN);
        });
    }
}

MainWindowFixture::~MainWindowFixture() { destroy(); }

void MainWindowFixture::destroy()
{
    if (!m_window)
        return;
    GtkWindow* window = m_window;
    // The weak pointer is removed and the member cleared before the window goes, so handlers
    // running during destruction already see window() as null, and a second call returns early.
    g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&m_window));
    m_window = nullptr;
    gtk_widget_destroy(GTK_WIDGET(window));
}

namespace {

bool windowManagerRunning()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data);
    // Reading an absent property also succeeds, with type None and no items, so the status alone
    // proves nothing.
    bool present = status == Success && type == XA_WINDOW && count == 1;
    if (data)
        XFree(data);
    return present;
}

} // namespace

OpenboxFixture::OpenboxFixture(std::string configFile)
{
    std::vector<std::string> argv = { "openbox", "--sm-disable" };
    if (!configFile.empty()) {
        argv.push_back("--config-file");
        argv.push_back(configFile);
    }
    m_process = startProgram(std::move(argv));
    m_running = runLoopUntil(windowManagerRunning, std::chrono::seconds(15));
}

OpenboxFixture::~OpenboxFixture()
{
    if (!m_process)
        return;
    m_process->sendSignal(SIGTERM);
    auto status = m_process->exitStatus();
    // The process is waited for before the root window is polled, so the poll looks at what is
    // left after its exit.
    runUntilDone(status);
    // Let GDK see the manager go before the next test.
    runLoopUntil([] { return !windowManagerRunning(); }, std::chrono::seconds(5));
}

GtkWidget* waitForDialog(std::chrono::milliseconds timeout)
{
    GtkWidget* found = nullptr;
    runLoopUntil([&] { return (found = findOpenDialog()) && gtk_widget_get_mapped(found); }, timeout);
    return found;
}

bool waitForNoDialog(std::chrono::milliseconds timeout)
{
    return runLoopUntil([] { return findOpenDialog() == nullptr; }, timeout);
}

namespace {

// Returns the first filter with that name, or null. The list is freed but the filters in it still
// belong to the chooser, so the result is borrowed.
GtkFileFilter* filterNamed(GtkFileChooser* chooser, const std::string& name)
{
    GtkFileFilter* found = nullptr;
    GSList* list = gtk_file_chooser_list_filters(chooser);
    for (GSList* item = list; item && !found; item = item->next) {
        const char* filterName = gtk_file_filter_get_name(GTK_FILE_FILTER(item->data));
        if (filterName && name == filterName)
            found = GTK_FILE_FILTER(item->data);
    }
    g_slist_free(list);
    return found;
}

} // namespace

std::vector<std::string> filterPatterns(GtkFileChooser* chooser, const std::string& name)
{
    std::vector<std::string> out;
    GtkFileFilter* filter = filterNamed(chooser, name);
    if (!filter)
        return out;
    GVariant* form = gtk_file_filter_to_gvariant(filter);
    GVariantIter* rules = nullptr;
    const char* filterName = nullptr;
    // The serialised filter is its name plus (kind, text) rules, where kind 0 is a glob pattern
    // and 1 a MIME type: "*.png" with "image/jpeg" yields just "*.png". The strings are borrowed
    // from `form`, so they are copied out before it is released.
    g_variant_get(form, "(&sa(us))", &filterName, &rules);
    guint32 kind = 0;
    const char* text = nullptr;
    while (g_variant_iter_loop(rules, "(u&s)", &kind, &text))
        if (kind == 0)
            out.emplace_back(text);
    g_variant_iter_free(rules);
    g_variant_unref(form);
    return out;
}

bool filterShows(GtkFileChooser* chooser, const std::string& name, const std::string& fileName)
{
    GtkFileFilter* filter = filterNamed(chooser, name);
    if (!filter)
        return false;
    GtkFileFilterInfo info {};
    // Only the display name is supplied, so a rule that needs a MIME type cannot match here.
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = fileName.c_str();
    return gtk_file_filter_filter(filter, &info);
}

// The chooser loads folders asynchronously, so the selection is requested once and then read back
// until it shows. The comparison is on exact text: asking for "/tmp/" when the chooser reports
// "/tmp" runs into the time-out and answers false.
bool selectPath(GtkFileChooser* chooser, const std::string& path)
{
    if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return runLoopUntil([&] {
            char* folder = gtk_file_chooser_get_current_folder(chooser);
            bool shown = folder && path == folder;
            g_free(folder);
            return shown;
        });
    }
    gtk_file_chooser_select_filename(chooser, path.c_str());
    return runLoopUntil([&] {
        char* chosen = gtk_file_chooser_get_filename(chooser);
        bool selected = chosen && path == chosen;
        g_free(chosen);
        return selected;
    });
}

void respond(GtkWidget* dialog, int response) { gtk_dialog_response(GTK_DIALOG(dialog), response); }

void requestClose(GtkWindow* window)
{
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    // The event owns a reference to its window and gdk_event_free drops it, hence the extra one
    // taken here. The window must be realized. Dispatch is synchronous, and unless a delete-event
    // handler stops it, the window is destroyed before this returns.
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    event->any.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// gtk_init_check reports a missing display instead of ending the process, which leaves each test
// free to skip itself.
void DesktopTest::SetUpTestSuite() { gtk_init_check(nullptr, nullptr); }

bool DesktopTest::gtkReady() { return gdk_display_get_default() != nullptr; }

void DesktopTest::requireDisplay()
{
    if (!gtkReady())
        GTEST_SKIP() << "no display: the suite runs under xvfb-run";
}

void DesktopTest::loadTableOnDisplay(std::function<void()> shutdown)
{
    requireDisplay();
    // GTEST_SKIP returns from requireDisplay alone, so the skip has to be checked again here. The
    // same holds for the assertion below: a caller goes on after a failure unless it checks for
    // one.
    if (IsSkipped())
        return;
    DesktopHooks hooks;
    hooks.shutdown = std::move(shutdown);
    installDesktopHooks(std::move(hooks));
    ASSERT_TRUE(loadLinuxNativeBindings());
}

void DesktopTest::SetUp()
{
    NativeBindingRegistry::instance().clearForTesting();
    DesktopContext::resetForTesting();
    CVWindowing::exitPolicy = CVWindowExitPolicy::lastWindow;
    ui::setMainWindow(nullptr);
}

void DesktopTest::TearDown()
{
    // The test's hooks may point at its own locals: they go before its windows do.
    DesktopContext::resetForTesting();
    ui::setMainWindow(nullptr);
    // Windows a test left behind would be taken for the next test's main window.
    // Popups (GTK's own tooltip windows among them) belong to GTK and stay.
    std::vector<GtkWidget*> windows;
    GList* list = gtk_window_list_toplevels();
    // Destroying a window changes GTK's list and can take other windows with it, so the candidates
    // are gathered first, each with a reference that keeps its pointer valid until its turn.
    for (GList* item = list; item; item = item->next)
        if (gtk_window_get_window_type(GTK_WINDOW(item->data)) == GTK_WINDOW_TOPLEVEL)
            windows.push_back(GTK_WIDGET(g_object_ref(item->data)));
    g_list_free(list);
    for (GtkWidget* window : windows) {
        gtk_widget_destroy(window);
        g_object_unref(window);
    }
    runLoopFor(std::chrono::milliseconds(0));
    NativeBindingRegistry::instance().clearForTesting();
}

} // namespace cv::testing
