#pragma once
// The modules section of the profile editor: one reorderable, swipeable row per module with its
// enable switch, and the menu that adds a module of a type the profile has none of. Every change
// goes into the profile draft; only the editor's Save stores it.

#include "app/model/Profile.h"

#include "corvane_core/support/Task.h"
#include "corvane_ui/kit/core/View.h"

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace kestrine {

// "/profiles/<profileId>/modules/<moduleId>".
std::string moduleLocation(const std::string& profileId, const std::string& moduleId);

// A copy in which the module id leaves the active set when it was in it and joins it otherwise.
Profile toggleModuleActive(const Profile& profile, const std::string& moduleId);

// The module at `from` taken out and inserted at `to` (clamped to the list); the active ids follow
// the new module order.
Profile moveModule(const Profile& profile, std::size_t from, std::size_t to);

// The module at the index removed, with its id from the active set (unless another module keeps
// that id).
Profile removeModuleAt(const Profile& profile, std::size_t index);

// The types the profile has no module of, as the add menu groups them: tunnel types, then the
// others, each sorted by type text.
struct AddModuleTypes {
    std::vector<std::string> connection;
    std::vector<std::string> settings;
    bool empty() const { return connection.empty() && settings.empty(); }
};
AddModuleTypes addModuleTypes(const Profile& profile);

// One entry of the add menu: its label (the type's display name) and what choosing it does, which
// is addModuleToProfile under runWithErrorAlert.
struct AddModuleMenuItem {
    std::string type;
    std::string label;
    std::function<void()> onChosen;
};
AddModuleMenuItem addModuleMenuItem(cv::ui::ViewContext& context, std::string type);

// Adds a module of the type to the draft's profile, appended and active (a WireGuard one with a new
// private key), then pushes its module page and waits until that page closes. A failing key leaves
// the draft unchanged and passes on.
cv::Task<void> addModuleToProfile(cv::ui::ViewContext& context, std::string type);

// The editor's modules section.
// The editor's modules section (with `menuOpen`, its add menu is open from the start).
cv::ui::ViewRef moduleListSection(const Profile& profile, std::set<std::string> problemModuleIds, bool menuOpen = false);
// One module row: the drag handle, the name (with a warning while marked), a chevron and the switch.
cv::ui::ViewRef moduleRow(std::size_t index, const Profile& profile, const Module& module, bool hasProblem);
// The "Add module" row with its menu.
cv::ui::ViewRef addModuleMenu(const Profile& profile, bool open = false);

} // namespace kestrine
