#include "corvane_ui/media/capture/MediaRegistration.h"
#include "corvane_ui/media/control/MediaBackend.h"

#include "corvane_ui/desktop/setup/DesktopSetup.h"

#include "corvane_core/run/Run.h"
#include "corvane_core/support/Lifecycle.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace cv;
using namespace cv::testing;
using namespace std::chrono_literals;

namespace {

struct Run {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a command line through the shell (paths of our own making only), capturing both outputs.
Run runCommand(const std::string& command, const TemporaryDirectory& scratch)
{
    Run run;
    std::string errPath = scratch / "stderr.txt";
    FILE* pipe = popen((command + " 2>" + errPath).c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe))
        run.out += buffer;
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(errPath);
    run.err.assign(std::istreambuf_iterator<char>(err), {});
    return run;
}

class MediaRegistration : public ::testing::Test {
protected:
    void TearDown() override
    {
        CVMediaBackends::registerPlayer(nullptr);
        setMediaAvailable(false);
        setProcessMediaCache(nullptr);
        resetMediaBindingsScheduleForTesting();
    }
    ScopedVirtualScheduler loop;
};

} // namespace

TEST_F(MediaRegistration, InstallsThePlayerAndSurvivesAnUnreadableCameraList)
{
    TemporaryDirectory dir("cv-v4l");
    std::filesystem::create_directories(dir / "video0/index");
    CVMediaRegistrationOptions options;
    options.devices.video4linuxDirectory = dir.path();
    std::vector<std::string> logged;
    options.diagnostic = [&](std::string_view code, std::string_view message) {
        logged.push_back(std::string(code) + " " + std::string(message));
    };
    auto registered = registerMediaBindings(options);
    loop->runUntilIdle();
    ASSERT_TRUE(registered.isDone());
    EXPECT_TRUE(registered.result());
    EXPECT_TRUE(CVMediaBackends::hasPlayer());
    EXPECT_TRUE(mediaAvailable());
    EXPECT_TRUE(mediaConfigFactory()().mediaAvailable);
    ASSERT_NE(processMediaCache(), nullptr);
    EXPECT_NE(processMediaCache()->directory().find("/corvane-media"), std::string::npos);
    ASSERT_NE(mediaCapabilities(), nullptr);
    EXPECT_TRUE(mediaCapabilities()->videoCapture.cameras.empty());
    bool cameraWarning = false, summary = false;
    for (auto& line : logged) {
        cameraWarning |= line.rfind("CV-MEDIA-102 [corvane] the camera list could not be read", 0) == 0;
        summary |= line.rfind("CV-MEDIA-101 media probes: {", 0) == 0;
    }
    EXPECT_TRUE(cameraWarning);
    EXPECT_TRUE(summary);
}

namespace {

Task<bool> answer(bool value) { co_return value; }

CVElementProbe elementsWithAudioSource(bool starts)
{
    CVElementProbe probe;
    probe.loaded = [] { return true; };
    probe.available = [](const std::string& name) { return name == "pulsesrc"; };
    probe.starts = [starts](const std::string&) { return answer(starts); };
    probe.appSinkPull = [] { return false; };
    probe.appSrcPush = [] { return false; };
    return probe;
}

} // namespace

TEST_F(MediaRegistration, TheMicrophoneAnswerFollowsTheAudioSourceProbe)
{
    for (bool starts : { true, false }) {
        CVMediaRegistrationOptions options;
        options.devices.video4linuxDirectory = "/nonexistent";
        options.probe = elementsWithAudioSource(starts);
        options.diagnostic = [](std::string_view, std::string_view) { };
        auto registered = registerMediaBindings(options);
        loop->runUntilIdle();
        ASSERT_TRUE(registered.result());
        EXPECT_EQ(mediaCapabilities()->audioSource, starts ? std::optional<std::string>("pulsesrc") : std::nullopt);
        EXPECT_EQ(mediaAudioSourceAvailable(), starts);
    }
}

TEST_F(MediaRegistration, TheHookRunsTheRegistrationOnceAfterTheFirstFrame)
{
    StartupTrace::current().resetForTesting();
    int runs = 0;
    auto registration = [&runs]() -> Task<bool> {
        ++runs;
        return answer(true);
    };
    // The boot's after-frame hook, faked on the virtual clock: the first frame is drawn 16 ms on.
    auto afterNextFrame = [](std::function<void()> callback) { scheduler().schedule(16ms, std::move(callback)); };

    EXPECT_TRUE(scheduleMediaBindingsWith(registration));
    afterNextFrame([] { markFirstFrame(); });
    markStartupPhase("app ready");
    loop->advance(10ms);
    EXPECT_EQ(runs, 0);
    loop->advance(10ms);
    EXPECT_EQ(runs, 1);

    // Never twice: neither a second hook call nor a second mark runs it again.
    EXPECT_FALSE(scheduleMediaBindingsWith(registration));
    markFirstFrame();
    loop->advance(1s);
    EXPECT_EQ(runs, 1);
    StartupTrace::current().resetForTesting();
    setAppLifecycle(CVAppLifecycle::uninitialized);
}

