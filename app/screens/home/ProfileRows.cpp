/*
 * Builds a profile's row and tile, the switch and summary inside them, and the menu that wraps
 * their content. The menu's entries are worked out each time it opens, and a chosen one goes
 * through runProfileMenuAction, which opens the editor or spawns a task whose failure is shown in
 * an alert. The switch and the tile watch both the tunnel's state and the queue's actions, so a
 * waiting request shows as well as a finished one. Callbacks kept beyond a build check that their
 * element is still there before they use its context.
 */
#include "app/screens/home/ProfileRows.h"

#include "app/screens/home/PopoverMenu.h"
#include "app/screens/home/ProfileActions.h"
#include "app/screens/home/TunnelActionQueue.h"
#include "app/screens/home/TunnelStatusLine.h"

#include "app/screens/controls/Dialogs.h"
#include "app/screens/controls/FormControls-private.h"
#include "app/screens/controls/SwitchView.h"

#include "app/model/AppPreferences.h"
#include "app/model/FormViews.h"
#include "app/model/Localization.h"
#include "app/model/ProfilesState.h"
#include "app/tunnel/ConfigurationExport.h"
#include "app/tunnel/ProfileFiles.h"
#include "app/tunnel/TunnelController.h"

#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Controls.h"
#include "corvane_ui/kit/gtk/FocusNode.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/ProxyWidget.h"
#include "corvane_ui/kit/gtk/Text.h"

#include <gtk/gtk.h>

#include <cmath>

namespace kestrine {

using namespace cv::ui;

namespace {

constexpr const char* kExportConfigurationTitle = "Export configuration";

// A callback that runs with the context while its element is mounted, and does nothing after.
std::function<void()> whileRowMounted(ViewContext& context, std::function<void(ViewContext&)> action)
{
    // The context is held only as an address, so a weak pointer to its lifetime travels with it.
    // The address is followed only while that pointer has not expired.
    std::weak_ptr<const void> alive = context.lifetime();
    ViewContext* target = &context;
    return [alive, target, action = std::move(action)] {
        if (!alive.expired())
            action(*target);
    };
}

// Gives duplication the Task<void> shape the alert helper is used with here. The copy is dropped,
// while an exception still passes through co_await to the alert.
cv::Task<void> duplicateQuietly(std::string id)
{
    Profile copy = co_await duplicateProfile(std::move(id));
    (void)copy;
}

// Drops the answer whether the profile was removed: false ends the task without an alert, while an
// exception still reaches it.
cv::Task<void> confirmThenRemove(AskConfirmation ask, Profile profile)
{
    bool removed = co_await confirmRemoveProfile(std::move(ask), std::move(profile));
    (void)removed;
}

// Binds the question to a page without keeping that page alive. If the page has gone by the time
// the question is put, the answer is false, as if the user had declined.
AskConfirmation confirmationOn(ViewContext& context)
{
    std::weak_ptr<const void> alive = context.lifetime();
    ViewContext* page = &context;
    return [alive, page](ConfirmationRequest request) -> cv::Task<bool> {
        // The coroutine lambda captures nothing, because its closure is a temporary that is
        // destroyed at the end of this statement while the returned task lives on.
        if (alive.expired())
            return []() -> cv::Task<bool> { co_return false; }();
        return askConfirmation(*page, request.confirmLabel, request.title, request.message);
    };
}

// A change function for updatePreferences: it works on a copy of the preferences it is handed, so
// the other settings keep their values.
AppPreferences withoutPinnedHeader(const AppPreferences& preferences)
{
    AppPreferences next = preferences;
    next.pinsActiveProfile = false;
    return next;
}

Color tileHighlightOf(const ThemeData& theme) { return theme.colorScheme.surfaceVariant; }

// Null when there is no render node or it is not a WidgetNode; the callers then leave the menu
// shut.
GtkWidget* anchorWidgetOf(ViewContext& context)
{
    auto* node = dynamic_cast<WidgetNode*>(context.renderNode());
    return node ? node->widget() : nullptr;
}

// Opens the menu in one of two ways. Without opensOnSecondaryTap, a press on the child toggles it.
// With it, a secondary tap or a long press opens the menu at the pointer, and the Menu key or
// Shift+F10 opens it against the whole child, which leaves the plain tap free for onTap. The
// popover, the focus node and the last press position live here so that they survive rebuilds.
class ProfileRowMenuState final : public ViewState<ProfileRowMenu> {
public:
    void dispose() override
    {
        m_menu.close();
        // The node exists only if a build has taken the secondary-tap branch.
        if (m_focus)
            m_focus->dispose();
    }

