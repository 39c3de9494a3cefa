#include "app/screens/home/HomePage.h"

#include "app/screens/home/BusyRing.h"
#include "app/screens/home/HomeOperations.h"
#include "app/screens/home/NamedIcon.h"
#include "app/screens/home/PageKeys.h"
#include "app/screens/home/PopoverMenu.h"
#include "app/screens/home/ProfileActions.h"
#include "app/screens/home/ProfileRows.h"
#include "app/screens/home/ProfileSearch.h"
#include "app/screens/home/TunnelActionQueue.h"
#include "app/screens/home/TunnelStatusLine.h"

#include "app/screens/controls/Dialogs.h"
#include "app/screens/controls/FormControls-private.h"
#include "app/screens/controls/PageFocus.h"
#include "app/screens/controls/SnackMessages.h"

#include "app/model/AppPreferences.h"
#include "app/model/Localization.h"
#include "app/model/ProfileDraft.h"
#include "app/model/ProfilesState.h"
#include "app/tunnel/ProfileFiles.h"
#include "app/tunnel/TunnelController.h"

#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/core/ViewportInfo.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Controls.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/Text.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include <gdk/gdkkeysyms.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kestrine {

using namespace cv::ui;

namespace {

constexpr const char* kExportAllTitle = "Export all to zip";

Color homeSecondaryText(const ThemeData& theme) { return theme.colorScheme.onSurfaceVariant; }

// Runs with the context while its element is mounted, and does nothing after.
std::function<void()> whileHomeMounted(ViewContext& context, std::function<void(ViewContext&)> action)
{
    std::weak_ptr<const void> alive = context.lifetime();
    ViewContext* target = &context;
    return [alive, target, action = std::move(action)] {
        if (!alive.expired())
            action(*target);
    };
}

void pushLocation(ViewContext& context, const std::string& location)
{
    if (auto router = CVNavigation::attachedRouter())
        cv::spawn(router->pushAny(location));
    else if (CVRouter* navigator = navigatorOf(context))
        cv::spawn(navigator->pushAny(location));
}

// An icon button: the icon in a pressable box at least 48 × 48, named and with a tooltip by its label.
ViewRef homeIconAction(std::string icon, std::string label, std::function<void()> action, double size = 24)
{
    auto press = makeView<CVPressControl>(CVPressControl::Fields {
        .action = std::move(action),
        .child = makeView<CVBox>(CVBox::Fields {
            .child = makeView<NamedIcon>(icon, int(size)),
            .style = CVBoxStyle({ .minSize = Size { 48, 48 } }),
            .align = CVAlign::center,
            .crossAlign = CVCrossAlign::center,
        }),
        .label = label,
        .radius = CornerRadii::all(24),
    });
    return makeView<CVTooltip>(label, press);
}

bool stillShownAfter(const std::weak_ptr<const void>& alive, ViewContext* page) { return !alive.expired() && stillShown(*page); }

cv::Task<void> importFilesAndTell(ViewContext* page, std::weak_ptr<const void> alive)
{
    StillShown shown = [page, alive] { return stillShownAfter(alive, page); };
    std::optional<std::string> answer = co_await homeOperations().pickAndImportFiles(shown);
    if (answer && stillShownAfter(alive, page))
        showSnackMessage(*page, *answer);
}

cv::Task<void> importQrQuietly()
{
    std::optional<Profile> imported = co_await homeOperations().importFromQrImage();
    (void)imported;
}

cv::Task<void> exportAllAndTell(ViewContext* page, std::weak_ptr<const void> alive)
{
    std::optional<std::string> answer = co_await homeOperations().exportAllProfiles();
    if (answer && stillShownAfter(alive, page))
        showSnackMessage(*page, *answer);
}

cv::Task<void> writeLayout(ProfilesLayout layout)
{
    co_await updatePreferences([layout](const AppPreferences& preferences) {
        AppPreferences next = preferences;
        next.layout = layout;
        return next;
    });
}

// The line between two rows of a section's card.
ViewRef profileSectionDivider(const ThemeData& theme)
{
    return makeView<CVBox>(CVBox::Fields {
        .style = CVBoxStyle({ .margin = EdgeInsets { 16, 0, 0, 0 }, .backgroundColor = theme.colorScheme.outlineVariant, .height = 0.5 }) });
}

// A section as the list's: the title upper-cased, then the card rows (rows with their dividers
// between them) on a rounded card.
ViewRef profileSection(ViewContext& context, const std::string& title, std::vector<ViewRef> cardRows)
{
    const ThemeData& theme = themeOf(context);
    std::string upper = title;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    std::vector<ViewRef> parts {
        makeView<CVText>(upper, CVBoxStyle({ .padding = EdgeInsets { 16, 0, 16, 6 }, .color = homeSecondaryText(theme), .fontSize = 12,
                                    .letterSpacing = 0.3, .headingLevel = 2 }), ViewKey("section/" + title)),
    };
    if (!cardRows.empty())
        parts.push_back(makeView<CVBox>(CVBox::Fields {
            .children = std::move(cardRows),
            .style = CVBoxStyle({ .borderRadius = CornerRadii::all(10), .backgroundColor = theme.colorScheme.surface, .clip = true }),
            .spacing = 0,
        }));
    return makeView<CVBox>(CVBox::Fields { .children = std::move(parts), .style = CVBoxStyle({ .padding = EdgeInsets { 16, 8, 16, 12 } }), .spacing = 0 });
}

// What a growing list keeps between its builds: the keys it showed and, while its view and the
// context it builds against stay the same, the views it made for them. A view handed back again
// unchanged costs its element nothing, so each further frame only makes the rows it adds.
class GrowingListRows {
public:
    // A new view from the parent: its views are made again (they may read what changed).
    void forgetViews() { m_views.clear(); }
    // The views also hold what they were made against (theme, tile size); another basis drops them.
    void buildAgainst(std::uintptr_t basis)
    {
        if (basis != m_basis)
            m_views.clear();
        m_basis = basis;
    }

