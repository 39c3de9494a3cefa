/*
 * Builds the tray's argument map, sends it to the native binding and routes clicks back to
 * callbacks and streams. Showing and updating both convert the menu, check it and then await the
 * binding, so a bad menu throws before any native call and the tray shown earlier keeps its state.
 * One process-wide state holds the accepted ids, map and callbacks, and it changes only after the
 * binding answers true. Updating needs an earlier successful show, because it starts from that
 * stored map.
 */
#include "corvane_ui/desktop/Tray.h"

#include "corvane_core/bindings/FacadeErrors.h"
#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/Errors.h"

#include <utility>

namespace cv {

namespace {

struct TrayFacadeState {
    std::set<std::string> choosable;
    CVTraySelectionCallback onSelected;
    CVTrayActivationCallback onActivated;
    std::optional<Value> lastShown;
};

TrayFacadeState& trayFacade()
{
    static TrayFacadeState state;
    return state;
}

// Replacing the whole state drops ids, callbacks and map together. The streams live outside it, so
// their listeners stay subscribed.
void forgetShownTray() { trayFacade() = TrayFacadeState {}; }

// Both sets are shared across the recursion, so an id must be unique in the whole menu, not just
// among its siblings. With "open" enabled and "quit" disabled, seen holds both but choosable holds
// only "open"; a second "quit" in a submenu still throws.
void checkTrayNodes(const std::vector<CVTrayNode>& nodes, std::set<std::string>& seen, std::set<std::string>& choosable)
{
    for (auto& node : nodes) {
        // Skips a separator's id and children, which the map form leaves out too.
        if (node.kind == CVTrayNodeKind::separator)
            continue;
        if (node.id.empty()) {
            if (node.kind != CVTrayNodeKind::header)
                throw ArgumentError("a tray menu item that can be chosen needs an id", "id", node.label);
        } else if (!seen.insert(node.id).second) {
            throw ArgumentError("appears more than once in the tray menu", "id", node.id);
        }
        // An enabled item that has children is choosable as well; a header never is, even when
        // enabled.
        if (node.kind == CVTrayNodeKind::item && node.enabled)
            choosable.insert(node.id);
        // A header's children are checked too: with children it is sent as a submenu.
        checkTrayNodes(node.children, seen, choosable);
    }
}

Value trayMenuJson(const std::vector<CVTrayNode>& menu)
{
    Value list = Value::array();
    for (auto& node : menu)
        list.push_back(trayItemToJson(node));
    return list;
}

// Calls "tray.show" with the map; on true the map and the ids become the shown tray's.
Task<void> sendTrayShow(Value map, std::set<std::string> choosable)
{
    // The map is passed without a move because it is stored below once the call succeeds.
    Task<bool> showing = callNativeBinding<bool>("tray.show", map);
    bool shown = co_await showing;
    if (!shown)
        throw facadeRejected(CVFacadeRejection::trayShow);
    auto& state = trayFacade();
    state.choosable = std::move(choosable);
    state.lastShown = std::move(map);
}

} // namespace

Value trayItemToJson(const CVTrayNode& node)
{
    Value map = Value::object();
    if (node.kind == CVTrayNodeKind::separator) {
        map["type"] = "separator";
        return map;
    }
    // Children are tested before the kind, so a header with children is sent as "submenu".
    if (!node.children.empty())
        map["type"] = "submenu";
    else if (node.kind == CVTrayNodeKind::header)
        map["type"] = "header";
    map["id"] = node.id;
    map["label"] = node.label;
    map["enabled"] = node.enabled;
    // Tests for presence, not value: a stored false still writes "checked": false, which differs
    // from no check mark.
    if (node.checked)
        map["checked"] = *node.checked;
    if (!node.children.empty())
        map["children"] = trayMenuJson(node.children);
    return map;
}

std::set<std::string> validateTrayMenu(const std::vector<CVTrayNode>& menu)
{
    std::set<std::string> seen;
    std::set<std::string> choosable;
    checkTrayNodes(menu, seen, choosable);
    return choosable;
}

Task<void> CVTray::show(std::string icon, std::vector<CVTrayNode> menu, std::string tooltip, CVTraySelectionCallback onSelected,
    CVTrayActivationCallback onActivated, bool templateIcon)
{
    Value map = Value::object();
    map["icon"] = std::move(icon);
    map["tooltip"] = std::move(tooltip);
    map["menu"] = trayMenuJson(menu);
    if (templateIcon)
        map["template"] = true;
    if (onActivated)
        map["activate"] = true;
    auto choosable = validateTrayMenu(menu);
    Task<void> sending = sendTrayShow(std::move(map), std::move(choosable));
    co_await sending;
    // The callbacks are replaced only after the send succeeded; a rejected show throws above and
    // leaves the earlier ones in place.
    auto& state = trayFacade();
    state.onSelected = std::move(onSelected);
    state.onActivated = std::move(onActivated);
}

Task<void> CVTray::update(std::string icon, std::vector<CVTrayNode> menu, std::string tooltip)
{
    auto& state = trayFacade();
    if (!state.lastShown)
        throw StateError("CVTray.update needs a tray shown with CVTray.show first.");
    // Works on a copy, so a rejected update leaves the stored map as it was. Starting from it
    // carries "template" and "activate" over.
    Value map = *state.lastShown;
    map["icon"] = std::move(icon);
    map["tooltip"] = std::move(tooltip);
    map["menu"] = trayMenuJson(menu);
    auto choosable = validateTrayMenu(menu);
    Task<void> sending = sendTrayShow(std::move(map), std::move(choosable));
    co_await sending;
}

Task<void> CVTray::hide()
{
    Task<bool> hiding = callNativeBinding<bool>("tray.hide");
    bool hidden = co_await hiding;
    if (!hidden)
        throw facadeRejected(CVFacadeRejection::trayHide);
    forgetShownTray();
}

Broadcast<std::string>& CVTray::selections()
{
    static Broadcast<std::string> stream;
    return stream;
}

Broadcast<CVTrayActivation>& CVTray::activations()
{
    static Broadcast<CVTrayActivation> stream;
    return stream;
}

const std::optional<Value>& CVTray::lastShownMap() { return trayFacade().lastShown; }
const std::set<std::string>& CVTray::choosableIds() { return trayFacade().choosable; }

void CVTray::resetForTesting() { forgetShownTray(); }

void trayItemSelected(const std::string& id)
{
    auto& state = trayFacade();
    // Drops ids that are disabled, or that belong to a menu since replaced or hidden.
    if (!state.choosable.count(id))
        return;
    // A copy: the callback may show another tray and replace the state's.
    if (auto callback = state.onSelected)
        callback(id);
    CVTray::selections().emit(id);
}

void trayActivated()
{
    // Copied because the callback may hide or replace the tray while it runs. Without a callback
    // the stream gets no event either.
    auto callback = trayFacade().onActivated;
    if (!callback)
        return;
    callback();
    CVTray::activations().emit(CVTrayActivation {});
}

} // namespace cv
