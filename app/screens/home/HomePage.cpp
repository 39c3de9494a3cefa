/*
 * Draws the home page: a title bar over a body that is a loading ring, a no-profiles text, or the
 * profiles as a list or a grid. HomePage::build reads ProfilesState and AppPreferences and hands
 * plain values down; the search field and the layout toggle write back to that shared state, whose
 * change rebuilds the page. Both layouts make their rows on demand through a cache of views.
 * Actions that can run after their element is gone hold a weak lifetime beside the context pointer
 * and check it before they touch the context.
 */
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
#include "corvane_ui/kit/gtk/WindowedList.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include <gdk/gdkkeysyms.h>

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace kestrine {

using namespace cv::ui;

namespace {

constexpr const char* kExportAllTitle = "Export all to zip";

Color homeSecondaryText(const ThemeData& theme) { return theme.colorScheme.onSurfaceVariant; }

// Runs with the context while its element is mounted, and does nothing after.
std::function<void()> whileHomeMounted(ViewContext& context, std::function<void(ViewContext&)> action)
{
    // The closure holds the lifetime weakly, so it does not prolong it, and the raw pointer is
    // followed only after expired() has shown that the element is still there.
    std::weak_ptr<const void> alive = context.lifetime();
    ViewContext* target = &context;
    return [alive, target, action = std::move(action)] {
        if (!alive.expired())
            action(*target);
    };
}

void pushLocation(ViewContext& context, const std::string& location)
{
    // The attached router comes first, then the navigator found from the context; with neither,
    // the call does nothing. The push is spawned, so this returns without waiting for the new
    // page.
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

// The lifetime is tested first because the second test dereferences the page: && stops before that
// when the element is gone.
bool stillShownAfter(const std::weak_ptr<const void>& alive, ViewContext* page) { return !alive.expired() && stillShown(*page); }

// Both parameters are taken by value, so the coroutine's frame owns its copies across the wait.
// The import gets a StillShown it can call while it runs, and the same question is asked again
// after the co_await, since the page can be left in the meantime. An empty answer shows nothing.
cv::Task<void> importFilesAndTell(ViewContext* page, std::weak_ptr<const void> alive)
{
    StillShown shown = [page, alive] { return stillShownAfter(alive, page); };
    std::optional<std::string> answer = co_await homeOperations().pickAndImportFiles(shown);
    if (answer && stillShownAfter(alive, page))
        showSnackMessage(*page, *answer);
}

cv::Task<void> importQrQuietly()
{
    // The result is dropped to make a plain Task<void>, so a success shows no message here. An
    // exception is not caught either and goes on to the awaiting caller.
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
    // The change is applied to the preferences handed to the callback, not to those the page was
    // built with. They are copied whole first, so settings other than the layout keep their
    // values.
    co_await updatePreferences([layout](const AppPreferences& preferences) {
        AppPreferences next = preferences;
        next.layout = layout;
        return next;
    });
}

// The line between two rows of a section's card.
constexpr double kProfileDividerHeight = 0.5;

ViewRef profileSectionDivider(const ThemeData& theme)
{
    return makeView<CVBox>(CVBox::Fields { .style = CVBoxStyle({ .margin = EdgeInsets { 16, 0, 0, 0 },
                                             .backgroundColor = theme.colorScheme.outlineVariant, .height = kProfileDividerHeight }) });
}

// A section as the list's: the title upper-cased, then the card rows (rows with their dividers
// between them) on a rounded card.
ViewRef profileSection(ViewContext& context, const std::string& title, std::vector<ViewRef> cardRows)
{
    const ThemeData& theme = themeOf(context);
    // g_utf8_strup works on whole UTF-8 characters, so accented letters are upper-cased too, where
    // a byte-wise toupper would miss them. It returns a new allocation, which is copied into upper
    // before g_free; -1 says that the input ends at its NUL.
    gchar* folded = g_utf8_strup(title.c_str(), -1);
    std::string upper = folded ? folded : title;
    g_free(folded);
    std::vector<ViewRef> parts {
        makeView<CVText>(upper, CVBoxStyle({ .padding = EdgeInsets { 16, 0, 16, 6 }, .color = homeSecondaryText(theme), .fontSize = 12,
                                    .letterSpacing = 0.3, .headingLevel = 2 }), ViewKey("section/" + title)),
    };
    // Clipping cuts the rows' square corners to the card's rounded ones.
    if (!cardRows.empty())
        parts.push_back(makeView<CVBox>(CVBox::Fields {
            .children = std::move(cardRows),
            .style = CVBoxStyle({ .borderRadius = CornerRadii::all(10), .backgroundColor = theme.colorScheme.surface, .clip = true }),
            .spacing = 0,
        }));
    return makeView<CVBox>(CVBox::Fields { .children = std::move(parts), .style = CVBoxStyle({ .padding = EdgeInsets { 16, 8, 16, 12 } }), .spacing = 0 });
}

// The views a windowed list of profiles made for its keys, kept while the view and the context they
// were made against stay the same: a view handed back again unchanged costs its element nothing,
// so scrolling only makes the rows it adds.
class ProfileRowViews {
public:
    // A new view from the parent: its views are made again (they may read what changed).
    void forget() { m_views.clear(); }
    // The views also hold what they were made against (theme, tile size); another basis drops them.
    void buildAgainst(std::uintptr_t basis)
    {
        // The basis is only compared for equality, so it can be whatever number changes with what
        // the views captured: the list passes its theme's address, the grid a counter.
        if (basis != m_basis)
            m_views.clear();
        m_basis = basis;
    }

    // The view of the key made for this document, made now when there is none.
    template<typename Make>
    ViewRef view(const std::string& key, const Profile& profile, Make make)
    {
        // Scrolled far enough, the rows left behind are released with their views.
        if (m_views.size() > kKeptViews && !m_views.count(key))
            m_views.clear();
        // The lookup adds an empty entry for a new key. With 257 entries held, an unseen key first
        // empties the map and is then its only entry, while a key already held is served without
        // clearing. With exactly 256 a new key is still added.
        Entry& entry = m_views[key];
        // The document's address stands for its content: a profile whose json() is another object
        // gets a new view, without comparing the two. make runs while entry refers into the map,
        // so it must not call back into this cache; a clear would destroy the entry being filled.
        if (entry.document != &profile.json() || !entry.view)
            entry = Entry { &profile.json(), make() };
        return entry.view;
    }

private:
    // A bound on the cache, not on the length of the list. It has to stay well above the number of
    // rows on screen at once, or filling one screen could drop views made a moment before.
    static constexpr std::size_t kKeptViews = 256;
    struct Entry {
        // Compared for identity and not dereferenced; null marks an entry that has not been filled
        // yet.
        const void* document = nullptr;
        ViewRef view;
    };
    std::unordered_map<std::string, Entry> m_views;
    std::uintptr_t m_basis = 0;
};

// The add button with its popover. The popover belongs to the state and not to the view, and build
// leaves it alone, so a rebuild of the title bar does not close an open menu.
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
    // The popover is anchored to this element's widget, so it is closed together with the element.
    void dispose() override { m_menu.close(); }

private:
    // A press while the menu is open closes it. The items are made afresh at each opening, so
    // their labels and the export entry follow what holds at that moment.
    void toggle()
    {
        if (m_menu.isOpen()) {
            m_menu.close();
            return;
        }
        // There may be no render node, or one that is not a widget; the cast gives null in both
        // cases and no menu opens, as there is nothing to anchor it to.
        auto* node = dynamic_cast<WidgetNode*>(context().renderNode());
        if (!node)
            return;
        GtkWidget* anchor = node->widget();
        ViewContext& page = context();
        std::weak_ptr<const void> alive = page.lifetime();
        ViewContext* self = &page;
        // Gives the items' actions the same guard as whileHomeMounted, all on the one pointer and
        // lifetime taken above.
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
                 // The import goes on after the click, so it needs a weak lifetime of its own; the
                 // guard in run covers only the moment the item is chosen. The inner lambda is not
                 // a coroutine: it passes both values into importFilesAndTell, whose frame keeps
                 // them once the lambda is gone.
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
        // The divider and the export entry come together, so without profiles the menu ends at the
        // text import.
        if (view().hasProfiles()) {
            items.push_back(PopoverMenuItem { .divider = true });
            items.push_back({ "export-all", "Export all to zip...", "package-x-generic-symbolic", false, false, run([](ViewContext& c) {
                                 ViewContext* p = &c;
                                 std::weak_ptr<const void> a = c.lifetime();
                                 cv::spawn(runWithErrorAlert(c, [p, a] { return exportAllAndTell(p, a); }, std::string(kExportAllTitle)));
                             }) });
        }
        // The rectangle starts at the button's own corner and has its allocated size, so the menu
        // is placed against the whole button.
        m_menu.open(anchor, 0, 0, gtk_widget_get_allocated_width(anchor), gtk_widget_get_allocated_height(anchor), std::move(items));
    }

    PopoverMenu m_menu { "home-menu" };
};

ViewRef homeTitleBar(ViewContext& context, const ProfilesState& profiles, const AppPreferences& preferences, bool wide)
{
    const ThemeData& theme = themeOf(context);
    auto openSettings = whileHomeMounted(context, [](ViewContext& c) { pushLocation(c, "/settings"); });
    auto settings = [&] { return homeIconAction("emblem-system-symbolic", localize("global.nouns.settings"), openSettings); };
    // A narrow bar runs settings, title, search, remote PCs, add; a wide one runs title, search,
    // remote PCs, add, settings, layout toggle. The toggle is left out when narrow because the
    // page then shows the list whatever the preference says.
    std::vector<ViewRef> items;
    if (!wide)
        items.push_back(settings());
    auto title = makeView<CVText>("Corvane VPN",
        CVBoxStyle({ .color = theme.colorScheme.onSurface, .fontSize = 17, .fontWeight = 600, .maxLines = 1, .headingLevel = 1 }), ViewKey("home/title"));
    auto titleBox = makeView<CVBox>(CVBox::Fields { .child = title, .style = CVBoxStyle({ .padding = EdgeInsets { wide ? 8.0 : 0.0, 0, 8, 0 } }) });
    // Without profiles there is no search field, so the title takes the spare width itself and
    // still pushes the buttons to the far end.
    if (profiles.profiles.empty()) {
        items.push_back(makeView<CVFlexible>(titleBox));
    } else {
        // The title keeps its words; the search field, at most 140 (220) wide, takes what is left
        // and stands against the buttons.
        items.push_back(titleBox);
        items.push_back(makeView<CVFlexible>(makeView<CVBox>(CVBox::Fields {
            .child = makeView<ProfileSearchField>(profiles.searchQuery, wide), .style = CVBoxStyle({ .alignment = Alignment { 1, 0 } }) })));
    }
    items.push_back(homeIconAction("computer-symbolic", "Remote PCs", whileHomeMounted(context, [](ViewContext& c) { pushLocation(c, "/remote_pcs"); })));
    items.push_back(makeView<HomeToolbarMenu>(!profiles.profiles.empty()));
    if (wide) {
        items.push_back(settings());
        items.push_back(makeView<LayoutToggle>(preferences.layout));
    }
    // The row's spacing of 4 and this box's 8 together leave 12 after the last button.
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
    // Other keys are left unhandled. The command key with K counts as handled even when there are
    // no profiles and so no search field in the title bar.
    if (!isCommandKey(event, GDK_KEY_k))
        return false;
    focusFirstTextField(page);
    return true;
}

} // namespace

// The limit itself counts as wide. HomePage::build asks once and passes the answer on, so the
// title bar and the body agree.
bool isWideLayout(double width) { return width >= kWideLayoutWidth; }

void connectFirstSearchResult(ViewContext& context)
{
    auto state = globalInstance<ProfilesState>();
    // Filters the state as it is now, not the list the page last drew, so Enter does not depend on
    // a rebuild having followed the last keystroke.
    std::vector<Profile> shown = filterProfilesByQuery(*state);
    if (shown.empty())
        return;
    Profile first = shown.front();
    // Enter on a profile that is already active does nothing: it neither queues another connect
    // nor disconnects.
    if (isProfileActive(currentTunnelState(), first.id()))
        return;
    // The lambda has its own copy of the profile because the task can still be running after this
    // function has returned and its locals are gone.
    cv::spawn(runWithErrorAlert(context, [first] { return tunnelActionQueue().connect(first); }, first.name()));
}

void createNewProfile(ViewContext& context)
{
    auto state = globalInstance<ProfilesState>();
    // The draft has to be started before the push, as the editor's location is made from the id it
    // received.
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
    // A narrow page falls back to the list without touching the stored preference, so widening the
    // window brings a chosen grid back.
    ProfilesLayout layout = wide ? preferences->layout : ProfilesLayout::list;

    ViewRef body;
    // Loading is tested before emptiness; otherwise profiles that are still being read would show
    // as none at all.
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
        // A query of nothing but spaces counts as blank, as does an empty one, for which the loop
        // does not run. The cast is needed because std::isspace is undefined for negative values,
        // which the bytes of non-ASCII text can be where char is signed.
        bool blankSearch = true;
        for (char c : profiles->searchQuery)
            if (!std::isspace(static_cast<unsigned char>(c)))
                blankSearch = false;
        // A null header means none, and both layouts test for it. While a search is typed the
        // header steps aside, so the matches come first.
        ViewRef header = preferences->pinsActiveProfile && blankSearch ? makeView<PinnedProfileHeader>() : nullptr;
        // This can come out empty when the search matches nothing. The layout is still built then;
        // the no-profiles text is kept for a state that holds no profiles.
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
    // The text comes from the shared query and onChanged writes it back there, so a rebuild hands
    // the field what was typed instead of an older value.
    entry.text = m_query;
    entry.placeholder = m_wide ? "Search name or server" : "Search";
    entry.label = entry.placeholder;
    // The rounded box around it is the field's look; a frame of its own would draw a second border.
    entry.frame = false;
    entry.onChanged = [](const std::string& text) { setProfileSearchQuery(text); };
    // Submitting needs the context and is guarded; onChanged above touches only the shared state
    // and needs no guard. The submitted text is ignored, because connectFirstSearchResult works
    // from the state.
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
    // segment captures by reference and is called only within this build, whereas choose runs
    // later and so takes the layout by value. Choosing only writes the preference: the pressed
    // look moves when the page is rebuilt with the new layout, not here.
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
            // The segments are told as toggle buttons, the shown layout's pressed.
            .checked = selected,
        });
        return makeView<CVTooltip>(label, press);
    };
    // Clipping cuts the segments' square backgrounds to the outline's rounded ends.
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
    // Watches just the part of the state that tunnelStateApartFromCounts picks, so a change
    // outside that part does not rebuild the header. The status line and the switch are given the
    // profile's id, not values read here.
    auto tunnel = watchGlobalPart<TunnelState>(context, tunnelStateApartFromCounts);
    auto profiles = watchGlobal<ProfilesState>(context);
    const ThemeData& theme = themeOf(context);
    // Two cases end without a profile: the tunnel names none, or it names an id that ProfilesState
    // does not hold. Both show the placeholder name and status, with no menu and no switch.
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
            // The profile's row in the list has a switch of the same name.
            .children = { makeView<CVFlexible>(column), makeView<TunnelSwitchRow>(profile->id(), localize("global.descriptions.pinned_profile")) },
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
        // The first profile with an id keeps the plain id and later ones get their position added:
        // ids a, b, a give the keys a, b, a#2. With equal keys the two would compete for one entry
        // in the view cache.
        keys.push_back(seen[id]++ == 0 ? id : id + "#" + std::to_string(i));
    }
    return keys;
}