    // How many keys to show now, a multiple of `multiple` unless all; remembers them as built.
    std::size_t take(const std::vector<std::string>& keys, std::size_t multiple = 1)
    {
        std::size_t batch = m_shown.empty() ? kFirstListRows : kListRowsPerFrame;
        std::size_t count = growingListPrefix(keys, [this](const std::string& key) { return m_shown.count(key) > 0; }, batch);
        if (count < keys.size() && multiple > 1)
            count = std::max(count - count % multiple, std::min(multiple, keys.size()));
        m_shown = std::unordered_set<std::string>(keys.begin(), keys.begin() + std::ptrdiff_t(count));
        std::erase_if(m_views, [this](const auto& entry) { return m_shown.count(entry.first) == 0; });
        return count;
    }

    // The view in the slot of the key made for this document, made now when there is none.
    template<typename Make>
    ViewRef view(const std::string& key, const Profile& profile, std::size_t slot, Make make)
    {
        Entry& entry = m_views[key];
        if (entry.document != &profile.json())
            entry = Entry { &profile.json(), {} };
        if (!entry.views[slot])
            entry.views[slot] = make();
        return entry.views[slot];
    }

    // After this frame, one more build while rows are missing.
    void growAfterFrame(ViewContext& context, ViewStateBase& state, std::size_t shown, std::size_t total)
    {
        if (shown >= total || m_growing)
            return;
        m_growing = true;
        std::weak_ptr<const void> alive = context.lifetime();
        ViewStateBase* target = &state;
        context.afterFrame([this, alive, target] {
            if (alive.expired())
                return;
            target->change([this] { m_growing = false; });
        });
    }

private:
    struct Entry {
        const void* document = nullptr;
        std::array<ViewRef, 2> views {};
    };
    std::unordered_set<std::string> m_shown;
    std::unordered_map<std::string, Entry> m_views;
    std::uintptr_t m_basis = 0;
    bool m_growing = false;
};

class HomeToolbarMenuState final : public ViewState<HomeToolbarMenu> {
public:
    ViewRef build(ViewContext& context) override
    {
        std::string label = localize("global.actions.add");
        auto press = makeView<CVPressControl>(CVPressControl::Fields {
            .action = [this] { toggle(); },
            .child = makeView<CVBox>(CVBox::Fields {
                .child = makeView<NamedIcon>("list-add-symbolic", 24),
                .style = CVBoxStyle({ .minSize = Size { 48, 48 } }),
                .align = CVAlign::center,
                .crossAlign = CVCrossAlign::center,
            }),
            .label = label,
            .radius = CornerRadii::all(24),
        });
        (void)context;
        return makeView<CVTooltip>(label, press);
    }
    void dispose() override { m_menu.close(); }

private:
    void toggle()
    {
        if (m_menu.isOpen()) {
            m_menu.close();
            return;
        }
        auto* node = dynamic_cast<WidgetNode*>(context().renderNode());
        if (!node)
            return;
        GtkWidget* anchor = node->widget();
        ViewContext& page = context();
        std::weak_ptr<const void> alive = page.lifetime();
        ViewContext* self = &page;
        auto run = [alive, self](std::function<void(ViewContext&)> fn) {
            return [alive, self, fn] {
                if (!alive.expired())
                    fn(*self);
            };
        };
        std::vector<PopoverMenuItem> items {
            { "new-profile", localize("views.app.toolbar.new_profile.empty"), "document-edit-symbolic", false, false,
                run([](ViewContext& c) { createNewProfile(c); }) },
            { "import-file", localize("views.app.toolbar.import_file") + "...", "document-open-symbolic", false, false, run([](ViewContext& c) {
                 ViewContext* p = &c;
                 std::weak_ptr<const void> a = c.lifetime();
                 cv::spawn(runWithErrorAlert(c, [p, a] { return importFilesAndTell(p, a); }, localize("global.actions.import")));
             }) },
            { "import-qr", localize("views.app.toolbar.import_qr.title") + "...", "camera-photo-symbolic", false, false, run([](ViewContext& c) {
                 cv::spawn(runWithErrorAlert(c, [] { return importQrQuietly(); }, localize("views.app.toolbar.import_qr.title")));
             }) },
            { "import-text", localize("views.app.toolbar.import_text.title") + "...", "text-x-generic-symbolic", false, false,
                run([](ViewContext& c) { pushLocation(c, "/import-text"); }) },
        };
        if (view().hasProfiles()) {
            items.push_back(PopoverMenuItem { .divider = true });
            items.push_back({ "export-all", "Export all to zip...", "package-x-generic-symbolic", false, false, run([](ViewContext& c) {
                                 ViewContext* p = &c;
                                 std::weak_ptr<const void> a = c.lifetime();
                                 cv::spawn(runWithErrorAlert(c, [p, a] { return exportAllAndTell(p, a); }, std::string(kExportAllTitle)));
                             }) });
        }
        m_menu.open(anchor, 0, 0, gtk_widget_get_allocated_width(anchor), gtk_widget_get_allocated_height(anchor), std::move(items));
    }

