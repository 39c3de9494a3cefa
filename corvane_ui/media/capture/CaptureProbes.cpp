/*
 * Works out what capture and recording a machine offers by asking a CVElementProbe about GStreamer
 * elements and by reading the video4linux directory and the environment. The functions that build
 * the capability records see GStreamer only through that probe, so a substitute can drive them
 * without the library. They ask loaded() first and answer their empty record when it is false.
 * Existence checks run directly in the caller, while start checks go through probe.starts, which
 * the default probe hands to a worker. No answer is kept here, so a later call asks again.
 */
#include "corvane_ui/media/capture/CaptureProbes.h"

#include "corvane_ui/media/gstreamer/GStreamerLibrary.h"

#include "corvane_core/support/Files.h"
#include "corvane_core/support/TextTrim.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace cv {

namespace {

// Wraps a value already known in a task, so that the starts lambda can return a Task on both of
// its paths without being a coroutine itself.
Task<bool> answer(bool value) { co_return value; }

// Stops at the first missing element, so the names after it are not asked for.
bool allAvailable(const CVElementProbe& probe, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (!probe.available(name))
            return false;
    return true;
}

// Whether the path exists; a check that fails for another reason throws.
bool pathExists(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) == 0)
        return true;
    // ENOTDIR means that a parent in the path is a plain file, so the path cannot exist either.
    // Other errors, such as EACCES, say nothing about existence and reach the throw.
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    throw StateError("Cannot check " + path + ": " + std::strerror(errno));
}

// Accepts "video" followed by one to nine digits and nothing else: "video12" gives 12, while
// "video" and "video1a" give nothing.
std::optional<int> videoNumber(const std::string& name)
{
    // At most nine digits are let through, so the largest value is 999999999, which fits a 32-bit
    // int and keeps std::stoi from throwing out of range.
    if (name.size() <= 5 || name.compare(0, 5, "video") != 0 || name.size() > 5 + 9)
        return std::nullopt;
    for (std::size_t i = 5; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return std::nullopt;
    return std::stoi(name.substr(5));
}

std::string executableFileName()
{
    // The error_code overload does not throw; a link that cannot be read gives the fixed name
    // instead.
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("corvane") : exe.filename().string();
}

// A relative XDG base or HOME counts as unset: it would follow the working directory.
std::string home(const CVEnvironmentMap& environment, const char* xdg, const char* fallback)
{
    // Answers a pointer into the environment map, valid only as long as that map is unchanged, or
    // nullptr for a missing, empty or relative value.
    auto absolute = [&](const char* name) {
        auto it = environment.find(name);
        return it != environment.end() && !it->second.empty() && it->second.front() == '/' ? &it->second : nullptr;
    };
    if (const std::string* value = absolute(xdg))
        return *value;
    std::string base;
    if (const std::string* value = absolute("HOME"))
        base = *value;
    else {
        std::error_code error;
        base = std::filesystem::current_path(error).string();
    }
    // The fallback brings its own leading slash: HOME=/home/u with "/.cache" gives
    // "/home/u/.cache". An XDG value is returned above without it.
    return base + fallback;
}

} // namespace

// The lambdas hold a bare pointer to the loader, so a given loader must outlive the probe and its
// copies. Building the probe loads nothing; the first question does.
CVElementProbe gstreamerElementProbe(GStreamerLoader* given)
{
    GStreamerLoader* loader = given ? given : &processGStreamerLoader();
    CVElementProbe probe;
    probe.loaded = [loader] { return loader->load(); };
    probe.available = [loader](const std::string& name) {
        // load() has to succeed before library() is dereferenced.
        if (!loader->load())
            return false;
        const auto& gst = *loader->library();
        GstElementFactory* factory = gst.gst_element_factory_find(name.c_str());
        if (!factory)
            return false;
        // The find call hands over a reference to the factory, which must be released even though
        // only its existence matters.
        gst.gst_object_unref(factory);
        return true;
    };
    probe.starts = [loader](const std::string& name) -> Task<bool> {
        if (!loader->load())
            return answer(false);
        const GStreamerLibrary* table = loader->library();
        // The name is captured by value because the work may run after this call has returned.
        // Reaching READY can open a device and block, hence the blocking lane.
        return runOnWorker([table, name] { return gstElementStarts(*table, name); }, WorkerLane::blocking);
    };
    // A loaded GStreamer does not imply the app functions, so each pointer is checked on its own
    // after the load.
    probe.appSinkPull = [loader] { return loader->load() && loader->app().gst_app_sink_try_pull_sample != nullptr; };
    probe.appSrcPush = [loader] { return loader->load() && loader->app().gst_app_src_push_buffer != nullptr; };
    return probe;
}

bool gstElementAvailable(const std::string& name) { return gstreamerElementProbe().available(name); }

GstElement* gstMakeElement(const GStreamerLibrary& table, const std::string& name)
{
    return table.gst_element_factory_make(name.c_str(), nullptr);
}

