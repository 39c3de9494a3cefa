#pragma once
// The key tables and decisions of the page's keyboard views, without a display: which key scrolls
// along which axis and to where, which keys move the focus or activate, and which scrollable
// below a view a key scrolls.

#include "corvane_ui/kit/core/KeyEvent.h"
#include "corvane_ui/kit/core/ScrollPosition.h"

#include <cstdint>
#include <optional>

namespace cv::ui {

class ViewContext;

namespace Keys {
// The remote control's centre key.
inline constexpr std::uint32_t select = 0xff60;
// Game-pad button A. No X keysym exists; the value lies outside the keysym range.
inline constexpr std::uint32_t gamepadA = 0x20000130;
} // namespace Keys

inline constexpr double kKeyboardScrollArrowStep = 60;
inline constexpr double kKeyboardScrollPageFraction = 0.88;
inline constexpr Duration kKeyboardScrollDuration = std::chrono::milliseconds(180);

// The axis a scroll key moves along; none for other keys.
std::optional<ScrollAxis> keyboardScrollAxis(std::uint32_t logicalKey);
bool isKeyboardScrollArrow(std::uint32_t logicalKey);
// The target of a scroll key from the current offset, the viewport length and the extents, clamped
// to [min, max]. Shift turns Space upwards.
double keyboardScrollTarget(const KeyEvent& event, double offset, double viewport, double min, double max);

// The first scrollable below the context (depth first, children in order) on the axis whose
// maximum extent exceeds its minimum; the other axis when none; null when neither.
ScrollPosition* findKeyboardScrollable(ViewContext& below, ScrollAxis axis);

struct KeyboardScrollDecision {
    bool handled = false;
    ScrollPosition* scrollable = nullptr;
    double target = 0;
};

// What the keyboard scroll does with a key: releases, keys while a text field has the focus, keys
// outside the table, arrows while its own node is not the primary focus and pages without a
// scrollable are ignored; everything else is handled, with the scrollable and its target.
KeyboardScrollDecision decideKeyboardScroll(const KeyEvent& event, bool editableTextFocused, bool ownNodeFocused, ViewContext& below);
// Decides and, when the target differs from the offset, animates the scrollable there.
bool handleKeyboardScroll(const KeyEvent& event, bool editableTextFocused, bool ownNodeFocused, ViewContext& below,
    Duration duration = kKeyboardScrollDuration);

enum class FocusDirection { up, down, left, right };

// The traversal direction of an arrow key; none for other keys.
std::optional<FocusDirection> hardwareKeyDirection(std::uint32_t logicalKey);
// Select, Enter, keypad Enter and game-pad A.
bool isActivationKey(std::uint32_t logicalKey);

enum class HardwareKeyAction { ignore, moveFocus, activate };
// Releases and keys while a text field has the focus are ignored; arrows move the focus;
// activation keys activate; other keys are ignored.
HardwareKeyAction decideHardwareKey(const KeyEvent& event, bool editableTextFocused);

} // namespace cv::ui
