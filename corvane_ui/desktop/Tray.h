#pragma once
// The process-wide tray facade: it checks a menu of CVTrayNode values, turns it into the map form of
// "tray.show", calls "tray.show" and "tray.hide", and keeps the choosable ids and the callbacks of the
// shown tray. The tray service reports chosen items and icon activations here.

#include "corvane_core/support/Broadcast.h"
#include "corvane_core/support/Task.h"
#include "corvane_core/support/TextForms.h"
#include "corvane_core/support/Value.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cv {

enum class CVTrayNodeKind { item, separator, header };

inline constexpr EnumTable<CVTrayNodeKind, 3> kTrayNodeKindNames { "CVTrayNodeKind",
    { { { CVTrayNodeKind::item, "item" }, { CVTrayNodeKind::separator, "separator" }, { CVTrayNodeKind::header, "header" } } } };

// One menu node. A non-empty children list makes it a submenu; a separator's other fields mean nothing.
struct CVTrayNode {
    std::string id;
    std::string label;
    // Whether the item can be chosen; headers are built with false.
    bool enabled = false;
    // None: no check mark; true or false: a check-mark item in that state.
    std::optional<bool> checked;
    std::vector<CVTrayNode> children;
    CVTrayNodeKind kind = CVTrayNodeKind::item;
};

// The map form: a separator is exactly {"type": "separator"}; otherwise "type" ("header", or
// "submenu" when there are children; none for an item), "id", "label", "enabled", "checked" when
// present and "children" when not empty.
Value trayItemToJson(const CVTrayNode& node);

// The ids of the enabled items, depth first; an argument error on "id" when a node that is neither a
// separator nor a header has an empty id (the label is the value), or when a non-empty id appears twice
// (the id is the value).
std::set<std::string> validateTrayMenu(const std::vector<CVTrayNode>& menu);

using CVTraySelectionCallback = std::function<void(const std::string& id)>;
using CVTrayActivationCallback = std::function<void()>;

// The event of the activations stream.
struct CVTrayActivation {
    bool operator==(const CVTrayActivation&) const = default;
};

struct CVTray {
    // Checks the menu, calls "tray.show" with {icon, tooltip, menu, template?, activate?} and, once it
    // answered true, keeps the choosable ids, the map and both callbacks. False is the state error
    // "Native tray binding rejected show." and changes nothing.
    static Task<void> show(std::string icon, std::vector<CVTrayNode> menu, std::string tooltip, CVTraySelectionCallback onSelected,
        CVTrayActivationCallback onActivated = {}, bool templateIcon = false);
    // Replaces icon, menu and tooltip of the shown tray; "template", "activate" and the callbacks stay.
    static Task<void> update(std::string icon, std::vector<CVTrayNode> menu, std::string tooltip);
    // Calls "tray.hide"; on true forgets the ids, the callbacks and the map.
    static Task<void> hide();

    // One event per accepted selection (after the callback ran), and per accepted activation.
    static Broadcast<std::string>& selections();
    static Broadcast<CVTrayActivation>& activations();

    // The argument map of the last successful "tray.show"; none while no tray is shown.
    static const std::optional<Value>& lastShownMap();
    static const std::set<std::string>& choosableIds();

    // Forgets the shown tray without a platform call (tests).
    static void resetForTesting();
};

// Called by the tray service: a choosable id runs the selection callback, then goes to the stream;
// any other id is ignored. The callbacks' failures are not caught.
void trayItemSelected(const std::string& id);
// Called by the tray service: with an activation callback it runs, then one event goes to the stream.
void trayActivated();

} // namespace cv
