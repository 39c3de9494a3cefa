#include "corvane_ui/media/capture/MediaRegistration.h"

#include "corvane_ui/media/control/MediaBackend.h"
#include "corvane_ui/media/gstreamer/GStreamerPlayer.h"

#include "corvane_core/logging/Logger.h"
#include "corvane_core/support/Lifecycle.h"

namespace cv {

CVMediaCache::CVMediaCache(std::string directory, CVHttpSender transport)
    : m_directory(std::move(directory))
    , m_transport(std::move(transport))
{
}

Value CVMediaCapabilities::toJson() const
{
    Value out = Value::object();
    out["videoCapture"] = videoCapture.toJson();
    out["videoRecording"] = videoRecording.toJson();
    out["audioRecording"] = audioRecording.toJson();
    out["mediaCapturesDirectory"] = capturesDirectory;
    out["mediaCacheDirectory"] = cacheDirectory;
    return out;
}

namespace {

std::shared_ptr<const CVMediaCapabilities>& capabilitiesSlot()
{
    static std::shared_ptr<const CVMediaCapabilities> slot;
    return slot;
}

Task<bool> runRegistration(CVMediaRegistrationOptions options)
{
    auto config = mediaConfigFactory()();
    CVMediaDiagnostic log = options.diagnostic ? options.diagnostic : config.diagnostic;
    if (!loadGStreamer())
        co_return false;
    CVMediaBackends::registerPlayer(gstreamerPlayerFactory);
    setMediaAvailable(true);
    auto capabilities = std::make_shared<CVMediaCapabilities>();
    capabilities->cacheDirectory = mediaCacheDirectory();
    setProcessMediaCache(std::make_shared<CVMediaCache>(capabilities->cacheDirectory, sendHttpRequest));
    CVElementProbe probe = options.probe ? *options.probe : gstreamerElementProbe();
    capabilities->audioRecording = probeAudioRecording(probe);
    capabilities->capturesDirectory = mediaCapturesDirectory();
    capabilities->captureConfig = mediaConfigFactory()();
    capabilities->videoRecording = co_await probeVideoRecording(probe);
    capabilities->videoCapture = probeVideoCapture(options.devices, probe, log);
    capabilities->audioSource = capabilities->videoRecording.audioSource;
    if (!capabilities->videoRecording.soundEncoder)
        capabilities->audioSource = co_await probeAudioSource(probe);
    if (log)
        log("CV-MEDIA-101", "media probes: " + dumpValue(capabilities->toJson()));
    capabilitiesSlot() = capabilities;
    co_return true;
}

Task<bool> guardedRegistration(CVMediaRegistrationOptions options)
{
    std::string failure;
    try {
        co_return co_await runRegistration(std::move(options));
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    rootLogger().log("The media registration failed: " + failure, CVLogLevel::warn);
    co_return false;
}

struct Schedule {
    bool scheduled = false;
    bool started = false;
    std::optional<StartupTrace::ListenerId> listener;
};

Schedule& schedule()
{
    static Schedule state;
    return state;
}

bool firstFrameMarked()
{
    for (const auto& phase : StartupTrace::current().phases())
        if (phase.name == "first frame")
            return true;
    return false;
}

void startOnIdle(std::function<Task<bool>()> registration)
{
    auto& state = schedule();
    if (state.started)
        return;
    state.started = true;
    scheduler().schedule(Duration::zero(), [registration] { guardCallback([&] { spawn(registration()); }); });
}

} // namespace

Task<bool> registerMediaBindings(CVMediaRegistrationOptions options) { return guardedRegistration(std::move(options)); }

std::shared_ptr<const CVMediaCapabilities> mediaCapabilities() { return capabilitiesSlot(); }

bool mediaAudioSourceAvailable()
{
    auto capabilities = capabilitiesSlot();
    return capabilities && capabilities->audioSource.has_value();
}

bool scheduleMediaBindings()
{
    return scheduleMediaBindingsWith([] { return registerMediaBindings(); });
}

bool scheduleMediaBindingsWith(std::function<Task<bool>()> registration)
{
    auto& state = schedule();
    if (state.scheduled)
        return false;
    state.scheduled = true;
    if (firstFrameMarked()) {
        startOnIdle(std::move(registration));
        return true;
    }
    state.listener = StartupTrace::current().addListener([registration] {
        if (firstFrameMarked())
            startOnIdle(registration);
    });
    return true;
}

void resetMediaBindingsScheduleForTesting()
{
    auto& state = schedule();
    if (state.listener)
        StartupTrace::current().removeListener(*state.listener);
    state = {};
}

} // namespace cv
