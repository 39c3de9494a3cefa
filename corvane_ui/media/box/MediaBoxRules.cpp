/*
 * Holds the decisions of the media box apart from its widgets: sizing, texts, key lookup and the
 * choice of a box for a media key. Most functions compute a result from their arguments alone,
 * while the transport actions act on a controller. A key event first becomes a decision in
 * decideMediaBoxKey, which consults the key tables; the box then passes a transport decision to
 * runTransportAction. Media keys take the other path, where chooseMediaKeyBox picks among the
 * mounted boxes.
 */
#include "corvane_ui/media/box/MediaBoxRules.h"

#include "corvane_ui/media/control/MediaController.h"
#include "corvane_ui/media/control/MediaKeys.h"

#include "corvane_ui/kit/core/KeyboardScroll.h"

#include "corvane_core/support/Value.h"

#include <cmath>

namespace cv {

namespace {

constexpr double kMediaAspect = 16.0 / 9.0;

// A seek of a transport key is not waited for, and nobody reads its outcome.
Task<void> startTransportSeek(Task<void> seek)
{
    try {
        co_await seek;
    } catch (...) {
    }
}

Task<void> toggleMute(CVMediaController& controller, bool muted, std::function<void(bool)> setMuted)
{
    // This is a plain function, not a coroutine, so the flag flips during the call, before the
    // volume is requested. With muted false, setMuted receives true and the volume goes to 0.0.
    // Unmuting sets 1.0, whatever the volume was before.
    if (setMuted)
        setMuted(!muted);
    return controller.setVolume(muted ? 1.0 : 0.0);
}

Task<void> clearCaptionsOn(CVMediaController& controller)
{
    controller.clearCaptions();
    co_return;
}

Task<void> seekFromPosition(CVMediaController& controller, Duration step)
{
    // Checked before the session is read. As this is a coroutine, the exception ends up in the
    // task and reaches whoever awaits it.
    controller.ensureNotDisposed();
    // At 3 s, a step of -5 s gives -2 s, which is raised to 0 below. There is no upper limit here:
    // the duration is not looked at.
    auto target = controller.followedSession()->position.value() + step;
    // Spawned separately, so this task finishes without waiting for the seek.
    spawn(startTransportSeek(controller.seek(target < Duration(0) ? Duration(0) : target)));
    co_return;
}

} // namespace

ui::Size mediaBoxSize(const ui::BoxConstraints& constraints)
{
    bool finiteWidth = std::isfinite(constraints.maxWidth);
    bool finiteHeight = std::isfinite(constraints.maxHeight);
    if (finiteWidth && finiteHeight)
        return { constraints.maxWidth, constraints.maxHeight };
    // A width of 1600 with unbounded height gives 900; a height of 90 with unbounded width gives
    // 160. The media frame uses the first case for its height request.
    if (finiteWidth)
        return { constraints.maxWidth, constraints.maxWidth / kMediaAspect };
    if (finiteHeight)
        return { constraints.maxHeight * kMediaAspect, constraints.maxHeight };
    return { 0, 0 };
}

std::string playbackStatusText(CVPlaybackState state)
{
    switch (state) {
    case CVPlaybackState::idle:
    case CVPlaybackState::loading:
        return "Loading";
    case CVPlaybackState::buffering:
        return "Buffering";
    case CVPlaybackState::paused:
        return "Paused";
    case CVPlaybackState::playing:
        return "Playing";
    case CVPlaybackState::stalled:
        return "Stalled";
    case CVPlaybackState::completed:
        return "Finished";
    case CVPlaybackState::failed:
        return "Could not play";
    case CVPlaybackState::disposed:
        return "Closed";
    }
    // Reached just for a value outside the enumerators, since each case above returns.
    return "Loading";
}

std::optional<std::string> mediaSourceAddress(const CVMediaTarget& target)
{
    switch (target.source) {
    case CVImageSource::network:
        return target.reference;
    case CVImageSource::asset:
        return "assets/" + target.reference;
    case CVImageSource::file:
    case CVImageSource::stored:
        break;
    }
    // File and stored targets end here; the identifier built below then has no "src" entry.
    return std::nullopt;
}

std::string mediaSemanticsIdentifier(const CVMediaTarget& target)
{
    Value description = Value::object();
    if (auto src = mediaSourceAddress(target))
        description["src"] = *src;
    if (!target.captionTracks.empty()) {
        Value tracks = Value::array();
        // A track's reference is written as it stands, without the "assets/" prefix that an asset
        // target's own address gets.
        for (const auto& track : target.captionTracks)
            tracks.push_back(Value { { "id", track.id }, { "language", track.language }, { "label", track.label }, { "src", track.reference } });
        description["tracks"] = std::move(tracks);
    }
    return "corvane:" + std::string(kMediaKindNames.name(target.kind)) + "|" + dumpValue(description);
}

std::optional<CVMediaKeyAction> mediaKeyActionForKey(std::uint32_t logicalKey, bool directional)
{
    switch (logicalKey) {
    case MediaKeys::playPause:
        return CVMediaKeyAction::togglePlay;
    case MediaKeys::play:
        return CVMediaKeyAction::play;
    case MediaKeys::pause:
        return CVMediaKeyAction::pause;
    case MediaKeys::stop:
        return CVMediaKeyAction::stop;
    case MediaKeys::forward:
        return CVMediaKeyAction::seekForward;
    case MediaKeys::rewind:
        return CVMediaKeyAction::seekBackward;
    default:
        break;
    }
    // The two tables are kept apart so that a caller can tell them apart: a key found with
    // directional but not without it is a directional key. decideMediaBoxKey relies on this.
    if (!directional)
        return std::nullopt;
    switch (logicalKey) {
    case ui::Keys::select:
    case ui::Keys::enter:
    case ui::Keys::numpadEnter:
    case ui::Keys::gamepadA:
        return CVMediaKeyAction::togglePlay;
    case ui::Keys::right:
        return CVMediaKeyAction::seekForward;
    case ui::Keys::left:
        return CVMediaKeyAction::seekBackward;
    default:
        return std::nullopt;
    }
}

std::optional<CVTransportAction> transportActionForKey(std::uint32_t logicalKey)
{
    // The logical key is the unshifted value; the upper-case keysyms are taken as well.
    switch (logicalKey) {
    case ui::Keys::space:
    case 'k':
    case 'K':
        return CVTransportAction::togglePlay;
    case 'l':
    case 'L':
        return CVTransportAction::seekForward;
    case 'j':
    case 'J':
        return CVTransportAction::seekBackward;
    case 'm':
    case 'M':
        return CVTransportAction::toggleMute;
    case 'c':
    case 'C':
        return CVTransportAction::cycleCaptions;
    default:
        return std::nullopt;
    }
}

Task<void> runTransportAction(CVTransportAction action, CVMediaController& controller, bool muted,
    std::function<void(bool)> setMuted)
{
    switch (action) {
    case CVTransportAction::togglePlay:
        return runMediaKeyAction(CVMediaKeyAction::togglePlay, controller);
    case CVTransportAction::seekForward:
        return seekFromPosition(controller, kTransportSeekStep);
    case CVTransportAction::seekBackward:
        return seekFromPosition(controller, -kTransportSeekStep);
    case CVTransportAction::toggleMute:
        return toggleMute(controller, muted, std::move(setMuted));
    case CVTransportAction::cycleCaptions:
        return clearCaptionsOn(controller);
    }
    // Thrown directly to the caller and not through the task, because this function is not a
    // coroutine.
    throw ArgumentError("Unknown transport action.", "action");
}

std::optional<std::size_t> chooseMediaKeyBox(const std::vector<CVMediaKeyCandidate>& boxes)
{
    // The index is tested and then lowered inside the condition, so it runs from the last box to 0
    // without wrapping, and an empty list skips the loop. With owners at 0 and 2, the result is 2.
    for (std::size_t i = boxes.size(); i-- > 0;)
        if (boxes[i].ownsAudioFocus)
            return i;
    // No box owns the focus, so the earliest mounted one with something under way is taken: idle,
    // paused, playing gives index 1. Paused and completed boxes count too.
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        auto s = boxes[i].state;
        if (s != CVPlaybackState::idle && s != CVPlaybackState::failed && s != CVPlaybackState::disposed)
            return i;
    }
    return std::nullopt;
}

CVMediaBoxKeyDecision decideMediaBoxKey(const ui::KeyEvent& event, bool ownNodeHasPrimaryFocus, bool tvDevice)
{
    CVMediaBoxKeyDecision decision;
    if (event.kind != ui::KeyEventKind::down)
        return decision;
    // Transport keys come first and end the decision. A key outside their table goes on to the
    // television check, which does not ask for this focus.
    if (ownNodeHasPrimaryFocus) {
        if (auto action = transportActionForKey(event.logicalKey)) {
            decision.transport = action;
            return decision;
        }
    }
    if (!tvDevice)
        return decision;
    // The right arrow gives seekForward here and nothing without directional, so it is accepted.
    // The play/pause key is found both ways and is left alone, or one press would act twice.
    auto action = mediaKeyActionForKey(event.logicalKey, true);
    // Media keys are the global handler's.
    if (!action || mediaKeyActionForKey(event.logicalKey, false))
        return decision;
    decision.mediaKey = action;
    return decision;
}

} // namespace cv
