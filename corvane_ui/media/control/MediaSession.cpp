/*
 * Drives one backend and turns its events into the cells that controllers expose. Play obtains the
 * audio focus before it starts the backend, and pause can give it back. A seek gets a rising
 * number and a waiting completer; the backend's settled event, a failure or disposal finishes it.
 * Coroutines hold the session by shared pointer and test for disposal again after waits, because
 * other work on the main loop may have disposed it meanwhile.
 */
#include "corvane_ui/media/control/MediaSession.h"

#include "corvane_ui/media/control/AudioFocus.h"

#include <algorithm>

namespace cv {

namespace {

// Lets a plain function report an error through its task: the co_return makes this a coroutine, so
// the rethrown exception is stored in the task.
Task<void> failedTask(std::exception_ptr error)
{
    std::rethrow_exception(error);
    co_return;
}

Task<void> ignoreFailure(Task<void> task)
{
    try {
        co_await task;
    } catch (...) {
    }
}

} // namespace

CVMediaSession::CVMediaSession(const CVMediaController* owner, CVMediaTarget target, CVMediaBackendConfig config)
    : m_owner(owner)
    , m_target(std::move(target))
    , m_config(std::move(config))
{
}

CVMediaSession::~CVMediaSession() = default;

std::shared_ptr<CVMediaBackend> CVMediaSession::requireBackend() const
{
    if (!m_backend)
        throw StateError(kMediaNotAttachedMessage);
    return m_backend;
}

Task<void> CVMediaSession::play() { return runPlay(shared_from_this()); }

Task<void> CVMediaSession::runPlay(std::shared_ptr<CVMediaSession> self)
{
    // Looked up before the focus is requested, so a session without a backend fails without taking
    // the focus from another controller.
    auto backend = self->requireBackend();
    auto focus = self->m_config.audioFocus;
    if (focus) {
        // The focus stores this callback for as long as the session's owner holds it; a weak
        // pointer keeps that from prolonging the session's life.
        std::weak_ptr<CVMediaSession> weak = self;
        auto onLost = [weak] {
            auto session = weak.lock();
            // By now the focus has moved on or gone, so the pause is told not to release it.
            if (session && !session->isDisposed())
                spawn(session->pause(false));
        };
        bool granted = co_await focus->request(self->m_owner, onLost);
        if (!granted)
            throw CVAudioFocusRefused();
    }
    if (self->isDisposed()) {
        // A focus granted while the controller was being disposed goes straight back.
        if (focus)
            spawn(focus->release(self->m_owner));
        co_return;
    }
    self->m_wantsPlay = true;
    // Other work can run during this yield, so disposal is tested once more before the backend is
    // used.
    co_await yieldOnce();
    if (self->isDisposed())
        co_return;
    // Playing a finished medium starts it again from 0. The seek is not waited for, and its
    // failure does not stop the play request.
    if (self->state.value() == CVPlaybackState::completed)
        spawn(ignoreFailure(self->seekTo(Duration(0))));
    co_await backend->play();
}

Task<void> CVMediaSession::pause(bool releaseFocus) { return runPause(shared_from_this(), releaseFocus); }

Task<void> CVMediaSession::runPause(std::shared_ptr<CVMediaSession> self, bool releaseFocus)
{
    // May be null: a pause before attaching still clears the wish to play and can release the
    // focus.
    auto backend = self->m_backend;
    self->m_wantsPlay = false;
    if (releaseFocus && self->m_config.audioFocus) {
        auto focus = self->m_config.audioFocus;
        co_await focus->release(self->m_owner);
    }
    // Disposal during the release has already disposed the backend, so it must not be called then.
    if (backend && !self->isDisposed())
        co_await backend->pause();
}

// A plain function, not a coroutine: the number is assigned and the position moved before the
// caller gets the task back, so successive calls are numbered in call order.
Task<void> CVMediaSession::seekTo(Duration target)
{
    std::shared_ptr<CVMediaBackend> backend;
    try {
        backend = requireBackend();
    } catch (...) {
        return failedTask(std::current_exception());
    }
    if (target < Duration(0))
        target = Duration(0);
    auto known = duration.value();
    // A duration of 0 counts as unknown and sets no upper limit. A seek to 90 s becomes 60 s in a
    // medium of 60 s, but stays 90 s while the duration is 0.
    if (known > Duration(0) && target > known)
        target = known;
    std::int64_t number = ++m_seekCounter;
    Completer<void> completer;
    m_pendingSeeks.emplace(number, completer);
    // Made before the backend can settle the seek, while the pending map still holds the completer.
    Task<void> result = completer.task();
    // Shows the target at once instead of waiting for the backend, and removes the caption that
    // belonged to the old position.
    position.set(target);
    captionText.set(std::nullopt);
    spawn(runBackendSeek(shared_from_this(), std::move(backend), target, number));
    return result;
}

Task<void> CVMediaSession::runBackendSeek(std::shared_ptr<CVMediaSession> self,
    std::shared_ptr<CVMediaBackend> backend, Duration target, std::int64_t number)
{
    std::exception_ptr failure;
    try {
        // A normal return does not complete the seek, since the settled event does that; what is
        // handled here is a failure.
        co_await backend->seek(target, number);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        self->failSeek(number, failure);
}

Task<void> CVMediaSession::setVolume(double volume)
{
    std::shared_ptr<CVMediaBackend> backend;
    try {
        backend = requireBackend();
    } catch (...) {
        return failedTask(std::current_exception());
    }
    // The limit is applied here, so 1.4 reaches the backend as 1.0 and -0.2 as 0.0.
    return backend->setVolume(std::clamp(volume, 0.0, 1.0));
}

void CVMediaSession::attach(std::shared_ptr<CVMediaBackend> backend)
{
    if (m_backend)
        throw StateError(kMediaAlreadyAttachedMessage);
    if (!backend)
        throw ArgumentError("A media backend is required.", "backend");
    m_backend = std::move(backend);
    std::weak_ptr<CVMediaSession> weak = weak_from_this();
    // Listening starts before open, so events sent while opening are received. The session owns
    // the backend, and a strong capture here would make the two keep each other alive.
    m_backendEvents = m_backend->events().listen([weak](const CVMediaBackendEvent& event) {
        if (auto session = weak.lock())
            session->handle(event);
    });
    m_backend->open(m_target, m_config);
}

void CVMediaSession::clearCaptions()
{
    m_captionData.reset();
    selectedCaptionTrack.set(std::nullopt);
    captionText.set(std::nullopt);
}

void CVMediaSession::handle(const CVMediaBackendEvent& event)
{
    if (isDisposed())
        return;
    if (auto* changed = std::get_if<CVMediaStateChanged>(&event)) {
        state.set(changed->state);
    } else if (auto* moved = std::get_if<CVMediaPositionChanged>(&event)) {
        position.set(moved->position);
    } else if (auto* length = std::get_if<CVMediaDurationChanged>(&event)) {
        duration.set(length->duration);
    } else if (auto* size = std::get_if<CVMediaVideoSizeChanged>(&event)) {
        videoSize.set(size->size);
    } else if (auto* found = std::get_if<CVMediaTracksChanged>(&event)) {
        tracks.set(found->tracks);
    } else if (auto* caption = std::get_if<CVMediaCaptionText>(&event)) {
        captionText.set(caption->text);
    } else if (auto* failed = std::get_if<CVMediaFailed>(&event)) {
        // The text is set before the state, so a listener that reacts to the failed state can
        // already read it.
        failureText.set(failed->message);
        state.set(CVPlaybackState::failed);
        // A failed medium settles no seek any more.
        failAllSeeks(std::make_exception_ptr(StateError(failed->message)));
    } else if (auto* settled = std::get_if<CVMediaSeekSettled>(&event)) {
        settleSeeks(settled->seekNumber, settled->position);
    }
}

void CVMediaSession::settleSeeks(std::int64_t upTo, Duration reached)
{
    // Flushing seeks in a burst are coalesced: only the last reports, and it settles the earlier ones.
    if (upTo == m_seekCounter)
        position.set(reached);
    // With seeks 4, 5 and 6 waiting, a report for 5 completes 4 and 5, and the position stays at
    // the target of 6. The completers leave the map before any is completed, so code resumed by
    // one can start a new seek without disturbing this loop.
    std::vector<Completer<void>> settled;
    while (!m_pendingSeeks.empty() && m_pendingSeeks.begin()->first <= upTo) {
        settled.push_back(m_pendingSeeks.begin()->second);
        m_pendingSeeks.erase(m_pendingSeeks.begin());
    }
    for (auto& completer : settled)
        completer.complete();
}

void CVMediaSession::failSeek(std::int64_t number, std::exception_ptr error)
{
    // A seek that was settled or failed earlier is no longer in the map, and a late error for it
    // is dropped.
    auto it = m_pendingSeeks.find(number);
    if (it == m_pendingSeeks.end())
        return;
    auto completer = it->second;
    m_pendingSeeks.erase(it);
    completer.completeError(error);
}

void CVMediaSession::failAllSeeks(std::exception_ptr error)
{
    // Emptying the map first keeps seeks started in response to these errors out of the loop.
    auto pending = std::exchange(m_pendingSeeks, {});
    for (auto& [_, completer] : pending)
        completer.completeError(error);
}

void CVMediaSession::dispose()
{
    if (isDisposed())
        return;
    // Holds the session until the end of this method, even if a listener or a failed seek drops
    // the last other reference.
    auto keep = weak_from_this().lock();
    m_wantsPlay = false;
    // This state is what isDisposed reads, so setting it early makes a nested dispose return and
    // stops event handling. It must also come before the cells are closed.
    state.set(CVPlaybackState::disposed);
    failAllSeeks(std::make_exception_ptr(StateError(kMediaDisposedMessage)));
    // The focus may belong to another controller by now; then nothing is released.
    if (auto focus = m_config.audioFocus; focus && focus->owner() == m_owner)
        spawn(focus->release(m_owner));
    // Cancelled before the backend is disposed, so its shutdown sends nothing back into this
    // session.
    m_backendEvents.cancel();
    if (m_backend)
        m_backend->dispose();
    state.close();
    position.close();
    duration.close();
    tracks.close();
    failureText.close();
    videoSize.close();
    flag.close();
    selectedCaptionTrack.close();
    captionText.close();
    thirdText.close();
}

} // namespace cv
