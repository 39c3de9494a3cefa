// "window.show", "window.hide" and the main window's close under the exit policy, on a real X server.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_ui/desktop/BindingTable.h"
#include "corvane_ui/desktop/TrayHost.h"
#include "corvane_ui/desktop/WindowVisibility.h"
#include "corvane_ui/desktop/Windowing.h"
#include "corvane_ui/desktop/tests/support/DesktopHarness.h"
#include "corvane_ui/kit/gtk/MainWindow.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace cv {
namespace {

using testing::DesktopTest;
using testing::MainWindowFixture;
using testing::requestClose;
using testing::runLoopUntil;
using testing::runUntilDone;

// How many of our close handlers the window carries.
guint closeHandlers(GtkWindow* window)
{
    // Blocking returns the number of handlers it matched, which serves as the count. The match is
    // on the function alone, so the signal and the user data do not matter.
    guint count = g_signal_handlers_block_matched(window, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
        reinterpret_cast<gpointer>(onMainWindowDelete), nullptr);
    // The same match must be unblocked again. Otherwise the handler would stay silent and later
    // close requests in the test would bypass it.
    g_signal_handlers_unblock_matched(window, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, reinterpret_cast<gpointer>(onMainWindowDelete), nullptr);
    return count;
}

// Runs the main loop until the answer is there, so a handler may finish later than the call
// itself.
bool call(const char* method)
{
    auto answer = callNativeBinding<bool>(method, Value::object());
    EXPECT_TRUE(runUntilDone(answer));
    return answer.result();
}

// A StatusNotifierWatcher on the test's private session bus: owns the name while it lives.
class TrayWatcher {
public:
    TrayWatcher()
    {
        // Only the name is owned and no object is exported, so the name's presence is all that
        // trayHostPresent() can go by.
        m_id = g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr,
            nullptr);
        // Owning a name is asynchronous. Without this wait, a close requested right afterwards
        // could still find no tray host.
        EXPECT_TRUE(runLoopUntil([] { return trayHostPresent(); })) << "the watcher's name never appeared";
    }
    ~TrayWatcher()
    {
        g_bus_unown_name(m_id);
        // The loss is noticed asynchronously too, so waiting here keeps the next close from seeing
        // a tray host that is gone.
        EXPECT_TRUE(runLoopUntil([] { return !trayHostPresent(); })) << "the watcher's name never went";
    }

private:
    guint m_id = 0;
};

class WindowVisibility : public DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        // The shutdown callback only counts, so the test process lives on after a close that would
        // end the application. A fatal failure while loading stops the set-up here.
        ASSERT_NO_FATAL_FAILURE(loadTableOnDisplay([this] { ++shutdowns; }));
        // The watch has to be running before a TrayWatcher is built, as its constructor waits for
        // trayHostPresent() to turn true.
        watchTrayHost();
    }

    int shutdowns = 0;
};

TEST_F(WindowVisibility, WithoutAWindowBothAnswerFalseAndConnectNothing)
{
    // A missing window is an ordinary false answer for both methods, and the hook also reports
    // that it had nothing to connect to.
    EXPECT_FALSE(call("window.hide"));
    EXPECT_FALSE(call("window.show"));
    EXPECT_FALSE(hookMainWindowDelete());
}

TEST_F(WindowVisibility, UnderLastWindowACloseDestroysTheWindowAndRunsTheShutdownOnce)
{
    auto window = std::make_unique<MainWindowFixture>();
    GtkWindow* raw = window->window();
    bool destroyed = false;
    // The plus sign turns the captureless lambda into a plain function pointer, which G_CALLBACK
    // can cast. The flag therefore travels as user data.
    g_signal_connect(raw, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }), &destroyed);

    requestClose(raw);
    EXPECT_TRUE(runLoopUntil([&] { return destroyed; }));
    EXPECT_EQ(shutdowns, 1);
    EXPECT_EQ(ui::mainWindow(), nullptr);

    // A second window closing later does not shut down a second time.
    MainWindowFixture second;
    requestClose(second.window());
    // The result is deliberately unused. The loop runs for up to 500 ms so that a second shutdown,
    // if one came, would show in the count below.
    runLoopUntil([&] { return second.window() == nullptr; }, std::chrono::milliseconds(500));
    EXPECT_EQ(shutdowns, 1);
}

