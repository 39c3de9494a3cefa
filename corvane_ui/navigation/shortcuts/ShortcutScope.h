#pragma once
// Shortcut scopes: live key bindings for a subtree. A scope resolves its definitions on every build
// (a conflict or an unbound command is an ArgumentError, so the subtree shows the error
// placeholder), offers its bindings to inner scopes, takes the key focus after its first frame when
// nothing below has it, runs a matching binding on a key press, and opens the help dialog on "?".
// The studio shortcut layer makes one for the "go:" shortcuts of "/_corvane/shortcuts".

#include "corvane_ui/navigation/shortcuts/ShortcutBindings.h"

#include "corvane_ui/kit/core/View.h"

#include <memory>
#include <optional>
#include <vector>

namespace cv::ui {

class CVRouter;

class ShortcutScope final : public StatefulView {
public:
    ShortcutScope(ShortcutActions actions, std::vector<ShortcutDefinition> definitions, bool help, ViewRef child,
        std::optional<ViewKey> key = std::nullopt);
    const ShortcutActions& actions() const { return m_actions; }
    const std::vector<ShortcutDefinition>& definitions() const { return m_definitions; }
    bool help() const { return m_help; }
    const ViewRef& child() const { return m_child; }
    std::unique_ptr<ViewStateBase> createState() const override;

private:
    ShortcutActions m_actions;
    std::vector<ShortcutDefinition> m_definitions;
    bool m_help;
    ViewRef m_child;
};

// What a scope offers its subtree: the inherited bindings it does not shadow, then its own.
class ShortcutBindingsScope final : public InheritedScope<std::shared_ptr<const ShortcutBindings>, NotifyAlways> {
public:
    using InheritedScope::InheritedScope;
};

// The bindings offered to the context (none outside a scope), without a dependency.
std::shared_ptr<const ShortcutBindings> offeredShortcutBindingsOf(const ViewContext& context);

// The help dialog's content: "Keyboard shortcuts", a 420-wide scrolling list of the rows and one
// "Close" button that pops the router's top page.
ViewRef shortcutHelpDialog(std::vector<ShortcutHelpRow> rows, CVRouter* router);

// The studio shortcut layer: the kept "go:" shortcuts of the studio document "/_corvane/shortcuts"
// as a shortcut scope around the child (the child alone without any). Rebuilds when the stored
// pages finish loading and when that document changes.
class StudioShortcutLayer final : public StatefulView {
public:
    explicit StudioShortcutLayer(ViewRef child, std::optional<ViewKey> key = std::nullopt);
    const ViewRef& child() const { return m_child; }
    std::unique_ptr<ViewStateBase> createState() const override;

private:
    ViewRef m_child;
};

// The view key of the help dialog and the debug label of a scope's focus node.
inline constexpr const char* kShortcutHelpKey = "cv-shortcut-help";
inline constexpr const char* kShortcutFocusLabel = "Corvane shortcuts";

} // namespace cv::ui
