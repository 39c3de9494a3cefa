// Shortcut definitions, key combinations, resolution, matching and dispatch on synthetic key
// events, help rows, and the definitions the studio layer keeps.

#include "corvane_ui/navigation/shortcuts/ShortcutBindings.h"

#include "corvane_ui/kit/core/Shortcuts.h"

#include "corvane_core/support/Errors.h"

#include <gtest/gtest.h>

namespace cv::ui {
namespace {

// The argument error's message, or "" when the call did not fail.
template<typename F>
std::string argumentError(F&& call, std::optional<std::string>* name = nullptr, std::optional<std::string>* value = nullptr)
{
    // Only ArgumentError is caught, so another exception type still fails the test. The name and
    // value are copied out just when the caller passed a place for them, and stay untouched when
    // the call succeeds.
    try {
        call();
    } catch (const ArgumentError& error) {
        if (name)
            *name = error.name();
        if (value)
            *value = error.value();
        return error.message();
    }
    return "";
}

KeyEvent press(std::uint32_t key, KeyModifiers modifiers = {}, KeyEventKind kind = KeyEventKind::down)
{
    // The kind defaults to a first press, the one kind that dispatch acts on; repeats and releases
    // have to be asked for.
    return KeyEvent { kind, key, 0, modifiers };
}

ShortcutDefinition definition(std::string keys, std::string command, bool allowInTextFields = false)
{
    return ShortcutDefinition { std::move(keys), std::move(command), "Label of " + command, allowInTextFields };
}

TEST(KeyCombinations, CanonicalTextsPerPlatform)
{
    // The canonical text is the modifiers in alphabetical order, a plus sign and the numeric key
    // id. "mod+shift+k" on Linux turns mod into ctrl and k into 107, giving "ctrl+shift+107";
    // without modifiers the plus sign stays in front, as in "+107".
    struct Case {
        const char* keys;
        TargetPlatform platform;
        const char* canonical;
    };
    // Case and spaces around the parts are ignored, and aliases such as esc and escape give one
    // text. "?" stands for shift and slash, so it equals "shift+slash". Keys without a character
    // lie above 4294967296: f12 is that number plus 2060, which makes 4294969356.
    const Case cases[] = {
        { "mod+shift+k", TargetPlatform::linux, "ctrl+shift+107" },
        { "mod+shift+k", TargetPlatform::macOS, "meta+shift+107" },
        { "mod+k", TargetPlatform::iOS, "meta+107" },
        { "mod+k", TargetPlatform::windows, "ctrl+107" },
        { "cmd+k", TargetPlatform::linux, "meta+107" },
        { " Control + ALT + K ", TargetPlatform::linux, "alt+ctrl+107" },
        { "k", TargetPlatform::linux, "+107" },
        { "f12", TargetPlatform::linux, "+4294969356" },
        { "f1", TargetPlatform::linux, "+4294969345" },
        { "?", TargetPlatform::linux, "shift+47" },
        { "shift+slash", TargetPlatform::linux, "shift+47" },
        { "ctrl+/", TargetPlatform::linux, "ctrl+47" },
        { "esc", TargetPlatform::linux, "+4294967323" },
        { "escape", TargetPlatform::linux, "+4294967323" },
        { "enter", TargetPlatform::linux, "+4294967309" },
        { "space", TargetPlatform::linux, "+32" },
        { "alt+9", TargetPlatform::linux, "alt+57" },
        { "pagedown", TargetPlatform::linux, "+4294968071" },
        { "meta+shift+ctrl+alt+=", TargetPlatform::linux, "alt+ctrl+meta+shift+61" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseKeyCombination(c.keys, c.platform).canonicalText(), c.canonical) << c.keys;
}

TEST(KeyCombinations, ErrorsNameTheKeysAndKeepTheCallersText)
{
    struct Case {
        const char* keys;
        const char* message;
    };
    // The last part is the key and the parts before it are modifiers, so "ctrl+" fails on an empty
    // key but "ctrl++k" on an empty modifier. "?" is accepted only as the whole text, since it
    // already brings its own shift. Function keys run from f1 to f12. "mod+Control+k" is a
    // duplicate because mod is already ctrl on Linux.
    const Case cases[] = {
        { "shift+?", "Unknown key" },
        { "ctrl+", "Unknown key" },
        { "", "Unknown key" },
        { "ctrl+insert", "Unknown key" },
        { "kp_1", "Unknown key" },
        { "f13", "Unknown key" },
        { "f0", "Unknown key" },
        { "ctrl+ctrl+k", "Invalid or duplicate modifier" },
        { "mod+Control+k", "Invalid or duplicate modifier" },
        { "hyper+k", "Invalid or duplicate modifier" },
        { "ctrl++k", "Invalid or duplicate modifier" },
    };
    for (const Case& c : cases) {
        std::optional<std::string> name, value;
        EXPECT_EQ(argumentError([&] { parseKeyCombination(c.keys, TargetPlatform::linux); }, &name, &value), c.message) << c.keys;
        EXPECT_EQ(name, "keys") << c.keys;
        // The error carries the text as passed in, not a trimmed or lower-cased form, so
        // "mod+Control+k" comes back with its capital letter.
        EXPECT_EQ(value, c.keys) << c.keys;
    }
}

TEST(KeyCombinations, LogicalKeyIdsOfKeyValues)
{
    // Printable characters keep their own code, while named keys get an id above kKeyPlane. F1 to
    // F12 are the twelve values from 0xffbe to 0xffc9, mapped to 2049 up to 2060, so the next
    // value, 0xffca, has no id.
    const std::pair<std::uint32_t, std::optional<std::uint64_t>> cases[] = {
        { 'k', 107 }, { '/', 47 }, { ' ', 32 }, { 0xe9, 0xe9 },
        { 0xff0d, kKeyPlane + 13 }, { 0xff1b, kKeyPlane + 27 }, { 0xff09, kKeyPlane + 9 }, { 0xff08, kKeyPlane + 8 },
        { 0xffff, kKeyPlane + 127 }, { 0xff50, kKeyPlane + 774 }, { 0xff57, kKeyPlane + 773 }, { 0xff52, kKeyPlane + 772 },
        { 0xff54, kKeyPlane + 769 }, { 0xff51, kKeyPlane + 770 }, { 0xff53, kKeyPlane + 771 }, { 0xff55, kKeyPlane + 776 },
        { 0xff56, kKeyPlane + 775 }, { 0xffbe, kKeyPlane + 2049 }, { 0xffc9, kKeyPlane + 2060 },
        // Keypad keys, Insert and control characters have none.
        { 0xffb1, std::nullopt }, { 0xff8d, std::nullopt }, { 0xff63, std::nullopt }, { 0x7f, std::nullopt }, { 0xffca, std::nullopt },
    };
    for (auto [key, id] : cases)
        EXPECT_EQ(logicalKeyIdOf(key), id) << std::hex << key;
    // Every key name of the table maps back from its GDK value.
    const std::pair<const char*, std::uint32_t> named[] = { { "enter", 0xff0d }, { "esc", 0xff1b }, { "tab", 0xff09 },
        { "backspace", 0xff08 }, { "delete", 0xffff }, { "home", 0xff50 }, { "end", 0xff57 }, { "up", 0xff52 }, { "down", 0xff54 },
        { "left", 0xff51 }, { "right", 0xff53 }, { "pageup", 0xff55 }, { "pagedown", 0xff56 }, { "f5", 0xffc2 }, { "comma", ',' },
        { "period", '.' }, { "minus", '-' }, { "equal", '=' }, { "space", ' ' }, { "z", 'z' }, { "0", '0' } };
    // Neither the parsed name nor the press has modifiers, so the match rests on the key id alone.
    // For f5, 0xffc2 is four past F1, which gives 2049 + 4 = 2053 on both sides.
    for (auto [name, key] : named)
        EXPECT_TRUE(parseKeyCombination(name, TargetPlatform::linux).matches(press(key))) << name;
}

TEST(KeyCombinations, MatchingNeedsExactlyTheNamedModifiers)
{
    KeyCombination ctrlK = parseKeyCombination("ctrl+k", TargetPlatform::linux);
    EXPECT_TRUE(ctrlK.matches(press('k', { .control = true })));
    // An extra modifier is refused just like a missing one; this is what lets ctrl+k and
    // ctrl+shift+k be bound to different commands.
    EXPECT_FALSE(ctrlK.matches(press('k', { .shift = true, .control = true })));
    EXPECT_FALSE(ctrlK.matches(press('k')));
    EXPECT_FALSE(ctrlK.matches(press('j', { .control = true })));
    // Num Lock (Mod2) and Caps Lock (Lock) never reach the modifiers.
    EXPECT_TRUE(ctrlK.matches(press('k', KeyModifiers::fromState(0x4 | 0x10 | 0x2))));
}

TEST(ShortcutDefinitions, ParsingAndJson)
{
    ShortcutDefinition parsed = parseShortcutDefinition(parseValue(R"({"label":"Search","keys":"ctrl+k","command":"go:/search"})"));
    EXPECT_EQ(parsed, (ShortcutDefinition { "ctrl+k", "go:/search", "Search", false }));
    // The output has a fixed field order whatever the input's was, and writes the allowance even
    // when the input left it out.
    EXPECT_EQ(dumpValue(shortcutDefinitionToJson(parsed)), R"({"keys":"ctrl+k","command":"go:/search","label":"Search","allowInTextFields":false})");
    EXPECT_TRUE(parseShortcutDefinition(parseValue(R"({"keys":"k","command":"c","label":"l","allowInTextFields":true})")).allowInTextFields);

    // The allowance may be absent, but if present it must be a boolean, so null is refused too.
    // Keys must be a string, and the definition itself must be an object.
    const char* invalid[] = {
        R"({"keys":"k","command":"c","label":"l","allowInTextFields":null})",
        R"({"keys":"k","command":"c","label":"l","allowInTextFields":"yes"})",
        R"({"keys":1,"command":"c","label":"l"})",
        R"({"command":"c","label":"l"})",
        R"({"keys":"k","label":"l"})",
        R"(["k"])",
    };
    for (const char* text : invalid) {
        std::optional<std::string> name, value;
        Value json = parseValue(text);
        EXPECT_EQ(argumentError([&] { parseShortcutDefinition(json); }, &name, &value), "Invalid shortcut definition") << text;
        EXPECT_EQ(name, "json");
        // The reported value is the parsed JSON written out again, so it is compared with a dump
        // and not with the literal above.
        EXPECT_EQ(value, dumpValue(json));
    }
    // A blank command has the right type and fails only in the later check on content, which names
    // no argument. Spaces alone count as blank.
    std::optional<std::string> name;
    EXPECT_EQ(argumentError([] { parseShortcutDefinition(parseValue(R"({"keys":"k","command":"  ","label":"l"})")); }, &name),
        "A shortcut needs a command and a label");
    EXPECT_EQ(name, std::nullopt);
    EXPECT_EQ(argumentError([] { validateShortcutDefinition({ "k", "c", "", false }); }), "A shortcut needs a command and a label");
    // Parsing a definition also parses its keys, so a bad combination is reported here and not
    // first when the bindings are resolved.
    EXPECT_EQ(argumentError([] { parseShortcutDefinition(parseValue(R"({"keys":"hyper+k","command":"c","label":"l"})")); }),
        "Invalid or duplicate modifier");
}

TEST(ShortcutResolution, ConflictsAndUnboundCommands)
{
    ShortcutActions actions { { "a", [] { } }, { "b", [] { } } };
    struct Case {
        std::vector<ShortcutDefinition> definitions;
        TargetPlatform platform;
        const char* error;
    };
    // "?" is taken by the help key, so a single definition for it, or for shift+slash, already
    // conflicts. mod+k and ctrl+k collide on Linux, where both are ctrl, but not on macOS, where
    // mod is meta. The message quotes the later definition as written: "Ctrl+K" followed by
    // "ctrl+k" reports "ctrl+k".
    const Case cases[] = {
        { { definition("?", "a") }, TargetPlatform::linux, "Conflicting shortcut: ?" },
        { { definition("shift+slash", "a") }, TargetPlatform::linux, "Conflicting shortcut: shift+slash" },
        { { definition("mod+k", "a"), definition("ctrl+k", "b") }, TargetPlatform::linux, "Conflicting shortcut: ctrl+k" },
        { { definition("mod+k", "a"), definition("ctrl+k", "b") }, TargetPlatform::macOS, "" },
        { { definition("Ctrl+K", "a"), definition("ctrl+k", "b") }, TargetPlatform::macOS, "Conflicting shortcut: ctrl+k" },
        { { definition("ctrl+k", "missing") }, TargetPlatform::linux, "No action registered for missing" },
        { { definition("ctrl+k", "a"), definition("ctrl+shift+k", "b") }, TargetPlatform::linux, "" },
    };
    // An empty expected error means that the definitions must resolve without failing.
    for (const Case& c : cases)
        EXPECT_EQ(argumentError([&] { resolveShortcutBindings(c.definitions, actions, c.platform); }), c.error);
}

TEST(ShortcutDispatchTable, TextFieldsAllowanceAndTheHelpKey)
{
    int ran = 0;
    // The actions only count, so that the end of the test can tell whether dispatch called one.
    ShortcutBindings own = resolveShortcutBindings({ definition("ctrl+k", "plain"), definition("ctrl+j", "everywhere", true) },
        { { "plain", [&] { ++ran; } }, { "everywhere", [&] { ++ran; } } }, TargetPlatform::linux);
    const KeyEvent ctrlK = press('k', { .control = true }), ctrlJ = press('j', { .control = true }), help = press('/', { .shift = true });
    struct Case {
        KeyEvent event;
        bool textField;
        // Whether the help key may answer; when false, the same press is ignored.
        bool helpActive;
        ShortcutDispatchKind kind;
        const char* command;
    };
    // A text field silences the help key and bindings without the allowance. Repeats and releases
    // are ignored even when their keys match, and a slash without shift is not the help key.
    const Case cases[] = {
        { ctrlK, false, true, ShortcutDispatchKind::run, "plain" },
        { ctrlK, true, true, ShortcutDispatchKind::ignored, nullptr },
        { ctrlJ, true, true, ShortcutDispatchKind::run, "everywhere" },
        { ctrlJ, false, true, ShortcutDispatchKind::run, "everywhere" },
        { help, false, true, ShortcutDispatchKind::help, nullptr },
        { help, true, true, ShortcutDispatchKind::ignored, nullptr },
        { help, false, false, ShortcutDispatchKind::ignored, nullptr },
        { press('k', { .shift = true, .control = true }), false, true, ShortcutDispatchKind::ignored, nullptr },
        { press('k', { .control = true }, KeyEventKind::repeat), false, true, ShortcutDispatchKind::ignored, nullptr },
        { press('k', { .control = true }, KeyEventKind::up), false, true, ShortcutDispatchKind::ignored, nullptr },
        { press('/', { .shift = true }, KeyEventKind::repeat), false, true, ShortcutDispatchKind::ignored, nullptr },
        { press('/'), false, true, ShortcutDispatchKind::ignored, nullptr },
    };
    for (const Case& c : cases) {
        ShortcutDispatch dispatch = dispatchShortcut(c.event, own, c.textField, c.helpActive);
        EXPECT_EQ(dispatch.kind, c.kind) << c.event.text() << " text field " << c.textField;
        // Help and ignored results carry no binding, so the pointer is tested before the command
        // is read.
        std::string command = dispatch.binding ? dispatch.binding->definition.command : "";
        EXPECT_EQ(command, c.command ? c.command : "") << c.event.text();
    }
    // Dispatch only picks the binding; running its action is left to the caller, so the count
    // stays 0 even after the run results.
    EXPECT_EQ(ran, 0);
}

TEST(ShortcutInheritance, InnerBindingsShadowOuterOnesInTheOfferAndTheHelpRows)
{
    ShortcutActions actions { { "outer", [] { } }, { "other", [] { } }, { "inner", [] { } } };
    // mod+k is resolved for Linux as ctrl+k, so the inner "Ctrl+K" hides it although the texts
    // differ.
    ShortcutBindings outer = resolveShortcutBindings(
        { { "mod+k", "outer", "Search", false }, { "ctrl+shift+p", "other", "Open profiles", false } }, actions, TargetPlatform::linux);
    ShortcutBindings inner = resolveShortcutBindings({ { "Ctrl+K", "inner", "Inner search", false } }, actions, TargetPlatform::linux);
    // Offers are built from the outermost scope inwards, each call taking what is inherited and
    // adding its own bindings. Two outer bindings, less the hidden one, plus one inner make two,
    // with the surviving outer binding first.
    ShortcutBindings offered = offeredShortcutBindings(offeredShortcutBindings({}, outer), inner);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].definition.command, "other");
    EXPECT_EQ(offered[1].definition.command, "inner");
    // Literal keys are shown in lower case, and the help key's row is added at the end.
    EXPECT_EQ(shortcutHelpRows(offered, TargetPlatform::linux),
        (std::vector<ShortcutHelpRow> { { "Open profiles", "ctrl+shift+p" }, { "Inner search", "ctrl+k" }, { "Show keyboard shortcuts", "?" } }));
    EXPECT_EQ(shortcutHelpRows(outer, TargetPlatform::linux)[0], (ShortcutHelpRow { "Search", "Ctrl+k" }));
    // The bindings were resolved for Linux and still read "Cmd+k" here, so the row comes from the
    // definition's text and the platform passed in, not from the resolved keys.
    EXPECT_EQ(shortcutHelpRows(outer, TargetPlatform::macOS)[0], (ShortcutHelpRow { "Search", "Cmd+k" }));
}

TEST(StudioShortcutDocument, ReadingAndKeepingGoShortcuts)
{
    StudioPageRef page = std::make_shared<const StudioPage>(parseStudioPage(parseValue(R"({"route":"/_corvane/shortcuts","root":{"type":"box",
        "properties":{"shortcuts":[
            {"keys":"Ctrl+K","command":"go:/search","label":"Search"},
            {"keys":"ctrl+k","command":"go:/other","label":"Dropped: same keys text"},
            7,
            {"keys":"hyper+x","command":"go:/x","label":"Bad keys"},
            {"keys":"ctrl+g","command":"go:","label":"Bare go"},
            {"keys":"ctrl+h","command":"help","label":"Not a go command"},
            {"keys":"ctrl+s","command":"go:/settings","label":"Settings","allowInTextFields":true}]}}})")));
    auto read = readShortcutDefinitions(page);
    // Seven entries give five: the number is not a definition, and "hyper+x" does not parse. A bad
    // entry is skipped without losing those around it.
    ASSERT_EQ(read.size(), 5u);
    EXPECT_EQ(read[1].label, "Dropped: same keys text");
    // This second pass drops three more: the repeat of ctrl+k, where the first entry wins, the
    // "go:" without a target, and the command that does not start with "go:". That leaves two of
    // five.
    auto kept = studioNavigationShortcuts(read);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].command, "go:/search");
    EXPECT_EQ(kept[1].command, "go:/settings");
    EXPECT_TRUE(kept[1].allowInTextFields);

    // A null page counts as having no shortcuts.
    EXPECT_TRUE(readShortcutDefinitions(nullptr).empty());
    auto notAList = std::make_shared<const StudioPage>(
        parseStudioPage(parseValue(R"({"route":"/_corvane/shortcuts","root":{"type":"box","properties":{"shortcuts":{"keys":"k"}}}})")));
    // An object in place of the list also gives an empty result and no error.
    EXPECT_TRUE(readShortcutDefinitions(notAList).empty());
}

} // namespace
} // namespace cv::ui