    PopoverMenu m_menu { "home-menu" };
};

ViewRef homeTitleBar(ViewContext& context, const ProfilesState& profiles, const AppPreferences& preferences, bool wide)
{
    const ThemeData& theme = themeOf(context);
    auto openSettings = whileHomeMounted(context, [](ViewContext& c) { pushLocation(c, "/settings"); });
    auto settings = [&] { return homeIconAction("emblem-system-symbolic", localize("global.nouns.settings"), openSettings); };
    std::vector<ViewRef> items;
    if (!wide)
        items.push_back(settings());
    auto title = makeView<CVText>("Corvane VPN",
        CVBoxStyle({ .color = theme.colorScheme.onSurface, .fontSize = 17, .fontWeight = 600, .maxLines = 1, .headingLevel = 1 }), ViewKey("home/title"));
    items.push_back(makeView<CVFlexible>(
        makeView<CVBox>(CVBox::Fields { .child = title, .style = CVBoxStyle({ .padding = EdgeInsets { wide ? 8.0 : 0.0, 0, 8, 0 } }) })));
    if (!profiles.profiles.empty())
        items.push_back(makeView<ProfileSearchField>(profiles.searchQuery, wide));
    items.push_back(homeIconAction("computer-symbolic", "Remote PCs", whileHomeMounted(context, [](ViewContext& c) { pushLocation(c, "/remote_pcs"); })));
    items.push_back(makeView<HomeToolbarMenu>(!profiles.profiles.empty()));
    if (wide) {
        items.push_back(settings());
        items.push_back(makeView<LayoutToggle>(preferences.layout));
    }
    items.push_back(makeView<CVBox>(CVBox::Fields { .style = CVBoxStyle({ .width = 8 }) }));
    return makeView<CVBox>(CVBox::Fields {
        .children = std::move(items),
        .style = CVBoxStyle({ .padding = EdgeInsets { 4, 4, 0, 4 }, .backgroundColor = theme.pageBackground }),
        .layout = CVBoxLayout::row,
        .crossAlign = CVCrossAlign::center,
        .spacing = 4,
        .key = ViewKey("home/title-bar"),
    });
}

bool handleHomeKeys(ViewContext& page, const KeyEvent& event)
{
    if (!isCommandKey(event, GDK_KEY_k))
        return false;
    focusFirstTextField(page);
    return true;
}

} // namespace

