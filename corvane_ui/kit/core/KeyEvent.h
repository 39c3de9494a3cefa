#pragma once
// Key events as framework views see them: down, repeat (a press of a key that is already down) or
// up; the logical key is the unshifted key value of the hardware key; modifiers count either side
// and ignore Num Lock and Caps Lock.

#include "corvane_core/support/TextForms.h"

#include <cstdint>
#include <set>
#include <string>

namespace cv::ui {

enum class KeyEventKind { down, repeat, up };

inline constexpr EnumTable<KeyEventKind, 3> kKeyEventKindNames { "KeyEventKind",
    { { { KeyEventKind::down, "down" }, { KeyEventKind::repeat, "repeat" }, { KeyEventKind::up, "up" } } } };

// Key values (X keysyms) the framework names.
namespace Keys {
inline constexpr std::uint32_t space = 0x020;
inline constexpr std::uint32_t tab = 0xff09;
inline constexpr std::uint32_t enter = 0xff0d;
inline constexpr std::uint32_t escape = 0xff1b;
inline constexpr std::uint32_t home = 0xff50;
inline constexpr std::uint32_t left = 0xff51;
inline constexpr std::uint32_t up = 0xff52;
inline constexpr std::uint32_t right = 0xff53;
inline constexpr std::uint32_t down = 0xff54;
inline constexpr std::uint32_t pageUp = 0xff55;
inline constexpr std::uint32_t pageDown = 0xff56;
inline constexpr std::uint32_t end = 0xff57;
inline constexpr std::uint32_t numpadEnter = 0xff8d;
} // namespace Keys

struct KeyModifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool meta = false;

    // From an X/GDK modifier state: Shift, Control, Mod1 (Alt), Super or Meta; Mod2 (Num Lock) and
    // Lock are ignored.
    static KeyModifiers fromState(std::uint32_t state);
    bool none() const { return !shift && !control && !alt && !meta; }
    bool operator==(const KeyModifiers&) const = default;
};

struct KeyEvent {
    KeyEventKind kind = KeyEventKind::down;
    std::uint32_t logicalKey = 0;
    std::uint32_t hardwareKey = 0;
    KeyModifiers modifiers;

    bool isDownOrRepeat() const { return kind != KeyEventKind::up; }
    // "KeyEvent(down, 0xff0d, ctrl+shift)"
    std::string text() const;
};

// The hardware keys held down, as seen by one window's key handler.
class HeldKeys {
public:
    // A press of a key that is not held is a down, of a held key a repeat.
    KeyEventKind press(std::uint32_t hardwareKey);
    KeyEventKind release(std::uint32_t hardwareKey);
    bool held(std::uint32_t hardwareKey) const { return m_keys.count(hardwareKey) != 0; }
    // Forgets everything (the window lost focus: its releases will not come).
    void clear() { m_keys.clear(); }

private:
    std::set<std::uint32_t> m_keys;
};

} // namespace cv::ui
