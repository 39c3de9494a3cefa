#pragma once
// The desktop test harness: pumping the loop while real windows, window managers and programs run,
// a registered main window, an openbox on the test's display, and a clean desktop context per test.

#include "corvane_core/support/ChildProcess.h"
#include "corvane_core/support/Task.h"
#include "corvane_ui/desktop/DesktopContext.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cv::testing {

// Iterates the GLib loop until the predicate holds or the real time-out passes; answers the predicate.
// Tests may pump the loop; production code never nests it.
bool runLoopUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Lets the loop run for a while (for "nothing happens" checks).
void runLoopFor(std::chrono::milliseconds duration);

template<typename T>
bool runUntilDone(Task<T>& task, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    return runLoopUntil([&] { return task.isDone(); }, timeout);
}

// The text form of a finished task's failure, or "no error".
template<typename T>
std::string failureOf(Task<T>& task)
{
    try {
        task.result();
    } catch (const std::exception& error) {
        return errorText(error);
    }
    return "no error";
}

// A program's outcome.
struct ProgramResult {
    int status = -1;
    std::string out;
    std::string err;
    bool finished = false;
};

// Runs a program to its end while the loop keeps running (never a blocking system(): the X server
// and our loop would wait on each other).
ProgramResult runProgram(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> environment = {},
    std::string input = {}, std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Starts a program that runs beside the test; its output goes to /dev/null.
std::shared_ptr<ChildProcess> startProgram(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> environment = {});

// The cv-call tool of this build.
std::string cvCallPath();

// A second X client (the grab-holder test program) holding a grab until its input closes; `first` is
// the first line it printed.
struct GrabHolder {
    std::shared_ptr<ChildProcess> child;
    std::string first;
};
GrabHolder holdGrab(const std::string& program, std::vector<std::string> arguments);
// Closes the holder's input and waits for it to end.
void releaseGrab(GrabHolder& holder);

// A real toplevel window registered as the main window; destroyed with the fixture.
class MainWindowFixture {
public:
    explicit MainWindowFixture(const char* title = "desktop test", bool show = true);
    ~MainWindowFixture();
    MainWindowFixture(const MainWindowFixture&) = delete;
    MainWindowFixture& operator=(const MainWindowFixture&) = delete;
    GtkWindow* window() const { return m_window; }
    GtkWidget* widget() const { return GTK_WIDGET(m_window); }
    // Destroys the window now (the fixture then forgets it).
    void destroy();

private:
    GtkWindow* m_window = nullptr;
};

// openbox on the test's display; running once the root window names a window manager.
class OpenboxFixture {
public:
    // With a configuration file, openbox reads it instead of the user's (a file without key bindings
    // leaves every combination to the test).
    explicit OpenboxFixture(std::string configFile = {});
    ~OpenboxFixture();
    OpenboxFixture(const OpenboxFixture&) = delete;
    OpenboxFixture& operator=(const OpenboxFixture&) = delete;
    bool running() const { return m_running; }

private:
    std::shared_ptr<ChildProcess> m_process;
    bool m_running = false;
};

// The dialog driver: finds the open dialog among the toplevels, reads a chooser, selects and answers.
// Waits (pumping the loop) until a dialog is shown; none after the time-out.
GtkWidget* waitForDialog(std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Waits until the dialog is gone.
bool waitForNoDialog(std::chrono::milliseconds timeout = std::chrono::seconds(10));
// The patterns of the chooser's filter of that name.
std::vector<std::string> filterPatterns(GtkFileChooser* chooser, const std::string& name);
// Whether the chooser's filter of that name shows a file of that display name.
bool filterShows(GtkFileChooser* chooser, const std::string& name, const std::string& fileName);
// Selects a file (or, for a folder chooser, shows the folder) and waits until the chooser reports it.
bool selectPath(GtkFileChooser* chooser, const std::string& path);
// Emits the dialog's response.
void respond(GtkWidget* dialog, int response);

// Sends a window the close request a window manager would, through GTK's event dispatch.
void requestClose(GtkWindow* window);

// A fresh desktop context, registry and exit policy for every test; GTK initialised once when a
// display is there (gtkReady() tells).
class DesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;
    static bool gtkReady();
    // Skips the test without a display.
    void requireDisplay();
    // Skips without a display; else installs desktop hooks whose shutdown runs `shutdown` and loads
    // the binding table (a fatal failure when it does not load).
    void loadTableOnDisplay(std::function<void()> shutdown = [] { });
};

} // namespace cv::testing
