#pragma once
// The media registration: loads GStreamer, installs the player factory, marks media available, makes
// the media cache and runs the capture probes. The binding table's hook only schedules it, once, after
// the first frame.

#include "corvane_ui/media/capture/CaptureProbes.h"
#include "corvane_ui/media/control/MediaBackend.h"
#include "corvane_ui/media/control/MediaConfig.h"

#include "corvane_core/transport/Http.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace cv {

// The process's media cache: its directory and the core's HTTP transport. Nothing in this system
// downloads media, so it stores nothing and creates no directory.
class CVMediaCache {
public:
    CVMediaCache(std::string directory, CVHttpSender transport);
    const std::string& directory() const { return m_directory; }
    const CVHttpSender& transport() const { return m_transport; }

private:
    std::string m_directory;
    CVHttpSender m_transport;
};

// What the registration found, for the capture and recording service.
struct CVMediaCapabilities {
    CVVideoCaptureSupport videoCapture;
    CVVideoRecordingSupport videoRecording;
    CVAudioRecordingSupport audioRecording;
    // The audio source that starts, behind the microphone permission.
    std::optional<std::string> audioSource;
    std::string capturesDirectory;
    std::string cacheDirectory;
    CVMediaBackendConfig captureConfig;

    Value toJson() const;
};

struct CVMediaRegistrationOptions {
    CVCaptureDevices devices;
    std::optional<CVElementProbe> probe;
    // Where the registration logs; the configuration's diagnostic callback when none.
    CVMediaDiagnostic diagnostic;
};

// Answers whether GStreamer is available. Never fails: anything unexpected is logged and answers false.
Task<bool> registerMediaBindings(CVMediaRegistrationOptions options = {});

// The last registration's findings, or nullptr before one ran. The first call after deferMediaBindings
// starts the deferred registration and answers what is known now (nullptr).
std::shared_ptr<const CVMediaCapabilities> mediaCapabilities();
// Whether the probes found an audio source that starts (false before the registration ran; the first
// call after deferMediaBindings starts it, as mediaCapabilities does).
bool mediaAudioSourceAvailable();

// The binding table's hook: registers the media bindings without loading anything, so that a client
// that never plays a medium maps no GStreamer, plugin, audio device or GL library. GStreamer loads when
// a player is first asked for or the media-available flag is first read (a video about to show); the
// whole registration with its probes runs, once, when its findings are first asked for. Answers true
// when this call installed the bindings (a later call answers false and changes nothing).
bool deferMediaBindings();

struct CVDeferredMediaBindings {
    // Loads the player backend: answers whether it is available (GStreamer loaded).
    std::function<bool()> loadBackend;
    // The player made once the backend loaded.
    CVMediaPlayerFactory player;
    // The registration with its probes.
    std::function<Task<bool>()> registration;
};
// The same with what it runs given (tests).
bool deferMediaBindingsWith(CVDeferredMediaBindings bindings);
void resetMediaBindingsScheduleForTesting();

} // namespace cv