    ViewRef build(ViewContext& context) override
    {
        const auto& f = view().fields();
        if (!f.opensOnSecondaryTap) {
            std::string name = f.profile.name();
            return cutOffTooltip(name,
                makeView<CVPressControl>(CVPressControl::Fields {
                    .action = [this] { toggleAnchored(); }, .child = f.child, .label = name,
                    .radius = CornerRadii::all(6) }, f.key));
        }
        ProxyBehaviour behaviour;
        // The tap and long-press callbacks carry no position, so the place of the press is
        // remembered here for openAtPointer.
        behaviour.onPointerDown = [this](const PointerPress& press) {
            m_pointer = press.position;
            return false;
        };
        behaviour.onSecondaryTap = [this] { openAtPointer(); };
        // A press held while it swipes the row is the swipe's, not a long press.
        behaviour.onLongPress = [this] {
            if (!forms::swipeTookPointer(this->context()))
                openAtPointer();
        };
        // The tap follows the same rule, so letting go after a swipe neither opens the editor nor
        // flips the tunnel.
        if (f.onTap)
            behaviour.onTap = [this, tap = f.onTap] {
                if (!forms::swipeTookPointer(this->context()))
                    tap();
            };
        behaviour.onKey = [this](const KeyEvent& event) {
            // Shift is required for F10 only; the Menu key works with or without modifiers.
            bool menuKey = event.kind == KeyEventKind::down
                && (event.logicalKey == GDK_KEY_Menu || (event.logicalKey == GDK_KEY_F10 && event.modifiers.shift));
            if (menuKey) {
                openAnchored();
                return true;
            }
            // Enter and Space run the tap, as on every control that takes the focus.
            const auto& tap = view().fields().onTap;
            bool press = event.logicalKey == Keys::enter || event.logicalKey == Keys::numpadEnter || event.logicalKey == Keys::space;
            if (!tap || !press || event.kind == KeyEventKind::up)
                return false;
            // Repeats of a held key are consumed but run nothing, so holding Enter on a tile
            // toggles its tunnel once.
            if (event.kind == KeyEventKind::down)
                tap();
            return true;
        };
        behaviour.cursor = f.onTap ? "pointer" : "";
        // Made once and reused, since a new node in each build would lose the focus.
        if (!m_focus)
            m_focus = std::make_shared<FocusNode>("profile-menu-anchor:" + f.profile.id());
        behaviour.focusNode = m_focus;
        behaviour.focusRing = true;
        behaviour.focusRingRadius = 10;
        behaviour.semantics.role = f.onTap ? SemanticsRole::button : SemanticsRole::group;
        behaviour.semantics.label = f.tapLabel.value_or(f.profile.name());
        (void)context;
        return makeView<ProxyView>(std::move(behaviour), f.child, f.key);
    }

private:
    // The press was recorded in the window's coordinates but the popover needs the anchor's, hence
    // the translation. With no press recorded, or when the translation fails, the menu points at
    // the middle of the child: for one of 300 by 60 that is 150, 30.
    void openAtPointer()
    {
        GtkWidget* anchor = anchorWidgetOf(context());
        if (!anchor)
            return;
        GtkWidget* toplevel = gtk_widget_get_toplevel(anchor);
        int x = 0, y = 0;
        if (!m_pointer || !gtk_widget_translate_coordinates(toplevel, anchor, int(m_pointer->dx), int(m_pointer->dy), &x, &y)) {
            x = gtk_widget_get_allocated_width(anchor) / 2;
            y = gtk_widget_get_allocated_height(anchor) / 2;
        }
        open(anchor, GdkRectangle { x, y, 1, 1 });
    }

    // The spot is the child's whole area, so the menu sits at its edge and does not depend on a
    // pointer position, which a key press lacks.
    void openAnchored()
    {
        GtkWidget* anchor = anchorWidgetOf(context());
        if (!anchor)
            return;
        open(anchor, GdkRectangle { 0, 0, gtk_widget_get_allocated_width(anchor), gtk_widget_get_allocated_height(anchor) });
    }

    void toggleAnchored()
    {
        if (m_menu.isOpen()) {
            m_menu.close();
            return;
        }
        openAnchored();
    }

