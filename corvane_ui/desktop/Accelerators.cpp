/*
 * Turns an accelerator text into a key with a set of modifiers, and turns that value into what an
 * X11 key grab takes: a keysym name and a modifier mask. Parsing and keysym lookup share one
 * trim-and-lower-case helper, so the word tables hold lower-case entries only. A word found in no
 * table is not refused; it passes through as the key. An X11 grab matches the lock bits exactly,
 * so the mask is finally widened into one variant for each state of Caps Lock and Num Lock.
 */
#include "corvane_ui/desktop/Accelerators.h"

#include "corvane_core/support/Errors.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

namespace cv {

namespace accelerator_detail {

std::string trimmedLower(std::string_view text)
{
    auto first = text.find_first_not_of(" \t\r\n");
    // A blank part ends here, before npos could enter the length arithmetic below.
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t\r\n");
    std::string out(text.substr(first, last - first + 1));
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The cast to unsigned char above is required: std::tolower is undefined for a negative char,
    // which a non-ASCII byte can be.
    return out;
}

std::optional<ui::CVModifierKey> modifierOf(const std::string& word)
{
    static const std::map<std::string, ui::CVModifierKey> words = {
        { "ctrl", ui::CVModifierKey::control }, { "control", ui::CVModifierKey::control }, { "shift", ui::CVModifierKey::shift },
        { "alt", ui::CVModifierKey::alt }, { "option", ui::CVModifierKey::alt }, { "meta", ui::CVModifierKey::meta },
        { "cmd", ui::CVModifierKey::meta }, { "command", ui::CVModifierKey::meta }, { "super", ui::CVModifierKey::meta },
        { "win", ui::CVModifierKey::meta },
    };
    auto it = words.find(word);
    if (it == words.end())
        return std::nullopt;
    return it->second;
}

} // namespace accelerator_detail

ui::CVAccelerator parseAccelerator(std::string_view text, bool commandOrControlIsMeta)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound includes text.size(), so an empty text or one ending in "+" gets one last, empty
    // part. "ctrl+" yields "ctrl" and "", and the empty one is dropped.
    while (start <= text.size()) {
        auto plus = text.find('+', start);
        auto part = accelerator_detail::trimmedLower(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (!part.empty())
            parts.push_back(part);
        if (plus == std::string_view::npos)
            break;
        start = plus + 1;
    }
    if (parts.empty())
        throw FormatError("An accelerator needs a key.");
    std::set<ui::CVModifierKey> modifiers;
    std::optional<std::string> key;
    for (const auto& part : parts) {
        // These two words depend on the flag, so they are handled here and not in the fixed
        // modifier table.
        if (part == "cmdorctrl" || part == "commandorcontrol") {
            modifiers.insert(commandOrControlIsMeta ? ui::CVModifierKey::meta : ui::CVModifierKey::control);
        } else if (auto modifier = accelerator_detail::modifierOf(part)) {
            // A set absorbs repeats: "ctrl+control+k" carries control once.
            modifiers.insert(*modifier);
        } else if (key) {
            // Any second non-modifier word is refused, even a repeat of the same key such as
            // "k+k".
            throw FormatError("An accelerator has one key; \"" + std::string(text) + "\" names two (" + *key + " and " + part + ").");
        } else {
            key = part;
        }
    }
    if (!key)
        throw FormatError("An accelerator needs a key; \"" + std::string(text) + "\" is only modifiers.");
    return ui::CVAccelerator(std::move(modifiers), *key);
}

std::string acceleratorKeysym(const ui::CVAccelerator& accelerator)
{
    static const std::map<std::string, std::string> names = {
        { "enter", "Return" }, { "return", "Return" }, { "escape", "Escape" }, { "esc", "Escape" }, { "tab", "Tab" },
        { "backspace", "BackSpace" }, { "delete", "Delete" }, { "del", "Delete" }, { "insert", "Insert" }, { "home", "Home" },
        { "end", "End" }, { "pageup", "Prior" }, { "pagedown", "Next" }, { "arrowup", "Up" }, { "up", "Up" },
        { "arrowdown", "Down" }, { "down", "Down" }, { "arrowleft", "Left" }, { "left", "Left" }, { "arrowright", "Right" },
        { "right", "Right" }, { "space", "space" }, { "printscreen", "Print" }, { "pause", "Pause" },
        { "capslock", "Caps_Lock" }, { "numlock", "Num_Lock" },
    };
    // Normalised again because the accelerator need not have come from parseAccelerator.
    std::string key = accelerator_detail::trimmedLower(accelerator.key());
    if (auto it = names.find(key); it != names.end())
        return it->second;
    // Matches "f" with one or two digits, so "f12" becomes "F12", while "f" alone and "f100" fall
    // through unchanged. The size test comes first and keeps key[0] in range.
    bool function = (key.size() == 2 || key.size() == 3) && key[0] == 'f'
        && std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (function)
        return "F" + key.substr(1);
    return key;
}

std::uint32_t acceleratorMask(const ui::CVAccelerator& accelerator)
{
    std::uint32_t mask = 0;
    if (accelerator.has(ui::CVModifierKey::control))
        mask |= kControlMask;
    if (accelerator.has(ui::CVModifierKey::shift))
        mask |= kShiftMask;
    if (accelerator.has(ui::CVModifierKey::alt))
        mask |= kAltMask;
    if (accelerator.has(ui::CVModifierKey::meta))
        mask |= kMetaMask;
    return mask;
}

std::vector<std::uint32_t> lockVariants(std::uint32_t mask)
{
    std::vector<std::uint32_t> variants;
    // Mask 5 (control and shift) gives 5, 7, 21, 23. A mask that already holds a lock bit gives
    // fewer: 2 gives 2 and 18.
    for (std::uint32_t extra : { 0u, kCapsLockMask, kNumLockMask, kLockMasks })
        if (std::find(variants.begin(), variants.end(), mask | extra) == variants.end())
            variants.push_back(mask | extra);
    return variants;
}

} // namespace cv
