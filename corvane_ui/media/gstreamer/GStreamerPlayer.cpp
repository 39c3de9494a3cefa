/*
 * Plays one medium through a playbin pipeline and turns what GStreamer reports into backend
 * events. open checks the address, loads GStreamer, builds the sinks and starts the preroll; from
 * then on timers that re-arm themselves poll the bus and pull frames. A non-null m_pipeline marks
 * the player as open, while m_failed and m_disposed end the polling. open has to come before play,
 * pause, seek and setVolume, whose errors travel in the returned task. dispose releases the
 * pipeline and closes the event stream.
 */
#include "corvane_ui/media/gstreamer/GStreamerPlayer.h"

#include "corvane_ui/media/gstreamer/PlayableAddress.h"

#include "corvane_ui/kit/core/AssetRoot.h"
#include "corvane_ui/kit/core/VideoFrameView.h"

#include <atomic>

namespace cv {

namespace {

Task<void> finished() { co_return; }

Task<void> failedPlayerTask(std::exception_ptr error)
{
    std::rethrow_exception(error);
    // Never reached, but it makes this function a coroutine: without it the exception would leave
    // the call itself instead of being held by the task. The error is taken by value so that the
    // coroutine keeps its own copy.
    co_return;
}

// Runs fn during the call, before a task is returned, so the work does not depend on the caller
// awaiting it. An exception becomes a failed task.
template<typename F>
Task<void> runNow(F&& fn)
{
    try {
        fn();
    } catch (...) {
        return failedPlayerTask(std::current_exception());
    }
    return finished();
}

} // namespace

// A null loader selects the process's one. The loader is held as a plain pointer, so one passed in
// must outlive the player. Nothing is loaded until it is needed.
CVGStreamerPlayer::CVGStreamerPlayer(bool video, GStreamerLoader* loader)
    : m_loader(loader ? loader : &processGStreamerLoader())
    , m_video(video)
    , m_frames(std::make_shared<CVMediaFrames>(nullptr))
{
}

CVGStreamerPlayer::~CVGStreamerPlayer()
{
    guardCallback([this] { dispose(); });
}

// Throws before open has built a pipeline, after a refused open and after dispose, since
// m_pipeline is null in each case.
void CVGStreamerPlayer::ensureOpen() const
{
    if (!m_pipeline)
        throw StateError(kGStreamerNotOpenMessage);
}

void CVGStreamerPlayer::checkLoaded() const
{
    if (!m_loader->load())
        throw StateError(kGStreamerNotInstalledMessage);
}

const GStreamerLibrary& CVGStreamerPlayer::table() const { return m_loader->require(); }

Task<void> CVGStreamerPlayer::play()
{
    return runNow([this] {
        ensureOpen();
        checkLoaded();
        table().gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    });
}

Task<void> CVGStreamerPlayer::pause()
{
    return runNow([this] {
        ensureOpen();
        checkLoaded();
        table().gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
    });
}

Task<void> CVGStreamerPlayer::seek(Duration position, std::int64_t seekNumber)
{
    return runNow([this, position, seekNumber] {
        ensureOpen();
        checkLoaded();
        // One slot holds the newest seek number; a later seek replaces it, and its settling stands
        // for the earlier ones too. While it is set, reportTimes holds back positions.
        m_pendingSeek = seekNumber;
        m_seekDone = false;
        // Duration counts microseconds and GStreamer nanoseconds: 2,500,000 becomes 2,500,000,000.
        gint64 nanoseconds = static_cast<gint64>(position.count()) * 1000;
        // FLUSH drops data already queued so the jump takes effect at once; ACCURATE asks for the
        // exact position rather than a nearby keyframe.
        auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
        if (table().gst_element_seek_simple(m_pipeline, GST_FORMAT_TIME, flags, nanoseconds))
            return;
        // A rejected seek is settled here at the current position, so whoever waits for this
        // number still gets its answer.
        m_pendingSeek.reset();
        m_lastSettledSeek = seekNumber;
        emit(CVMediaSeekSettled { seekNumber, queryPosition().value_or(Duration(0)) });
    });
}

Task<void> CVGStreamerPlayer::setVolume(double volume)
{
    return runNow([this, volume] {
        ensureOpen();
        setGStreamerVolume(table(), m_pipeline, volume);
    });
}

std::optional<Duration> CVGStreamerPlayer::queryPosition() const
{
    if (!m_pipeline)
        return std::nullopt;
    // Uses library() rather than require(), so asking for a position neither loads GStreamer nor
    // throws.
    auto* library = m_loader->library();
    if (!library)
        return std::nullopt;
    gint64 value = 0;
    if (!library->gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &value) || value < 0)
        return std::nullopt;
    // Nanoseconds are cut to whole microseconds: 1,500,999 gives 1500.
    return Duration(value / 1000);
}