bool isWideLayout(double width) { return width >= kWideLayoutWidth; }

void connectFirstSearchResult(ViewContext& context)
{
    auto state = globalInstance<ProfilesState>();
    std::vector<Profile> shown = filterProfilesByQuery(*state);
    if (shown.empty())
        return;
    Profile first = shown.front();
    if (isProfileActive(currentTunnelState(), first.id()))
        return;
    cv::spawn(runWithErrorAlert(context, [first] { return tunnelActionQueue().connect(first); }, first.name()));
}

void createNewProfile(ViewContext& context)
{
    auto state = globalInstance<ProfilesState>();
    Profile profile = startNewProfileDraft(uniqueProfileName(*state, localize("placeholders.profile.name")));
    pushLocation(context, profileEditorLocation(profile.id()));
}

HomePage::HomePage() : StatelessView(ViewKey("home")) { }

ViewRef HomePage::build(ViewContext& context) const
{
    auto profiles = watchGlobal<ProfilesState>(context);
    auto preferences = watchGlobal<AppPreferences>(context);
    const ThemeData& theme = themeOf(context);
    bool wide = isWideLayout(viewportInfoOf(context).size.width);
    ProfilesLayout layout = wide ? preferences->layout : ProfilesLayout::list;

    ViewRef body;
    if (!profiles->loaded) {
        body = makeView<CVBox>(CVBox::Fields {
            .child = makeView<BusyRing>(32, localize("global.nouns.loading"), ViewKey("home/loading")),
            .align = CVAlign::center,
            .crossAlign = CVCrossAlign::center,
        });
    } else if (profiles->profiles.empty()) {
        body = makeView<CVText>(localize("views.app.folders.no_profiles"),
            CVBoxStyle({ .padding = EdgeInsets::all(32), .color = homeSecondaryText(theme), .fontSize = 24, .centered = true }), ViewKey("home/empty"));
    } else {
        bool blankSearch = true;
        for (char c : profiles->searchQuery)
            if (!std::isspace(static_cast<unsigned char>(c)))
                blankSearch = false;
        ViewRef header = preferences->pinsActiveProfile && blankSearch ? makeView<PinnedProfileHeader>() : nullptr;
        std::vector<Profile> shown = filterProfilesByQuery(*profiles);
        if (layout == ProfilesLayout::grid)
            body = makeView<ProfileGridLayout>(header, std::move(shown));
        else
            body = makeView<ProfileListLayout>(header, std::move(shown));
    }
    auto page = makeView<CVBox>(CVBox::Fields {
        .children = { homeTitleBar(context, *profiles, *preferences, wide), makeView<CVFlexible>(body) },
        .style = CVBoxStyle({ .backgroundColor = theme.pageBackground }),
        .spacing = 0,
    });
    return makeView<PageKeys>(handleHomeKeys, page);
}

ProfileSearchField::ProfileSearchField(std::string query, bool wide) : StatelessView(ViewKey("home/search-box")), m_query(std::move(query)), m_wide(wide) { }

