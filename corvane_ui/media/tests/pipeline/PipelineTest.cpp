/*
 * Runs the GStreamer player under a real controller, with clips generated on the machine, and
 * checks playback, seeking, failure, volume, disposal and work without the app library. Timers
 * follow the virtual clock while GStreamer's threads follow real time, so most waits tick the
 * clock until a condition holds instead of pumping once. Which addresses may be opened is checked
 * twice: directly on the function that builds the address, and through a player whose element
 * factory is replaced by a counter.
 */
#include "PipelineTestSupport.h"

#include "corvane_ui/media/gstreamer/PlayableAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

using namespace cv;
using namespace cv::testing;

using MediaPipeline = PipelineTest;

TEST_F(MediaPipeline, AClipPlaysWithFramesOfItsSizeSeeksAndCompletes)
{
    auto p = open(asset("clip.ogv"));
    auto& controller = *p->controller;
    // Opening ends in the paused state; the duration and tracks checked next are expected to be
    // known by then.
    ASSERT_TRUE(runUntil([&] { return controller.state.value() == CVPlaybackState::paused; })) << logged.size();
    EXPECT_EQ(p->states.front(), CVPlaybackState::loading);
    // The clip has 30 frames at 30 per second, about one second, and the bound leaves room for
    // container rounding.
    EXPECT_GT(controller.duration.value(), Duration(800ms));
    std::vector<std::string> kinds;
    for (auto& track : controller.tracks.value())
        kinds.push_back(track.kind);
    EXPECT_EQ(kinds, (std::vector<std::string> { "video", "audio" }));

    auto play = controller.play();
    ASSERT_TRUE(runUntil([&] {
        // Waits for both, as the playing state alone does not promise that a frame has arrived.
        return controller.state.value() == CVPlaybackState::playing && p->player->frames()->value() != nullptr;
    }));
    auto frame = p->player->frames()->value();
    EXPECT_EQ(frame->width, 320);
    EXPECT_EQ(frame->height, 240);
    EXPECT_EQ(frame->format, cv::ui::VideoPixelFormat::bgra);
    // Four bytes a pixel and no padding: 320 * 4 = 1280. Alpha is the last byte of a BGRA pixel,
    // so index 3 below is the first pixel's alpha.
    EXPECT_EQ(frame->rowBytes(), 320 * 4);
    EXPECT_EQ(frame->pixels[3], 255) << "opaque video carries alpha 255";
    EXPECT_EQ(controller.videoSize.value(), std::optional<CVVideoSize>(CVVideoSize { 320, 240 }));

    auto seek = controller.seek(200ms);
    ASSERT_TRUE(runUntil([&] { return seek.isDone(); }));
    // A finished seek may still have failed; result() would throw that failure here.
    seek.result();
    EXPECT_EQ(p->player->lastSettledSeekNumber(), 1);
    EXPECT_EQ(p->player->pendingSeekNumber(), std::nullopt);

    ASSERT_TRUE(runUntil([&] { return controller.state.value() == CVPlaybackState::completed; }));
    EXPECT_FALSE(loggedCode("CV-MEDIA-001"));

    // Play on a completed medium starts it again from the beginning.
    p->states.clear();
    auto again = controller.play();
    ASSERT_TRUE(runUntil([&] { return controller.state.value() == CVPlaybackState::playing; }));
    // The restart is itself a seek to zero, so it takes the next number after the seek to 200ms.
    EXPECT_EQ(p->player->lastSettledSeekNumber(), 2);
    ASSERT_TRUE(runUntil([&] { return controller.state.value() == CVPlaybackState::completed; }));
}

TEST_F(MediaPipeline, ACorruptFileFails)
{
    auto p = open(asset("corrupt.ogv"));
    ASSERT_TRUE(runUntil([&] { return p->controller->state.value() == CVPlaybackState::failed; }));
    // Guards the dereference of the optional on the next line.
    ASSERT_TRUE(p->controller->failureText.value());
    EXPECT_FALSE(p->controller->failureText.value()->empty());
    EXPECT_TRUE(loggedCode("CV-MEDIA-001"));
    // Failing must also stop the player's timers, or they would keep firing for a dead medium.
    EXPECT_FALSE(p->player->hasTimers());
}

