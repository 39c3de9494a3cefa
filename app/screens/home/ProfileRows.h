#pragma once
// The views of one profile in the main window: its summary (name and status line), the switch of its
// tunnel, the list row and the grid tile, and the context menu both carry.

#include "app/model/Profile.h"

#include "corvane_ui/kit/core/View.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace kestrine {

enum class ProfileMenuAction { restoreNetwork, reconnect, edit, exportConfiguration, hide, duplicate, remove };

// One entry of the profile's menu; an entry without an action is a divider.
struct ProfileMenuEntry {
    std::optional<ProfileMenuAction> action {};
    std::string label {};
    // An icon theme name.
    std::string icon {};
    bool destructive = false;
};

// "Restore network" and a divider while the automatic restore after this profile's tunnel failed
// (NetworkRestoreState), then Reconnect, a divider, Edit, "Export configuration..." (only with an active tunnel module), then
// Hide in header mode, or Duplicate and Delete (red) otherwise.
std::vector<ProfileMenuEntry> profileMenuEntries(const Profile& profile, bool headerMode);

// "restore-network", "reconnect", "edit", "export", "hide", "duplicate", "remove": the item's view key after "profile-menu/".
std::string profileMenuItemKey(ProfileMenuAction action);

// Runs a menu action for the profile with the page context of the menu's anchor.
void runProfileMenuAction(cv::ui::ViewContext& context, const Profile& profile, ProfileMenuAction action);

// The name (16, weight 600) and, 2 below, the status line.
class ProfileSummary final : public cv::ui::StatelessView {
public:
    // statusLines: the most lines of the status line (a tile's fixed height), else all it needs.
    explicit ProfileSummary(Profile profile, std::optional<int> statusLines = std::nullopt);
    const Profile& profile() const { return m_profile; }
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;
    bool arrangesOnly() const override { return true; }

private:
    Profile m_profile;
    std::optional<int> m_statusLines;
};

// The switch of the profile's tunnel: on while connected or connecting (or while a connect of it
// waits), flipping it toggles the tunnel; disabled when no stored profile has the id. Named, and
// with a tooltip, by the profile's name; a description tells a second switch of the same profile
// apart (the pinned header's). Key "<id>/switch".
class TunnelSwitchRow final : public cv::ui::StatelessView {
public:
    explicit TunnelSwitchRow(std::string profileId, std::string description = "");
    const std::string& profileId() const { return m_profileId; }
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;

private:
    std::string m_profileId;
    std::string m_description;
};

// The profile's menu around a child. Opening on a secondary tap: a secondary click or a long press
// on the child opens the menu at the pointer, and a primary tap runs onTap. Otherwise the child is a
// tap area (corner radius 6, the profile's name as tooltip while the name is cut off) that opens or closes the menu.
class ProfileRowMenu final : public cv::ui::StatefulView {
public:
    struct Fields {
        Profile profile;
        cv::ui::ViewRef child;
        bool headerMode = false;
        bool opensOnSecondaryTap = true;
        // The primary tap of the child (opening on a secondary tap only).
        std::function<void()> onTap {};
        std::optional<std::string> tapLabel {};
        std::optional<cv::ui::ViewKey> key {};
    };
    explicit ProfileRowMenu(Fields fields);
    const Fields& fields() const { return m_fields; }
    std::unique_ptr<cv::ui::ViewStateBase> createState() const override;

private:
    Fields m_fields;
};

// The list row: the summary and the switch; a tap edits, the menu opens on a secondary click or a
// long press; the tooltip "Edit: <name>" while the name is cut off. Key "profile/<id>".
class ProfileRow final : public cv::ui::StatelessView {
public:
    explicit ProfileRow(Profile profile, std::optional<cv::ui::ViewKey> key = std::nullopt);
    const Profile& profile() const { return m_profile; }
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;

private:
    Profile m_profile;
};

// The grid tile: highlighted (surface variant, 200 ms) while the profile's tunnel is active; a tap
// toggles it (a failure alerts titled with the name), the info button edits; the tooltip
// "Connect: <name>" or "Disconnect: <name>". Key "tile/<id>".
class ProfileListItem final : public cv::ui::StatelessView {
public:
    // height: the tile's fixed height, which bounds the lines of its status (cut with an ellipsis).
    explicit ProfileListItem(Profile profile, std::optional<cv::ui::ViewKey> key = std::nullopt, std::optional<double> height = std::nullopt);
    const Profile& profile() const { return m_profile; }
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;

private:
    Profile m_profile;
    std::optional<double> m_height;
};

// Whether the tile of the profile shows active, as ProfileListItem decides it.
bool profileTileActive(cv::ui::ViewContext& context, const std::string& profileId);

// The menu popover shown now, or nullptr (tests and tools).
GtkWidget* openProfileMenu();
// The item of the open menu with the key "profile-menu/<item>", or nullptr.
GtkWidget* openProfileMenuItem(ProfileMenuAction action);

} // namespace kestrine
