/*
 * Tests the registration of the media bindings inside the process, and two command-line tools as
 * child processes. Registering directly runs the probes and publishes their findings once the loop
 * has turned; the deferred way splits the work into loading the backend, making a player and
 * registering, each started by its first use. All of this lives in process-wide state, so the
 * fixture puts it back after each test and supplies a virtual scheduler. The tool tests take the
 * program paths from CV_MEDIA_PROBE and CV_MEDIA_PLAY, which must be set, and judge exit status
 * and output.
 */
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
    // Stays at -1 when the command could not be started or did not exit normally, so no such case
    // passes for an exit status of 0.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a command line through the shell (paths of our own making only), capturing both outputs.
Run runCommand(const std::string& command, const TemporaryDirectory& scratch)
{
    Run run;
    // popen gives only one stream, so the error output goes through a file. Each run with the same
    // scratch directory overwrites it.
    std::string errPath = scratch / "stderr.txt";
    FILE* pipe = popen((command + " 2>" + errPath).c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    // Reads to the end before closing, so the child cannot block on a full pipe.
    while (std::fgets(buffer, sizeof buffer, pipe))
        run.out += buffer;
    // Waits for the child to end, so the error file is complete when it is read below.
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(errPath);
    run.err.assign(std::istreambuf_iterator<char>(err), {});
    return run;
}

class MediaRegistration : public ::testing::Test {
protected:
    // None of this state belongs to the fixture object. Left in place, a later test would find a
    // player or a deferred schedule already installed, and its own first installation could be
    // refused.
    void TearDown() override
    {
        CVMediaBackends::registerPlayer(nullptr);
        setMediaAvailable(false);
        setProcessMediaCache(nullptr);
        resetMediaBindingsScheduleForTesting();
    }
    // Being a member, the scheduler is destroyed only after TearDown has run, so the resets still
    // have a loop.
    ScopedVirtualScheduler loop;
};

} // namespace

TEST_F(MediaRegistration, InstallsThePlayerAndSurvivesAnUnreadableCameraList)
{
    TemporaryDirectory dir("cv-v4l");
    // A directory where a file is expected makes the read of the index fail.
    std::filesystem::create_directories(dir / "video0/index");
    CVMediaRegistrationOptions options;
    options.devices.video4linuxDirectory = dir.path();
    std::vector<std::string> logged;
    options.diagnostic = [&](std::string_view code, std::string_view message) {
        logged.push_back(std::string(code) + " " + std::string(message));
    };
    auto registered = registerMediaBindings(options);
    // The registration is a task, so its findings are there only after the loop has run.
    loop->runUntilIdle();
    ASSERT_TRUE(registered.isDone());
    EXPECT_TRUE(registered.result());
    EXPECT_TRUE(CVMediaBackends::hasPlayer());
    EXPECT_TRUE(mediaAvailable());
    EXPECT_TRUE(mediaConfigFactory()().mediaAvailable);
    ASSERT_NE(processMediaCache(), nullptr);
    // The start of the path depends on the environment of the test run, so only the last part is
    // checked.
    EXPECT_NE(processMediaCache()->directory().find("/corvane-media"), std::string::npos);
    ASSERT_NE(mediaCapabilities(), nullptr);
    EXPECT_TRUE(mediaCapabilities()->videoCapture.cameras.empty());
    bool cameraWarning = false, summary = false;
    // Collects with `|=`, so other messages may appear and the order does not matter.
    for (auto& line : logged) {
        cameraWarning |= line.rfind("CV-MEDIA-102 [corvane] the camera list could not be read", 0) == 0;
        summary |= line.rfind("CV-MEDIA-101 media probes: {", 0) == 0;
    }
    EXPECT_TRUE(cameraWarning);
    EXPECT_TRUE(summary);
}

