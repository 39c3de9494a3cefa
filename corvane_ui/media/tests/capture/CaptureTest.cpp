/*
 * Checks how the capture, recording and audio capabilities are worked out from two replaceable
 * inputs: a directory of camera nodes and a probe that answers for media elements. Most tests
 * write the nodes to a temporary directory and use a fake probe over fixed sets; two use a real
 * loader with a library name that does not exist. Probes that must try to start a source give back
 * tasks, so those tests run on a virtual scheduler and have to turn the loop before reading a
 * result. The last tests cover the directories derived from environment variables and the exact
 * JSON of the records.
 */
#include "corvane_ui/media/capture/MediaRegistration.h"
#include "corvane_ui/media/control/MediaBackend.h"
#include "corvane_ui/media/gstreamer/GStreamerLibrary.h"

#include "corvane_core/support/Lifecycle.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

using namespace cv;
using namespace cv::testing;
using namespace std::chrono_literals;

namespace {

// An ofstream does not create missing directories and does not throw when opening fails, so the
// parent is made first. The temporary stream closes at the end of its statement, so the text is on
// disk when the function returns.
void writeFile(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// A probe over a fixed set of elements; starts answers from `starting` (a name not listed never answers).
struct FakeElements {
    std::set<std::string> present;
    std::map<std::string, bool> starting;
    // Answers for both directions of the app library, pulling from appsink and pushing to appsrc.
    // It is separate from `present`, so the elements can be listed while the library is missing.
    bool app = true;
    // Keeps the names in the order in which a start was tried, which shows both the preference and
    // where the search stopped.
    std::vector<std::string> started;
    // Nobody completes this, so a task taken from it stays pending until the caller gives up.
    Completer<bool> never;

    // The functions capture `this`, so the object must outlive the probe. In return, changes to
    // its sets show through a probe made earlier.
    CVElementProbe probe()
    {
        CVElementProbe p;
        p.loaded = [] { return true; };
        p.available = [this](const std::string& name) { return present.count(name) > 0; };
        // This is a plain function returning a task, not a coroutine. The capture and the name are
        // used before it returns, so no suspended code depends on them.
        p.starts = [this](const std::string& name) -> Task<bool> {
            started.push_back(name);
            auto it = starting.find(name);
            if (it == starting.end())
                return never.task();
            return answer(it->second);
        };
        p.appSinkPull = [this] { return app; };
        p.appSrcPush = [this] { return app; };
        return p;
    }
    // A coroutine keeps its own copy of a parameter passed by value, so the answer does not depend
    // on the map entry it came from.
    static Task<bool> answer(bool value) { co_return value; }
};

// Holds one audio source, pulsesrc, and one AAC encoder, voaacenc. Taking either away therefore
// leaves no substitute. Tests erase from the copy inside FakeElements, never from this set.
const std::set<std::string> kEverything { "x264enc", "h264parse", "mp4mux", "v4l2src", "ximagesrc", "appsink",
    "videoconvert", "videoscale", "tee", "rawvideoparse", "jpegenc", "appsrc", "flvmux", "rtmp2sink", "voaacenc",
    "pulsesrc", "audioconvert", "audioresample", "opusenc", "oggmux", "wavenc", "filesink" };

// video0 (index 0), video1 (index 1), video2 (index 0), vbi0, video10 (index 0), video3 (no index).
void makeCameraFixture(const TemporaryDirectory& dir)
{
    // The index files hold a zero with a line break, bare, or between spaces, and all of them must
    // read as 0. The names carry spaces that must not reach the result.
    writeFile(dir / "video0/index", "0\n");
    writeFile(dir / "video0/name", "  Integrated Camera \n");
    writeFile(dir / "video1/index", "1\n");
    writeFile(dir / "video1/name", "Integrated Camera\n");
    writeFile(dir / "video2/index", "0");
    // Has the same index as a first video node, so only its directory name keeps it out of the
    // list.
    writeFile(dir / "vbi0/index", "0\n");
    writeFile(dir / "video10/index", " 0 ");
    writeFile(dir / "video10/name", "USB Capture");
    writeFile(dir / "video3/name", "Loopback");
}

// With the default empty map there is no display at all, whatever environment the test itself runs
// in.
CVCaptureDevices devicesAt(const std::string& dir, CVEnvironmentMap env = {})
{
    CVCaptureDevices devices;
    devices.video4linuxDirectory = dir;
    devices.environment = std::move(env);
    return devices;
}

} // namespace

TEST(MediaCameras, ListedByNumberFromTheFirstNodeOfEachDevice)
{
    TemporaryDirectory dir("cv-v4l");
    makeCameraFixture(dir);
    // The order is by number: as text, video10 would come before video2. video1 drops out because
    // its index is 1, video2 stays without a name, and video3 counts as a first node because it
    // has no index file.
    auto cameras = listCameras(devicesAt(dir.path()));
    std::vector<CVCameraInfo> expected {
        { 0, "Integrated Camera", "/dev/video0" },
        { 2, std::nullopt, "/dev/video2" },
        { 3, "Loopback", "/dev/video3" },
        { 10, "USB Capture", "/dev/video10" },
    };
    EXPECT_EQ(cameras, expected);
    // A missing directory means no cameras and is not an error.
    EXPECT_TRUE(listCameras(devicesAt(dir / "missing")).empty());

    FakeElements elements { kEverything };
    EXPECT_TRUE(hasCameras(devicesAt(dir.path()), elements.probe()));
    elements.present.erase("v4l2src");
    EXPECT_FALSE(hasCameras(devicesAt(dir.path()), elements.probe()));
    CVCaptureDevices explicitNone = devicesAt(dir / "missing");
    // A camera list given explicitly is taken as the answer even when empty: neither the directory
    // nor v4l2src is there, and the result is still true.
    explicitNone.cameras = std::vector<CVCameraInfo> {};
    EXPECT_TRUE(hasCameras(explicitNone, elements.probe()));
}

TEST(MediaCameras, AnUnreadableIndexIsLoggedAndGivesNoCameras)
{
    TemporaryDirectory dir("cv-v4l");
    // A directory in place of the index file exists but cannot be read as one, which brings about
    // the read failure.
    std::filesystem::create_directories(dir / "video0/index");
    FakeElements elements { kEverything };
    std::vector<std::string> logged;
    auto support = probeVideoCapture(devicesAt(dir.path()), elements.probe(),
        [&](std::string_view code, std::string_view message) { logged.push_back(std::string(code) + " " + std::string(message)); });
    EXPECT_TRUE(support.cameras.empty());
    EXPECT_EQ(support.sources.count(CVCameraLens::external), 0u);
    ASSERT_EQ(logged.size(), 1u);
    // `rfind` with position 0 tests for a prefix. The reason inside the brackets depends on the
    // system, so only the text around it is pinned.
    EXPECT_EQ(logged[0].rfind("CV-MEDIA-102 [corvane] the camera list could not be read (", 0), 0u) << logged[0];
    EXPECT_NE(logged[0].find("); no cameras are reported."), std::string::npos);
}

TEST(MediaScreenSource, OnlyAnX11SessionWithXimagesrcHasOne)
{
    struct Case {
        CVEnvironmentMap env;
        bool ximagesrc;
        bool found;
    };
    // An empty variable counts as unset for both names: an empty WAYLAND_DISPLAY leaves an X11
    // session, while an empty DISPLAY leaves none. A Wayland display rules the source out even
    // when DISPLAY is set.
    const Case cases[] = {
        { { { "DISPLAY", ":0" }, { "WAYLAND_DISPLAY", "wayland-0" } }, true, false },
        { { { "DISPLAY", ":0" }, { "WAYLAND_DISPLAY", "" } }, true, true },
        { { { "DISPLAY", ":0" } }, true, true },
        { { { "DISPLAY", ":0" } }, false, false },
        { { { "DISPLAY", "" } }, true, false },
        { {}, true, false },
    };
    for (const auto& c : cases) {
        FakeElements elements { kEverything };
        if (!c.ximagesrc)
            elements.present.erase("ximagesrc");
        auto source = screenCaptureSource(devicesAt("/nonexistent", c.env), elements.probe());
        EXPECT_EQ(source, c.found ? std::optional<std::string>("ximagesrc use-damage=false show-pointer=true ! video/x-raw,framerate=30/1")
                                  : std::nullopt);
    }
    FakeElements none;
    CVCaptureDevices given = devicesAt("/nonexistent");
    // A source given explicitly is returned as it stands, although this probe has no elements and
    // the environment has no display.
    given.screenSource = "videotestsrc";
    EXPECT_EQ(screenCaptureSource(given, none.probe()), std::optional<std::string>("videotestsrc"));
}

TEST(MediaAudioSource, TheFirstSourceThatStartsWins)
{
    ScopedVirtualScheduler loop;
    // The set sorts its names, with alsasrc first, so the order seen in `started` comes from the
    // code under test and not from this list.
    FakeElements elements { { "pipewiresrc", "pulsesrc", "alsasrc" }, { { "pipewiresrc", false }, { "pulsesrc", true }, { "alsasrc", true } } };
    auto found = probeAudioSource(elements.probe());
    loop->runUntilIdle();
    ASSERT_TRUE(found.isDone());
    EXPECT_EQ(found.result(), std::optional<std::string>("pulsesrc"));
    // alsasrc would start too but is never tried, because the search ends at the first source that
    // answers true.
    EXPECT_EQ(elements.started, (std::vector<std::string> { "pipewiresrc", "pulsesrc" }));
}

TEST(MediaAudioSource, ASourceThatDoesNotAnswerWithinTwoSecondsDoesNotStart)
{
    ScopedVirtualScheduler loop;
    // pipewiresrc never answers; pulsesrc is missing; alsasrc works.
    FakeElements elements { { "pipewiresrc", "alsasrc" }, { { "alsasrc", true } } };
    auto found = probeAudioSource(elements.probe());
    // At 1.9 s the wait for pipewiresrc is still running. The next step reaches 2.1 s, past the
    // limit; alsasrc then answers at once, so no further time is needed.
    loop->advance(1900ms);
    EXPECT_FALSE(found.isDone());
    loop->advance(200ms);
    ASSERT_TRUE(found.isDone());
    EXPECT_EQ(found.result(), std::optional<std::string>("alsasrc"));
}

TEST(MediaAudioRecording, WithoutAnAacEncoderAacIsNoFormatWhileWavIs)
{
    FakeElements elements { kEverything };
    EXPECT_EQ(audioEncoderChain(CVAudioFormat::aac, elements.probe()),
        (std::vector<std::string> { "audioconvert", "audioresample", "voaacenc", "mp4mux" }));
    EXPECT_EQ(probeAudioRecording(elements.probe()).formats,
        (std::vector<CVAudioFormat> { CVAudioFormat::aac, CVAudioFormat::opus, CVAudioFormat::wav }));

    elements.present.erase("voaacenc");
    elements.present.erase("opusenc");
    EXPECT_EQ(aacEncoderElement(elements.probe()), std::nullopt);
    // The chain still names avenc_aac when no AAC encoder is found. A chain is thus no proof that
    // the format works; the list of formats below is what leaves AAC out.
    EXPECT_EQ(audioEncoderChain(CVAudioFormat::aac, elements.probe()),
        (std::vector<std::string> { "audioconvert", "audioresample", "avenc_aac", "mp4mux" }));
    auto support = probeAudioRecording(elements.probe());
    // No start answers are given here, so this reflects only that a source element is present.
    EXPECT_TRUE(support.hasSource);
    EXPECT_EQ(support.formats, (std::vector<CVAudioFormat> { CVAudioFormat::wav }));
    // Even WAV has to be written to a file, so without filesink no format remains.
    elements.present.erase("filesink");
    EXPECT_TRUE(probeAudioRecording(elements.probe()).formats.empty());
}

TEST(MediaRecording, EverythingPresentGivesEveryCapability)
{
    ScopedVirtualScheduler loop;
    TemporaryDirectory dir("cv-v4l");
    makeCameraFixture(dir);
    // pulsesrc needs a start answer here, otherwise its probe would wait on the task that never
    // completes.
    FakeElements elements { kEverything, { { "pulsesrc", true } } };
    auto capture = probeVideoCapture(devicesAt(dir.path(), { { "DISPLAY", ":0" } }), elements.probe());
    EXPECT_TRUE(capture.recording);
    EXPECT_EQ(capture.sources, (std::set<CVCameraLens> { CVCameraLens::external, CVCameraLens::screen }));
    EXPECT_EQ(capture.cameras.size(), 4u);
    EXPECT_TRUE(capture.frames && capture.framesTee && capture.stills);
    EXPECT_EQ(capture.qualities.size(), 3u);
    auto recording = probeVideoRecording(elements.probe());
    loop->runUntilIdle();
    ASSERT_TRUE(recording.isDone());
    // The same encoder fills two fields, one for the RTMP stream and one for recorded sound.
    EXPECT_EQ(recording.result(), (CVVideoRecordingSupport { true, true, "voaacenc", "voaacenc", "pulsesrc" }));
}

TEST(MediaRecording, WithoutTheAppLibraryFramesAndRecordingFromFramesAreMissing)
{
    ScopedVirtualScheduler loop;
    TemporaryDirectory dir("cv-v4l");
    makeCameraFixture(dir);
    FakeElements elements { kEverything, { { "pulsesrc", true } } };
    // appsink and appsrc are still listed as present, so this shows that the elements alone are
    // not enough.
    elements.app = false;
    auto capture = probeVideoCapture(devicesAt(dir.path()), elements.probe());
    EXPECT_FALSE(capture.frames);
    EXPECT_FALSE(capture.framesTee);
    EXPECT_EQ(capture.cameras.size(), 4u);
    EXPECT_TRUE(capture.stills);
    EXPECT_EQ(probeAudioRecording(elements.probe()).formats.size(), 3u);
    auto recording = probeVideoRecording(elements.probe());
    loop->runUntilIdle();
    // An audio source that starts is available, yet the whole record is empty: without pushing
    // frames there is nothing to report, not even the sound part.
    EXPECT_EQ(recording.result(), CVVideoRecordingSupport::empty);

    // The same through a real loader that finds no app library.
    GStreamerLibraryNames names;
    // Only this name is replaced. The others keep their defaults, so this part loads the GStreamer
    // of the machine and needs the elements of at least one audio format.
    names.app = "libcv-no-such-gstapp.so.0";
    GStreamerLoader loader(names);
    auto real = gstreamerElementProbe(&loader);
    EXPECT_FALSE(appSinkFramesAvailable(real));
    EXPECT_EQ(probeVideoCapture(devicesAt(dir.path()), real).cameras.size(), 4u);
    auto realRecording = probeVideoRecording(real);
    loop->runUntilIdle();
    EXPECT_EQ(realRecording.result(), CVVideoRecordingSupport::empty);
    EXPECT_TRUE(probeAudioRecording(real).formats.size() > 0);
}

TEST(MediaRecording, WithoutGStreamerEveryProbeAnswersItsEmptyRecord)
{
    ScopedVirtualScheduler loop;
    GStreamerLibraryNames names;
    names.gstreamer = "libcv-no-such-gstreamer.so.0";
    GStreamerLoader loader(names);
    auto probe = gstreamerElementProbe(&loader);
    TemporaryDirectory dir("cv-v4l");
    makeCameraFixture(dir);
    // The fixture has camera nodes, but without GStreamer they are not reported either.
    EXPECT_EQ(probeVideoCapture(devicesAt(dir.path()), probe), CVVideoCaptureSupport::empty);
    EXPECT_EQ(probeAudioRecording(probe), CVAudioRecordingSupport::empty);
    auto recording = probeVideoRecording(probe);
    auto source = probeAudioSource(probe);
    loop->runUntilIdle();
    EXPECT_EQ(recording.result(), CVVideoRecordingSupport::empty);
    EXPECT_EQ(source.result(), std::nullopt);
}

TEST(MediaDirectories, FollowXdgAndHomeWithEmptyValuesUnset)
{
    std::error_code error;
    // Stands in for the home directory where HOME is missing or relative. The overload with an
    // error code does not throw.
    std::string cwd = std::filesystem::current_path(error).string();
    struct Case {
        CVEnvironmentMap env;
        std::string captures;
        std::string cache;
    };
    const Case cases[] = {
        { { { "XDG_DATA_HOME", "/x/data" }, { "XDG_CACHE_HOME", "/x/cache" }, { "HOME", "/home/u" } }, "/x/data/app/captures",
            "/x/cache/app/corvane-media" },
        { { { "XDG_DATA_HOME", "" }, { "XDG_CACHE_HOME", "" }, { "HOME", "/home/u" } }, "/home/u/.local/share/app/captures",
            "/home/u/.cache/app/corvane-media" },
        { {}, cwd + "/.local/share/app/captures", cwd + "/.cache/app/corvane-media" },
        // A relative base counts as unset.
        { { { "XDG_DATA_HOME", "data" }, { "XDG_CACHE_HOME", "./cache" }, { "HOME", "/home/u" } }, "/home/u/.local/share/app/captures",
            "/home/u/.cache/app/corvane-media" },
        { { { "HOME", "home/u" } }, cwd + "/.local/share/app/captures", cwd + "/.cache/app/corvane-media" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mediaCapturesDirectory(c.env, "app"), c.captures);
        EXPECT_EQ(mediaCacheDirectory(c.env, "app"), c.cache);
    }
}

TEST(MediaCapabilityRecords, JsonForms)
{
    CVVideoCaptureSupport capture;
    capture.sources = { CVCameraLens::screen };
    capture.cameras = { { 0, std::nullopt, "/dev/video0" } };
    capture.qualities = { CVVideoQuality::hd720 };
    // The comparison is on the whole text, so the order of keys counts, and a missing value must
    // appear as null instead of being left out.
    EXPECT_EQ(dumpValue(capture.toJson()),
        R"({"recording":false,"sources":["screen"],"cameras":[{"number":0,"name":null,"devicePath":"/dev/video0"}],)"
        R"("screenSource":null,"frames":false,"framesTee":false,"stills":false,"qualities":["hd720"]})");
    EXPECT_EQ(dumpValue(CVVideoRecordingSupport::empty.toJson()),
        R"({"encodeFromFrames":false,"rtmp":false,"rtmpAudioEncoder":null,"soundEncoder":null,"audioSource":null})");
    EXPECT_EQ(dumpValue(CVAudioRecordingSupport { true, { CVAudioFormat::wav } }.toJson()), R"({"hasSource":true,"formats":["wav"]})");
}