void CVGStreamerPlayer::emit(const CVMediaBackendEvent& event)
{
    if (!m_events.isClosed())
        m_events.emit(event);
}

// The only pipeline description this player parses: a constant. Frames are BGRA with opaque alpha,
// scaled down to at most 1280 x 720 with the aspect ratio kept.
constexpr const char* kFrameSinkDescription
    = "videoconvert ! videoscale add-borders=false ! "
      "video/x-raw,format=BGRA,width=[1,1280],height=[1,720],pixel-aspect-ratio=1/1 ! "
      "appsink name=frames max-buffers=1 drop=true sync=true";

namespace {

// Logged once per process: no listed audio sink reached READY.
std::atomic<bool> fakeAudioLogged { false };

// Whole seconds print as seconds, anything else as milliseconds: 10,000 ms gives "10 s" and 1500
// ms gives "1500 ms".
std::string secondsText(Duration d)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

} // namespace

void CVGStreamerPlayer::open(const CVMediaTarget& target, const CVMediaBackendConfig& config)
{
    // A player opens one medium in its life: after a failure, a dispose or an earlier open the
    // call does nothing.
    if (m_disposed || m_failed || m_pipeline)
        return;
    // Kept before the first step that can fail, because fail and makeAudioSink log through
    // m_config and fail names m_target.
    m_target = target;
    m_config = config;
    auto address = playableMediaUri(target, assetRoot());
    if (auto* refusal = std::get_if<CVMediaRefusal>(&address)) {
        m_failed = true;
        config.log("CV-MEDIA-002", "the media target \"" + target.reference + "\" was refused: " + refusal->reason + ".");
        emit(CVMediaFailed { "This medium cannot be played: " + refusal->reason + "." });
        return;
    }
    if (!m_loader->load()) {
        m_failed = true;
        emit(CVMediaFailed { kGStreamerNotInstalledMessage });
        return;
    }
    const auto& gst = *m_loader->library();
    emit(CVMediaStateChanged { CVPlaybackState::loading });
    GstElement* playbin = gst.gst_element_factory_make("playbin", nullptr);
    if (!playbin) {
        fail("The GStreamer element \"playbin\" is not available.");
        return;
    }
    const auto& uri = std::get<std::string>(address);
    gst.g_object_set_text(playbin, "uri", uri.c_str(), nullptr);
    // When a sink cannot be made the property is left unset and playbin chooses its own.
    if (GstElement* video = makeVideoSink(gst))
        gst.g_object_set_pointer(playbin, "video-sink", video, nullptr);
    if (GstElement* audio = makeAudioSink(gst))
        gst.g_object_set_pointer(playbin, "audio-sink", audio, nullptr);
    m_pipeline = playbin;
    m_ownsPipeline = true;
    // This is a reference of the player's own, given back in releasePipeline.
    m_bus = gst.gst_element_get_bus(playbin);
    // The timers hold the player weakly, so a pending one does not keep it alive. This needs the
    // player to be owned by a shared_ptr; otherwise the weak pointer is empty and the timers do
    // nothing.
    std::weak_ptr<CVGStreamerPlayer> weak = weak_from_this();
    m_openTimer = scheduler().schedule(config.timeout, [weak, limit = config.timeout] {
        guardCallback([&] {
            auto self = weak.lock();
            if (self && !self->m_prerolled)
                self->fail("The medium did not open within " + secondsText(limit) + ".");
        });
    });
    scheduleBusPoll();
    if (m_frameSink)
        scheduleFramePull();
    // PAUSED makes the pipeline preroll: it opens the medium and decodes up to the first data
    // without playing. handleMessage sees the state arrive and cancels the open timer; if it never
    // arrives, that timer fails the player.
    gst.gst_element_set_state(playbin, GST_STATE_PAUSED);
}

