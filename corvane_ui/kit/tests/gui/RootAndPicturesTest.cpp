/*
 * Exercises the root host, pictures, video frames, stylesheet, icons, scrolling and the frame
 * clock against real GTK windows, and checks pixels, widgets and callback counts. Tests that use
 * the fixture's tester mount a view, change some state, settle so that pending frames run, and
 * then look at the outcome. The two frame clock tests build their own window, BuildOwner and
 * RootHost instead and turn the GLib main loop by hand, because their frames come in real time. A
 * screenshot belongs to the test that took it and is destroyed once its pixels are read.
 */
#include "GuiSupport.h"

#include "corvane_ui/kit/core/Icons.h"
#include "corvane_ui/kit/core/StockStylesheet.h"
#include "corvane_ui/kit/core/VideoFrameView.h"
#include "corvane_ui/kit/core/ViewportInfo.h"
#include "corvane_ui/kit/gtk/CairoImages.h"
#include "corvane_ui/kit/gtk/GtkFrameClock.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/Stylesheet.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace cv::ui;
using namespace cv::ui::gui;

namespace {

// Makes a picture of one opaque colour. The channels run from 0 to 1, as cairo takes them, so 1,
// 0, 0 reads back as 0xFF0000. The local surface reference is dropped before the return, so the
// picture lives on the reference that CairoImage holds.
PictureImageRef solidImage(int width, int height, double r, double g, double b)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_paint(cr);
    cairo_destroy(cr);
    auto image = std::make_shared<const CairoImage>(surface);
    cairo_surface_destroy(surface);
    return image;
}

} // namespace

TEST_F(GuiTest, PictureLeafPaintsWithItsFit)
{
    // A tall red image contained in the wide box the column gives it leaves bands at both sides.
    t().mount(makeView<LinearView>(std::vector<ViewRef> {
        makeView<PictureView>(solidImage(20, 40, 1, 0, 0), BoxFit::contain, Size { 40, 40 }, ViewKey("picture")) }));
    auto area = t().allocation("picture");
    // A box of the given 40 × 40 would show bands too, so the width is asserted first: the fit has
    // to work on the stretched allocation, not on the size passed in.
    ASSERT_EQ(area.width, 400);
    cairo_surface_t* shot = t().screenshot();
    // At a height of 40 the 20 × 40 image keeps scale 1 and covers 190 to 210 of the 400 pixels.
    // The centre and the top edge are therefore red, while 5 pixels from the left lies in a band.
    int cx = area.x + area.width / 2, cy = area.y + area.height / 2;
    EXPECT_EQ(pixelAt(shot, cx, cy) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(pixelAt(shot, cx, area.y + 1) & 0xFFFFFF, 0xFF0000u);
    EXPECT_NE(pixelAt(shot, area.x + 5, cy) & 0xFFFFFF, 0xFF0000u);
    cairo_surface_destroy(shot);
}

TEST_F(GuiTest, VideoFramesAreDecodedIntoThePictureLeaf)
{
    // The view is mounted while the notifier holds no frame, so the frame set later can only
    // appear if the view listens for changes.
    auto notifier = std::make_shared<VideoFrameNotifier>(nullptr);
    t().mount(makeView<LinearView>(std::vector<ViewRef> { makeView<CVVideoFrameView>(notifier, BoxFit::fill) }));
    auto frame = std::make_shared<VideoFrame>();
    frame->width = 4;
    frame->height = 2;
    frame->format = VideoPixelFormat::rgba;
    for (int i = 0; i < 8; ++i)
        frame->pixels.insert(frame->pixels.end(), { 0, 0, 255, 255 });
    notifier->set(frame);
    t().settle();

    // Centred in the 400 wide window, the frame covers x 198 to 201, and y 1 is the second of its
    // two rows.
    cairo_surface_t* shot = t().screenshot();
    // The 4×2 frame is drawn at its own size at the top of the column, blue.
    EXPECT_EQ(pixelAt(shot, 200, 1) & 0xFFFFFF, 0x0000FFu);
    cairo_surface_destroy(shot);

    // A null frame must clear the picture, so the same pixel is read again.
    notifier->set(nullptr);
    t().settle();
    shot = t().screenshot();
    EXPECT_NE(pixelAt(shot, 200, 1) & 0xFFFFFF, 0x0000FFu);
    cairo_surface_destroy(shot);
}

TEST(VideoFrameDecodeTest, ChannelsAreReorderedForCairo)
{
    VideoFrame frame;
    frame.width = 1;
    frame.height = 1;
    // Cairo's ARGB32 pixel is one 0xAARRGGBB value. As rgba these bytes are red 0x0A, green 0x14
    // and blue 0x1E; as bgra the first and third change places, which gives 0xFF1E140A.
    frame.pixels = { 10, 20, 30, 255 };
    frame.format = VideoPixelFormat::rgba;
    auto rgba = imageFromVideoFrame(frame);
    ASSERT_NE(rgba, nullptr);
    EXPECT_EQ(pixelAt(rgba->surface(), 0, 0), 0xFF0A141Eu);
    frame.format = VideoPixelFormat::bgra;
    EXPECT_EQ(pixelAt(imageFromVideoFrame(frame)->surface(), 0, 0), 0xFF1E140Au);
    // One pixel needs 4 bytes. With 3 the decoder has to return null instead of reading past the
    // end.
    frame.pixels.resize(3);
    EXPECT_EQ(imageFromVideoFrame(frame), nullptr);
}

TEST_F(GuiTest, TheGeneratedStylesheetLoadsCleanly)
{
    for (auto brightness : { Brightness::light, Brightness::dark }) {
        // The result is the loader's error text, empty on success; it hides the fixture's errors
        // list inside the loop.
        auto errors = installStockStylesheet(gdk_screen_get_default(), frameworkTheme(brightness));
        EXPECT_EQ(errors, "") << kBrightnessNames.print(brightness);
    }
}

TEST_F(GuiTest, EveryIconIsInTheIconTheme)
{
    addKitIconsToTheme();
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    for (auto icon : kIconNames.values())
        EXPECT_TRUE(gtk_icon_theme_has_icon(theme, std::string(adwaitaIconName(icon)).c_str())) << adwaitaIconName(icon);
}

TEST_F(GuiTest, TheRootOffersWindowSizeAndAnimationSettings)
{
    std::vector<CVViewportInfo> seen;
    t().mount(makeView<Builder>([&](ViewContext& c) {
        // Reading the info during the build must make the builder depend on it: each change below
        // has to cause a rebuild, so that seen.back() is the newest state.
        seen.push_back(viewportInfoOf(c));
        return makeView<LabelView>("metrics");
    }));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().size, (Size { 400, 300 }));
    EXPECT_FALSE(seen.back().reduceMotion);
    EXPECT_TRUE(seen.back().folds.empty());

    g_object_set(gtk_widget_get_settings(GTK_WIDGET(t().window())), "gtk-enable-animations", FALSE, nullptr);
    t().settle();
    EXPECT_TRUE(seen.back().reduceMotion);
    // GtkSettings belongs to the screen, not to this window, so the setting is put back to TRUE
    // and does not leak into later tests.
    g_object_set(gtk_widget_get_settings(GTK_WIDGET(t().window())), "gtk-enable-animations", TRUE, nullptr);
    t().settle();
    EXPECT_FALSE(seen.back().reduceMotion);
    // The root's own switch has to be enough alone, as GTK's animations are enabled again at this
    // point.
    t().root().setDisableAnimations(true);
    t().settle();
    EXPECT_TRUE(seen.back().reduceMotion);

}