ViewRef ProfileSearchField::build(ViewContext& context) const
{
    const ThemeData& theme = themeOf(context);
    EntryProps entry;
    entry.text = m_query;
    entry.placeholder = m_wide ? "Search name or server" : "Search";
    entry.label = entry.placeholder;
    // The rounded box around it is the field's look; a frame of its own would draw a second border.
    entry.frame = false;
    entry.onChanged = [](const std::string& text) { setProfileSearchQuery(text); };
    entry.onSubmitted = [submit = whileHomeMounted(context, [](ViewContext& c) { connectFirstSearchResult(c); })](const std::string&) { submit(); };
    double widest = m_wide ? 220 : 140;
    return makeView<CVBox>(CVBox::Fields {
        .children = { makeView<IconView>(CVIcon::search, 18, std::nullopt, std::nullopt, homeSecondaryText(theme)),
            makeView<CVFlexible>(makeView<EntryView>(std::move(entry), ViewKey("home/search"))) },
        .style = CVBoxStyle({ .padding = EdgeInsets { 10, 4, 10, 4 }, .borderRadius = CornerRadii::all(10),
            .backgroundColor = theme.colorScheme.surfaceVariant, .constraints = BoxConstraints { .maxWidth = widest }, .width = widest }),
        .layout = CVBoxLayout::row,
        .crossAlign = CVCrossAlign::center,
        .spacing = 6,
    });
}

LayoutToggle::LayoutToggle(ProfilesLayout layout) : StatelessView(ViewKey("home/layout")), m_layout(layout) { }

ViewRef LayoutToggle::build(ViewContext& context) const
{
    const ThemeData& theme = themeOf(context);
    auto segment = [&](ProfilesLayout layout, const char* icon, const char* label) {
        bool selected = layout == m_layout;
        auto choose = whileHomeMounted(context, [layout](ViewContext& c) { cv::spawn(runWithErrorAlert(c, [layout] { return writeLayout(layout); })); });
        auto press = makeView<CVPressControl>(CVPressControl::Fields {
            .action = choose,
            .child = makeView<CVBox>(CVBox::Fields {
                .child = makeView<NamedIcon>(icon, 18, selected ? std::optional<Color>(theme.colorScheme.onSecondaryContainer) : std::nullopt),
                .style = CVBoxStyle({ .padding = EdgeInsets { 10, 6, 10, 6 }, .backgroundColor = selected ? theme.colorScheme.secondaryContainer : Color(0) }),
                .align = CVAlign::center,
                .crossAlign = CVCrossAlign::center,
            }),
            .label = std::string(label),
        });
        return makeView<CVTooltip>(label, press);
    };
    return makeView<CVBox>(CVBox::Fields {
        .children = { segment(ProfilesLayout::list, "view-list-symbolic", "List"), segment(ProfilesLayout::grid, "view-grid-symbolic", "Grid") },
        .style = CVBoxStyle({ .borderRadius = CornerRadii::all(16), .border = BoxBorder::all(BorderSide { theme.colorScheme.outline, 1 }), .clip = true }),
        .layout = CVBoxLayout::row,
        .spacing = 0,
    });
}

HomeToolbarMenu::HomeToolbarMenu(bool hasProfiles) : StatefulView(ViewKey("home/menu")), m_hasProfiles(hasProfiles) { }

std::unique_ptr<ViewStateBase> HomeToolbarMenu::createState() const { return std::make_unique<HomeToolbarMenuState>(); }

PinnedProfileHeader::PinnedProfileHeader() : StatelessView(ViewKey("home/header")) { }

ViewRef PinnedProfileHeader::build(ViewContext& context) const
{
    auto tunnel = watchGlobal<TunnelState>(context);
    auto profiles = watchGlobal<ProfilesState>(context);
    const ThemeData& theme = themeOf(context);
    std::optional<Profile> profile = tunnel->profileId ? profiles->byId(*tunnel->profileId) : std::nullopt;
    CVBoxStyle nameStyle({ .color = theme.colorScheme.onSurface, .fontSize = 22, .fontWeight = 600, .maxLines = 1 });
    ViewRef content;
    if (!profile) {
        content = makeView<CVBox>(CVBox::Fields {
            .children = { makeView<CVText>(localize("views.app.installed_profile.none.name"), nameStyle, ViewKey("home/header/name")),
                makeView<CVText>(localize("views.app.installed_profile.none.status"), CVBoxStyle({ .color = homeSecondaryText(theme) }),
                    ViewKey("home/header/status")) },
            .spacing = 12,
        });
    } else {
        auto title = makeView<CVBox>(CVBox::Fields {
            .children = { makeView<CVText>(profile->name(), nameStyle, ViewKey("home/header/name")), makeView<NamedIcon>("pan-down-symbolic", 20) },
            .layout = CVBoxLayout::row,
            .crossAlign = CVCrossAlign::center,
            .spacing = 4,
        });
        auto menu = makeView<ProfileRowMenu>(ProfileRowMenu::Fields {
            .profile = *profile, .child = title, .headerMode = true, .opensOnSecondaryTap = false, .key = ViewKey("home/header/menu") });
        auto column = makeView<CVBox>(CVBox::Fields {
            .children = { makeView<CVBox>(CVBox::Fields { .children = { menu }, .layout = CVBoxLayout::row }), makeView<TunnelStatusLine>(profile->id()) },
            .spacing = 12,
        });
        content = makeView<CVBox>(CVBox::Fields {
            .children = { makeView<CVFlexible>(column), makeView<TunnelSwitchRow>(profile->id()) },
            .layout = CVBoxLayout::row,
            .crossAlign = CVCrossAlign::center,
            .spacing = 12,
        });
    }
    return makeView<CVBox>(CVBox::Fields {
        .child = content,
        .style = CVBoxStyle({ .padding = EdgeInsets { 16, 16, 12, 16 }, .margin = EdgeInsets { 16, 8, 16, 8 }, .borderRadius = CornerRadii::all(10),
            .backgroundColor = theme.colorScheme.surface }),
    });
}

