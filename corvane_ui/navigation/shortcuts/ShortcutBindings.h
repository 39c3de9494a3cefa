#pragma once
// The display-free half of shortcut scopes: definitions resolved into bindings, the bindings a scope
// offers its subtree, the dispatch decision for a key event, the help rows, and the definitions of
// the studio document "/_corvane/shortcuts".

#include "corvane_ui/navigation/studio/StudioPages.h"

#include "corvane_ui/kit/core/Shortcuts.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace cv::ui {

inline constexpr const char* kShortcutsRoute = "/_corvane/shortcuts";

using ShortcutActions = std::map<std::string, std::function<void()>>;

struct ShortcutBinding {
    ShortcutDefinition definition;
    KeyCombination combination;
    std::function<void()> action;
};
using ShortcutBindings = std::vector<ShortcutBinding>;

// Every definition validated and parsed for the platform, in order. ArgumentErrors: "Conflicting
// shortcut: " + keys (a combination taken before, or the help key's), "No action registered for " +
// command; the definition's own errors propagate.
ShortcutBindings resolveShortcutBindings(const std::vector<ShortcutDefinition>& definitions, const ShortcutActions& actions,
    TargetPlatform platform);
// The enclosing scope's offered bindings that no own binding shadows (by canonical text), then the own.
ShortcutBindings offeredShortcutBindings(const ShortcutBindings& inherited, const ShortcutBindings& own);

enum class ShortcutDispatchKind { ignored, run, help };
struct ShortcutDispatch {
    ShortcutDispatchKind kind = ShortcutDispatchKind::ignored;
    // The binding to run.
    const ShortcutBinding* binding = nullptr;
};
// Only presses count; the first own binding that matches runs unless a text field has the focus and
// it does not allow text fields; without a match the help key opens help outside text fields.
ShortcutDispatch dispatchShortcut(const KeyEvent& event, const ShortcutBindings& own, bool textFieldFocused, bool helpActive);

struct ShortcutHelpRow {
    std::string label;
    std::string keys;
    bool operator==(const ShortcutHelpRow&) const = default;
};
// One row per offered binding (label, keys as shown), then "Show keyboard shortcuts" with "?".
std::vector<ShortcutHelpRow> shortcutHelpRows(const ShortcutBindings& offered, TargetPlatform platform);

// The root's "shortcuts" list of a page (none, no list: empty); entries that fail are skipped.
std::vector<ShortcutDefinition> readShortcutDefinitions(const StudioPageRef& page);
// The "go:" definitions (longer than three characters) with a keys text, lower-cased, not taken yet.
std::vector<ShortcutDefinition> studioNavigationShortcuts(const std::vector<ShortcutDefinition>& definitions);

} // namespace cv::ui