GstElement* CVGStreamerPlayer::makeVideoSink(const GStreamerLibrary& gst)
{
    if (m_video && m_loader->app().gst_app_sink_try_pull_sample) {
        GError* error = nullptr;
        // TRUE gives the bin ghost pads for its unlinked ends, which lets playbin connect to it
        // like a single sink.
        GstElement* bin = gst.gst_parse_bin_from_description(kFrameSinkDescription, TRUE, &error);
        if (error)
            gst.g_error_free(error);
        if (bin) {
            // The lookup returns a new reference, separate from the bin's own, so releasePipeline
            // has to unref it.
            m_frameSink = gst.gst_bin_get_by_name(reinterpret_cast<GstBin*>(bin), "frames");
            return bin;
        }
    }
    // No frames are taken: decoded video goes nowhere.
    GstElement* sink = gst.gst_element_factory_make("fakesink", nullptr);
    // With sync on, the fake sink still waits for each buffer's time, so the medium runs at normal
    // speed instead of racing to its end.
    if (sink)
        gst.g_object_set_int(sink, "sync", TRUE, nullptr);
    return sink;
}

GstElement* CVGStreamerPlayer::makeAudioSink(const GStreamerLibrary& gst)
{
    // Names are tried in list order and the first that reaches READY wins. Being creatable is not
    // enough, since a sink usually opens its device on the way to READY.
    for (const auto& name : m_audioSinks) {
        GstElement* sink = gst.gst_element_factory_make(name.c_str(), nullptr);
        if (!sink)
            continue;
        bool ready = gst.gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
        // Back to NULL in both cases: a rejected element must be in NULL before its last unref,
        // and a chosen one is handed to playbin unstarted.
        gst.gst_element_set_state(sink, GST_STATE_NULL);
        if (ready)
            return sink;
        gst.gst_object_unref(sink);
    }
    if (!fakeAudioLogged.exchange(true) && m_config)
        m_config->log("CV-MEDIA-003", "no audio sink reached READY (" + std::to_string(m_audioSinks.size())
                + " tried); audio goes to a fake sink.");
    GstElement* sink = gst.gst_element_factory_make("fakesink", nullptr);
    if (sink)
        gst.g_object_set_int(sink, "sync", TRUE, nullptr);
    return sink;
}

void CVGStreamerPlayer::scheduleBusPoll()
{
    std::weak_ptr<CVGStreamerPlayer> weak = weak_from_this();
    // Each timer fires once and is armed again only after its poll, so polls never overlap.
    m_busTimer = scheduler().schedule(m_busInterval, [weak] {
        guardCallback([&] {
            auto self = weak.lock();
            if (!self || !self->m_pipeline || self->m_failed || self->m_disposed)
                return;
            // Cleared because this timer has fired; stopTimers then has no stale id to cancel.
            self->m_busTimer = 0;
            self->pollBus();
            // Checked again because the events sent by the poll may have led to a failure or a
            // dispose.
            if (self->m_pipeline && !self->m_failed && !self->m_disposed)
                self->scheduleBusPoll();
        });
    });
}

void CVGStreamerPlayer::scheduleFramePull()
{
    std::weak_ptr<CVGStreamerPlayer> weak = weak_from_this();
    m_frameTimer = scheduler().schedule(m_frameInterval, [weak] {
        guardCallback([&] {
            auto self = weak.lock();
            if (!self || !self->m_pipeline || self->m_failed || self->m_disposed)
                return;
            self->m_frameTimer = 0;
            self->pullFrame();
            if (self->m_pipeline && !self->m_failed && !self->m_disposed)
                self->scheduleFramePull();
        });
    });
}

void CVGStreamerPlayer::pollBus()
{
    auto* library = m_loader->library();
    if (!library || !m_bus)
        return;
    const auto& gst = *library;
    auto types = static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_STATE_CHANGED
        | GST_MESSAGE_BUFFERING | GST_MESSAGE_ASYNC_DONE);
    // The zero timeout keeps the poll from blocking, and messages of other types are discarded.
    // m_bus is tested on each round because a listener may dispose the player while a message is
    // handled.
    while (m_bus && !m_failed && !m_disposed) {
        GstMessage* message = gst.gst_bus_timed_pop_filtered(m_bus, 0, types);
        if (!message)
            break;
        handleMessage(gst, message);
        gst.gst_mini_object_unref(GST_MINI_OBJECT_CAST(message));
    }
    // Times go out once per poll, after the queue is drained, and only when the preroll is done.
    if (m_pipeline && m_prerolled && !m_failed && !m_disposed)
        reportTimes(gst);
}