std::vector<std::string> profileListKeys(const std::vector<Profile>& profiles)
{
    std::unordered_map<std::string, int> seen;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        std::string id = profiles[i].id();
        keys.push_back(seen[id]++ == 0 ? id : id + "#" + std::to_string(i));
    }
    return keys;
}

ProfileTileMetrics profileTileMetrics(double extent)
{
    ProfileTileMetrics metrics;
    metrics.columns = std::max(1, int(std::ceil(extent / 312)));
    metrics.tileWidth = std::max(0.0, extent - 12.0 * (metrics.columns - 1)) / metrics.columns;
    metrics.tileHeight = metrics.tileWidth / 2.4;
    return metrics;
}

std::size_t growingListPrefix(const std::vector<std::string>& keys, const std::function<bool(const std::string&)>& built, std::size_t batch)
{
    std::size_t added = 0;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (!built(keys[i]) && ++added > batch)
            return i;
    return keys.size();
}

namespace {

class ProfileListLayoutState final : public ViewState<ProfileListLayout> {
public:
    void didUpdate(const View&) override { m_rows.forgetViews(); }

    ViewRef build(ViewContext& context) override
    {
        const std::vector<Profile>& profiles = view().profiles();
        const ThemeData& theme = themeOf(context);
        m_rows.buildAgainst(reinterpret_cast<std::uintptr_t>(&theme));
        std::vector<std::string> keys = profileListKeys(profiles);
        std::size_t count = m_rows.take(keys);
        std::weak_ptr<const void> alive = context.lifetime();
        ViewContext* page = &context;
        std::vector<ViewRef> cardRows;
        for (std::size_t i = 0; i < count; ++i) {
            const Profile& profile = profiles[i];
            if (i > 0)
                cardRows.push_back(m_rows.view(keys[i], profile, 0, [&] { return profileSectionDivider(theme); }));
            cardRows.push_back(m_rows.view(keys[i], profile, 1, [&] {
                // Swiped away, the row asks first; it goes only when the profile was removed.
                auto confirm = [alive, page, profile]() -> cv::Task<bool> {
                    if (alive.expired())
                        return []() -> cv::Task<bool> { co_return false; }();
                    AskConfirmation ask = [page](ConfirmationRequest request) {
                        return askConfirmation(*page, request.confirmLabel, request.title, request.message);
                    };
                    return confirmRemoveProfile(ask, profile);
                };
                return makeView<forms::SwipeToRemove>(makeView<ProfileRow>(profile, ViewKey("row/" + keys[i])), nullptr, ViewKey("swipe/" + keys[i]), confirm);
            }));
        }
        m_rows.growAfterFrame(context, *this, count, profiles.size());

        std::vector<ViewRef> sections;
        if (view().header())
            sections.push_back(view().header());
        sections.push_back(profileSection(context, localize("views.app.folders.default"), std::move(cardRows)));
        auto column = makeView<CVBox>(CVBox::Fields {
            .children = std::move(sections),
            .style = CVBoxStyle({ .padding = EdgeInsets { 0, 8, 0, 8 }, .constraints = BoxConstraints { .maxWidth = 720 },
                .width = std::min(720.0, viewportInfoOf(context).size.width) }),
            .spacing = 0,
        });
        // Centred across, from the top down: a short list starts under the title bar.
        auto placed = makeView<CVBox>(CVBox::Fields { .child = column, .style = CVBoxStyle({ .alignment = Alignment::topCenter() }) });
        return makeView<CVBox>(CVBox::Fields { .child = placed, .scrollable = true });
    }

private:
    GrowingListRows m_rows;
};

class ProfileGridLayoutState final : public ViewState<ProfileGridLayout> {
public:
    void didUpdate(const View&) override { m_tiles.forgetViews(); }

