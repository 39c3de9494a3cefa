/*
 * Turns shortcut definitions into bindings and decides what a key event does, without touching a
 * widget. Definitions read from a studio page are reduced to navigation commands, resolved against
 * an action map, merged with the enclosing scope's bindings for display, and matched against key
 * events. Resolving and merging compare combinations by canonical text, while the dispatch asks
 * each combination whether it matches the event. Reading skips entries that fail to parse, but
 * resolving throws on the first bad one.
 */
#include "corvane_ui/navigation/shortcuts/ShortcutBindings.h"

#include "corvane_core/support/Errors.h"

#include <cctype>
#include <set>

namespace cv::ui {

ShortcutBindings resolveShortcutBindings(const std::vector<ShortcutDefinition>& definitions, const ShortcutActions& actions,
    TargetPlatform platform)
{
    ShortcutBindings bindings;
    // Starting with the help key in the set makes a definition that uses it fail as a conflict,
    // even for a scope that has help switched off.
    std::set<std::string> taken { helpKeyCombination().canonicalText() };
    for (const ShortcutDefinition& definition : definitions) {
        validateShortcutDefinition(definition);
        KeyCombination combination = parseKeyCombination(definition.keys, platform);
        if (!taken.insert(combination.canonicalText()).second)
            throw ArgumentError("Conflicting shortcut: " + definition.keys);
        auto action = actions.find(definition.command);
        // An entry holding an empty function counts as missing, so each returned binding has an
        // action that can be called.
        if (action == actions.end() || !action->second)
            throw ArgumentError("No action registered for " + definition.command);
        bindings.push_back(ShortcutBinding { definition, combination, action->second });
    }
    return bindings;
}

ShortcutBindings offeredShortcutBindings(const ShortcutBindings& inherited, const ShortcutBindings& own)
{
    std::set<std::string> shadowed;
    for (const ShortcutBinding& binding : own)
        shadowed.insert(binding.combination.canonicalText());
    ShortcutBindings offered;
    // Inherited bindings keep their order and come first. One whose combination is also bound by
    // this scope is dropped, so the list does not show a key with the outer meaning.
    for (const ShortcutBinding& binding : inherited)
        if (!shadowed.count(binding.combination.canonicalText()))
            offered.push_back(binding);
    offered.insert(offered.end(), own.begin(), own.end());
    return offered;
}

ShortcutDispatch dispatchShortcut(const KeyEvent& event, const ShortcutBindings& own, bool textFieldFocused, bool helpActive)
{
    if (event.kind != KeyEventKind::down)
        return {};
    for (const ShortcutBinding& binding : own) {
        if (!binding.combination.matches(event))
            continue;
        // The first match settles the event: if it is barred in text fields, later bindings are
        // not tried and the event stays unhandled.
        if (textFieldFocused && !binding.definition.allowInTextFields)
            return {};
        // The pointer refers to an element of own, so the caller must keep that vector alive and
        // unchanged until it has used the result.
        return { ShortcutDispatchKind::run, &binding };
    }
    if (textFieldFocused)
        return {};
    if (helpActive && helpKeyCombination().matches(event))
        return { ShortcutDispatchKind::help, nullptr };
    return {};
}

std::vector<ShortcutHelpRow> shortcutHelpRows(const ShortcutBindings& offered, TargetPlatform platform)
{
    std::vector<ShortcutHelpRow> rows;
    for (const ShortcutBinding& binding : offered)
        rows.push_back({ binding.definition.label, shortcutKeysForDisplay(binding.definition.keys, platform) });
    rows.push_back({ "Show keyboard shortcuts", "?" });
    return rows;
}

std::vector<ShortcutDefinition> readShortcutDefinitions(const StudioPageRef& page)
{
    std::vector<ShortcutDefinition> definitions;
    if (!page)
        return definitions;
    const Value* list = findMember(page->root.properties, "shortcuts");
    if (!list || !list->is_array())
        return definitions;
    for (const Value& entry : *list) {
        if (!entry.is_object())
            continue;
        try {
            definitions.push_back(parseShortcutDefinition(entry));
        } catch (const std::exception&) {
            // Declarative input: a definition that does not parse is skipped.
        }
    }
    return definitions;
}

std::vector<ShortcutDefinition> studioNavigationShortcuts(const std::vector<ShortcutDefinition>& definitions)
{
    std::vector<ShortcutDefinition> kept;
    std::set<std::string> keys;
    for (const ShortcutDefinition& definition : definitions) {
        // Searching backwards from position 0 tests for the prefix alone. "go:/a" passes, while a
        // bare "go:" has no target and is dropped.
        if (definition.command.rfind("go:", 0) != 0 || definition.command.size() <= 3)
            continue;
        std::string lowered = definition.keys;
        for (char& c : lowered)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        // The first definition wins: after "Ctrl+K", a later "ctrl+k" is dropped. Otherwise
        // resolveShortcutBindings would throw on the repeated combination and the whole set would
        // be lost.
        if (!keys.insert(lowered).second)
            continue;
        kept.push_back(definition);
    }
    return kept;
}

} // namespace cv::ui
