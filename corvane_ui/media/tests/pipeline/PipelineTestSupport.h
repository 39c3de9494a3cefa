#pragma once
// Real GStreamer on the virtual clock: clips made at test time with the test sources, a controller
// over a real player, and a loop that lets GStreamer's own threads work between virtual ticks.

#include "corvane_ui/media/control/AudioFocus.h"
#include "corvane_ui/media/control/MediaController.h"
#include "corvane_ui/media/gstreamer/GStreamerPlayer.h"

#include "corvane_ui/kit/core/VideoFrameView.h"

#include "corvane_core/support/Scheduler.h"
#include "corvane_core/tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace cv::testing {

using namespace std::chrono_literals;

// Clips made once per test process in a temporary folder.
struct TestClips {
    TemporaryDirectory dir { "cv-media-clips" };
    bool made = false;

    static TestClips& shared()
    {
        static TestClips clips;
        return clips;
    }
    std::string path(const std::string& name) const { return dir / name; }

    // 320 x 240 theora video with a vorbis audio branch, one second long, and a corrupt copy.
    void make()
    {
        if (made)
            return;
        std::string command = "gst-launch-1.0 -q videotestsrc num-buffers=30 ! "
                              "video/x-raw,width=320,height=240,framerate=30/1 ! theoraenc ! oggmux name=mux ! "
                              "filesink location="
            + path("clip.ogv")
            + " audiotestsrc num-buffers=43 ! audioconvert ! vorbisenc ! mux. > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ofstream corrupt(path("corrupt.ogv"), std::ios::binary);
        for (int i = 0; i < 20000; ++i)
            corrupt.put(static_cast<char>((i * 131 + 7) % 251));
        made = true;
    }
};

class PipelineTest : public ::testing::Test {
protected:
    ScopedVirtualScheduler loop;
    ScopedEnvironment env;
    std::shared_ptr<CVAudioFocus> focus = std::make_shared<CVAudioFocus>(std::make_shared<CVLinuxAudioFocusPlatform>());
    std::vector<std::string> logged;

    void SetUp() override
    {
        ASSERT_TRUE(loadGStreamer());
        TestClips::shared().make();
        env.set("CORVANE_ASSET_DIR", TestClips::shared().dir.path());
    }

    CVMediaBackendConfig config()
    {
        CVMediaBackendConfig c;
        c.audioFocus = focus;
        c.mediaAvailable = true;
        c.diagnostic = [this](std::string_view code, std::string_view message) {
            logged.push_back(std::string(code) + " " + std::string(message));
        };
        return c;
    }
    bool loggedCode(const std::string& code) const
    {
        for (auto& line : logged)
            if (line.rfind(code + " ", 0) == 0)
                return true;
        return false;
    }

    // Ticks the virtual clock roughly as fast as real time passes, so that GStreamer's threads
    // keep up, until the condition holds or the real bound runs out.
    bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound = 10s)
    {
        auto end = std::chrono::steady_clock::now() + bound;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(5ms);
            loop->advance(5ms);
        }
        return true;
    }

    struct Playing {
        std::unique_ptr<CVMediaController> controller;
        std::shared_ptr<CVGStreamerPlayer> player;
        std::vector<CVPlaybackState> states;
        Subscription listening;
    };
    std::unique_ptr<Playing> open(CVMediaTarget target)
    {
        auto p = std::make_unique<Playing>();
        p->controller = std::make_unique<CVMediaController>(std::move(target), config());
        p->listening = p->controller->state.listen([raw = p.get()](CVPlaybackState s) { raw->states.push_back(s); });
        p->player = std::make_shared<CVGStreamerPlayer>(true);
        p->controller->attach(p->player);
        return p;
    }
    static CVMediaTarget asset(std::string reference)
    {
        return CVMediaTarget { CVImageSource::asset, std::move(reference), CVMediaKind::video, {} };
    }
};

} // namespace cv::testing