namespace {

// Global because the library table takes a plain function pointer, which cannot carry captured
// state. The test sets it back to zero for each target.
int factoryMakes = 0;
GstElement* countingMake(const gchar*, const gchar*)
{
    ++factoryMakes;
    return nullptr;
}

} // namespace

TEST_F(MediaPipeline, TargetsWithoutAPlayableAddressAreRefusedBeforeAnyElementIsMade)
{
    GStreamerLibrary table;
    table.gst_element_factory_make = countingMake;
    auto loader = GStreamerLoader::holding(table);
    // Three kinds of refusal: asset references that climb, use a dot segment, are absolute, hold a
    // backslash or name no file; network references with a file scheme or no scheme at all; and a
    // file source, even though that clip exists.
    const CVMediaTarget targets[] = {
        asset("../clip.ogv"),
        asset("sub/../clip.ogv"),
        asset("./clip.ogv"),
        asset(TestClips::shared().path("clip.ogv")),
        asset("sub\\clip.ogv"),
        asset("missing.ogv"),
        CVMediaTarget { CVImageSource::network, "file:///etc/passwd", CVMediaKind::video, {} },
        CVMediaTarget { CVImageSource::network, "clip.ogv", CVMediaKind::video, {} },
        CVMediaTarget { CVImageSource::file, TestClips::shared().path("clip.ogv"), CVMediaKind::video, {} },
    };
    for (const auto& target : targets) {
        factoryMakes = 0;
        logged.clear();
        CVMediaController controller(target, config());
        auto player = std::make_shared<CVGStreamerPlayer>(true, loader.get());
        controller.attach(player);
        // Checked without running the loop: the refusal happens within attach().
        EXPECT_EQ(controller.state.value(), CVPlaybackState::failed) << target.toString();
        EXPECT_TRUE(loggedCode("CV-MEDIA-002")) << target.toString();
        EXPECT_EQ(factoryMakes, 0) << target.toString();
        EXPECT_EQ(player->pipeline(), nullptr);
    }
}

TEST(MediaPlayableAddress, OnlyHttpAddressesAndAssetFilesUnderTheRootPlay)
{
    TemporaryDirectory root("cv-media-assets");
    TemporaryDirectory outside("cv-media-outside");
    std::filesystem::create_directories(root / "videos");
    std::ofstream(root / "videos/a.ogv") << "x";
    std::ofstream(outside / "b.ogv") << "x";
    // The link lies under the root but leads to a file outside it, so a check of the path text
    // alone would let it through.
    std::filesystem::create_symlink(outside / "b.ogv", root / "videos/link.ogv");
    struct Case {
        CVImageSource source;
        std::string reference;
        std::string uri;
    };
    const Case cases[] = {
        { CVImageSource::network, "https://example.org/v.ogv", "https://example.org/v.ogv" },
        { CVImageSource::network, "HTTP://example.org/v.ogv", "HTTP://example.org/v.ogv" },
        { CVImageSource::network, "ftp://example.org/v.ogv", "" },
        { CVImageSource::network, "https:///v.ogv", "" },
        { CVImageSource::network, "file:///etc/passwd", "" },
        { CVImageSource::asset, "videos/a.ogv", "file://" + std::filesystem::canonical(root / "videos/a.ogv").string() },
        { CVImageSource::asset, "videos", "" },
        { CVImageSource::asset, "videos/link.ogv", "" },
        { CVImageSource::asset, "videos//a.ogv", "" },
        { CVImageSource::stored, "a.ogv", "" },
    };
    for (const auto& c : cases) {
        auto answer = playableMediaUri({ c.source, c.reference, CVMediaKind::video, {} }, root.path());
        // Null when the answer holds something other than an address, which the next line turns
        // into an empty string.
        auto* uri = std::get_if<std::string>(&answer);
        EXPECT_EQ(uri ? *uri : std::string(), c.uri) << c.reference;
    }
}

