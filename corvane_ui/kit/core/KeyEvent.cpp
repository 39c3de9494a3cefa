/*
 * Folds a raw modifier state into four flags, formats a key event as text, and tells first presses
 * from repeats by remembering which hardware keys are down.
 */
#include "corvane_ui/kit/core/KeyEvent.h"

#include <cstdio>

namespace cv::ui {

namespace {
// GDK's modifier bits.
constexpr std::uint32_t kShiftMask = 1u << 0;
constexpr std::uint32_t kControlMask = 1u << 2;
constexpr std::uint32_t kMod1Mask = 1u << 3;
constexpr std::uint32_t kMod4Mask = 1u << 6;
constexpr std::uint32_t kSuperMask = 1u << 26;
constexpr std::uint32_t kMetaMask = 1u << 28;
} // namespace

KeyModifiers KeyModifiers::fromState(std::uint32_t state)
{
    KeyModifiers m;
    m.shift = state & kShiftMask;
    m.control = state & kControlMask;
    m.alt = state & kMod1Mask;
    // Any one of the three bits sets meta, so Mod4 and Super arriving together still give a single
    // flag.
    m.meta = state & (kMod4Mask | kSuperMask | kMetaMask);
    return m;
}

std::string KeyEvent::text() const
{
    // Room for "0x", at most eight hex digits and the terminating NUL, 11 characters in all.
    char key[16];
    std::snprintf(key, sizeof key, "0x%x", logicalKey);
    std::string mods;
    auto add = [&](bool on, const char* name) {
        if (!on)
            return;
        if (!mods.empty())
            mods += "+";
        mods += name;
    };
    add(modifiers.control, "ctrl");
    add(modifiers.alt, "alt");
    add(modifiers.shift, "shift");
    add(modifiers.meta, "meta");
    return "KeyEvent(" + std::string(kKeyEventKindNames.name(kind)) + ", " + key + (mods.empty() ? "" : ", " + mods) + ")";
}

KeyEventKind HeldKeys::press(std::uint32_t hardwareKey)
{
    // The insertion fails when the key is already in the set, which marks the press as a repeat.
    return m_keys.insert(hardwareKey).second ? KeyEventKind::down : KeyEventKind::repeat;
}

KeyEventKind HeldKeys::release(std::uint32_t hardwareKey)
{
    // Erasing a key that is not held does nothing, and the result is still up.
    m_keys.erase(hardwareKey);
    return KeyEventKind::up;
}

} // namespace cv::ui