TEST_F(GuiTest, OverlayEntriesLieAboveTheContent)
{
    t().mount(makeView<LabelView>("page", LabelStyle {}, ViewKey("page")));
    auto id = t().root().insertOverlay(makeView<LabelView>("snack", LabelStyle {}, ViewKey("snack")), true);
    t().settle();
    GtkWidget* snack = t().require("snack");
    GtkWidget* overlayBox = gtk_widget_get_parent(snack);
    EXPECT_EQ(gtk_widget_get_parent(overlayBox), t().root().rootWidget());
    // Pass-through lets pointer events outside the snack reach the page below the overlay box.
    EXPECT_TRUE(gtk_overlay_get_overlay_pass_through(GTK_OVERLAY(t().root().rootWidget()), overlayBox));
    t().root().removeOverlay(id);
    t().settle();
    EXPECT_EQ(t().find("snack"), nullptr);
    EXPECT_NE(t().find("page"), nullptr);
}

TEST_F(GuiTest, ScrollViewsHaveAPositionApi)
{
    auto controller = std::make_shared<ScrollController>();
    std::vector<ViewRef> lines;
    // The 59 gaps of 4 take 236 pixels by themselves, so with the text the column is taller than
    // the 300 pixel window and there is something to scroll.
    for (int i = 0; i < 60; ++i)
        lines.push_back(makeView<LabelView>("line " + std::to_string(i)));
    t().mount(makeView<ScrollView>(makeView<LinearView>(lines, GTK_ORIENTATION_VERTICAL, 4), ScrollAxis::vertical, controller, ViewKey("scroller")));
    ASSERT_TRUE(controller->attached());
    EXPECT_GT(controller->maxOffset(), 0);
    std::vector<double> changes;
    auto subscription = controller->changes().listen([&](const double& offset) { changes.push_back(offset); });
    controller->jumpTo(50);
    EXPECT_EQ(controller->offset(), 50);
    // A target past the end is clamped to maxOffset, and the listener hears one change for each of
    // the two jumps.
    controller->jumpTo(1e9);
    EXPECT_EQ(controller->offset(), controller->maxOffset());
    EXPECT_EQ(changes.size(), 2u);
    subscription.cancel();
    // The wheel moves it too.
    controller->jumpTo(0);
    t().scroll("scroller", 1);
    EXPECT_GT(controller->offset(), 0);
    GtkWidget* scrolled = t().require("scroller");
    EXPECT_FALSE(gtk_scrolled_window_get_overlay_scrolling(GTK_SCROLLED_WINDOW(scrolled)));
}

