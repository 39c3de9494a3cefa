#pragma once
// Reading accelerator texts (ctrl+alt+k) into CVAccelerator values, and what an X11 grab needs of one:
// the keysym name of its key and the modifier mask.

#include "corvane_ui/kit/core/Accelerator.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

inline constexpr std::uint32_t kShiftMask = 1;
inline constexpr std::uint32_t kCapsLockMask = 2;
inline constexpr std::uint32_t kControlMask = 4;
inline constexpr std::uint32_t kAltMask = 8;
inline constexpr std::uint32_t kNumLockMask = 16;
inline constexpr std::uint32_t kMetaMask = 64;
// The lock bits a key event is matched without.
inline constexpr std::uint32_t kLockMasks = kCapsLockMask | kNumLockMask;

// Splits at "+", trims and lower-cases the parts and drops empty ones; modifier words become modifiers,
// the one other part is the key. "cmdorctrl" means control, or meta with the flag. Format errors: no
// part, two keys, only modifiers (the last two quote the text).
ui::CVAccelerator parseAccelerator(std::string_view text, bool commandOrControlIsMeta = false);
// The X keysym name of the key: "Return", "Prior", "F12" …; other keys name themselves.
std::string acceleratorKeysym(const ui::CVAccelerator& accelerator);
// control 4 | shift 1 | alt 8 | meta 64.
std::uint32_t acceleratorMask(const ui::CVAccelerator& accelerator);
// The mask, then with Caps Lock, Num Lock and both, without repeats.
std::vector<std::uint32_t> lockVariants(std::uint32_t mask);

} // namespace cv