void CVGStreamerPlayer::handleMessage(const GStreamerLibrary& gst, GstMessage* message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst.gst_message_parse_error(message, &error, &debug);
        // The text is copied before the error is freed, as the error owns its message. Both out
        // values belong to the caller.
        std::string text = error && error->message ? error->message : "GStreamer reported an error.";
        if (error)
            gst.g_error_free(error);
        if (debug)
            gst.g_free(debug);
        fail(text);
        break;
    }
    case GST_MESSAGE_EOS:
        emit(CVMediaStateChanged { CVPlaybackState::completed });
        break;
    case GST_MESSAGE_STATE_CHANGED: {
        // Elements inside the pipeline post their own state changes; those of the pipeline itself
        // are the ones that count.
        if (GST_MESSAGE_SRC(message) != reinterpret_cast<GstObject*>(m_pipeline))
            break;
        GstState old = GST_STATE_VOID_PENDING, now = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
        gst.gst_message_parse_state_changed(message, &old, &now, &pending);
        m_pipelineState = now;
        // The first arrival in PAUSED ends the opening: the timeout is called off, and tracks and
        // times can now be asked for.
        if (now == GST_STATE_PAUSED && !m_prerolled) {
            m_prerolled = true;
            scheduler().cancel(m_openTimer);
            m_openTimer = 0;
            reportTracks(gst);
            reportTimes(gst);
        }
        // The new state is already kept in m_pipelineState, so it can be reported once buffering
        // ends.
        if (m_buffering)
            break;
        // PAUSED is reported only as a final state. On the way to PLAYING the pipeline passes
        // through it with PLAYING pending, and that step stays silent.
        if (now == GST_STATE_PLAYING)
            emit(CVMediaStateChanged { CVPlaybackState::playing });
        else if (now == GST_STATE_PAUSED && pending == GST_STATE_VOID_PENDING)
            emit(CVMediaStateChanged { CVPlaybackState::paused });
        break;
    }
    case GST_MESSAGE_BUFFERING: {
        gint percent = 100;
        gst.gst_message_parse_buffering(message, &percent);
        // Only the edges are reported: 40, 70 and 100 percent send buffering, nothing, then
        // playing or paused.
        if (percent < 100 && !m_buffering) {
            m_buffering = true;
            emit(CVMediaStateChanged { CVPlaybackState::buffering });
        } else if (percent >= 100 && m_buffering) {
            m_buffering = false;
            emit(CVMediaStateChanged { m_pipelineState == GST_STATE_PLAYING ? CVPlaybackState::playing
                                                                            : CVPlaybackState::paused });
        }
        break;
    }
    case GST_MESSAGE_ASYNC_DONE:
        // ASYNC_DONE also follows a preroll, so it settles something only while a seek is pending.
        if (m_pendingSeek)
            settlePendingSeek();
        break;
    default:
        break;
    }
}

void CVGStreamerPlayer::settlePendingSeek()
{
    auto number = *m_pendingSeek;
    // Cleared before the event goes out, so a listener that starts a new seek does not have its
    // number wiped afterwards.
    m_pendingSeek.reset();
    m_lastSettledSeek = number;
    m_seekDone = true;
    emit(CVMediaSeekSettled { number, queryPosition().value_or(Duration(0)) });
}

void CVGStreamerPlayer::reportTimes(const GStreamerLibrary& gst)
{
    // While a seek is on its way the session shows its target, not the old position.
    if (!m_pendingSeek) {
        if (auto position = queryPosition())
            emit(CVMediaPositionChanged { *position });
    }
    gint64 length = -1;
    // A length is sent when it is known and differs from the last one sent. 90,000,000,000 ns is
    // reported as 90,000,000 microseconds, and the next poll with the same length sends nothing.
    if (gst.gst_element_query_duration(m_pipeline, GST_FORMAT_TIME, &length) && length >= 0
        && length / 1000 != m_reportedDuration) {
        m_reportedDuration = length / 1000;
        emit(CVMediaDurationChanged { Duration(m_reportedDuration) });
    }
}

void CVGStreamerPlayer::reportTracks(const GStreamerLibrary& gst)
{
    std::vector<CVMediaTrack> tracks;
    for (auto [property, kind] : { std::pair { "n-video", "video" }, std::pair { "n-audio", "audio" },
             std::pair { "n-text", "text" } }) {
        gint count = 0;
        // playbin writes an integer through the pointer. One video and two audio streams give the
        // list video, audio, audio, with language and label left empty.
        gst.g_object_get_pointer(m_pipeline, property, &count, nullptr);
        for (gint i = 0; i < count; ++i)
            tracks.push_back(CVMediaTrack { kind, "", "" });
    }
    emit(CVMediaTracksChanged { std::move(tracks) });
}