namespace {

Task<bool> answer(bool value) { co_return value; }

// pulsesrc is the only element present, so the search has a single candidate and `starts` alone
// decides the outcome. The flag is captured by value and stays valid after this function returns.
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
    // The second round registers again without a reset in between, so its findings must replace
    // those of the first: pulsesrc first, then no source.
    for (bool starts : { true, false }) {
        CVMediaRegistrationOptions options;
        options.devices.video4linuxDirectory = "/nonexistent";
        options.probe = elementsWithAudioSource(starts);
        options.diagnostic = [](std::string_view, std::string_view) { };
        auto registered = registerMediaBindings(options);
        loop->runUntilIdle();
        // The registration succeeds in both rounds; a missing microphone is a finding, not a
        // failure.
        ASSERT_TRUE(registered.result());
        EXPECT_EQ(mediaCapabilities()->audioSource, starts ? std::optional<std::string>("pulsesrc") : std::nullopt);
        EXPECT_EQ(mediaAudioSourceAvailable(), starts);
    }
}

namespace {

// Bindings that count what runs; the backend "loads" by setting the flag, as the real loader does.
struct CountedBindings {
    int loads = 0;
    int players = 0;
    int registrations = 0;
    // Set to false, it plays a machine where the backend cannot be loaded; the availability flag
    // is then left alone.
    bool backendLoads = true;

    // The functions capture `this`, so the counters must live as long as the bindings can still be
    // called.
    CVDeferredMediaBindings bindings()
    {
        return { .loadBackend = [this] {
                    ++loads;
                    if (backendLoads)
                        setMediaAvailable(true);
                    return backendLoads;
                },
            .player = [this](const CVMediaTarget&, CVMediaKind) -> std::shared_ptr<CVMediaBackend> {
                ++players;
                return std::make_shared<CVUnboundMediaBackend>("counted");
            },
            .registration = [this]() -> Task<bool> {
                ++registrations;
                return answer(true);
            } };
    }
};

} // namespace

TEST_F(MediaRegistration, DeferredBindingsLoadNothingUntilUsedAndEachPartOnlyOnce)
{
    CountedBindings counted;
    EXPECT_TRUE(deferMediaBindingsWith(counted.bindings()));
    // A second installation is refused, and the first stays in force.
    EXPECT_FALSE(deferMediaBindingsWith(counted.bindings()));
    // Ten seconds of virtual time would bring out work started by a timer.
    loop->advance(10s);
    EXPECT_EQ(counted.loads, 0);
    EXPECT_EQ(counted.registrations, 0);
    // A player slot is there at once, so a media box built early still gets one when it asks.
    EXPECT_TRUE(CVMediaBackends::hasPlayer());

    // A video about to show reads the flag through its configuration: the backend loads, once.
    EXPECT_TRUE(mediaConfigFactory()().mediaAvailable);
    EXPECT_TRUE(mediaAvailable());
    ASSERT_NE(CVMediaBackends::playerFor(CVMediaTarget {}), nullptr);
    ASSERT_NE(CVMediaBackends::playerFor(CVMediaTarget {}), nullptr);
    // Three requests came before this, one for the configuration and two for a player, and they
    // share one load. Players are not shared: each request makes its own.
    EXPECT_EQ(counted.loads, 1);
    EXPECT_EQ(counted.players, 2);
    // Playing runs no probe.
    loop->advance(1s);
    EXPECT_EQ(counted.registrations, 0);

    // Asking for the findings starts the registration after the caller's frame, once.
    EXPECT_EQ(mediaCapabilities(), nullptr);
    EXPECT_FALSE(mediaAudioSourceAvailable());
    // The two questions above have asked for the registration, but it must not run inside the
    // caller. It waits for the loop.
    EXPECT_EQ(counted.registrations, 0);
    loop->runUntilIdle();
    EXPECT_EQ(counted.registrations, 1);
    // The counted registration publishes no findings, yet asking again must not start it a second
    // time.
    mediaCapabilities();
    loop->runUntilIdle();
    EXPECT_EQ(counted.registrations, 1);
}

