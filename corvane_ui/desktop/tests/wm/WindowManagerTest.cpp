// The window methods as a window manager sees them. A suite of its own: GDK looks for a window manager
// when it maps its first windows and keeps the answer for a while, so openbox runs before any window.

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
using testing::OpenboxFixture;
using testing::runLoopUntil;
using testing::runUntilDone;
using testing::WindowMethods;

TEST_F(WindowMethods, MaximiseIconifyAndFullScreenAsTheWindowManagerSeesThem)
{
    OpenboxFixture openbox;
    ASSERT_TRUE(openbox.running());
    MainWindowFixture window;
    GdkWindow* native = gtk_widget_get_window(window.widget());
    auto has = [&](GdkWindowState state) { return (gdk_window_get_state(native) & state) != 0; };

    EXPECT_EQ(answer("window.maximize"), true);
    EXPECT_TRUE(runLoopUntil([&] { return has(GDK_WINDOW_STATE_MAXIMIZED); }));
    EXPECT_EQ(answer("window.restore"), true);
    EXPECT_TRUE(runLoopUntil([&] { return !has(GDK_WINDOW_STATE_MAXIMIZED); }));

    EXPECT_EQ(answer("display.enterFullscreen"), true);
    EXPECT_TRUE(runLoopUntil([&] { return has(GDK_WINDOW_STATE_FULLSCREEN); }));
    EXPECT_EQ(answer("display.exitFullscreen"), true);
    EXPECT_TRUE(runLoopUntil([&] { return !has(GDK_WINDOW_STATE_FULLSCREEN); }));

    auto kiosk = kioskFullscreenHandler();
    ASSERT_TRUE(runUntilDone(kiosk));
    EXPECT_TRUE(kiosk.result());
    EXPECT_TRUE(runLoopUntil([&] { return has(GDK_WINDOW_STATE_FULLSCREEN); }));
    EXPECT_EQ(answer("display.exitFullscreen"), true);
    EXPECT_TRUE(runLoopUntil([&] { return !has(GDK_WINDOW_STATE_FULLSCREEN); }));

    EXPECT_EQ(answer("window.minimize"), true);
    EXPECT_TRUE(runLoopUntil([&] { return has(GDK_WINDOW_STATE_ICONIFIED); }));
}

} // namespace
} // namespace cv
