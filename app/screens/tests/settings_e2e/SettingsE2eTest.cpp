// The real kestrine on the settings routes: the hub with the app version (its picture kept in the
// build folder), the version page with the stand-in engine's version, and the appearance chosen
// with the pointer turning the page dark and landing in preferences.json.

#include "app/screens/tests/support/AppDriver.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace kestrine::e2e;
using namespace std::chrono_literals;

namespace {

class SettingsRoutes : public AppDriverTest {
protected:
    // Takes the arguments by value because g_spawn_sync wants writable pointers into strings that
    // live through the call. It returns after the program has ended, so a click has been sent by
    // then.
    static void run(std::vector<std::string> argv)
    {
        std::vector<char*> args;
        for (auto& arg : argv)
            args.push_back(arg.data());
        // The list of arguments must end with a null pointer.
        args.push_back(nullptr);
        g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    // A click of the primary button in the middle of the node.
    void click(const Node& node)
    {
        // Position first, then size: x 100 and width 40 put the pointer at 120.
        auto box = node.extents();
        ASSERT_TRUE(box) << "no extents";
        app().movePointer((*box)[0] + (*box)[2] / 2, (*box)[1] + (*box)[3] / 2);
        // xdotool clicks wherever the pointer is, so the move has to come first.
        run({ "xdotool", "click", "1" });
    }
    static void keepScreenshot(const std::string& name)
    {
        // The picture is a by-product and not a check: without a display, or without
        // CV_BINARY_DIR, nothing is saved and the test goes on.
        if (!gdk_init_check(nullptr, nullptr))
            return;
        GdkWindow* root = gdk_get_default_root_window();
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
        const char* folder = g_getenv("CV_BINARY_DIR");
        if (shot && folder)
            gdk_pixbuf_save(shot, (std::string(folder) + "/" + name).c_str(), "png", nullptr, nullptr);
        if (shot)
            g_object_unref(shot);
    }
    // A file that does not exist yet reads as empty text, so the function can be polled until the
    // app has written it.
    std::string readFile(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

} // namespace

TEST_F(SettingsRoutes, TheHubShowsItsTitleAndTheVersion)
{
    app().startApp({ "/settings" });
    EXPECT_TRUE(app().findByName("Settings", ATSPI_ROLE_HEADING)) << app().output();
    EXPECT_TRUE(app().findByName("0.0.1")) << app().output();
    EXPECT_TRUE(app().findById("settings/faq"));
    keepScreenshot("screens-settings.png");
}

TEST_F(SettingsRoutes, TheVersionPageShowsTheEnginesVersion)
{
    app().startApp({ "/settings/version" });
    ASSERT_TRUE(app().findByName("Lumetra")) << app().output();
    EXPECT_TRUE(app().findByName("1.0.0")) << app().output();
    EXPECT_TRUE(app().findByName("Corvane VPN"));
}

TEST_F(SettingsRoutes, ChoosingDarkWithThePointerTurnsThePageBlackAndStoresIt)
{
    app().startApp({ "/settings/preferences" });
    Node row = app().findById("preferences/appearance");
    ASSERT_TRUE(row) << app().output();
    click(row);
    // The option and the label inside it can both be named "Dark"; leaving out the label role
    // picks the node to click.
    Node dark = app().find([](const Node& node) { return node.name() == "Dark" && node.role() != ATSPI_ROLE_LABEL; });
    ASSERT_TRUE(dark) << app().output();
    click(dark);
    auto box = app().window().extents();
    ASSERT_TRUE(box);
    // Samples 24 pixels in from the bottom right corner, so a window of 600 by 900 is read at 576,
    // 876. It waits because the repaint follows the click.
    EXPECT_TRUE(app().waitForWindowPixel((*box)[2] - 24, (*box)[3] - 24, rgbOf("#000000")))
        << rgbText(app().windowPixel((*box)[2] - 24, (*box)[3] - 24)) << "\n" << app().output();
    std::string path = app().appDataDir() + "/preferences.json";
    // The write also comes later than the click. The search expects compact JSON, with no space
    // after the colon.
    EXPECT_TRUE(waitFor([&] { return readFile(path).find("\"appearance\":\"dark\"") != std::string::npos; })) << readFile(path);
}