TEST_F(MediaRegistration, APlayerAskedForFirstLoadsTheBackendAndNoneComesWithoutIt)
{
    CountedBindings counted;
    counted.backendLoads = false;
    ASSERT_TRUE(deferMediaBindingsWith(counted.bindings()));
    EXPECT_EQ(CVMediaBackends::playerFor(CVMediaTarget {}), nullptr);
    EXPECT_EQ(CVMediaBackends::playerFor(CVMediaTarget {}), nullptr);
    EXPECT_FALSE(mediaAvailable());
    EXPECT_FALSE(mediaConfigFactory()().mediaAvailable);
    // Tried once: a machine without GStreamer pays for the attempt only once.
    EXPECT_EQ(counted.loads, 1);
    // The load is checked before the player function is called, so a failed load never gets as far
    // as making one.
    EXPECT_EQ(counted.players, 0);
}

TEST_F(MediaRegistration, TheBindingTablesHookLoadsNothingAndInstallsOnlyOnce)
{
    auto hooks = applicationDesktopHooks();
    ASSERT_TRUE(static_cast<bool>(hooks.registerMediaBindings));
    EXPECT_TRUE(hooks.registerMediaBindings());
    EXPECT_FALSE(hooks.registerMediaBindings());
    loop->advance(10s);
    // Asking for the findings can itself put the registration on the loop, so the schedule is
    // reset before the loop turns again.
    EXPECT_EQ(mediaCapabilities(), nullptr);
    resetMediaBindingsScheduleForTesting();
}

TEST(MediaProbeTool, ARestrictedPluginSetReportsExactlyWhatItAllows)
{
    TemporaryDirectory scratch("cv-media-plugins");
    std::filesystem::create_directories(scratch / "plugins");
    // The plugins must be installed in this directory; the loop below stops the test at the first
    // one missing.
    const std::string system = "/usr/lib/x86_64-linux-gnu/gstreamer-1.0/";
    for (const char* plugin : { "libgstcoreelements.so", "libgstapp.so", "libgstvideoconvertscale.so",
             "libgstaudioconvert.so", "libgstwavenc.so", "libgstjpeg.so" }) {
        ASSERT_TRUE(std::filesystem::exists(system + plugin)) << plugin;
        std::filesystem::create_symlink(system + plugin, scratch / ("plugins/" + std::string(plugin)));
    }
    // The inherited plugin paths are removed, so only the linked plugins can be found, and the
    // private registry file keeps results cached elsewhere out. DISPLAY is set and WAYLAND_DISPLAY
    // removed, so a missing screen source is due to the missing element.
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
    // The two fields are independent: WAV can be written although no audio source is there. AAC
    // and Opus drop out because no plugin for them is linked.
    EXPECT_EQ(dumpValue(found["audioRecording"]), R"({"hasSource":false,"formats":["wav"]})");
    // The paths depend on the environment of the run, so only their type is checked.
    EXPECT_TRUE(found["mediaCapturesDirectory"].is_string());
    EXPECT_TRUE(found["mediaCacheDirectory"].is_string());
}

TEST(MediaProbeTool, AnUnreadableCameraListIsAWarningNotAFailure)
{
    TemporaryDirectory scratch("cv-media-probe");
    std::filesystem::create_directories(scratch / "v4l/video0/index");
    // `/` binds tighter than `+`, so the directory path is joined before it is added to the
    // command.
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
    // Making the clip needs gst-launch-1.0 with Theora and Ogg support, so a failure here stops
    // the test before the player is tried.
    ASSERT_EQ(runCommand(make, scratch).status, 0);
    auto run = runCommand(std::string(std::getenv("CV_MEDIA_PLAY")) + " " + clip, scratch);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("state: playing\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("frame: 320x240\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("state: completed\n"), std::string::npos) << run.out;
    auto frames = run.out.find("frames: ");
    ASSERT_NE(frames, std::string::npos);
    // The label `frames: ` is 8 characters long, so the number starts 8 further on, and `stoi`
    // stops at the first character that is not a digit. The clip has 30 frames, but the test asks
    // only for more than none.
    EXPECT_GT(std::stoi(run.out.substr(frames + 8)), 0);
    EXPECT_EQ(run.out.find("state: failed"), std::string::npos);
}
