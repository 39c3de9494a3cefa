/*
 * Forwards a controller's operations to the session it follows, which at first is the one it made
 * itself. The operations run as coroutines that hold the session, so a call in progress does not
 * depend on the controller staying alive. Attaching a backend and disposing concern the
 * controller's own session, whose disposed state also tells whether the controller is finished.
 */
#include "corvane_ui/media/control/MediaController.h"

namespace cv {

namespace {

void checkNotDisposed(const CVMediaSession& session)
{
    if (session.isDisposed())
        throw StateError(kMediaDisposedMessage);
}

Task<void> playOn(std::shared_ptr<CVMediaSession> session)
{
    // Checked inside the coroutine, so a disposed session is reported through the task like other
    // failures.
    checkNotDisposed(*session);
    co_await session->play();
}

Task<void> pauseOn(std::shared_ptr<CVMediaSession> session)
{
    checkNotDisposed(*session);
    // The session's own pause accepts a missing backend, so this call is what makes a pause before
    // attaching fail.
    session->requireBackend();
    co_await session->pause(true);
}

Task<void> seekOn(std::shared_ptr<CVMediaSession> session, Duration position)
{
    checkNotDisposed(*session);
    co_await session->seekTo(position);
}

Task<void> setVolumeOn(std::shared_ptr<CVMediaSession> session, double volume)
{
    checkNotDisposed(*session);
    co_await session->setVolume(volume);
}

} // namespace

// Members are initialised in the order the class declares them: target and configuration come
// before the session that copies them, and the session before the streams that read its cells.
CVMediaController::CVMediaController(CVMediaTarget source, CVMediaBackendConfig config,
    CVBackgroundPlayback backgroundPlayback, bool flag)
    : m_source(std::move(source))
    , m_backgroundPlayback(backgroundPlayback)
    , m_flag(flag)
    , m_config(std::move(config))
    , m_ownSession(std::make_shared<CVMediaSession>(this, m_source, m_config))
    , m_followedSession(m_ownSession)
    , state(m_ownSession->state)
    , position(m_ownSession->position)
    , duration(m_ownSession->duration)
    , tracks(m_ownSession->tracks)
    , failureText(m_ownSession->failureText)
    , videoSize(m_ownSession->videoSize)
    , sessionFlag(m_ownSession->flag)
    , selectedCaptionTrack(m_ownSession->selectedCaptionTrack)
    , captionText(m_ownSession->captionText)
    , thirdText(m_ownSession->thirdText)
{
    (void)m_reservedFlag;
}

CVMediaController::~CVMediaController()
{
    guardCallback([this] { dispose(); });
}

void CVMediaController::follow(const CVMediaController& other)
{
    ensureNotDisposed();
    // Takes the session the other controller follows now, so following a follower leads straight
    // to the final session. A later change in the other controller is not picked up.
    m_followedSession = other.m_followedSession;
}

bool CVMediaController::isAttached() const
{
    return m_followedSession == m_ownSession && m_ownSession->backend() != nullptr;
}

void CVMediaController::ensureNotDisposed() const { checkNotDisposed(*m_followedSession); }

Task<void> CVMediaController::play() { return playOn(m_followedSession); }
Task<void> CVMediaController::pause() { return pauseOn(m_followedSession); }
Task<void> CVMediaController::seek(Duration position) { return seekOn(m_followedSession, position); }
Task<void> CVMediaController::setVolume(double volume) { return setVolumeOn(m_followedSession, volume); }

void CVMediaController::clearCaptions()
{
    ensureNotDisposed();
    m_followedSession->clearCaptions();
}

void CVMediaController::attach(std::shared_ptr<CVMediaBackend> backend)
{
    ensureNotDisposed();
    if (m_followedSession != m_ownSession)
        throw StateError(kMediaFollowsOtherMessage);
    m_ownSession->attach(std::move(backend));
}

void CVMediaController::dispose()
{
    // Tests and disposes the own session, so a controller that follows another leaves that other
    // session running.
    if (m_ownSession->isDisposed())
        return;
    m_ownSession->dispose();
    state.close();
    position.close();
    duration.close();
    tracks.close();
    failureText.close();
    videoSize.close();
    sessionFlag.close();
    selectedCaptionTrack.close();
    captionText.close();
    thirdText.close();
}

} // namespace cv
