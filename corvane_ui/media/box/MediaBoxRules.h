#pragma once
// The display-free rules of the media box: its size, its status and identifier texts, the key
// tables, the transport actions and which mounted box a media key goes to.

#include "corvane_ui/media/control/MediaTypes.h"

#include "corvane_ui/kit/core/Geometry.h"
#include "corvane_ui/kit/core/KeyEvent.h"

#include "corvane_core/support/Task.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cv {

class CVMediaController;

// The controls a box shows. Only none exists: nothing in this system makes a box with controls.
enum class CVMediaControls { none };
inline constexpr EnumTable<CVMediaControls, 1> kMediaControlsNames { "CVMediaControls", { { { CVMediaControls::none, "none" } } } };

enum class CVTransportAction { togglePlay, seekForward, seekBackward, toggleMute, cycleCaptions };
inline constexpr EnumTable<CVTransportAction, 5> kTransportActionNames { "CVTransportAction",
    { { { CVTransportAction::togglePlay, "togglePlay" }, { CVTransportAction::seekForward, "seekForward" },
        { CVTransportAction::seekBackward, "seekBackward" }, { CVTransportAction::toggleMute, "toggleMute" },
        { CVTransportAction::cycleCaptions, "cycleCaptions" } } } };

inline constexpr Duration kTransportSeekStep = std::chrono::seconds(5);

// The X keysyms of the media keys.
namespace MediaKeys {
inline constexpr std::uint32_t playPause = 0x1008ff14; // XF86AudioPlay, the keyboard's play/pause key
inline constexpr std::uint32_t stop = 0x1008ff15;      // XF86AudioStop
inline constexpr std::uint32_t pause = 0x1008ff31;     // XF86AudioPause
inline constexpr std::uint32_t rewind = 0x1008ff3e;    // XF86AudioRewind
inline constexpr std::uint32_t forward = 0x1008ff97;   // XF86AudioForward
// A play key without pause. X11 has none; the value lies outside the keysym range, so no event
// carries it.
inline constexpr std::uint32_t play = 0x20000140;
} // namespace MediaKeys

// Both bounds finite: the whole area. Otherwise 16:9 from the finite bound (the width when both are
// unbounded, at 0).
ui::Size mediaBoxSize(const ui::BoxConstraints& constraints);

// "Loading", "Buffering", "Paused", "Playing", "Stalled", "Finished", "Could not play", "Closed".
std::string playbackStatusText(CVPlaybackState state);

// A network target's reference unchanged, "assets/" + an asset's reference, none for file and
// stored targets. (Which addresses really play is the player's rule, checked when it opens one.)
std::optional<std::string> mediaSourceAddress(const CVMediaTarget& target);

// "corvane:" + the kind + "|" + {"src": the source address when there is one, "tracks": one
// {"id", "language", "label", "src"} per caption track when there are any}.
std::string mediaSemanticsIdentifier(const CVMediaTarget& target);

// By the logical key, modifiers not looked at. The directional keys (Select, Enter, keypad Enter,
// game-pad A, the left and right arrows) only with directional.
std::optional<CVMediaKeyAction> mediaKeyActionForKey(std::uint32_t logicalKey, bool directional);
// Space and K toggle, L and J seek 5 s forward and back, M mutes, C clears the captions.
std::optional<CVTransportAction> transportActionForKey(std::uint32_t logicalKey);

// Runs the action on the controller: togglePlay as the media key does; the seeks start from the
// current position (not below 0) without waiting; toggleMute calls setMuted with !muted, then sets
// the volume 0.0 (muting) or 1.0; cycleCaptions clears the captions.
Task<void> runTransportAction(CVTransportAction action, CVMediaController& controller, bool muted,
    std::function<void(bool)> setMuted);

// What the media-key handler knows of one mounted box.
struct CVMediaKeyCandidate {
    bool ownsAudioFocus = false;
    CVPlaybackState state = CVPlaybackState::idle;
};
// The box a media key acts on: the last one owning the audio focus, else the first that is not idle,
// failed or disposed; none when neither exists.
std::optional<std::size_t> chooseMediaKeyBox(const std::vector<CVMediaKeyCandidate>& boxes);

// What a box does with a key event: ignored, a transport action (only while its own node has the
// primary focus) or a directional media-key action (only on a television).
struct CVMediaBoxKeyDecision {
    std::optional<CVTransportAction> transport;
    std::optional<CVMediaKeyAction> mediaKey;
    bool handled() const { return transport || mediaKey; }
};
CVMediaBoxKeyDecision decideMediaBoxKey(const ui::KeyEvent& event, bool ownNodeHasPrimaryFocus, bool tvDevice);

} // namespace cv