TEST_F(MediaPipeline, AMediumThatNeverPrerollsFailsAfterThreeSeconds)
{
    // A server that takes the connection and never answers.
    int server = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes connections for a listening socket by itself, so accept is never called
    // and the client waits for a reply that does not come.
    ASSERT_EQ(listen(server, 4), 0);
    socklen_t length = sizeof address;
    // The port was left at zero, so bind picked a free one; this reads it back for the address.
    getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/clip.ogv";

    auto p = open(CVMediaTarget { CVImageSource::network, url, CVMediaKind::video, {} });
    // 2900ms is just short of the 3s limit, and the 200ms below bring the total to 3100ms, just
    // past it. The time is virtual, so the test does not sleep for it.
    loop->advance(2900ms);
    EXPECT_EQ(p->controller->state.value(), CVPlaybackState::loading);
    loop->advance(200ms);
    EXPECT_EQ(p->controller->state.value(), CVPlaybackState::failed);
    EXPECT_EQ(p->controller->failureText.value(), std::optional<std::string>("The medium did not open within 3 s."));
    EXPECT_TRUE(loggedCode("CV-MEDIA-001"));
    p->controller->dispose();
    close(server);
}

TEST_F(MediaPipeline, VolumeReadsBackOnTheOpenPipeline)
{
    auto p = open(asset("clip.ogv"));
    ASSERT_TRUE(runUntil([&] { return p->controller->state.value() == CVPlaybackState::paused; }));
    auto set = p->controller->setVolume(0.35);
    loop->runUntilIdle();
    ASSERT_TRUE(set.isDone());
    set.result();
    // Outside the volume range, so a read that writes nothing fails the check.
    double volume = -1;
    // The null ends the list of name and address pairs. In single precision 0.35 is about
    // 0.349999994, well inside the tolerance of the check.
    requireGStreamer().g_object_get_pointer(p->player->pipeline(), "volume", &volume, nullptr);
    // The open pipeline's volume element keeps single precision.
    EXPECT_NEAR(volume, 0.35, 1e-6);
}

TEST_F(MediaPipeline, DisposeReleasesThePipelineAndStopsEverything)
{
    auto p = open(asset("clip.ogv"));
    auto play = p->controller->play();
    ASSERT_TRUE(runUntil([&] { return p->controller->state.value() == CVPlaybackState::playing; }));
    std::size_t events = 0;
    // Counting starts once the clip is playing, so the count covers only what dispose and the time
    // after it send.
    auto counting = p->player->events().listen([&](const CVMediaBackendEvent&) { ++events; });

    p->controller->dispose();
    EXPECT_TRUE(p->player->isDisposed());
    EXPECT_EQ(p->player->pipeline(), nullptr);
    EXPECT_FALSE(p->player->hasTimers());
    // Looks at the whole loop, not just the player, so a timer left by the controller would show
    // too.
    EXPECT_EQ(loop->pendingTimers(), 0u);
    EXPECT_EQ(p->player->frames()->value(), nullptr);
    EXPECT_TRUE(p->player->events().isClosed());
    // A second of virtual time gives anything left over a chance to fire before the events are
    // counted.
    loop->advance(1s);
    EXPECT_EQ(events, 0u);
    // A second dispose does nothing.
    p->player->dispose();
    EXPECT_EQ(p->controller->state.value(), CVPlaybackState::disposed);
}

TEST_F(MediaPipeline, WithoutTheAppLibraryTheVideoPlaysWithoutFrames)
{
    GStreamerLibraryNames names;
    names.app = "libcv-no-such-gstapp.so.0";
    GStreamerLoader loader(names);
    // Loading succeeds although the app library cannot be found, so that library is optional.
    ASSERT_TRUE(loader.load());
    CVMediaController controller(asset("clip.ogv"), config());
    // The player gets a plain pointer to the loader, which is declared earlier and so outlives it.
    auto player = std::make_shared<CVGStreamerPlayer>(true, &loader);
    controller.attach(player);
    auto play = controller.play();
    ASSERT_TRUE(runUntil([&] { return controller.state.value() == CVPlaybackState::playing; }));
    // A moving position shows that the medium really runs, not just that its state says so.
    ASSERT_TRUE(runUntil([&] { return controller.position.value() > Duration(100ms); }));
    EXPECT_EQ(player->frames()->value(), nullptr);
    EXPECT_EQ(controller.videoSize.value(), std::nullopt);
    controller.dispose();
}
