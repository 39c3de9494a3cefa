#pragma once
// The media model's plain types: playback states and the other enumerations, what is played
// (CVMediaTarget), track records and the events a backend reports to its session.

#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/TextForms.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace cv {

enum class CVPlaybackState { idle, loading, buffering, paused, playing, stalled, completed, failed, disposed };
inline constexpr EnumTable<CVPlaybackState, 9> kPlaybackStateNames { "CVPlaybackState",
    { { { CVPlaybackState::idle, "idle" }, { CVPlaybackState::loading, "loading" },
        { CVPlaybackState::buffering, "buffering" }, { CVPlaybackState::paused, "paused" },
        { CVPlaybackState::playing, "playing" }, { CVPlaybackState::stalled, "stalled" },
        { CVPlaybackState::completed, "completed" }, { CVPlaybackState::failed, "failed" },
        { CVPlaybackState::disposed, "disposed" } } } };

// Playing, buffering and stalled media count as active: togglePlay pauses them.
bool isActivePlaybackState(CVPlaybackState state);

// A controller's policy for playing in the background. Only none exists: nothing in this system
// plays in the background.
enum class CVBackgroundPlayback { none };
inline constexpr EnumTable<CVBackgroundPlayback, 1> kBackgroundPlaybackNames { "CVBackgroundPlayback",
    { { { CVBackgroundPlayback::none, "none" } } } };

enum class CVMediaKind { video, audio };
inline constexpr EnumTable<CVMediaKind, 2> kMediaKindNames { "CVMediaKind",
    { { { CVMediaKind::video, "video" }, { CVMediaKind::audio, "audio" } } } };

enum class CVMediaKeyAction { togglePlay, play, pause, stop, seekForward, seekBackward };
inline constexpr EnumTable<CVMediaKeyAction, 6> kMediaKeyActionNames { "CVMediaKeyAction",
    { { { CVMediaKeyAction::togglePlay, "togglePlay" }, { CVMediaKeyAction::play, "play" },
        { CVMediaKeyAction::pause, "pause" }, { CVMediaKeyAction::stop, "stop" },
        { CVMediaKeyAction::seekForward, "seekForward" }, { CVMediaKeyAction::seekBackward, "seekBackward" } } } };

// Where an image or a medium comes from.
enum class CVImageSource { network, asset, file, stored };
inline constexpr EnumTable<CVImageSource, 4> kImageSourceNames { "CVImageSource",
    { { { CVImageSource::network, "network" }, { CVImageSource::asset, "asset" }, { CVImageSource::file, "file" },
        { CVImageSource::stored, "stored" } } } };

// A caption track offered with a target (no target of this system offers any).
struct CVCaptionTrack {
    std::string id;
    std::string language;
    std::string label;
    std::string reference;
    bool operator==(const CVCaptionTrack&) const = default;
};

// What is to be played.
struct CVMediaTarget {
    CVImageSource source = CVImageSource::network;
    std::string reference;
    CVMediaKind kind = CVMediaKind::video;
    std::vector<CVCaptionTrack> captionTracks;

    std::string toString() const;
};

// All four fields agree, the caption tracks element by element.
bool mediaTargetEquals(const CVMediaTarget& a, const CVMediaTarget& b);

// One stream of an open medium: kind "audio", "video" or "text", its language and label (empty
// when the medium names none).
struct CVMediaTrack {
    std::string kind;
    std::string language;
    std::string label;
    bool operator==(const CVMediaTrack&) const = default;
};

struct CVVideoSize {
    int width = 0;
    int height = 0;
    bool operator==(const CVVideoSize&) const = default;
};

// What a backend reports; the session turns each into its cells.
struct CVMediaStateChanged {
    CVPlaybackState state;
};
struct CVMediaPositionChanged {
    Duration position;
};
struct CVMediaDurationChanged {
    Duration duration;
};
struct CVMediaVideoSizeChanged {
    CVVideoSize size;
};
struct CVMediaTracksChanged {
    std::vector<CVMediaTrack> tracks;
};
struct CVMediaCaptionText {
    std::optional<std::string> text;
};
// The medium failed; the session shows the message and moves to failed.
struct CVMediaFailed {
    std::string message;
};
// Seek number `seekNumber` (and every earlier one) has settled at `position`.
struct CVMediaSeekSettled {
    std::int64_t seekNumber = 0;
    Duration position { 0 };
};

using CVMediaBackendEvent = std::variant<CVMediaStateChanged, CVMediaPositionChanged, CVMediaDurationChanged,
    CVMediaVideoSizeChanged, CVMediaTracksChanged, CVMediaCaptionText, CVMediaFailed, CVMediaSeekSettled>;

} // namespace cv
