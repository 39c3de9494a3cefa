/*
 * Turns shortcut texts into key combinations that key events can be checked against. A definition
 * read from JSON is type-checked, then its key text is parsed for two platforms to see that it is
 * usable on both. Parsing looks key names up in a table while matching converts the event's key
 * value, and the two must give the same identifier for the same key, so a named key added to one
 * side needs its counterpart in the other. No state is kept between calls; bad input ends in an
 * ArgumentError or an empty optional.
 */
#include "corvane_ui/kit/core/Shortcuts.h"

#include "corvane_core/support/Errors.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <vector>

namespace cv::ui {

namespace {

std::string trimmedText(std::string_view text)
{
    auto first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos)
        return "";
    auto last = text.find_last_not_of(" \t\n\r\f\v");
    return std::string(text.substr(first, last - first + 1));
}

std::string lowerCased(std::string text)
{
    // std::tolower is undefined for negative values other than EOF, which bytes above 0x7f can be
    // where char is signed; hence the cast.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isMacLike(TargetPlatform platform) { return platform == TargetPlatform::macOS || platform == TargetPlatform::iOS; }

// One spelling of a key with its identifier. Spellings may share an identifier, as esc and escape
// do, so combinations are compared by identifier and not by text.
struct NamedKey {
    std::string_view name;
    std::uint64_t id;
};

// The named keys that are not one character of a-z or 0-9.
constexpr std::array<NamedKey, 25> kNamedKeys { {
    { "enter", kKeyPlane + 13 }, { "escape", kKeyPlane + 27 }, { "esc", kKeyPlane + 27 }, { "space", 32 }, { "tab", kKeyPlane + 9 },
    { "backspace", kKeyPlane + 8 }, { "delete", kKeyPlane + 127 }, { "home", kKeyPlane + 774 }, { "end", kKeyPlane + 773 },
    { "up", kKeyPlane + 772 }, { "down", kKeyPlane + 769 }, { "left", kKeyPlane + 770 }, { "right", kKeyPlane + 771 },
    { "pageup", kKeyPlane + 776 }, { "pagedown", kKeyPlane + 775 }, { "slash", 47 }, { "/", 47 }, { "comma", 44 }, { ",", 44 },
    { "period", 46 }, { ".", 46 }, { "minus", 45 }, { "-", 45 }, { "equal", 61 }, { "=", 61 },
} };

std::optional<std::uint64_t> keyIdOfName(const std::string& name)
{
    if (name.size() == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9')))
        return std::uint64_t(static_cast<unsigned char>(name[0]));
    for (const NamedKey& key : kNamedKeys)
        if (key.name == name)
            return key.id;
    // Accepts f1 to f12: f12 gives kKeyPlane + 2048 + 12, while f0, f01 and f13 give none. The
    // length limit leaves std::stoi two digits at most, so it can't overflow.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' && std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; })
        && name[1] != '0') {
        int number = std::stoi(name.substr(1));
        if (number >= 1 && number <= 12)
            return kKeyPlane + 2048 + std::uint64_t(number);
    }
    return std::nullopt;
}

[[noreturn]] void invalidDefinition(const Value& json) { throw ArgumentError("Invalid shortcut definition", "json", dumpValue(json)); }

} // namespace

ShortcutDefinition parseShortcutDefinition(const Value& json)
{
    if (!json.is_object())
        invalidDefinition(json);
    const Value* keys = findMember(json, "keys");
    const Value* command = findMember(json, "command");
    const Value* label = findMember(json, "label");
    const Value* allow = findMember(json, "allowInTextFields");
    // Types are checked before the values are read; a missing allowInTextFields passes here and
    // becomes false below.
    if (!keys || !keys->is_string() || !command || !command->is_string() || !label || !label->is_string() || (allow && !allow->is_boolean()))
        invalidDefinition(json);
    ShortcutDefinition definition { keys->get<std::string>(), command->get<std::string>(), label->get<std::string>(), allow && allow->get<bool>() };
    validateShortcutDefinition(definition);
    return definition;
}

Value shortcutDefinitionToJson(const ShortcutDefinition& definition)
{
    Value json = Value::object();
    json["keys"] = definition.keys;
    json["command"] = definition.command;
    json["label"] = definition.label;
    json["allowInTextFields"] = definition.allowInTextFields;
    return json;
}

void validateShortcutDefinition(const ShortcutDefinition& definition)
{
    if (trimmedText(definition.command).empty() || trimmedText(definition.label).empty())
        throw ArgumentError("A shortcut needs a command and a label");
    // The results are dropped, only the errors count. Both platforms are tried because mod
    // differs: mod+ctrl+k repeats ctrl on Windows, and mod+cmd+k repeats meta on macOS.
    parseKeyCombination(definition.keys, TargetPlatform::windows);
    parseKeyCombination(definition.keys, TargetPlatform::macOS);
}

std::optional<std::uint64_t> logicalKeyIdOf(std::uint32_t keyValue)
{
    // In these two ranges the key value is the character code. K (75) and k (107) stay distinct,
    // so an event must carry the unshifted value to match a parsed letter.
    if ((keyValue >= 0x20 && keyValue <= 0x7e) || (keyValue >= 0xa0 && keyValue <= 0xff))
        return keyValue;
    switch (keyValue) {
    case 0xff0d: return kKeyPlane + 13;  // Return
    case 0xff1b: return kKeyPlane + 27;  // Escape
    case 0xff09: return kKeyPlane + 9;   // Tab
    case 0xff08: return kKeyPlane + 8;   // BackSpace
    case 0xffff: return kKeyPlane + 127; // Delete
    case 0xff50: return kKeyPlane + 774; // Home
    case 0xff57: return kKeyPlane + 773; // End
    case 0xff52: return kKeyPlane + 772; // Up
    case 0xff54: return kKeyPlane + 769; // Down
    case 0xff51: return kKeyPlane + 770; // Left
    case 0xff53: return kKeyPlane + 771; // Right
    case 0xff55: return kKeyPlane + 776; // Page_Up
    case 0xff56: return kKeyPlane + 775; // Page_Down
    default: break;
    }
    // F1 (0xffbe) to F12 (0xffc9).
    if (keyValue >= 0xffbe && keyValue <= 0xffc9)
        return kKeyPlane + 2048 + (keyValue - 0xffbe + 1);
    return std::nullopt;
}

std::string KeyCombination::canonicalText() const
{
    std::string text;
    // The order of this list fixes the order of the words, so shift+ctrl+k and ctrl+shift+k both
    // give "ctrl+shift+107".
    for (auto [held, word] : { std::pair { alt, "alt" }, std::pair { control, "ctrl" }, std::pair { meta, "meta" }, std::pair { shift, "shift" } })
        if (held)
            text += (text.empty() ? "" : "+") + std::string(word);
    return text + "+" + std::to_string(key);
}

bool KeyCombination::matches(const KeyEvent& event) const
{
    auto id = logicalKeyIdOf(event.logicalKey);
    // A key value without an identifier never matches, and an extra modifier rules the event out
    // just as a missing one does.
    return id && *id == key && event.modifiers.control == control && event.modifiers.shift == shift && event.modifiers.alt == alt
        && event.modifiers.meta == meta;
}

KeyCombination parseKeyCombination(const std::string& text, TargetPlatform platform)
{
    std::string normalized = lowerCased(trimmedText(text));
    // Only a lone ? is rewritten; ctrl+? reaches the key lookup as it is and is refused as an
    // unknown key.
    if (normalized == "?")
        normalized = "shift+slash";
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t plus = normalized.find('+', start);
        // Empty pieces are kept, so ctrl+ ends in an empty key and ctrl++k has an empty modifier,
        // and both are refused. Even empty text pushes one part, which keeps parts.back() below
        // valid.
        parts.push_back(trimmedText(std::string_view(normalized).substr(start, plus == std::string::npos ? std::string::npos : plus - start)));
        if (plus == std::string::npos)
            break;
        start = plus + 1;
    }
    KeyCombination combination;
    // All parts but the last are modifiers. Mod+Shift+K on Windows sets control and shift here and
    // then takes key 107.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string word = parts[i];
        if (word == "mod")
            word = isMacLike(platform) ? "meta" : "ctrl";
        else if (word == "cmd")
            word = "meta";
        else if (word == "control")
            word = "ctrl";
        bool* flag = word == "ctrl" ? &combination.control
            : word == "meta"        ? &combination.meta
            : word == "alt"         ? &combination.alt
            : word == "shift"       ? &combination.shift
                                    : nullptr;
        // Aliases are resolved by now, so ctrl+control+k counts as a duplicate too.
        if (!flag || *flag)
            throw ArgumentError("Invalid or duplicate modifier", "keys", text);
        *flag = true;
    }
    auto key = keyIdOfName(parts.back());
    if (!key)
        throw ArgumentError("Unknown key", "keys", text);
    combination.key = *key;
    return combination;
}

KeyCombination helpKeyCombination() { return KeyCombination { .key = 47, .shift = true }; }

std::string shortcutKeysForDisplay(const std::string& keys, TargetPlatform platform)
{
    std::string text = lowerCased(keys);
    const std::string replacement = isMacLike(platform) ? "Cmd" : "Ctrl";
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        // One pass over the text, so inserted words aren't looked at again; the rest stays lower
        // case, as in Ctrl+k for Mod+K.
        if (text.compare(i, 3, "mod") == 0) {
            out += replacement;
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

} // namespace cv::ui