TEST_F(WindowVisibility, UnderExplicitWithoutATrayHostACloseQuitsAsUnderLastWindow)
{
    CVWindowing::exitPolicy = CVWindowExitPolicy::explicit_;
    ASSERT_FALSE(trayHostPresent()) << "no watcher on the private bus";
    {
        // While a watcher is there, the close hides.
        TrayWatcher tray;
        // Locals are destroyed in reverse order: the window goes while the watcher still owns the
        // name, then the watcher's destructor waits until the name is gone. The close after this
        // block therefore meets no tray host.
        MainWindowFixture window;
        requestClose(window.window());
        ASSERT_TRUE(runLoopUntil([&] { return !gtk_widget_get_visible(window.widget()); }));
        EXPECT_NE(window.window(), nullptr);
        EXPECT_EQ(shutdowns, 0);
    }
    // The watcher went: the next close ends the application in order.
    auto window = std::make_unique<MainWindowFixture>();
    GtkWindow* raw = window->window();
    bool destroyed = false;
    g_signal_connect(raw, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }), &destroyed);
    requestClose(raw);
    EXPECT_TRUE(runLoopUntil([&] { return destroyed; }));
    EXPECT_EQ(shutdowns, 1);
    CVWindowing::exitPolicy = CVWindowExitPolicy::lastWindow;
}

TEST_F(WindowVisibility, UnderExplicitACloseHidesAndWindowShowBringsItBack)
{
    CVWindowing::exitPolicy = CVWindowExitPolicy::explicit_;
    TrayWatcher tray;
    MainWindowFixture window;
    requestClose(window.window());
    ASSERT_TRUE(runLoopUntil([&] { return !gtk_widget_get_visible(window.widget()); }));
    ASSERT_NE(window.window(), nullptr) << "the window was destroyed";
    EXPECT_EQ(shutdowns, 0);

    EXPECT_TRUE(call("window.show"));
    // Visible is the state asked for, while mapped means the window has been put on the screen, so
    // the loop runs until that has happened.
    EXPECT_TRUE(runLoopUntil([&] { return gtk_widget_get_mapped(window.widget()); }));
    EXPECT_TRUE(gtk_widget_get_visible(window.widget()));

    EXPECT_TRUE(call("window.hide"));
    // Checked without a wait: the window must already be hidden when the method's answer is done.
    EXPECT_FALSE(gtk_widget_get_visible(window.widget()));
    EXPECT_EQ(shutdowns, 0);
}

TEST_F(WindowVisibility, ManyShowsConnectOneCloseHandler)
{
    MainWindowFixture window;
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(call("window.show"));
    // Ten shows must leave one handler, not ten, so hooking has to notice that the window is
    // already connected.
    EXPECT_EQ(closeHandlers(window.window()), 1u);
}

TEST_F(WindowVisibility, TheLookupFallsBackToTheFirstPlainToplevel)
{
    // No registered main window: a transient window and a popup are passed over.
    GtkWidget* popup = gtk_window_new(GTK_WINDOW_POPUP);
    GtkWidget* plain = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* transient = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // This window has the same type as the plain one and differs only by its parent, whereas the
    // popup is ruled out by its type.
    gtk_window_set_transient_for(GTK_WINDOW(transient), GTK_WINDOW(plain));
    EXPECT_EQ(findToplevelWindow(), GTK_WINDOW(plain));

    // Created last, yet found first: a registered main window takes precedence over the search
    // through the toplevels.
    MainWindowFixture registered;
    EXPECT_EQ(findToplevelWindow(), registered.window());
    // GTK keeps a toplevel alive until it is destroyed explicitly. A leftover one could be found
    // by the lookup in a later test.
    for (auto* window : { popup, plain, transient })
        gtk_widget_destroy(window);
}

TEST_F(WindowVisibility, AReplacedMainWindowIsHookedAnewAndTheOldOnesEndIsNotTheApplications)
{
    CVWindowing::exitPolicy = CVWindowExitPolicy::explicit_;
    TrayWatcher tray;
    // Held by pointer so that it can be destroyed before the fallback, which is a later local.
    auto first = std::make_unique<MainWindowFixture>("first");
    EXPECT_TRUE(call("window.show"));

    // A fallback window takes the main window's place before the first one goes.
    MainWindowFixture fallback("fallback");
    first.reset();
    // The first window was no longer the main one when it went, so its end must not count as a
    // shutdown.
    EXPECT_EQ(shutdowns, 0);
    EXPECT_EQ(closeHandlers(fallback.window()), 1u);

    // Goes beyond counting handlers: the one on the new window must really turn the close into a
    // hide.
    requestClose(fallback.window());
    ASSERT_TRUE(runLoopUntil([&] { return !gtk_widget_get_visible(fallback.widget()); }));
    EXPECT_NE(fallback.window(), nullptr);

    // A destroyed main window and a new one in its place: the new one is hooked, without any call.
    fallback.destroy();
    // Destroying the window directly is no close request, so nothing hides it. Even under the
    // explicit policy and with a tray host, the end of the current main window runs the shutdown.
    EXPECT_EQ(shutdowns, 1);
    MainWindowFixture next("next");
    EXPECT_EQ(closeHandlers(next.window()), 1u);
    EXPECT_TRUE(call("window.show"));
    // The show finds the window already hooked and must not add a second handler.
    EXPECT_EQ(closeHandlers(next.window()), 1u);
}

} // namespace
} // namespace cv