void CVGStreamerPlayer::pullFrame()
{
    auto pull = m_loader->app().gst_app_sink_try_pull_sample;
    auto* library = m_loader->library();
    if (!m_frameSink || !pull || !library)
        return;
    const auto& gst = *library;
    // Does not wait. The sink keeps one buffer and drops older ones, so a slow poll skips frames
    // instead of falling behind.
    GstSample* sample = pull(reinterpret_cast<GstAppSink*>(m_frameSink), 0);
    if (!sample)
        return;
    cv::ui::VideoFrame frame;
    frame.format = cv::ui::VideoPixelFormat::bgra;
    if (GstCaps* caps = gst.gst_sample_get_caps(sample)) {
        if (const GstStructure* structure = gst.gst_caps_get_structure(caps, 0)) {
            gst.gst_structure_get_int(structure, "width", &frame.width);
            gst.gst_structure_get_int(structure, "height", &frame.height);
        }
    }
    if (GstBuffer* buffer = gst.gst_sample_get_buffer(sample)) {
        GstMapInfo map {};
        if (gst.gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            // The pixels are copied because the mapped memory is valid only until the unmap.
            frame.pixels.assign(map.data, map.data + map.size);
            // The stride comes from the buffer size, and a height of zero must not be divided by.
            // At 1280 x 720 in BGRA, 3,686,400 bytes over 720 rows give 5120.
            if (frame.height > 0)
                frame.stride = static_cast<int>(map.size / static_cast<gsize>(frame.height));
            gst.gst_buffer_unmap(buffer, &map);
        }
    }
    gst.gst_mini_object_unref(GST_MINI_OBJECT_CAST(sample));
    // A frame without usable caps or pixels is dropped here, before it can change the reported
    // size or the shown picture.
    if (cv::ui::videoFrameProblem(frame))
        return;
    CVVideoSize size { frame.width, frame.height };
    if (m_videoSize != size) {
        m_videoSize = size;
        emit(CVMediaVideoSizeChanged { size });
    }
    m_frames->set(std::make_shared<const cv::ui::VideoFrame>(std::move(frame)));
}

void CVGStreamerPlayer::fail(const std::string& message)
{
    if (m_failed || m_disposed)
        return;
    // Set first, so a second failure is ignored and the event is sent once. The pipeline is
    // stopped but stays allocated until dispose.
    m_failed = true;
    stopTimers();
    if (m_pipeline && m_ownsPipeline)
        if (auto* library = m_loader->library())
            library->gst_element_set_state(m_pipeline, GST_STATE_NULL);
    if (m_config)
        m_config->log("CV-MEDIA-001",
            "the medium \"" + (m_target ? m_target->reference : std::string()) + "\" failed: " + message);
    emit(CVMediaFailed { message });
}

void CVGStreamerPlayer::stopTimers()
{
    for (TimerId* timer : { &m_busTimer, &m_frameTimer, &m_openTimer }) {
        if (*timer)
            scheduler().cancel(*timer);
        *timer = 0;
    }
}

// An owned pipeline goes to NULL before its references are dropped, as GStreamer requires. One
// that is not owned is merely forgotten: its state and references are left alone.
void CVGStreamerPlayer::releasePipeline()
{
    auto* library = m_loader->library();
    if (m_ownsPipeline && library) {
        const auto& gst = *library;
        if (m_pipeline)
            gst.gst_element_set_state(m_pipeline, GST_STATE_NULL);
        if (m_frameSink)
            gst.gst_object_unref(m_frameSink);
        if (m_bus)
            gst.gst_object_unref(m_bus);
        if (m_pipeline)
            gst.gst_object_unref(m_pipeline);
    }
    m_frameSink = nullptr;
    m_bus = nullptr;
    m_pipeline = nullptr;
    m_ownsPipeline = false;
}

void CVGStreamerPlayer::dispose()
{
    if (m_disposed)
        return;
    // Set before the teardown, so a nested or repeated call returns at once; the destructor may
    // therefore follow an explicit dispose.
    m_disposed = true;
    stopTimers();
    releasePipeline();
    m_events.close();
    // m_frames is shared and may outlast the player, so its last picture is taken away.
    m_frames->set(nullptr);
}

std::shared_ptr<CVMediaBackend> gstreamerPlayerFactory(const CVMediaTarget&, CVMediaKind kind)
{
    // The target is not used here; it arrives with open. The kind decides whether frames are
    // pulled, and make_shared provides the shared ownership the timers rely on.
    return std::make_shared<CVGStreamerPlayer>(kind == CVMediaKind::video);
}

} // namespace cv
