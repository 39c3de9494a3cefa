// The main window's methods and "screen.geometry" on the test's X server.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_ui/desktop/BindingTable.h"
#include "corvane_ui/desktop/WindowMethods.h"
#include "corvane_ui/desktop/WindowVisibility.h"
#include "corvane_ui/desktop/tests/support/DesktopHarness.h"
#include "corvane_ui/desktop/tests/support/WindowMethodsFixture.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace cv {
namespace {

using testing::MainWindowFixture;
using testing::runLoopUntil;
using testing::runUntilDone;
using testing::WindowMethods;

// Calls the native window bindings by name and compares the answered value, the failure text or
// the state GTK reports afterwards. The tests go from argument checks and the answers given with
// no main window to a live window made by MainWindowFixture, whose lifetime decides which answer
// is expected. The last test runs a separate process, so it covers printed output and exit status
// too. This list leaves out window.setSize, because that method refuses a missing argument before
// it looks for a window.
const char* const kWindowMethods[] = { "window.setTitle", "window.maximize", "window.minimize", "window.restore",
    "display.enterFullscreen", "display.exitFullscreen" };

TEST_F(WindowMethods, SetSizeRefusesAnythingButPositiveIntegersBeforeLookingForAWindow)
{
    // The second text is what the message must show. 800.0 is refused although it is whole,
    // because it is written as a floating-point number, and 4294967296 is 2^32, which would turn
    // into 0 if it were cut to 32 bits.
    const std::vector<std::pair<const char*, const char*>> cases = {
        { R"({"width": 0, "height": 600})", "width=0 height=600" },
        { R"({"width": 800.5, "height": 600})", "width=800.5 height=600" },
        { R"({"width": 800.0, "height": 600})", "width=800.0 height=600" },
        { R"({"width": "800", "height": 600})", "width=800 height=600" },
        { R"({"width": 800, "height": -1})", "width=800 height=-1" },
        { R"({"width": 800})", "width=800 height=null" },
        { R"({})", "width=null height=null" },
        { "null", "width=null height=null" },
        { "[800, 600]", "width=null height=null" },
        { R"({"width": 4294967296, "height": 600})", "width=4294967296 height=600" },
    };
    // Runs once without a window and once with one, so the refusal is shown not to depend on the
    // window.
    auto check = [&] {
        for (auto& [argument, got] : cases)
            EXPECT_EQ(failure("window.setSize", parseValue(argument)),
                std::string("Invalid argument(s): window.setSize needs positive integer width and height, got ") + got + ".")
                << argument;
    };
    check();
    MainWindowFixture window;
    check();
}

TEST_F(WindowMethods, EveryMethodAnswersFalseWithoutAMainWindow)
{
    for (auto method : kWindowMethods)
        EXPECT_EQ(answer(method), false) << method;
    EXPECT_EQ(answer("window.setSize", parseValue(R"({"width": 800, "height": 600})")), false);
    auto fullscreen = kioskFullscreenHandler();
    ASSERT_TRUE(runUntilDone(fullscreen));
    EXPECT_FALSE(fullscreen.result());
}

TEST_F(WindowMethods, TitleAndSizeReadBack)
{
    MainWindowFixture window;
    EXPECT_EQ(answer("window.setTitle", parseValue(R"({"title": "Corvane – tunnels"})")), true);
    EXPECT_STREQ(gtk_window_get_title(window.window()), "Corvane – tunnels");
    // A number becomes its text with the fraction kept: 12.0 gives the title "12.0", not "12".
    EXPECT_EQ(answer("window.setTitle", parseValue(R"({"title": 12.0})")), true);
    EXPECT_STREQ(gtk_window_get_title(window.window()), "12.0");
    EXPECT_EQ(answer("window.setTitle", Value(nullptr)), true);
    EXPECT_STREQ(gtk_window_get_title(window.window()), "");

    EXPECT_EQ(answer("window.setSize", parseValue(R"({"width": 800, "height": 600})")), true);
    GdkWindow* native = gtk_widget_get_window(window.widget());
    // A resize is settled through X events, so the size is polled while the loop runs instead of
    // being read once.
    EXPECT_TRUE(runLoopUntil([&] { return gdk_window_get_width(native) == 800 && gdk_window_get_height(native) == 600; }))
        << gdk_window_get_width(native) << "x" << gdk_window_get_height(native);
}

TEST_F(WindowMethods, ScreenGeometryIsTheXScreenWithItsKeysInOrder)
{
    Value geometry = answer("screen.geometry");
    // Comparing the dumped text fixes the order of the keys as well as their values.
    EXPECT_EQ(dumpValue(geometry), R"({"width":1280,"height":800,"screen":0})");

    // Not an X11 desktop: Xlib is never touched.
    desktopContext().injectCapabilities({ .gtkReady = true, .x11 = false, .sessionBus = false });
    EXPECT_TRUE(answer("screen.geometry").is_null());
}

TEST_F(WindowMethods, CvCallAnswersTheGeometryAndNoneWhenTheEnvironmentNamesNoDisplay)
{
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    auto shown = testing::runProgram({ testing::cvCallPath(), "screen.geometry", "{}" });
    EXPECT_EQ(shown.out, "{\"width\":1280,\"height\":800,\"screen\":0}\n") << shown.err;
    // GTK opens the display given on the command line; the method's own connection reads DISPLAY.
    auto none = testing::runProgram({ "env", "-u", "DISPLAY", testing::cvCallPath(), "--display", display, "screen.geometry", "{}" });
    // A missing display is an ordinary answer, null with status 0, while the refused call below
    // exits with 1.
    EXPECT_EQ(none.out, "null\n") << none.err;
    EXPECT_EQ(none.status, 0);

    auto refused = testing::runProgram({ testing::cvCallPath(), "--window", "window.setSize", R"({"width":800.0,"height":600})" });
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
        "error: Invalid argument(s): window.setSize needs positive integer width and height, got width=800.0 height=600.\n");
}

} // namespace
} // namespace cv