ProfileTileMetrics profileTileMetrics(double extent)
{
    ProfileTileMetrics metrics;
    // Rounding up keeps tiles at most 312 wide: an extent of 312 gives one column, 313 gives two
    // of 150.5. For 1048 the quotient of about 3.36 becomes 4 columns, the three gaps take 36, and
    // each tile is (1048 - 36) / 4 = 253 wide and 253 / 2.4, about 105.4, high. An extent of 0
    // still gives one column, so the next line does not divide by zero.
    metrics.columns = std::max(1, int(std::ceil(extent / 312)));
    metrics.tileWidth = std::max(0.0, extent - 12.0 * (metrics.columns - 1)) / metrics.columns;
    metrics.tileHeight = metrics.tileWidth / 2.4;
    return metrics;
}

namespace {

// The profiles a layout shows and their view keys, shared by the windowed list's item builders.
struct ShownProfiles {
    // The two vectors run in parallel: keys[i] belongs to profiles[i], so both must come from the
    // same list in the same order.
    std::vector<Profile> profiles;
    std::vector<std::string> keys;
};

class ProfileListLayoutState final : public ViewState<ProfileListLayout> {
public:
    // A row's view depends on its place, since only the first row has the clear line. Views kept
    // by key across a new list would leave a profile that moved to the top with its visible
    // divider.
    void didUpdate(const View&) override { m_rows.forget(); }

