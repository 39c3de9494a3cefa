/*
 * Brings up media support in one of two ways: a full registration that loads GStreamer and runs
 * the probes, or a deferred one that installs hooks and leaves that work until it is asked for.
 * Two function-local statics, deferred() and capabilitiesSlot(), keep the state between calls.
 * Requests for a player or for availability lead to loadDeferredBackend, while a request for
 * capabilities schedules the registration. Findings are stored only after the last probe, so a
 * reader gets a complete record or null.
 */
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

// A function-local static is built on first use, so it does not depend on the initialisation order
// of other files.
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
    // Player, flag and cache are set up before the probes, so playback need not wait for slow
    // source checks. They also stay in place if a probe throws later and the registration answers
    // false.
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
    // probeVideoRecording looks for a source only when it found an AAC encoder. Opus and WAV
    // recording need a source too, so it is looked for here in the other case.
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
    // The slot keeps its earlier content after a failure, and registrationStarted stays set, so
    // mediaCapabilities does not start a second attempt.
    rootLogger().log("The media registration failed: " + failure, CVLogLevel::warn);
    co_return false;
}

struct Deferred {
    bool installed = false;
    bool loadTried = false;
    bool registrationStarted = false;
    CVDeferredMediaBindings bindings;
};

Deferred& deferred()
{
    static Deferred state;
    return state;
}

bool loadDeferredBackend()
{
    auto& state = deferred();
    if (!state.installed)
        return mediaAvailable();
    if (!state.loadTried) {
        // Marked before loadBackend runs, so a failed load is not repeated and a nested call does
        // not load again. The loader hook is removed first for the same reason: reading the flag
        // must not lead back here.
        state.loadTried = true;
        setMediaAvailabilityLoader(nullptr);
        guardCallback([&] { state.bindings.loadBackend(); });
    }
    // The result of loadBackend is not used; the flag it leaves behind decides.
    return mediaAvailable();
}

void startDeferredRegistration()
{
    auto& state = deferred();
    if (!state.installed || state.registrationStarted)
        return;
    state.registrationStarted = true;
    // A copy, so the scheduled work keeps its function even if the state is reset before it runs.
    auto registration = state.bindings.registration;
    // Never inside the caller's frame: the probes may start elements and wait on workers.
    scheduler().schedule(Duration::zero(), [registration] { guardCallback([&] { spawn(registration()); }); });
}

// What a player needs and nothing more: GStreamer, the flag and the cache. The
// probes are left to the registration.
bool loadGStreamerBackend()
{
    if (!loadGStreamer())
        return false;
    setMediaAvailable(true);
    // Keeps a cache that is already set, whereas the full registration replaces it.
    if (!processMediaCache())
        setProcessMediaCache(std::make_shared<CVMediaCache>(mediaCacheDirectory(), sendHttpRequest));
    return true;
}

} // namespace

Task<bool> registerMediaBindings(CVMediaRegistrationOptions options) { return guardedRegistration(std::move(options)); }

std::shared_ptr<const CVMediaCapabilities> mediaCapabilities()
{
    if (!capabilitiesSlot())
        startDeferredRegistration();
    // The slot is read again rather than assumed null; the registration is only scheduled, so the
    // first answer is normally null.
    return capabilitiesSlot();
}

bool mediaAudioSourceAvailable()
{
    auto capabilities = mediaCapabilities();
    return capabilities && capabilities->audioSource.has_value();
}

bool deferMediaBindings()
{
    return deferMediaBindingsWith({ .loadBackend = loadGStreamerBackend,
        .player = gstreamerPlayerFactory,
        .registration = [] { return registerMediaBindings(); } });
}

bool deferMediaBindingsWith(CVDeferredMediaBindings bindings)
{
    auto& state = deferred();
    if (state.installed)
        return false;
    state.installed = true;
    state.bindings = std::move(bindings);
    // Until a player is asked for, the slot holds one that loads the backend first; loading replaces it.
    CVMediaBackends::registerPlayer([](const CVMediaTarget& target, CVMediaKind kind) -> std::shared_ptr<CVMediaBackend> {
        // The state is looked up when a player is requested, not when this is installed. A failed
        // load gives no player.
        if (!loadDeferredBackend())
            return nullptr;
        auto& player = deferred().bindings.player;
        return player ? player(target, kind) : nullptr;
    });
    setMediaAvailabilityLoader(loadDeferredBackend);
    return true;
}

void resetMediaBindingsScheduleForTesting()
{
    auto& state = deferred();
    // Hooks are removed only if the deferred bindings installed them. The media-available flag and
    // the cache are left as they are.
    if (state.installed) {
        CVMediaBackends::registerPlayer(nullptr);
        setMediaAvailabilityLoader(nullptr);
    }
    state = {};
    capabilitiesSlot() = nullptr;
}

} // namespace cv