// Tries a real state change rather than a registry lookup, so it can block and should not run on
// the loop.
bool gstElementStarts(const GStreamerLibrary& table, const std::string& name)
{
    GstElement* element = gstMakeElement(table, name);
    if (!element)
        return false;
    bool started = false;
    // An exception is held back until the element has been set to NULL and released, then
    // rethrown; leaving directly would leak the element.
    std::exception_ptr failure;
    try {
        // Only an outright failure counts against the element; an asynchronous change passes as
        // started.
        started = table.gst_element_set_state(element, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    } catch (...) {
        failure = std::current_exception();
    }
    // GStreamer requires an element to be in the NULL state before its last reference goes, so
    // this comes before the unref, also after a failed start.
    table.gst_element_set_state(element, GST_STATE_NULL);
    table.gst_object_unref(element);
    if (failure)
        std::rethrow_exception(failure);
    return started;
}

bool hasCameras(const CVCaptureDevices& devices, const CVElementProbe& probe)
{
    if (devices.cameras)
        return true;
    // The element is checked first, so without v4l2src the directory is not read and its errors
    // cannot be thrown.
    return probe.available("v4l2src") && !listCameras(devices).empty();
}

std::vector<CVCameraInfo> listCameras(const CVCaptureDevices& devices)
{
    std::vector<CVCameraInfo> cameras;
    const auto& dir = devices.video4linuxDirectory;
    if (!pathExists(dir))
        return cameras;
    std::error_code error;
    std::filesystem::directory_iterator entries(dir, std::filesystem::directory_options::follow_directory_symlink, error);
    if (error)
        throw StateError("Cannot list " + dir + ": " + error.message());
    for (const auto& entry : entries) {
        std::string name = entry.path().filename().string();
        // A path that ends in a slash has an empty filename(), so the name is then taken from its
        // parent path.
        if (name.empty())
            name = entry.path().parent_path().filename().string();
        auto number = videoNumber(name);
        if (!number)
            continue;
        std::string base = entry.path().string();
        std::string indexPath = base + "/index";
        if (pathExists(indexPath)) {
            // One device can register several videoN nodes, told apart by "index", and keeping
            // index 0 avoids listing it repeatedly. The text "0\n" trims to "0" and stays; "1\n"
            // is skipped, as is a read that gives no content.
            auto index = readFileCapped(indexPath, 4096);
            if (!index || trimText(*index) != "0")
                continue;
        }
        CVCameraInfo camera;
        camera.number = *number;
        camera.devicePath = "/dev/" + name;
        std::string namePath = base + "/name";
        if (pathExists(namePath))
            if (auto text = readFileCapped(namePath, 4096))
                camera.name = trimmedText(*text);
        cameras.push_back(std::move(camera));
    }
    // Directory order is unspecified. Sorting by number puts video2 before video10, which sorting
    // by name would not.
    std::sort(cameras.begin(), cameras.end(), [](const CVCameraInfo& a, const CVCameraInfo& b) { return a.number < b.number; });
    return cameras;
}

std::optional<std::string> screenCaptureSource(const CVCaptureDevices& devices, const CVElementProbe& probe)
{
    // An explicit source is answered as it is, with no look at the display or the elements.
    if (devices.screenSource)
        return devices.screenSource;
    auto value = [&](const char* name) {
        auto it = devices.environment.find(name);
        return it == devices.environment.end() ? std::string() : it->second;
    };
    // A Wayland session often sets DISPLAY as well, for its X compatibility server, where
    // ximagesrc would not see the whole desktop. So a non-empty WAYLAND_DISPLAY rules it out.
    if (!value("DISPLAY").empty() && value("WAYLAND_DISPLAY").empty() && probe.available("ximagesrc"))
        return std::string(kScreenCaptureDescription);
    return std::nullopt;
}

bool appSinkFramesAvailable(const CVElementProbe& probe)
{
    // Both halves are needed: the appsink element delivers the frames, and the pull function is
    // how the program fetches them.
    return probe.loaded() && probe.appSinkPull() && allAvailable(probe, { "appsink", "videoconvert", "videoscale" });
}

CVVideoCaptureSupport probeVideoCapture(const CVCaptureDevices& devices, const CVElementProbe& probe,
    CVMediaDiagnostic diagnostic)
{
    if (!probe.loaded())
        return CVVideoCaptureSupport::empty;
    CVVideoCaptureSupport support;
    support.recording = allAvailable(probe, { "x264enc", "h264parse", "mp4mux" });
    bool external = false;
    if (devices.cameras) {
        support.cameras = *devices.cameras;
        // An explicit list turns the external source on without asking for v4l2src, even when the
        // list is empty.
        external = true;
    } else {
        try {
            support.cameras = listCameras(devices);
            // Without v4l2src the cameras found stay in the record, but external is not offered as
            // a source.
            external = !support.cameras.empty() && probe.available("v4l2src");
        } catch (const std::exception& e) {
            // The availability question can throw after the list was assigned, so the list is
            // cleared to agree with external, which is still false.
            support.cameras.clear();
            if (diagnostic)
                diagnostic("CV-MEDIA-102",
                    std::string("[corvane] the camera list could not be read (") + e.what() + "); no cameras are reported.");
        }
    }
    if (external)
        support.sources.insert(CVCameraLens::external);
    support.screenSource = screenCaptureSource(devices, probe);
    if (support.screenSource)
        support.sources.insert(CVCameraLens::screen);
    support.frames = appSinkFramesAvailable(probe);
    support.framesTee = support.frames && probe.available("tee");
    support.stills = allAvailable(probe, { "rawvideoparse", "jpegenc" });
    // The qualities come all together or not at all; they depend on the encoder elements, not on
    // what a camera can deliver.
    if (support.recording)
        support.qualities = { CVVideoQuality::sd480, CVVideoQuality::hd720, CVVideoQuality::hd1080 };
    return support;
}

// Takes the probe by value because the coroutine can suspend, and a reference to the caller's
// probe might not live that long.
Task<CVVideoRecordingSupport> probeVideoRecording(CVElementProbe probe)
{
    if (!probe.loaded() || !probe.appSrcPush())
        co_return CVVideoRecordingSupport::empty;
    CVVideoRecordingSupport support;
    support.encodeFromFrames = allAvailable(probe, { "appsrc", "videoconvert", "x264enc", "h264parse", "mp4mux" });
    auto aac = aacEncoderElement(probe);
    // RTMP builds on the frame encoder and adds its own muxer and sink. It can be true with no
    // audio encoder, in which case rtmpAudioEncoder stays empty.
    if (support.encodeFromFrames && allAvailable(probe, { "flvmux", "rtmp2sink" })) {
        support.rtmp = true;
        support.rtmpAudioEncoder = aac;
    }
    support.soundEncoder = aac;
    // Starting sources is slow, so it is skipped when no AAC encoder could use the sound. The
    // registration then asks for the source itself.
    if (aac)
        support.audioSource = co_await probeAudioSource(probe);
    co_return support;
}

CVAudioRecordingSupport probeAudioRecording(const CVElementProbe& probe)
{
    if (!probe.loaded())
        return CVAudioRecordingSupport::empty;
    CVAudioRecordingSupport support;
    // Existence is enough here; unlike probeAudioSource, no element is started, so hasSource can
    // be true where that function finds nothing.
    support.hasSource = probe.available("pipewiresrc") || probe.available("pulsesrc") || probe.available("alsasrc");
    for (auto format : kAudioFormatNames.values()) {
        auto chain = audioEncoderChain(format, probe);
        // The chain ends at the muxer or wavenc, so the file sink is added before a format is
        // judged by its whole chain.
        chain.push_back("filesink");
        bool all = true;
        for (const auto& element : chain) {
            if (!probe.available(element)) {
                all = false;
                break;
            }
        }
        if (all)
            support.formats.push_back(format);
    }
    return support;
}

std::optional<std::string> aacEncoderElement(const CVElementProbe& probe)
{
    // The order is the preference: the first encoder found wins.
    for (const char* name : { "avenc_aac", "voaacenc", "fdkaacenc" })
        if (probe.available(name))
            return std::string(name);
    return std::nullopt;
}

Task<std::optional<std::string>> probeAudioSource(CVElementProbe probe)
{
    if (!probe.loaded())
        co_return std::nullopt;
    for (const char* name : { "pipewiresrc", "pulsesrc", "alsasrc" }) {
        if (!probe.available(name))
            continue;
        bool started = false;
        try {
            // Candidates are tried one after another, each with its own limit, so three that hang
            // cost about 3 x 2 = 6 seconds.
            started = co_await withTimeout(probe.starts(name), kAudioSourceStartLimit,
                std::string(name) + " did not reach READY in time");
        } catch (const std::exception&) {
            // A timeout and a failed start are treated alike: the loop moves on to the next
            // candidate.
            started = false;
        }
        if (started)
            co_return std::string(name);
    }
    co_return std::nullopt;
}

std::vector<std::string> audioEncoderChain(CVAudioFormat format, const CVElementProbe& probe)
{
    switch (format) {
    case CVAudioFormat::aac:
        // With no AAC encoder the chain still names avenc_aac, so probeAudioRecording finds that
        // element missing and leaves the format out.
        return { "audioconvert", "audioresample", aacEncoderElement(probe).value_or("avenc_aac"), "mp4mux" };
    case CVAudioFormat::opus:
        return { "audioconvert", "audioresample", "opusenc", "oggmux" };
    case CVAudioFormat::wav:
        return { "audioconvert", "wavenc" };
    }
    // Reached only by a value outside the enum.
    return {};
}

// With HOME=/home/u, no XDG_DATA_HOME and the name "app" this gives
// "/home/u/.local/share/app/captures".
std::string mediaCapturesDirectory(const CVEnvironmentMap& environment, std::optional<std::string> executableName)
{
    return home(environment, "XDG_DATA_HOME", "/.local/share") + "/" + executableName.value_or(executableFileName())
        + "/captures";
}

// With XDG_CACHE_HOME=/var/c and the name "app" this gives "/var/c/app/corvane-media".
std::string mediaCacheDirectory(const CVEnvironmentMap& environment, std::optional<std::string> executableName)
{
    return home(environment, "XDG_CACHE_HOME", "/.cache") + "/" + executableName.value_or(executableFileName())
        + "/corvane-media";
}

} // namespace cv
