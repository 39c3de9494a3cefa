#include "corvane_ui/media/gstreamer/GStreamerPlayer.h"

#include "corvane_ui/kit/core/VideoFrameView.h"

namespace cv {

namespace {

Task<void> finished() { co_return; }

Task<void> failedTask(std::exception_ptr error)
{
    std::rethrow_exception(error);
    co_return;
}

template<typename F>
Task<void> runNow(F&& fn)
{
    try {
        fn();
    } catch (...) {
        return failedTask(std::current_exception());
    }
    return finished();
}

} // namespace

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
        m_pendingSeek = seekNumber;
        m_seekDone = false;
        gint64 nanoseconds = static_cast<gint64>(position.count()) * 1000;
        auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
        if (table().gst_element_seek_simple(m_pipeline, GST_FORMAT_TIME, flags, nanoseconds))
            return;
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
    auto* library = m_loader->library();
    if (!library)
        return std::nullopt;
    gint64 value = 0;
    if (!library->gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &value) || value < 0)
        return std::nullopt;
    return Duration(value / 1000);
}

void CVGStreamerPlayer::emit(const CVMediaBackendEvent& event)
{
    if (!m_events.isClosed())
        m_events.emit(event);
}

void CVGStreamerPlayer::dispose()
{
    m_events.close();
    m_frames->set(nullptr);
    m_pipeline = nullptr;
}

std::shared_ptr<CVMediaBackend> gstreamerPlayerFactory(const CVMediaTarget&, CVMediaKind kind)
{
    return std::make_shared<CVGStreamerPlayer>(kind == CVMediaKind::video);
}

} // namespace cv
