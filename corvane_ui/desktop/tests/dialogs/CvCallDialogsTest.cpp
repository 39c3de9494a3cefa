// cv-call's dialog options: the description line of the first dialog, and a picture of it.

#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_ui/desktop/tests/support/DesktopHarness.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <set>

namespace cv {
namespace {

using namespace cv::testing;

// Runs cv-call as a child process and compares its whole standard output, so key order and line
// breaks count. The first line describes the dialog and the second is the call's own answer once
// cancelled: a null path for the save, an empty list for the pick.
TEST(CvCallDialogs, DescribesTheFirstDialogThenAnswersTheCancelledCall)
{
    const std::vector<std::tuple<const char*, const char*, std::string>> cases = {
        { "dialogs.saveFile", R"({"suggestedName":"corvane-vpn-tunnels.zip","filters":[{"label":"Zip","extensions":["zip"]}]})",
            "{\"title\":null,\"action\":\"save\",\"filters\":[\"Zip\"],\"currentFilter\":\"Zip\",\"currentName\":\"corvane-vpn-tunnels.zip\","
            "\"select\":false}\n{\"path\":null}\n" },
        { "media.pick", R"({"type":"any"})",
            "{\"title\":\"Pick a file\",\"action\":\"open\",\"filters\":[\"All files\",\"Images\",\"Videos\",\"Audio\"],"
            "\"currentFilter\":\"All files\",\"currentName\":null,\"select\":false}\n[]\n" },
    };
    for (auto& [method, argument, out] : cases) {
        auto result = runProgram({ cvCallPath(), "--window", "--describe-dialog", method, argument });
        // Checked first, because the status and output of a program that did not finish say
        // nothing about the dialog.
        ASSERT_TRUE(result.finished) << method;
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, out);
    }
}

// The call must still answer as cancelled while the picture is taken, so both the output and the
// PNG are checked.
TEST(CvCallDialogs, TheScreenshotShowsTheChooser)
{
    TemporaryDirectory folder("cv-call-shot");
    std::string png = folder / "save.png";
    // The shot is taken after a fixed delay: long enough for a loaded machine to draw the chooser.
    auto result = runProgram({ cvCallPath(), "--window", "--screenshot", png, "--after", "4000", "dialogs.saveFile", "{}" });
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.out, "{\"path\":null}\n") << result.err;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    ASSERT_NE(picture, nullptr);
    // Not a blank screen: many distinct colours.
    std::set<std::uint32_t> colours;
    int channels = gdk_pixbuf_get_n_channels(picture);
    // Rows may be padded, so a row starts at y * stride and not at y * width * channels.
    int stride = gdk_pixbuf_get_rowstride(picture);
    const guchar* pixels = gdk_pixbuf_read_pixels(picture);
    // Every seventh pixel in both directions is enough to tell a drawn chooser from a flat screen.
    for (int y = 0; y < gdk_pixbuf_get_height(picture); y += 7)
        for (int x = 0; x < gdk_pixbuf_get_width(picture); x += 7) {
            const guchar* p = pixels + y * stride + x * channels;
            // Packs red, green and blue into one number, so 255, 128, 0 becomes 0xFF8000; an alpha
            // channel is ignored.
            colours.insert((p[0] << 16) | (p[1] << 8) | p[2]);
        }
    EXPECT_GT(colours.size(), 8u);
    g_object_unref(picture);
}

} // namespace
} // namespace cv
