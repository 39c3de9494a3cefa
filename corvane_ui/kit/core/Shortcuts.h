#pragma once
// Declarative keyboard shortcuts, display-free: a definition (a key text such as mod+shift+k, a
// command, a label, whether it also works in text fields), its JSON, and the key combination a key
// text parses to, with the canonical text that identifies it and the match against a key event.

#include "corvane_ui/kit/core/KeyEvent.h"
#include "corvane_ui/kit/core/Theme.h"

#include "corvane_core/support/Value.h"

#include <cstdint>
#include <optional>
#include <string>

namespace cv::ui {

struct ShortcutDefinition {
    std::string keys;
    std::string command;
    std::string label;
    bool allowInTextFields = false;
    bool operator==(const ShortcutDefinition&) const = default;
};

// "keys", "command", "label" must be texts and "allowInTextFields" absent or a bool, else the
// ArgumentError "Invalid shortcut definition" named "json" with the map as its value; then validated.
ShortcutDefinition parseShortcutDefinition(const Value& json);
// The four keys in order, all written.
Value shortcutDefinitionToJson(const ShortcutDefinition& definition);
// Command and label must not be blank ("A shortcut needs a command and a label"); the keys must
// parse for Windows and for macOS.
void validateShortcutDefinition(const ShortcutDefinition& definition);

// The plane of the logical identifiers of non-printable keys.
inline constexpr std::uint64_t kKeyPlane = 1ull << 32;

// The logical identifier of a key value (an unshifted X keysym): the character code of a printable
// Latin-1 key, the named keys of the shortcut table in the plane; none for anything else (keypad keys).
std::optional<std::uint64_t> logicalKeyIdOf(std::uint32_t keyValue);

struct KeyCombination {
    std::uint64_t key = 0;
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool meta = false;

    // The modifier words in alphabetical order joined by "+", then "+", then the key in decimal:
    // "ctrl+shift+107", "+107".
    std::string canonicalText() const;
    // The event's key is this key and each of Control, Shift, Alt and Meta is held exactly when named
    // (the kind of the event is not looked at).
    bool matches(const KeyEvent& event) const;
    bool operator==(const KeyCombination&) const = default;
};

// The key grammar: lower-cased and trimmed; "?" alone is shift+slash; parts split at "+"; "mod" is
// meta on macOS and iOS and ctrl elsewhere, "cmd" meta, "control" ctrl. ArgumentErrors named "keys"
// with the caller's text: "Invalid or duplicate modifier", "Unknown key".
KeyCombination parseKeyCombination(const std::string& text, TargetPlatform platform);

// The help key: Shift with the key that types "/" unshifted.
KeyCombination helpKeyCombination();

// "mod" shown as "Cmd" on macOS and iOS, "Ctrl" elsewhere, in the lower-cased keys text.
std::string shortcutKeysForDisplay(const std::string& keys, TargetPlatform platform);

} // namespace cv::ui
