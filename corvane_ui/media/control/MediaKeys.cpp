/*
 * Maps media keys to controller operations. Play and pause return the controller's own task, while
 * seeks are started on the followed session and left to run, so their failures stay out of the
 * returned task.
 */
#include "corvane_ui/media/control/MediaKeys.h"

#include "corvane_ui/media/control/MediaController.h"

namespace cv {

namespace {

// A key's seek is not waited for, and nobody reads its outcome.
Task<void> startSeek(Task<void> seek)
{
    try {
        co_await seek;
    } catch (...) {
    }
}

Task<void> pauseThenRewind(Task<void> paused, std::shared_ptr<CVMediaSession> session)
{
    // A failed pause throws here and the rewind is skipped. The session may be disposed during the
    // wait, hence the check that follows.
    co_await paused;
    if (!session->isDisposed())
        spawn(startSeek(session->seekTo(Duration(0))));
}

Task<void> seekBy(std::shared_ptr<CVMediaSession> session, Duration step)
{
    if (session->isDisposed())
        throw StateError(kMediaDisposedMessage);
    // At 4 s, a step of -10 s gives -6 s, which becomes 0. The session moves its position as soon
    // as a seek starts, so two quick forward presses from 4 s aim at 14 s and then 24 s, within a
    // known duration.
    auto target = session->position.value() + step;
    spawn(startSeek(session->seekTo(target < Duration(0) ? Duration(0) : target)));
    co_return;
}

} // namespace

Task<void> runMediaKeyAction(CVMediaKeyAction action, CVMediaController& controller)
{
    switch (action) {
    case CVMediaKeyAction::togglePlay:
        if (isActivePlaybackState(controller.followedSession()->state.value()))
            return controller.pause();
        return controller.play();
    case CVMediaKeyAction::play:
        return controller.play();
    case CVMediaKeyAction::pause:
        return controller.pause();
    case CVMediaKeyAction::stop:
        return pauseThenRewind(controller.pause(), controller.followedSession());
    case CVMediaKeyAction::seekForward:
        return seekBy(controller.followedSession(), kMediaKeySeekStep);
    case CVMediaKeyAction::seekBackward:
        return seekBy(controller.followedSession(), -kMediaKeySeekStep);
    }
    // Reached by a value outside the enumeration; this throws from the call itself, not through a
    // task.
    throw ArgumentError("Unknown media key action.", "action");
}

} // namespace cv
