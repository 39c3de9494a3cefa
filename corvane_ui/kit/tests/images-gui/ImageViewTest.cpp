// CVImageView in a real window: pictures from assets, files, the file storage and the loopback
// server, the empty box of a failed load, and what assistive technology is told.

#include "corvane_ui/kit/tests/gui/GuiSupport.h"
#include "corvane_ui/kit/tests/images/ImageFixtures.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/ImageView.h"
#include "corvane_ui/kit/gtk/ProxyWidget.h"

#include "corvane_core/storage/FileStorage.h"

#include "LoopbackServer.h"

#include <gtest/gtest.h>

using namespace cv;
using namespace cv::ui;
using namespace cv::ui::gui;
using namespace cv::ui::imagetest;
using namespace std::chrono_literals;

namespace {

// What centre() returns when the fixture picture is drawn. The alpha byte is compared too, so the
// pixel must be fully opaque.
constexpr std::uint32_t kRed = 0xFFDC2626;

// Gives each test a temporary asset directory holding icons/red.png, with default load settings
// and an empty image cache. Settings and cache are shared by the whole process, so they are reset
// both before and after a test.
class ImageViewTest : public GuiTest {
protected:
    void fresh()
    {
        // The old window is destroyed before the new one is made; a plain assignment would have
        // both alive for a moment. Cache and settings are left as they are.
        tester.reset();
        tester = std::make_unique<ViewTester>(Size { 200, 200 });
    }
    void SetUp() override
    {
        GuiTest::SetUp();
        m_root = std::filesystem::temp_directory_path() / ("cv-image-gui-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_root / "icons");
        m_env.emplace("CORVANE_ASSET_DIR", m_root.c_str());
        imageLoadSettings() = ImageLoadSettings {};
        ImageCache::instance().clear();
        Bytes png = pngBytes(40, 40);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before any view can read it.
        std::ofstream(m_root / "icons/red.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    }
    void TearDown() override
    {
        // The base class goes first because it destroys the tester, and with it the views, before
        // the cache, the environment variable and the files are taken away.
        GuiTest::TearDown();
        imageLoadSettings() = ImageLoadSettings {};
        ImageCache::instance().clear();
        m_env.reset();
        std::filesystem::remove_all(m_root);
    }
    // Shows the image 40 × 40 at the top-left corner and waits (for real, at most 10 s) for its load.
    void show(CVImage image)
    {
        image.width = 40;
        image.height = 40;
        t().mount(makeView<CVBox>(CVBox::Fields { .children = { makeView<CVImageView>(image) }, .crossAlign = CVCrossAlign::start }));
        waitForLoads();
    }
    void waitForLoads()
    {
        // The deadline is in real time, since loads do not finish by the tester's clock alone.
        // Running out of time is not an error here; the caller's own check then fails.
        auto limit = std::chrono::steady_clock::now() + 10s;
        while (ImageCache::instance().pendingLoads() > 0 && std::chrono::steady_clock::now() < limit) {
            t().pump();
            std::this_thread::sleep_for(2ms);
        }
        // The last load may have finished without being drawn yet, so the frames still due are run
        // before anyone looks.
        t().settle();
    }
    std::uint32_t centre()
    {
        cairo_surface_t* shot = t().screenshot();
        // The middle of the 40 × 40 picture that show() puts at the top-left corner.
        std::uint32_t pixel = pixelAt(shot, 20, 20);
        cairo_surface_destroy(shot);
        return pixel;
    }
    // Collects the accessible objects in the window whose role is image, going by the proxy
    // widgets that carry the semantics.
    std::vector<AtkObject*> images()
    {
        std::vector<GtkWidget*> proxies;
        collectWidgetsOfType(GTK_WIDGET(t().window()), CV_TYPE_PROXY_WIDGET, proxies);
        std::vector<AtkObject*> out;
        for (GtkWidget* proxy : proxies)
            if (atk_object_get_role(gtk_widget_get_accessible(proxy)) == ATK_ROLE_IMAGE)
                out.push_back(gtk_widget_get_accessible(proxy));
        return out;
    }
    std::string root() const { return m_root.string(); }

private:
    std::filesystem::path m_root;
    // Optional so that it can be set once the path is known and ended before the directory is
    // removed.
    std::optional<ScopedEnv> m_env;
};

} // namespace

TEST_F(ImageViewTest, PicturesShowAndFailedLoadsLeaveAnEmptyBox)
{
    auto storage = std::make_shared<CVFileStorage>(std::make_shared<CVMemoryStorageBackend>());
    imageLoadSettings().storage = storage;
    Bytes png = pngBytes(40, 40);
    auto write = storage->write("photos/red.png", png);
    // The write finishes asynchronously, so the loop is pumped for up to 1000 rounds of at least 1
    // ms; the stored case needs the file in place.
    for (int i = 0; i < 1000 && !write.isDone(); ++i) {
        t().pump();
        std::this_thread::sleep_for(1ms);
    }
    struct Case {
        CVImage image;
        bool shows;
    };
    const Case cases[] = {
        { { CVImageSource::asset, "icons/red.png" }, true },
        { { CVImageSource::file, root() + "/icons/red.png" }, true },
        { { CVImageSource::stored, "photos/red.png" }, true },
        { { CVImageSource::file, root() + "/icons/missing.png" }, false },
        { { CVImageSource::stored, "photos/missing.png" }, false },
        { { CVImageSource::network, "file://" + root() + "/icons/red.png" }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image.text());
        fresh();
        show(c.image);
        // Each case passes when the red pixel is there exactly if it should be. The last one names
        // an existing file, but a network source must not open a file address.
        EXPECT_EQ(centre() == kRed, c.shows);
    }
    EXPECT_TRUE(errors.empty()) << "a failed load reports nothing: " << errors.front();
}

TEST_F(ImageViewTest, AnAltTextMakesAnImageNodeAndNoneLeavesThePictureOut)
{
    show({ CVImageSource::asset, "icons/red.png", std::string("A red square") });
    auto named = images();
    ASSERT_EQ(named.size(), 1u);
    EXPECT_STREQ(atk_object_get_name(named[0]), "A red square");
    fresh();
    show({ CVImageSource::asset, "icons/red.png" });
    EXPECT_TRUE(images().empty());
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(ImageViewTest, NetworkPicturesWithinTheLimits)
{
    cv::test::LoopbackServer server;
    server.answer("/red.png", { 200, asText(pngBytes(40, 40)) });
    // One byte over the limit, the smallest body that has to be refused.
    server.answer("/big.png", { 200, std::string(imageLoadSettings().maxBytes + 1, 'x') });
    // A picture whose declared size, 9000 × 9000 or 81 million pixels, is the reason to refuse it.
    server.answer("/huge.png", { 200, asText(pngDeclaring(9000, 9000)) });
    // The redirect leads to a real red picture on disk, so a red centre would mean that it had
    // been followed out of the network.
    server.answer("/to-file", { 302, "", { { "Location", "file://" + root() + "/icons/red.png" } } });
    server.answer("/silent.png", { .silent = true });
    for (auto [path, shows] : { std::pair { "/red.png", true }, { "/big.png", false }, { "/huge.png", false }, { "/to-file", false } }) {
        SCOPED_TRACE(path);
        fresh();
        show({ CVImageSource::network, server.baseUrl() + path });
        EXPECT_EQ(centre() == kRed, shows);
    }
    fresh();
    t().mount(makeView<CVImageView>(CVImage { CVImageSource::network, server.baseUrl() + "/silent.png", std::nullopt, 40, 40 }));
    // Moves the tester's clock to the time-out at once, so the test need not wait that long for a
    // server that stays silent.
    t().advance(imageLoadSettings().timeout);
    waitForLoads();
    EXPECT_EQ(ImageCache::instance().pendingLoads(), 0u) << "the time-out ended the load";
    EXPECT_NE(centre(), kRed);
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();
}
