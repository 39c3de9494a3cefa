// The background video behind a box's content: over recording backends, with the real player over a
// clip made at test time, and the demo tool driven by a real XF86AudioPlay (xdotool).

#include "BoxTestSupport.h"

#include "corvane_ui/media/gstreamer/GStreamerPlayer.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Primitives.h"

#include "corvane_core/tests/support/TestEnvironment.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace cv;
using namespace cv::testing;
using ui::makeView;

namespace {

// Opaque ARGB, so it can be compared directly with a pixel read from the screenshot.
constexpr std::uint32_t kStageColor = 0xFF2040A0;

// A 320 x 180 box with a label over the optional video. The fixed key makes a second mount an
// update of the same box, which the retargeting test relies on.
ui::ViewRef stage(std::optional<ui::CVMediaTarget> video, std::string text = "Welcome")
{
    ui::CVBoxStyle style({ .backgroundColor = ui::Color(kStageColor), .width = 320, .height = 180, .backgroundVideo = std::move(video) });
    return makeView<ui::CVBox>(ui::CVBox::Fields { .child = makeView<ui::LabelView>(std::move(text)), .style = style, .key = ui::ViewKey("stage") });
}

// A theora clip of 160 x 120 from the test source: `seconds` long at 15 frames a second.
void makeClip(const std::string& path, int seconds)
{
    // The buffer count fixes the length: 2 seconds are 30 buffers at 15 frames a second. The path
    // goes into a shell command unquoted, so it must hold no spaces or shell characters.
    std::string command = "gst-launch-1.0 -q videotestsrc num-buffers=" + std::to_string(seconds * 15)
        + " ! video/x-raw,width=160,height=120,framerate=15/1 ! theoraenc ! oggmux ! filesink location=" + path + " > /dev/null 2>&1";
    // The tool's own output is discarded, so the failure message shows the command to run by hand.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

bool hasProgram(const char* name)
{
    gchar* path = g_find_program_in_path(name);
    g_free(path);
    return path != nullptr;
}

} // namespace

// Follows one background video from mount to unmount: how it starts, what it shows to the screen
// and to accessibility, and what it gives back when its view goes.
TEST_F(MediaBoxTest, ABackgroundVideoIsSilentHiddenFromAccessibilityAndEndsWithItsView)
{
    installBackgroundVideo();
    t().mount(stage(backgroundVideoTarget(target("intro.ogv"))));
    ASSERT_EQ(liveMediaBoxes().size(), 1u);
    // Holding the controller keeps its state readable after the view that made it has gone.
    auto controller = liveMediaBoxes()[0]->currentController();
    // The fixture's list shares ownership of the backend, so this reference stays valid after the
    // unmount below.
    auto& backend = *backends.at(0);
    EXPECT_EQ(backend.calls.front(), "open intro.ogv");
    EXPECT_TRUE(backend.called("play"));
    EXPECT_TRUE(backend.called("volume 0.0"));
    // Silent playback still takes the audio focus, so the release is checked after the unmount.
    EXPECT_EQ(focus->owner(), controller.get());
    // The content is drawn over the video, which fills the box.
    EXPECT_EQ(t().allocation("cv-media-video").width, 320);
    EXPECT_EQ(t().allocation("cv-media-video").height, 180);
    auto snapshot = t().semanticsSnapshot().text();
    // The video adds no node of its own to the semantics tree, while the label in front of it
    // stays readable.
    EXPECT_EQ(snapshot.find("Video player"), std::string::npos) << snapshot;
    EXPECT_NE(snapshot.find("Welcome"), std::string::npos) << snapshot;

    // Mounting another root removes the stage, and that alone must dispose the controller and its
    // backend and free the focus.
    t().mount(makeView<ui::LabelView>("gone"));
    EXPECT_TRUE(liveMediaBoxes().empty());
    EXPECT_EQ(controller->state.value(), CVPlaybackState::disposed);
    EXPECT_TRUE(backend.called("dispose"));
    EXPECT_EQ(focus->owner(), nullptr);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// Mounts the same box three times: with a target, with an equal target but new text, and with a
// different target. The last alone may replace the controller.
TEST_F(MediaBoxTest, ABackgroundVideoWithAnotherTargetEndsTheOldControllerAndPlaysTheNewOne)
{
    installBackgroundVideo();
    t().mount(stage(backgroundVideoTarget(target("a.ogv"))));
    auto first = liveMediaBoxes().at(0)->currentController();
    // A rebuild with an equal target keeps everything.
    t().mount(stage(backgroundVideoTarget(target("a.ogv")), "Again"));
    EXPECT_EQ(liveMediaBoxes().at(0)->currentController(), first);
    // The backend count shows that the equal target did not open the clip a second time.
    EXPECT_EQ(backends.size(), 1u);

    t().mount(stage(backgroundVideoTarget(target("b.ogv"))));
    auto second = liveMediaBoxes().at(0)->currentController();
    EXPECT_NE(second, first);
    // The old controller must be disposed by the retarget itself, as the box stays mounted
    // throughout.
    EXPECT_EQ(first->state.value(), CVPlaybackState::disposed);
    ASSERT_EQ(backends.size(), 2u);
    EXPECT_EQ(backends[1]->calls.front(), "open b.ogv");
    EXPECT_TRUE(backends[1]->called("play"));
}

TEST_F(MediaBoxTest, AVideoHandleOfAnotherKindDrawsNothingBehindTheContent)
{
    installBackgroundVideo();
    // A handle to an int stands for a medium that the installed background video does not know. It
    // must be ignored without an error, and the stage itself must still be built.
    t().mount(stage(ui::CVMediaTarget { std::make_shared<int>(3) }));
    EXPECT_TRUE(liveMediaBoxes().empty());
    EXPECT_TRUE(backends.empty());
    EXPECT_NE(t().find("stage"), nullptr);
    // An empty handle gives null, the same answer a caller has to expect for a foreign one.
    EXPECT_EQ(backgroundVideoTargetOf(ui::CVMediaTarget {}), nullptr);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// Runs the whole path with real decoding: an asset found through the environment, frames drawn on
// the screen, then a release on unmount.
TEST_F(MediaBoxTest, TheRealPlayerDrawsTheClipsFramesAndReleasesItsPipeline)
{
    ASSERT_TRUE(loadGStreamer());
    TemporaryDirectory assets("cv-media-box");
    makeClip(assets / "clip.ogv", 2);
    ScopedEnvironment env;
    // Points the asset lookup at the temporary directory; it has to be set before the mount that
    // opens the clip.
    env.set("CORVANE_ASSET_DIR", assets.path());
    // Replaces the recording factory that SetUp registered. TearDown clears the registration
    // again.
    CVMediaBackends::registerPlayer(gstreamerPlayerFactory);
    installBackgroundVideo();

    t().mount(stage(backgroundVideoTarget(target("clip.ogv"))));
    ASSERT_EQ(liveMediaBoxes().size(), 1u);
    auto controller = liveMediaBoxes()[0]->currentController();
    // The shared pointer keeps the player alive past the unmount, so that its released state can
    // be inspected.
    auto player = std::dynamic_pointer_cast<CVGStreamerPlayer>(liveMediaBoxes()[0]->boundBackend());
    ASSERT_NE(player, nullptr);

    // The virtual clock moves in step with real time, so that GStreamer's threads keep up.
    auto end = std::chrono::steady_clock::now() + 10s;
    int framesAfterFirst = 0;
    while (framesAfterFirst < 10 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(5ms);
        t().clock().advance(5ms);
        t().pump();
        // Counts turns in which a frame is present, so one picture may count more than once. Ten
        // such turns show that playback got going and held its frame.
        if (player->frames()->value())
            ++framesAfterFirst;
    }
    // Ten is reached or the real ten seconds ran out; the state in the message tells how far the
    // controller came.
    ASSERT_EQ(framesAfterFirst, 10) << "state " << kPlaybackStateNames.name(controller->state.value());
    EXPECT_EQ(controller->state.value(), CVPlaybackState::playing);

    auto area = t().allocation("stage");
    cairo_surface_t* shot = t().screenshot();
    // The centre of the box shows the test picture, not the box's own colour.
    auto centre = ui::gui::pixelAt(shot, area.x + area.width / 2, area.y + area.height / 2);
    cairo_surface_destroy(shot);
    EXPECT_NE(centre, kStageColor);

    t().mount(makeView<ui::LabelView>("gone"));
    EXPECT_EQ(controller->state.value(), CVPlaybackState::disposed);
    EXPECT_TRUE(player->isDisposed());
    // Disposal must drop the pipeline and stop the bus, frame and open timers, as a timer left
    // running would poll a pipeline that is gone.
    EXPECT_EQ(player->pipeline(), nullptr);
    EXPECT_FALSE(player->hasTimers());
    EXPECT_EQ(focus->owner(), nullptr);
}

// The demo tool in its own process on the test's display: it plays, and a real media key from the X
// server pauses it.
TEST(MediaDemoTool, PlaysBehindItsTextAndTheKeyboardsPlayKeyPausesIt)
{
    // The key has to come from outside the process through the X server, so without xdotool there
    // is nothing to test.
    if (!hasProgram("xdotool"))
        GTEST_SKIP() << "xdotool is not installed (scripts/packages/media.txt)";
    TemporaryDirectory scratch("cv-media-demo");
    makeClip(scratch / "clip.ogv", 8);
    std::string png = scratch / "demo.png";
    std::string demo = std::getenv("CV_MEDIA_DEMO");
    // The null in third place is a gap for the clip's path, filled in below; the last null ends
    // the list. The entries point into the local strings, which must stay unchanged until the
    // spawn.
    std::vector<gchar*> argv { demo.data(), const_cast<gchar*>("--clip"), nullptr, const_cast<gchar*>("--seconds"), const_cast<gchar*>("8"),
        const_cast<gchar*>("--png"), png.data(), nullptr };
    std::string clip = scratch / "clip.ogv";
    argv[2] = clip.data();
    GPid pid = 0;
    gint out = -1;
    GError* error = nullptr;
    // Leaving the child unreaped lets waitpid below collect it. Standard output is the one stream
    // given a pipe, since the state lines are read from it.
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr, &out, nullptr, &error))
        << (error ? error->message : "");

    // Shared by both waits, so output read while waiting for one text still counts for the next.
    std::string lines;
    // Reads the tool's output until the text appears or the real bound runs out.
    auto waitFor = [&](const std::string& text, std::chrono::seconds bound) {
        auto end = std::chrono::steady_clock::now() + bound;
        while (lines.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            // Polling for at most 100 ms at a time keeps the deadline in force when the tool
            // prints nothing; a plain read would block.
            pollfd p { out, POLLIN, 0 };
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buffer[256];
            ssize_t n = read(out, buffer, sizeof buffer);
            // The tool has closed its output or the read failed, so more waiting is pointless; the
            // text may still be among the lines already read.
            if (n <= 0)
                break;
            lines.append(buffer, std::size_t(n));
        }
        return lines.find(text) != std::string::npos;
    };
    // The newline in the text makes sure that the whole state name was printed.
    bool playing = waitFor("state: playing\n", 20s);
    bool paused = false;
    if (playing) {
        gint status = 0;
        // Waits for the demo's window to appear and to hold the keyboard focus before pressing the
        // key, since a key sent earlier could reach another window.
        const gchar* xdotool[] = { "xdotool", "search", "--sync", "--name", "cv-media-demo", "windowfocus", "--sync", "key", "XF86AudioPlay", nullptr };
        EXPECT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(xdotool), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status, nullptr));
        EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "xdotool failed";
        paused = waitFor("state: paused\n", 10s);
    }
    // The picture is given five seconds to appear, because ending the tool too early could prevent
    // it from being written.
    for (auto end = std::chrono::steady_clock::now() + 5s; !std::filesystem::exists(png) && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(50ms);
    // The tool is stopped and reaped before the outcomes are checked, so a failed expectation
    // leaves no process on the test's display.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    g_spawn_close_pid(pid);
    close(out);
    EXPECT_TRUE(playing) << lines;
    EXPECT_TRUE(paused) << lines;
    // The picture was written once frames were shown (a PNG signature).
    std::ifstream picture(png, std::ios::binary);
    // Zeroed, so a missing or short file fails the comparison. The letters PNG are bytes 1 to 3 of
    // the signature, after one non-text byte.
    char signature[8] = {};
    picture.read(signature, 8);
    EXPECT_EQ(std::string(signature + 1, 3), "PNG");
}