    // Turns the entries into popover items at the moment of opening, so they match the tunnel's
    // state at that time. The list is not refreshed while the menu stays open.
    void open(GtkWidget* anchor, GdkRectangle where)
    {
        const auto& f = view().fields();
        std::vector<PopoverMenuItem> items;
        for (const auto& entry : profileMenuEntries(f.profile, f.headerMode)) {
            if (!entry.action) {
                items.push_back(PopoverMenuItem { .divider = true });
                continue;
            }
            ProfileMenuAction action = *entry.action;
            items.push_back(PopoverMenuItem { .key = profileMenuItemKey(action), .label = entry.label, .icon = entry.icon,
                .destructive = entry.destructive, .action = [this, action] {
                    // The profile is read from the view when the item is chosen, so a rebuild
                    // while the menu was open hands the action the newer one.
                    if (mounted())
                        runProfileMenuAction(context(), view().fields().profile, action);
                } });
        }
        m_menu.open(anchor, where.x, where.y, where.width, where.height, std::move(items));
    }

    std::optional<Offset> m_pointer;
    std::shared_ptr<FocusNode> m_focus;
    // The name is the prefix of the items' widget names and is what openProfileMenu compares with,
    // so the two literals must stay equal.
    PopoverMenu m_menu { "profile-menu" };
};

} // namespace

// Returns the entries in screen order; one without an action is a divider. Restoring the network
// comes first, with its own divider, only after a failed restore while the tunnel names this
// profile. Export needs an active tunnel module. A profile with such a module and no failure,
// outside header mode, gives six entries: reconnect, divider, edit, export, duplicate, remove.
// Header mode ends with hide in place of the last two.
std::vector<ProfileMenuEntry> profileMenuEntries(const Profile& profile, bool headerMode)
{
    std::vector<ProfileMenuEntry> entries;
    if (currentNetworkRestoreState().failure && currentTunnelState().profileId == profile.id()) {
        entries.push_back({ ProfileMenuAction::restoreNetwork, "Restore network", "edit-undo-symbolic" });
        entries.push_back({});
    }
    entries.push_back({ ProfileMenuAction::reconnect, localize("global.actions.reconnect"), "view-refresh-symbolic" });
    entries.push_back({});
    entries.push_back({ ProfileMenuAction::edit, localize("global.actions.edit"), "document-edit-symbolic" });
    if (profile.firstActiveTunnelModule())
        entries.push_back({ ProfileMenuAction::exportConfiguration, "Export configuration...", "emblem-shared-symbolic" });
    if (headerMode) {
        entries.push_back({ ProfileMenuAction::hide, localize("global.actions.hide"), "view-conceal-symbolic" });
    } else {
        entries.push_back({ ProfileMenuAction::duplicate, localize("global.actions.duplicate"), "edit-copy-symbolic" });
        entries.push_back({ ProfileMenuAction::remove, localize("global.actions.remove"), "user-trash-symbolic", true });
    }
    return entries;
}

// The keys end up in widget names such as "profile-menu/restore-network", and openProfileMenuItem
// searches by them, so they must differ from one another and stay untranslated.
std::string profileMenuItemKey(ProfileMenuAction action)
{
    switch (action) {
    case ProfileMenuAction::restoreNetwork:
        return "restore-network";
    case ProfileMenuAction::reconnect:
        return "reconnect";
    case ProfileMenuAction::edit:
        return "edit";
    case ProfileMenuAction::exportConfiguration:
        return "export";
    case ProfileMenuAction::hide:
        return "hide";
    case ProfileMenuAction::duplicate:
        return "duplicate";
    // Leaves the switch for the final return, which gives the function a result for a value
    // outside the enumerators too.
    case ProfileMenuAction::remove:
        break;
    }
    return "remove";
}

// Returns without waiting for the result: apart from editing, each action is a spawned task. The
// lambdas copy the profile or its id, because the reference passed in may be gone while the task
// is still running.
void runProfileMenuAction(ViewContext& context, const Profile& profile, ProfileMenuAction action)
{
    switch (action) {
    case ProfileMenuAction::restoreNetwork:
        cv::spawn(runWithErrorAlert(context, [] { return restoreNetworkAfterFailure(); }));
        return;
    case ProfileMenuAction::reconnect:
        cv::spawn(runWithErrorAlert(context, [profile] { return reconnectProfile(profile); }));
        return;
    case ProfileMenuAction::edit:
        openProfileEditor(context, profile);
        return;
    case ProfileMenuAction::exportConfiguration:
        cv::spawn(runWithErrorAlert(context, [profile] { return exportProfileAction(profile); }, std::string(kExportConfigurationTitle)));
        return;
    // Only the preference that pins the header is cleared; the profile and its tunnel are not
    // touched.
    case ProfileMenuAction::hide:
        cv::spawn(runWithErrorAlert(context, [] { return updatePreferences(withoutPinnedHeader); }));
        return;
    case ProfileMenuAction::duplicate:
        cv::spawn(runWithErrorAlert(context, [id = profile.id()] { return duplicateQuietly(id); }));
        return;
    case ProfileMenuAction::remove:
        cv::spawn(runWithErrorAlert(context, [ask = confirmationOn(context), profile] { return confirmThenRemove(ask, profile); }));
        return;
    }
}

// A row gives no line count; a tile of known height gives the one from tileStatusLines.
ProfileSummary::ProfileSummary(Profile profile, std::optional<int> statusLines) : m_profile(std::move(profile)), m_statusLines(statusLines) { }

ViewRef ProfileSummary::build(ViewContext& context) const
{
    const ThemeData& theme = themeOf(context);
    return makeView<CVBox>(CVBox::Fields {
        .children = {
            makeView<CVText>(m_profile.name(), CVBoxStyle({ .color = theme.colorScheme.onSurface, .fontSize = 16, .fontWeight = 600, .maxLines = 1 })),
            makeView<TunnelStatusLine>(m_profile.id(), m_statusLines),
        },
        .spacing = 2,
    });
}

TunnelSwitchRow::TunnelSwitchRow(std::string profileId, std::string description)
    : m_profileId(std::move(profileId))
    , m_description(std::move(description))
{
}

ViewRef TunnelSwitchRow::build(ViewContext& context) const
{
    // Only the part picked by tunnelStateApartFromCounts is watched, so a change in the counts
    // alone does not rebuild the switch.
    auto tunnel = watchGlobalPart<TunnelState>(context, tunnelStateApartFromCounts);
    auto profiles = watchGlobal<ProfilesState>(context);
    auto actions = watchTunnelActions(context);
    std::optional<Profile> profile = profiles->byId(m_profileId);
    SwitchProps props;
    props.on = tunnelShownOn(*tunnel, *actions, m_profileId);
    props.label = profile ? profile->name() : "";
    props.description = m_description;
    // An id with no stored profile leaves the switch without a callback, and it then has an empty
    // label and no tooltip. The switch's new value is ignored, since toggleProfileTunnel decides
    // the direction itself.
    if (profile)
        props.onChanged = [flip = whileRowMounted(context, [p = *profile](ViewContext& page) {
            cv::spawn(runWithErrorAlert(page, [p] { return toggleProfileTunnel(p); }));
        })](bool) { flip(); };
    ViewRef toggle = makeView<SwitchView>(std::move(props), ViewKey(m_profileId + "/switch"));
    return profile ? makeView<CVTooltip>(profile->name(), toggle) : toggle;
}

ProfileRowMenu::ProfileRowMenu(Fields fields) : m_fields(std::move(fields)) { }

std::unique_ptr<ViewStateBase> ProfileRowMenu::createState() const { return std::make_unique<ProfileRowMenuState>(); }

ProfileRow::ProfileRow(Profile profile, std::optional<ViewKey> key) : StatelessView(std::move(key)), m_profile(std::move(profile)) { }

// The summary takes the spare width and the switch sits after it, both inside the menu's anchor. A
// tap on the row opens the editor, so connecting is left to the switch.
ViewRef ProfileRow::build(ViewContext& context) const
{
    auto content = makeView<CVBox>(CVBox::Fields {
        .children = { makeView<CVFlexible>(makeView<ProfileSummary>(m_profile)), makeView<TunnelSwitchRow>(m_profile.id()) },
        .style = CVBoxStyle({ .padding = EdgeInsets { 16, 10, 12, 10 } }),
        .layout = CVBoxLayout::row,
        .crossAlign = CVCrossAlign::center,
        .spacing = 12,
    });
    std::string tooltip = localize("global.actions.edit") + ": " + m_profile.name();
    auto menu = makeView<ProfileRowMenu>(ProfileRowMenu::Fields {
        .profile = m_profile,
        .child = content,
        .onTap = whileRowMounted(context, [profile = m_profile](ViewContext& page) { openProfileEditor(page, profile); }),
        .tapLabel = tooltip,
        .key = ViewKey("profile/" + m_profile.id()),
    });
    return cutOffTooltip(tooltip, menu);
}

// Watches through the caller's context, so it belongs in a build: the calling view is then rebuilt
// when the tunnel or the queue's actions change.
bool profileTileActive(ViewContext& context, const std::string& profileId)
{
    auto tunnel = watchGlobalPart<TunnelState>(context, tunnelStateApartFromCounts);
    auto actions = watchTunnelActions(context);
    return tunnelShownActive(*tunnel, *actions, profileId);
}

ProfileListItem::ProfileListItem(Profile profile, std::optional<ViewKey> key, std::optional<double> height)
    : StatelessView(std::move(key))
    , m_profile(std::move(profile))
    , m_height(height)
{
}

namespace {

// The lines of status a tile of this height has room for below the name: the panel's padding (14 at
// each side), the name's line and the gap under it taken off, at the status text's line height.
int tileStatusLines(ViewContext& context, double height)
{
    // With a font size of 14 and no height factor, a status line takes ceil(19.6) = 20 and the
    // name ceil(22.4) = 23. A tile 120 high then leaves 120 - 28 - 23 - 2 = 67, room for 3 lines.
    // A missing style or a size of 0 falls back to 14.
    auto* base = context.dependOn<DefaultTextStyleScope>();
    double fontSize = base && base->value().fontSize > 0 ? base->value().fontSize : 14;
    // Pango's line height factor multiplies the font's own height, about 1.4 times its size.
    double factor = 1.4 * (base && base->value().height > 0 ? base->value().height : 1.0);
    double line = std::ceil(fontSize * factor);
    double room = height - 2 * 14 - std::ceil(16 * factor) - 2;
    // One line is kept even when none fits: a height of 60 leaves 7, which is 0 lines of 20, and 1
    // is returned.
    return std::max(1, int(std::floor(room / line)));
}

} // namespace

// Here the tap toggles the tunnel, unlike the row's, and the editor is reached by the info button
// inside the tile. The active state is read once and drives both the background and the wording of
// the tooltip.
ViewRef ProfileListItem::build(ViewContext& context) const
{
    const ThemeData& theme = themeOf(context);
    bool active = profileTileActive(context, m_profile.id());
    std::string editLabel = localize("global.actions.edit");
    // The icon is 24 wide but its pressed area is at least 48 by 48, and a radius of 24, half of
    // that, makes the area round.
    auto info = makeView<CVPressControl>(CVPressControl::Fields {
        .action = whileRowMounted(context, [profile = m_profile](ViewContext& page) { openProfileEditor(page, profile); }),
        .child = makeView<CVBox>(CVBox::Fields {
            .child = makeView<IconView>(CVIcon::info, 24, editLabel),
            .style = CVBoxStyle({ .minSize = Size { 48, 48 } }),
            .align = CVAlign::center,
            .crossAlign = CVCrossAlign::center,
            .key = ViewKey("tile-edit:" + m_profile.id()),
        }),
        .label = editLabel,
        .description = m_profile.name(),
        .radius = CornerRadii::all(24),
    });
    // The background changes over 200 milliseconds when the tunnel goes on or off. The status is
    // limited to the lines that fit only if a height was given.
    auto panel = makeView<CVBox>(CVBox::Fields {
        .children = { makeView<CVFlexible>(makeView<ProfileSummary>(m_profile, m_height ? std::optional(tileStatusLines(context, *m_height)) : std::nullopt)), info },
        .style = CVBoxStyle({
            .padding = EdgeInsets::all(14),
            .borderRadius = CornerRadii::all(10),
            .backgroundColor = active ? tileHighlightOf(theme) : theme.colorScheme.surface,
            .animationDuration = std::chrono::milliseconds(200),
        }),
        .layout = CVBoxLayout::row,
        .crossAlign = CVCrossAlign::center,
        .spacing = 8,
    });
    // Names what a tap will do, so an active tile says disconnect. The same text is the tile's
    // accessible label.
    std::string tooltip = localize(active ? "global.actions.disconnect" : "global.actions.connect") + ": " + m_profile.name();
    // The profile is copied into the callback and again into the task, which can outlast the
    // callback's run.
    auto toggle = whileRowMounted(context, [profile = m_profile](ViewContext& page) {
        cv::spawn(runWithPrintedErrorAlert(page, [profile] { return toggleProfileTunnel(profile); }, profile.name()));
    });
    auto menu = makeView<ProfileRowMenu>(ProfileRowMenu::Fields {
        .profile = m_profile, .child = panel, .onTap = toggle, .tapLabel = tooltip, .key = ViewKey("tile/" + m_profile.id()) });
    return makeView<CVTooltip>(tooltip, menu);
}

GtkWidget* openProfileMenu()
{
    // One pointer tracks whichever menu was opened last, so the name tells the profile menu from
    // others.
    GtkWidget* menu = shownPopoverMenu();
    return menu && std::string(gtk_widget_get_name(menu)) == "profile-menu" ? menu : nullptr;
}

// Asks for the profile menu first, so an item with the same key in another menu is not returned.
GtkWidget* openProfileMenuItem(ProfileMenuAction action) { return openProfileMenu() ? shownPopoverMenuItem(profileMenuItemKey(action)) : nullptr; }

} // namespace kestrine
