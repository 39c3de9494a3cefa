#pragma once
// The capture capability probes: which GStreamer elements exist or start, the cameras and the screen
// source, and the three capability records built from them.

#include "corvane_ui/media/capture/CaptureTypes.h"
#include "corvane_ui/media/control/MediaConfig.h"

#include "corvane_core/support/Task.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GstElement GstElement;

namespace cv {

class GStreamerLoader;
struct GStreamerLibrary;

inline constexpr const char* kScreenCaptureDescription
    = "ximagesrc use-damage=false show-pointer=true ! video/x-raw,framerate=30/1";
// How long an audio source may take to reach READY before it counts as not starting.
inline constexpr Duration kAudioSourceStartLimit = std::chrono::seconds(2);

// What the probes ask of GStreamer; the default answers through a loader, tests give their own.
struct CVElementProbe {
    std::function<bool()> loaded;
    std::function<bool(const std::string& name)> available;
    // Whether an element of the factory reaches READY; answers on the loop (the default runs on a worker).
    std::function<Task<bool>(const std::string& name)> starts;
    // The optional app-library functions were found.
    std::function<bool()> appSinkPull;
    std::function<bool()> appSrcPush;
};
CVElementProbe gstreamerElementProbe(GStreamerLoader* loader = nullptr);

// Through the process's loader: false when GStreamer does not load.
bool gstElementAvailable(const std::string& name);
// An element of the factory without a name, or nullptr.
GstElement* gstMakeElement(const GStreamerLibrary& table, const std::string& name);
// Made and brought to READY; the element is always set back to NULL and released.
bool gstElementStarts(const GStreamerLibrary& table, const std::string& name);

// An explicit list counts (even empty); otherwise v4l2src and at least one listed camera.
bool hasCameras(const CVCaptureDevices& devices, const CVElementProbe& probe = gstreamerElementProbe());
// The videoN entries of the video4linux directory whose "index" is "0" (or that have none), by N.
// An "index" or "name" file that cannot be read throws.
std::vector<CVCameraInfo> listCameras(const CVCaptureDevices& devices);
// The explicit source; else on X11 (DISPLAY set, WAYLAND_DISPLAY empty or missing) with ximagesrc the
// constant description; else none.
std::optional<std::string> screenCaptureSource(const CVCaptureDevices& devices,
    const CVElementProbe& probe = gstreamerElementProbe());
bool appSinkFramesAvailable(const CVElementProbe& probe = gstreamerElementProbe());

// A camera list that cannot be read is logged (CV-MEDIA-102) and counts as no cameras.
CVVideoCaptureSupport probeVideoCapture(const CVCaptureDevices& devices,
    const CVElementProbe& probe = gstreamerElementProbe(), CVMediaDiagnostic diagnostic = {});
Task<CVVideoRecordingSupport> probeVideoRecording(CVElementProbe probe = gstreamerElementProbe());
CVAudioRecordingSupport probeAudioRecording(const CVElementProbe& probe = gstreamerElementProbe());

std::optional<std::string> aacEncoderElement(const CVElementProbe& probe = gstreamerElementProbe());
// The first of pipewiresrc, pulsesrc and alsasrc that exists and reaches READY within 2 s.
Task<std::optional<std::string>> probeAudioSource(CVElementProbe probe = gstreamerElementProbe());
std::vector<std::string> audioEncoderChain(CVAudioFormat format, const CVElementProbe& probe = gstreamerElementProbe());

// Computed, never created. An empty XDG value counts as unset; a missing HOME is the working directory.
std::string mediaCapturesDirectory(const CVEnvironmentMap& environment = processEnvironment(),
    std::optional<std::string> executableName = std::nullopt);
std::string mediaCacheDirectory(const CVEnvironmentMap& environment = processEnvironment(),
    std::optional<std::string> executableName = std::nullopt);

} // namespace cv