    ViewRef build(ViewContext& context) override
    {
        const std::vector<Profile>& profiles = view().profiles();
        // Room is kept for the vertical scrollbar: a row of tiles wider than the space beside it does
        // not fit, and the grid would fall apart into one tile per row once the list scrolls.
        constexpr double kScrollbarAllowance = 16;
        double extent = std::max(0.0, viewportInfoOf(context).size.width - 2 * (8 + 16) - kScrollbarAllowance);
        ProfileTileMetrics metrics = profileTileMetrics(extent);
        if (metrics.tileWidth != m_metrics.tileWidth || metrics.columns != m_metrics.columns) {
            m_metrics = metrics;
            ++m_layoutRound;
        }
        m_tiles.buildAgainst(m_layoutRound);
        std::vector<std::string> keys = profileListKeys(profiles);
        std::size_t columns = std::size_t(metrics.columns);
        // Whole rows of tiles, so a row is never filled in later.
        std::size_t count = m_tiles.take(keys, columns);
        std::vector<ViewRef> gridRows;
        for (std::size_t start = 0; start < count; start += columns) {
            std::vector<ViewRef> tiles;
            for (std::size_t i = start; i < start + columns; ++i) {
                if (i >= profiles.size()) {
                    tiles.push_back(makeView<CVBox>(CVBox::Fields { .style = CVBoxStyle({ .width = metrics.tileWidth, .height = metrics.tileHeight }) }));
                    continue;
                }
                tiles.push_back(m_tiles.view(keys[i], profiles[i], 0, [&] {
                    return makeView<CVBox>(CVBox::Fields {
                        .child = makeView<ProfileListItem>(profiles[i], ViewKey("tile-item/" + keys[i])),
                        .style = CVBoxStyle({ .width = metrics.tileWidth, .height = metrics.tileHeight }),
                    });
                }));
            }
            gridRows.push_back(makeView<CVBox>(CVBox::Fields { .children = std::move(tiles), .layout = CVBoxLayout::row, .spacing = 12 }));
        }
        m_tiles.growAfterFrame(context, *this, count, profiles.size());

        std::vector<ViewRef> parts;
        if (view().header())
            parts.push_back(view().header());
        parts.push_back(makeView<CVBox>(CVBox::Fields {
            .children = std::move(gridRows), .style = CVBoxStyle({ .padding = EdgeInsets { 16, 8, 16, 0 } }), .spacing = 12 }));
        return makeView<CVBox>(CVBox::Fields {
            .children = std::move(parts), .style = CVBoxStyle({ .padding = EdgeInsets::all(8) }), .spacing = 0, .scrollable = true });
    }

private:
    GrowingListRows m_tiles;
    ProfileTileMetrics m_metrics { .columns = 0 };
    std::uintptr_t m_layoutRound = 1;
};

} // namespace

ProfileListLayout::ProfileListLayout(ViewRef header, std::vector<Profile> profiles)
    : StatefulView(ViewKey("home/list"))
    , m_header(std::move(header))
    , m_profiles(std::move(profiles))
{
}

std::unique_ptr<ViewStateBase> ProfileListLayout::createState() const { return std::make_unique<ProfileListLayoutState>(); }

ProfileGridLayout::ProfileGridLayout(ViewRef header, std::vector<Profile> profiles)
    : StatefulView(ViewKey("home/grid"))
    , m_header(std::move(header))
    , m_profiles(std::move(profiles))
{
}

std::unique_ptr<ViewStateBase> ProfileGridLayout::createState() const { return std::make_unique<ProfileGridLayoutState>(); }

} // namespace kestrine