    ViewRef build(ViewContext& context) override
    {
        const ThemeData& theme = themeOf(context);
        // The rows hold the divider's colour from the theme, so the theme's address is the basis
        // and another theme object drops them.
        m_rows.buildAgainst(reinterpret_cast<std::uintptr_t>(&theme));
        // The item builder is called after build has returned, as rows scroll into view. The
        // shared pointer keeps the profiles and keys alive for it and lets copies of the closure
        // share one list.
        auto shown = std::make_shared<ShownProfiles>(ShownProfiles { view().profiles(), profileListKeys(view().profiles()) });
        std::weak_ptr<const void> alive = context.lifetime();
        ViewContext* page = &context;
        // The rows after the first carry the divider above them, the first a clear line of the
        // same height.
        auto item = [this, shown, alive, page, &theme](std::size_t i) -> ViewRef {
            const Profile& profile = shown->profiles[i];
            const std::string& key = shown->keys[i];
            // Capturing by reference works here because view() calls this lambda before it returns
            // or not at all. confirm is kept by the row and called later, so it copies the
            // profile.
            return m_rows.view(key, profile, [&] {
                // Swiped away, the row asks first; it goes only when the profile was removed.
                auto confirm = [alive, page, profile]() -> cv::Task<bool> {
                    // With the page gone the answer is no and the profile stays. The lambda that
                    // makes this task captures nothing on purpose: a coroutine lambda reads its
                    // captures from the closure object, which here is destroyed at the end of the
                    // statement.
                    if (alive.expired())
                        return []() -> cv::Task<bool> { co_return false; }();
                    // Adapts a request to askConfirmation, which takes the confirm label before
                    // the title and the message.
                    AskConfirmation ask = [page](ConfirmationRequest request) {
                        return askConfirmation(*page, request.confirmLabel, request.title, request.message);
                    };
                    return confirmRemoveProfile(ask, profile);
                };
                ViewRef divider = i > 0 ? profileSectionDivider(theme)
                                        : makeView<CVBox>(CVBox::Fields { .style = CVBoxStyle({ .height = kProfileDividerHeight }) });
                return makeView<CVBox>(CVBox::Fields {
                    .children = { divider,
                        makeView<forms::SwipeToRemove>(makeView<ProfileRow>(profile, ViewKey("row/" + key)), nullptr, ViewKey("swipe/" + key), confirm) },
                    .spacing = 0,
                });
            });
        };
        ViewRef rows = makeView<CVWindowedList>(CVWindowedList::Fields {
            .count = shown->profiles.size(),
            .item = item,
            .itemKey = [shown](std::size_t i) { return "list-item/" + shown->keys[i]; },
            // A row with its name, status line and divider; a little under, so that the first frame
            // rather builds one more than one too few.
            .estimatedExtent = 80,
            .label = localize("views.app.folders.default"),
            .key = ViewKey("home/rows"),
        });

        std::vector<ViewRef> sections;
        if (view().header())
            sections.push_back(view().header());
        // A search that matches nothing leaves the section its title only, without an empty card.
        std::vector<ViewRef> cardRows;
        if (!shown->profiles.empty())
            cardRows.push_back(rows);
        sections.push_back(profileSection(context, localize("views.app.folders.default"), std::move(cardRows)));
        // At most 720 wide and centred in the width the scroll view gives, which leaves out its
        // scroll bar (the window's width would not, and would widen the window by the bar's width).
        return makeView<CVBox>(CVBox::Fields { .child = sectionColumn(std::move(sections), 720), .scrollable = true });
    }

private:
    ProfileRowViews m_rows;
};

// Shows the profiles as tiles in a windowed list whose items are whole rows, so the number of
// columns is worked out here and the profiles are grouped to match.
class ProfileGridLayoutState final : public ViewState<ProfileGridLayout> {
public:
    void didUpdate(const View&) override { m_tiles.forget(); }