TEST_F(MediaRegistration, TheBindingTablesHookAnswersAtOnceAndSchedulesOnlyOnce)
{
    StartupTrace::current().resetForTesting();
    auto hooks = applicationDesktopHooks();
    ASSERT_TRUE(static_cast<bool>(hooks.registerMediaBindings));
    // Nothing is loaded or probed inside the table's call.
    EXPECT_TRUE(hooks.registerMediaBindings());
    EXPECT_FALSE(CVMediaBackends::hasPlayer());
    EXPECT_FALSE(hooks.registerMediaBindings());
    loop->advance(1s);
    EXPECT_FALSE(CVMediaBackends::hasPlayer());
    StartupTrace::current().resetForTesting();
}

TEST_F(MediaRegistration, TheHookRunsAtOnceWhenTheFirstFrameIsAlreadyMarked)
{
    StartupTrace::current().resetForTesting();
    markStartupPhase("first frame");
    int runs = 0;
    EXPECT_TRUE(scheduleMediaBindingsWith([&runs]() -> Task<bool> {
        ++runs;
        return answer(false);
    }));
    loop->runUntilIdle();
    EXPECT_EQ(runs, 1);
    StartupTrace::current().resetForTesting();
}

TEST(MediaProbeTool, ARestrictedPluginSetReportsExactlyWhatItAllows)
{
    TemporaryDirectory scratch("cv-media-plugins");
    std::filesystem::create_directories(scratch / "plugins");
    const std::string system = "/usr/lib/x86_64-linux-gnu/gstreamer-1.0/";
    for (const char* plugin : { "libgstcoreelements.so", "libgstapp.so", "libgstvideoconvertscale.so",
             "libgstaudioconvert.so", "libgstwavenc.so", "libgstjpeg.so" }) {
        ASSERT_TRUE(std::filesystem::exists(system + plugin)) << plugin;
        std::filesystem::create_symlink(system + plugin, scratch / ("plugins/" + std::string(plugin)));
    }
    std::string command = "env -u GST_PLUGIN_PATH -u GST_PLUGIN_PATH_1_0 -u WAYLAND_DISPLAY DISPLAY=:99"
                          " GST_PLUGIN_SYSTEM_PATH_1_0="
        + scratch / "plugins" + " GST_REGISTRY_1_0=" + scratch / "registry.bin" + " " + std::getenv("CV_MEDIA_PROBE")
        + " --v4l-dir " + scratch / "no-cameras";
    auto run = runCommand(command, scratch);
    ASSERT_EQ(run.status, 0) << run.err;
    auto found = parseValue(run.out);
    EXPECT_EQ(dumpValue(found["videoCapture"]),
        R"({"recording":false,"sources":[],"cameras":[],"screenSource":null,"frames":true,"framesTee":true,)"
        R"("stills":false,"qualities":[]})");
    EXPECT_EQ(dumpValue(found["videoRecording"]), dumpValue(CVVideoRecordingSupport::empty.toJson()));
    EXPECT_EQ(dumpValue(found["audioRecording"]), R"({"hasSource":false,"formats":["wav"]})");
    EXPECT_TRUE(found["mediaCapturesDirectory"].is_string());
    EXPECT_TRUE(found["mediaCacheDirectory"].is_string());
}

TEST(MediaProbeTool, AnUnreadableCameraListIsAWarningNotAFailure)
{
    TemporaryDirectory scratch("cv-media-probe");
    std::filesystem::create_directories(scratch / "v4l/video0/index");
    auto run = runCommand(std::string(std::getenv("CV_MEDIA_PROBE")) + " --v4l-dir " + scratch / "v4l", scratch);
    ASSERT_EQ(run.status, 0) << run.err;
    auto found = parseValue(run.out);
    EXPECT_TRUE(found["videoCapture"]["cameras"].is_array());
    EXPECT_TRUE(found["videoCapture"]["cameras"].empty());
    EXPECT_NE(run.err.find("[corvane] the camera list could not be read ("), std::string::npos) << run.err;
}

TEST(MediaPlayTool, PlaysAClipToItsEnd)
{
    TemporaryDirectory scratch("cv-media-play");
    std::string clip = scratch / "clip.ogv";
    std::string make = "gst-launch-1.0 -q videotestsrc num-buffers=30 ! video/x-raw,width=320,height=240 ! theoraenc ! "
                       "oggmux ! filesink location="
        + clip + " > /dev/null";
    ASSERT_EQ(runCommand(make, scratch).status, 0);
    auto run = runCommand(std::string(std::getenv("CV_MEDIA_PLAY")) + " " + clip, scratch);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("state: playing\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("frame: 320x240\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("state: completed\n"), std::string::npos) << run.out;
    auto frames = run.out.find("frames: ");
    ASSERT_NE(frames, std::string::npos);
    EXPECT_GT(std::stoi(run.out.substr(frames + 8)), 0);
    EXPECT_EQ(run.out.find("state: failed"), std::string::npos);
}