TEST_F(GuiTest, GdkFrameClockRunsBuildsAndAfterFrameCallbacks)
{
    // A window of its own, with frames from its GdkFrameClock (real time, as in the program). A
    // periodic source keeps the loop waking up, so a missing frame fails the test instead of
    // blocking it.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 100);
    guint ticker = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // Turns the main loop until the condition holds or ten seconds have passed. It does not fail
    // by itself; the expectations after each call do.
    auto waitFor = [](const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(nullptr, TRUE);
    };
    {
        // The inner scope destroys the root before the owner it refers to, and both before the
        // window.
        BuildOwner owner(std::make_shared<GdkFrameClockSource>(window));
        RootHost root(GTK_WINDOW(window), owner);
        int builds = 0, afterFrames = 0;
        ViewContext* page = nullptr;
        root.setView(makeView<Builder>([&](ViewContext& c) {
            page = &c;
            ++builds;
            // Registered anew in each build, so one frame with one build adds exactly one to each
            // counter.
            c.afterFrame([&] { ++afterFrames; });
            return makeView<LabelView>("clocked");
        }));
        // Before the window is realised, frames come from an idle.
        waitFor([&] { return afterFrames > 0; });
        EXPECT_EQ(builds, 1);
        EXPECT_EQ(afterFrames, 1);

        // Once it is shown, from the window's frame clock: update, then after-paint.
        gtk_widget_show_all(window);
        waitFor([&] { return gtk_widget_get_mapped(window); });
        page->markNeedsBuild();
        waitFor([&] { return afterFrames > 1; });
        EXPECT_EQ(builds, 2);
        EXPECT_EQ(afterFrames, 2);
    }
    g_source_remove(ticker);
    gtk_widget_destroy(window);
}

TEST_F(GuiTest, AWindowClosedBeforeItsRootAndClockLeavesNoWarning)
{
    // As when the user closes the window: GTK destroys it (and disposes its frame clock) while the
    // host, its views and the clock source still exist.
    std::vector<std::string> warnings;
    GLogFunc previous = g_log_set_default_handler(
        [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
            // The level may carry extra flag bits, such as the fatal one, so it is tested with a
            // mask and not compared.
            if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
                static_cast<std::vector<std::string>*>(data)->push_back(std::string(domain ? domain : "") + ": " + message);
        },
        &warnings);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 100);
    guint ticker = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    {
        auto clock = std::make_shared<GdkFrameClockSource>(window);
        BuildOwner owner(clock);
        auto root = std::make_unique<RootHost>(GTK_WINDOW(window), owner);
        int frames = 0;
        root->setView(makeView<Builder>([&](ViewContext& c) {
            c.afterFrame([&] { ++frames; });
            return makeView<ScrollView>(makeView<LabelView>("closing"), ScrollAxis::vertical);
        }));
        gtk_widget_show_all(window);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (frames == 0 && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(nullptr, TRUE);
        // Leaves a frame request pending when the window goes, so the clock source has to cope
        // with a frame that can no longer come.
        owner.requestFrame();
        gtk_widget_destroy(window);
        // The host goes after its window, and the owner and clock follow at the end of the scope.
        root.reset();
    }
    g_source_remove(ticker);
    // Restored before the warnings vector goes out of scope, since the handler writes to it
    // through a raw pointer.
    g_log_set_default_handler(previous, nullptr);
    EXPECT_THAT(warnings, ::testing::IsEmpty());
}

TEST(DemoToolTest, WritesAPictureOfTheDemoView)
{
    const char* tool = std::getenv("CV_UI_DEMO");
    // The path of the demo program comes from the environment, and without it the test fails
    // rather than being skipped.
    ASSERT_NE(tool, nullptr);
    auto dir = std::filesystem::temp_directory_path() / ("cv-ui-demo-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto png = dir / "primitives.png";
    std::string command = std::string(tool) + " --view primitives --size 360x480 --png " + png.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(image), 360);
    EXPECT_EQ(cairo_image_surface_get_height(image), 480);
    cairo_surface_destroy(image);
    // An unknown view name must give a non-zero exit status; the shell redirection keeps the
    // expected complaint out of the test log.
    EXPECT_NE(std::system((std::string(tool) + " --view nothing --png " + png.string() + " 2>/dev/null").c_str()), 0);
    std::filesystem::remove_all(dir);
}
