/*
 * Builds the settings hub and the preferences page out of keyed form rows; neither view has fields
 * of its own. On the preferences page the stored values fill the rows, and a row's callback sends
 * one changed field through preferenceWriter to updatePreferences, while the launch-at-login
 * switch goes through setLaunchesOnLogin. Watching AppPreferences brings the stored result back
 * into the rows. Callbacks can outlive the view, so they hold its context as a raw pointer beside
 * a weak lifetime handle and test the handle first.
 */
#include "app/screens/settings/SettingsPages.h"

#include "corvane_ui/desktop/TrayHost.h"

#include "app/screens/controls/Dialogs.h"
#include "app/screens/controls/FormControls.h"
#include "app/screens/settings/BuildSettings.h"
#include "app/screens/settings/SettingsActions.h"

#include "app/model/AppGlobals.h"
#include "app/model/AppPreferences.h"
#include "app/model/Localization.h"

#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Primitives.h"

namespace kestrine {

using namespace cv::ui;

namespace {

// The location is captured by value because the tap comes long after build has returned. The key
// names the row, separately from the location: "settings/links" opens "/settings/about".
ViewRef settingsLink(const std::string& key, std::string label, std::string location)
{
    return formView(ValueRow { .key = key, .label = std::move(label), .onTap = [location] { openPage(location); }, .chevron = true });
}

// Runs the change of one field under the page's error alert.
std::function<void(AppPreferencesChange)> preferenceWriter(ViewContext& context)
{
    // The returned function is copied into several rows, so it holds only the pointer and the
    // handle, nothing that refers to this call's stack.
    ViewContext* self = &context;
    std::weak_ptr<const void> alive = context.lifetime();
    return [self, alive](AppPreferencesChange change) {
        // Must come before *self: once the lifetime has expired the pointer dangles, and the
        // change is dropped without an alert.
        if (alive.expired())
            return;
        // Both lambdas copy the change, since the spawned task may still need it after the row's
        // callback has returned.
        cv::spawn(runWithErrorAlert(*self, [change] {
            // copyWith runs on the preferences handed in at that moment, not on those the page was
            // built from, so a page that is behind does not write its old values back.
            return updatePreferences([change](const AppPreferences& current) { return current.copyWith(change); });
        }));
    };
}

cv::Task<void> launchOnLogin(bool value)
{
    cv::Task<void> set = setLaunchesOnLogin(value);
    co_await set;
}

} // namespace

ViewRef SettingsPage::build(ViewContext& context) const
{
    // The sections stand in the order they are pushed, with the version label last.
    std::vector<ViewRef> sections;
    sections.push_back(formSectionView(std::nullopt,
        { settingsLink("settings/preferences", localize("global.nouns.preferences"), "/settings/preferences"),
            settingsLink("settings/rule-groups", "Rule groups", "/settings/rule-groups") },
        std::nullopt, "settings/general"));
    sections.push_back(formSectionView(localize("global.nouns.about"),
        { settingsLink("settings/version", localize("global.nouns.version"), "/settings/version"),
            settingsLink("settings/links", localize("views.settings.links.title"), "/settings/about"),
            settingsLink("settings/credits", localize("views.settings.credits.title"), "/settings/about/credits") },
        std::nullopt, "settings/about"));
    // The FAQ leaves the app, so it is an ExternalLinkRow with its own key instead of a
    // settingsLink, which would push its location on the router.
    sections.push_back(formSectionView(localize("global.nouns.troubleshooting"),
        { makeView<ExternalLinkRow>("FAQ", siteAddress("/kestrine/faq"), ViewKey("settings/faq")),
            settingsLink("settings/diagnostics", localize("views.diagnostics.title"), "/settings/diagnostics") },
        std::nullopt, "settings/troubleshooting"));
    LabelStyle version;
    version.xalign = 0.5;
    version.color = themeOf(context).colorScheme.onSurface;
    sections.push_back(makeView<CVBox>(CVBox::Fields { .child = makeView<LabelView>(kAppVersion, version, ViewKey("settings/app-version")),
        .style = CVBoxStyle({ .padding = EdgeInsets { 16, 8, 16, 16 } }) }));
    return appPageView(localize("views.settings.title"), sectionColumn(std::move(sections)));
}

namespace {

// Whether the desktop shows tray icons; the view rebuilds when that changes.
struct TrayHostListener {
    // Held in the context's view locals, so the subscription lasts beyond the build that made it.
    cv::Subscription subscription;
};

bool watchTrayHost(ViewContext& context)
{
    // Every build calls this, but the factory only runs when no listener is stored yet;
    // subscribing directly here would add another listener with each rebuild.
    context.viewLocals().findOrCreate<TrayHostListener>([&context] {
        auto listener = std::make_shared<TrayHostListener>();
        std::weak_ptr<const void> alive = context.lifetime();
        ViewContext* self = &context;
        // The value passed in is ignored: the callback just asks for a rebuild, and that build
        // reads trayHostPresent again.
        listener->subscription = cv::trayHostChanges().listen([alive, self](const bool&) {
            // The order matters: mounted() is called through self, which may only be touched while
            // the lifetime holds.
            if (!alive.expired() && self->mounted())
                self->markNeedsBuild();
        });
        return listener;
    });
    // Read after the listener is in place, so a change between the two steps still causes a
    // rebuild.
    return cv::trayHostPresent();
}

} // namespace

ViewRef PreferencesPage::build(ViewContext& context) const
{
    auto preferences = watchGlobal<AppPreferences>(context);
    auto write = preferenceWriter(context);
    std::vector<SectionView> sections;

    // Must stay in the order of the option labels below, because the row knows its choices only by
    // index: a stored dark selects index 2, and picking index 1 writes light.
    const SystemAppearance appearances[] = { SystemAppearance::system, SystemAppearance::light, SystemAppearance::dark };
    ChoiceRow appearance { .key = "preferences/appearance", .label = localize("views.preferences.system_appearance"),
        .options = { localize("entities.ui.system_appearance.system"), localize("entities.ui.system_appearance.light"),
            localize("entities.ui.system_appearance.dark") } };
    for (int i = 0; i < 3; ++i)
        if (appearances[i] == preferences->appearance)
            appearance.selectedIndex = i;
    // The array is captured by copy, as the local one ends with build. The range check keeps an
    // index outside 0 to 2 from reading past it.
    appearance.onSelected = [write, appearances](int index) {
        if (index >= 0 && index < 3)
            write(AppPreferencesChange { .appearance = appearances[index] });
    };
    sections.emplace_back(FormSection { .key = "preferences/appearance-section", .rows = { appearance } });

    // Derives every key from the one name: "keeps_in_menu" gives the label
    // "views.preferences.keeps_in_menu", its footer with ".footer" added, the row
    // "preferences/keeps_in_menu" and the section with "-section" added. Renaming a switch
    // therefore also moves its locale keys and widget keys. The lambda captures by reference and
    // may only be called within this build.
    auto switchSection = [&](const char* name, bool value, std::function<void(bool)> onChanged, std::optional<std::string> extraFooter = std::nullopt) {
        std::string base = std::string("views.preferences.") + name;
        std::string footerKey = base + ".footer";
        std::string footer = localize(std::string_view(footerKey));
        // The extra text becomes a second line under the switch's own footer; without it the
        // footer stays as localized.
        if (extraFooter)
            footer += "\n" + *extraFooter;
        sections.emplace_back(FormSection {
            .key = "preferences/" + std::string(name) + "-section",
            .rows = { SwitchRow { .key = "preferences/" + std::string(name), .label = localize(std::string_view(base)), .value = value, .onChanged = std::move(onChanged) } },
            .footer = footer,
        });
    };
    ViewContext* self = &context;
    std::weak_ptr<const void> alive = context.lifetime();
    // Does not use write, because this switch also has to set the login item and refresh the tray,
    // which setLaunchesOnLogin does in order.
    switchSection("launches_on_login", preferences->launchesOnLogin, [self, alive](bool value) {
        if (!alive.expired())
            cv::spawn(runWithErrorAlert(*self, [value] { return launchOnLogin(value); }));
    });
    // Without a tray host closing the window quits, whatever the switch says.
    std::optional<std::string> noTray;
    // Called in each build, both to read the current state and to make sure the page is listening
    // for the next change.
    if (!watchTrayHost(context))
        noTray = localize("views.preferences.keeps_in_menu.no_tray");
    switchSection("keeps_in_menu", preferences->keepsInMenu, [write](bool value) { write(AppPreferencesChange { .keepsInMenu = value }); }, noTray);
    switchSection("pins_active_profile", preferences->pinsActiveProfile,
        [write](bool value) { write(AppPreferencesChange { .pinsActiveProfile = value }); });
    switchSection("dns_falls_back", preferences->dnsFallsBack, [write](bool value) { write(AppPreferencesChange { .dnsFallsBack = value }); },
        localize(kDnsFallbackNotInEffect));
    return pageView(AppPage { localize("global.nouns.preferences"), SectionList { std::move(sections) } });
}

ViewRef settingsScreen() { return makeView<SettingsPage>(); }
ViewRef preferencesScreen() { return makeView<PreferencesPage>(); }

} // namespace kestrine