    ViewRef build(ViewContext& context) override
    {
        // Room is kept for the vertical scrollbar: a row of tiles wider than the space beside it does
        // not fit, and the grid would fall apart into one tile per row once the list scrolls.
        constexpr double kScrollbarAllowance = 16;
        // The 8 is the outer box's padding and the 16 that of the box around the grid, each on
        // both sides; a change to either has to be made here as well. A window 1112 wide leaves
        // 1112 - 48 - 16 = 1048. The max keeps a very narrow window from giving a negative extent.
        double extent = std::max(0.0, viewportInfoOf(context).size.width - 2 * (8 + 16) - kScrollbarAllowance);
        ProfileTileMetrics metrics = profileTileMetrics(extent);
        // Kept tiles have their height built in, and the height follows from the width, so
        // comparing width and columns is enough. m_metrics starts with 0 columns, which
        // profileTileMetrics does not return, so the first build counts as a change and raises the
        // round from 1 to 2.
        if (metrics.tileWidth != m_metrics.tileWidth || metrics.columns != m_metrics.columns) {
            m_metrics = metrics;
            ++m_layoutRound;
        }
        m_tiles.buildAgainst(m_layoutRound);
        auto shown = std::make_shared<ShownProfiles>(ShownProfiles { view().profiles(), profileListKeys(view().profiles()) });
        std::size_t columns = std::size_t(metrics.columns);
        // Rounds up: 10 profiles in 4 columns give (10 + 3) / 4 = 3 rows, and no profiles give 3 /
        // 4 = 0.
        std::size_t rowCount = (shown->profiles.size() + columns - 1) / columns;
        // One item per row of tiles; the last row is filled up with empty places. The tiles share the
        // row's whole width, so the grid's right edge lines up with the pinned header's.
        auto item = [this, shown, columns, metrics](std::size_t row) -> ViewRef {
            std::vector<ViewRef> tiles;
            // In that example row 2 covers places 8 to 11, of which 10 and 11 lie past the end.
            // The blanks are flexible like the tiles, so the two real tiles keep their column's
            // width instead of stretching over the row.
            for (std::size_t i = row * columns; i < (row + 1) * columns; ++i) {
                if (i >= shown->profiles.size()) {
                    tiles.push_back(makeView<CVFlexible>(makeView<CVBox>(CVBox::Fields { .style = CVBoxStyle({ .height = metrics.tileHeight }) })));
                    continue;
                }
                const Profile& profile = shown->profiles[i];
                const std::string& key = shown->keys[i];
                // Tiles are kept one by one and not by row: when a row is asked for again its box
                // and blanks are made anew, but the tiles in it are reused.
                tiles.push_back(m_tiles.view(key, profile, [&] {
                    return makeView<CVFlexible>(makeView<CVBox>(CVBox::Fields {
                        .child = makeView<ProfileListItem>(profile, ViewKey("tile-item/" + key), metrics.tileHeight),
                        .style = CVBoxStyle({ .height = metrics.tileHeight }),
                    }));
                }));
            }
            return makeView<CVBox>(CVBox::Fields { .children = std::move(tiles), .layout = CVBoxLayout::row, .spacing = 12 });
        };
        // The row height is known here, so the list gets an exact itemExtent where the profile
        // list can give only an estimate. count covers rows alone; entriesPerItem and entryCount
        // add how many tiles a row holds and how many are real.
        ViewRef grid = makeView<CVWindowedList>(CVWindowedList::Fields {
            .count = rowCount,
            .item = item,
            .itemKey = [](std::size_t row) { return "grid-row/" + std::to_string(row); },
            .itemExtent = metrics.tileHeight,
            .spacing = 12,
            .label = localize("views.app.folders.default"),
            .entriesPerItem = columns,
            .entryCount = shown->profiles.size(),
            .key = ViewKey("home/tiles"),
        });

        std::vector<ViewRef> parts;
        if (view().header())
            parts.push_back(view().header());
        parts.push_back(makeView<CVBox>(CVBox::Fields { .child = grid, .style = CVBoxStyle({ .padding = EdgeInsets { 16, 8, 16, 0 } }) }));
        // The outer box does the scrolling, so the pinned header moves away together with the
        // tiles.
        return makeView<CVBox>(CVBox::Fields {
            .children = std::move(parts), .style = CVBoxStyle({ .padding = EdgeInsets::all(8) }), .spacing = 0, .scrollable = true });
    }

private:
    ProfileRowViews m_tiles;
    ProfileTileMetrics m_metrics { .columns = 0 };
    // Stands for the tile sizes as the cache's basis, which is an integer and could not hold them
    // exactly.
    std::uintptr_t m_layoutRound = 1;
};

} // namespace

// The header may be null. The list and the grid have different view types and keys, so switching
// layouts starts with a new state and an empty view cache.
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
