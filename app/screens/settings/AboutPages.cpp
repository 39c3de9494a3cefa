/*
 * Builds the links, credits, licence, notice, version and changelog pages. The pages that load
 * something share one pattern: a state slot starts empty, runOnceAfterFrame starts the load, and
 * watchProvider reads the slot, so build shows a loading view or "…" until the slot is filled.
 * Detail pages have no location path of their own here: a row opens the same path with a query,
 * and CreditsPage or VersionPage picks the page from that query. Failures of the loaders come back
 * as ordinary values (empty credits, an error text, "Unknown"), so a failed load also ends the
 * waiting state.
 */
#include "app/screens/settings/AboutPages.h"

#include "app/screens/controls/ErrorAlertText.h"
#include "app/screens/controls/FormControls-private.h"
#include "app/screens/routes/Assets.h"
#include "app/screens/settings/BuildSettings.h"
#include "app/screens/settings/SettingsActions.h"

#include "app/model/AppLog.h"
#include "app/model/Localization.h"
#include "app/model/StateSlots.h"
#include "app/tunnel/LinuxTunnelController.h"

#include "corvane_ui/kit/core/Picture.h"
#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/CairoImages.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/Text.h"
#include "corvane_ui/navigation/core/CVLocation.h"
#include "corvane_ui/navigation/gtk/PageStates.h"

namespace kestrine {

using namespace cv::ui;

namespace {

ViewRef loadingBody() { return makeView<CVLoadingBar>(ViewKey("about/loading")); }

ViewRef linkRow(const char* key, const std::string& label, std::string address)
{
    return makeView<ExternalLinkRow>(label, std::move(address), ViewKey(key));
}

// The query carries the entry's name and not its position, because CreditsPage::build finds the
// entry again by comparing names. Entries with equal names therefore open the first one in the
// loaded list.
std::string creditsLocation(const char* query, const std::string& name)
{
    return CVLocation("/settings/about/credits").withQuery({ { query, name } }).text();
}

// The list shown when no query picks an entry. Each of the three sections is left out when its
// part of the credits is empty, so credits that failed to load give a page with the title alone.
class CreditsList final : public StatelessView {
public:
    explicit CreditsList(Credits credits) : m_credits(std::move(credits)) { }
    ViewRef build(ViewContext&) const override
    {
        std::vector<ViewRef> sections;
        if (!m_credits.licenses.empty()) {
            std::vector<ViewRef> rows;
            // The index counts in sorted order and keeps the row keys distinct even when two
            // licences have the same name.
            std::size_t i = 0;
            for (const auto& license : sortedLicenses(m_credits.licenses)) {
                // Made here and copied into the tap action, which runs long after the loop's
                // reference to the sorted copy has ended.
                std::string location = creditsLocation("license", license.name);
                rows.push_back(formView(ValueRow { .key = "credits/license/" + std::to_string(i++), .label = license.name, .detail = license.licenseName,
                    .onTap = [location] { openPage(location); }, .chevron = true }));
            }
            sections.push_back(formSectionView(localize("views.settings.credits.licenses"), std::move(rows), std::nullopt, "credits/licenses"));
        }
        if (!m_credits.notices.empty()) {
            std::vector<ViewRef> rows;
            std::size_t i = 0;
            for (const auto& notice : sortedNotices(m_credits.notices)) {
                std::string location = creditsLocation("notice", notice.name);
                rows.push_back(formView(ValueRow { .key = "credits/notice/" + std::to_string(i++), .label = notice.name,
                    .onTap = [location] { openPage(location); }, .chevron = true }));
            }
            sections.push_back(formSectionView(localize("views.settings.credits.notices"), std::move(rows), std::nullopt, "credits/notices"));
        }
        if (!m_credits.translations.empty()) {
            std::vector<ViewRef> rows;
            for (const auto& code : sortedLanguageCodes(m_credits)) {
                std::vector<std::string> names;
                // The translations are a list of pairs and not a map, so the names are found by a
                // scan. A match exists for each code, since the codes come from the same list.
                for (const auto& [language, people] : m_credits.translations)
                    if (language == code) {
                        names = people;
                        break;
                    }
                rows.push_back(makeView<TranslationRow>(languageDisplayName(code), names));
            }
            sections.push_back(formSectionView(localize("views.settings.credits.translations"), std::move(rows), std::nullopt, "credits/translations"));
        }
        return appPageView(localize("views.settings.credits.title"), sectionColumn(std::move(sections)));
    }

private:
    Credits m_credits;
};

void storeLicenseText(StateSlot<std::optional<std::string>> slot, std::string text) { slot.setValue(std::move(text)); }

// Fills the page's slot with the licence text. The parameters are taken by value so that they live
// in the coroutine across the co_await, after the callback that spawned it has returned.
// fetchLicenseText gives an error's text as its result, so the slot is filled after a failed
// download too.
cv::Task<void> downloadLicense(CreditLicense license, CreditsFetchText fetchText, StateSlot<std::optional<std::string>> slot)
{
    cv::Task<std::string> fetched = fetchLicenseText(std::move(license), std::move(fetchText));
    std::string text = co_await fetched;
    storeLicenseText(slot, std::move(text));
}

// The slot is filled on failure as well, because loadEngineVersion answers a std::exception with
// "Unknown".
cv::Task<void> readEngineVersion(StateSlot<std::optional<std::string>> slot)
{
    cv::Task<std::string> loaded = loadEngineVersion();
    std::string version = co_await loaded;
    slot.setValue(std::move(version));
}

// A text button made of a padded label inside a tap region. The label is given again to the region
// itself, apart from the drawn text, and wrap is off so that the word stays on one line.
ViewRef changelogButton(Color color, std::function<void()> action)
{
    LabelStyle style;
    style.color = color;
    style.fontWeight = 600;
    style.wrap = false;
    auto label = makeView<CVBox>(CVBox::Fields { .child = makeView<LabelView>("CHANGELOG", style),
        .style = CVBoxStyle({ .padding = EdgeInsets { 16, 8, 16, 8 } }) });
    return makeView<forms::TapRegion>(forms::TapRegionFields { .action = std::move(action), .child = label, .label = std::string("CHANGELOG") },
        ViewKey("cv-control:CHANGELOG"));
}

ViewRef textBlock(const std::string& text, LabelStyle style, const char* key)
{
    return makeView<LabelView>(text, std::move(style), ViewKey(key));
}

} // namespace

ViewRef LinksPage::build(ViewContext&) const
{
    const auto& settings = aboutBuildSettings();
    std::vector<ViewRef> sections;
    // The forum setting is used as a complete address, while the other rows give a path that
    // siteAddress joins to the product site.
    sections.push_back(formSectionView(localize("views.settings.links.sections.support"),
        { linkRow("links/discussion", localize("views.settings.links.rows.open_discussion"), settings.forumUrl),
            linkRow("links/donate", localize("views.donate.title"), siteAddress("/donate")) },
        std::nullopt, "links/support"));
    sections.push_back(formSectionView(localize("views.settings.links.sections.web"),
        { linkRow("links/home", localize("views.settings.links.rows.home_page"), siteAddress("/kestrine")),
            linkRow("links/blog", localize("views.settings.links.rows.blog"), siteAddress("/blog")) },
        std::nullopt, "links/web"));
    sections.push_back(formSectionView(std::nullopt,
        { linkRow("links/disclaimer", localize("views.settings.links.rows.disclaimer"), siteAddress("/kestrine/disclaimer")),
            linkRow("links/privacy", localize("views.settings.links.rows.privacy_policy"), siteAddress("/kestrine/privacy")) },
        std::nullopt, "links/legal"));
    return appPageView(localize("views.settings.links.title"), sectionColumn(std::move(sections)));
}

// Chooses between the list, a licence and a notice. Nothing is chosen before the credits are
// loaded, because the query's name can only be checked against the loaded entries.
ViewRef CreditsPage::build(ViewContext& context) const
{
    StateSlot<std::optional<Credits>> credits = stateSlot<std::optional<Credits>>(context, std::nullopt);
    // loadCredits reads the file within this callback, after the first frame, so the loading bar
    // can show first. The callback captures a copy of the slot and not the page, which may be
    // replaced by then.
    runOnceAfterFrame(context, [credits] { credits.setValue(loadCredits()); });
    std::optional<Credits> loaded = watchProvider(credits);
    if (!loaded)
        return appPageView(localize("views.settings.credits.title"), loadingBody());
    auto query = currentQueryParameters(context);
    // A licence match wins over a notice. A name that matches nothing falls through: "license=abc"
    // without such an entry goes on to the notice query and then to the full list, not to an error
    // page.
    if (auto license = query.find("license"); license != query.end())
        for (const auto& entry : loaded->licenses)
            if (entry.name == license->second)
                return makeView<LicensePage>(entry, m_fetchText);
    if (auto notice = query.find("notice"); notice != query.end())
        for (const auto& entry : loaded->notices)
            if (entry.name == notice->second)
                return makeView<NoticePage>(entry);
    return makeView<CreditsList>(*loaded);
}

// The base class is initialised before the members, so the key reads license.name before the
// licence is moved into m_license.
LicensePage::LicensePage(CreditLicense license, CreditsFetchText fetchText)
    : StatelessView(ViewKey("license/" + license.name))
    , m_license(std::move(license))
    , m_fetchText(std::move(fetchText))
{
}

ViewRef LicensePage::build(ViewContext& context) const
{
    std::optional<std::string> cached;
    // The cache is looked up with find and not with [], which would add an empty text that later
    // counts as a cached one.
    if (auto found = licenseTextCache().find(m_license.name); found != licenseTextCache().end())
        cached = found->second;
    // A cached text becomes the slot's initial value, so a licence that was downloaded before
    // shows at once, without the loading bar.
    StateSlot<std::optional<std::string>> text = stateSlot<std::optional<std::string>>(context, cached);
    // Local copies for the callback: it runs after build has returned, so it holds its own licence
    // and fetch function and does not reach through this.
    CreditLicense license = m_license;
    CreditsFetchText fetch = m_fetchText;
    runOnceAfterFrame(context, [text, license, fetch] {
        // Both tests are made when the callback runs. A text already in the slot means no
        // download, and an empty fetch function is not called.
        if (!text.value() && fetch)
            cv::spawn(downloadLicense(license, fetch, text));
    });
    std::optional<std::string> shown = watchProvider(text);
    if (!shown)
        return appPageView(m_license.name, loadingBody());
    LabelStyle style;
    style.fontFamily = "monospace";
    style.selectable = true;
    style.color = themeOf(context).colorScheme.onSurface;
    return appPageView(m_license.name, makeView<CVBox>(CVBox::Fields { .child = textBlock(*shown, style, "license/text"),
                                           .style = CVBoxStyle({ .padding = EdgeInsets::all(16) }) }));
}

ViewRef NoticePage::build(ViewContext& context) const
{
    LabelStyle style;
    style.color = themeOf(context).colorScheme.onSurface;
    return appPageView(m_notice.name, makeView<CVBox>(CVBox::Fields { .children = { textBlock(m_notice.message, style, "notice/text") },
                                          .style = CVBoxStyle({ .padding = EdgeInsets::all(16) }) }));
}

// The language takes the free width as the flexible child, which pushes the names to the end. The
// names are a column of their own, aligned to its end, so several translators make the row taller
// than its minimum height of 44.
ViewRef TranslationRow::build(ViewContext& context) const
{
    LabelStyle title;
    title.color = themeOf(context).colorScheme.onSurface;
    title.fontSize = 15;
    LabelStyle name;
    name.color = secondaryTextColor(context);
    name.fontSize = 15;
    name.xalign = 1;
    std::vector<ViewRef> names;
    for (const auto& person : m_translators)
        names.push_back(makeView<LabelView>(person, name));
    return makeView<CVBox>(CVBox::Fields {
        .children = { makeView<CVFlexible>(makeView<LabelView>(m_language, title)),
            makeView<CVBox>(CVBox::Fields { .children = std::move(names), .crossAlign = CVCrossAlign::end, .spacing = 2 }) },
        .style = CVBoxStyle({ .padding = EdgeInsets { 16, 10, 16, 10 }, .minSize = Size { 0, 44 } }),
        .layout = CVBoxLayout::row,
        .crossAlign = CVCrossAlign::start,
        .spacing = 8,
    });
}

ViewRef VersionPage::build(ViewContext& context) const
{
    auto query = currentQueryParameters(context);
    // Only the presence of the query counts, not its value; the "CHANGELOG" button below sends
    // "1".
    if (query.count("changelog"))
        return makeView<ChangelogPage>(m_fetchText);
    const ThemeData& theme = themeOf(context);
    Color secondary = secondaryTextColor(context);
    std::vector<ViewRef> column;

    // An empty box of the same size when the picture cannot be read.
    ViewRef icon;
    // A picture that fails to load must not take the page with it: the exception stops here, and
    // the fixed 120 by 120 box around the icon keeps the layout the same.
    try {
        icon = makeView<PictureView>(PixbufImage::load(assetPath("assets/icon.png")), BoxFit::contain, Size { 120, 120 });
    } catch (const std::exception&) {
        icon = makeView<CVBox>(CVBox::Fields {});
    }
    // The image role and the app's name are set on a wrapper, so they also hold for the empty box.
    auto picture = makeView<ProxyView>(ProxyBehaviour { .semantics = Semantics { .role = SemanticsRole::image, .label = std::string(kAppName) } },
        makeView<CVBox>(CVBox::Fields { .child = icon, .style = CVBoxStyle({ .width = 120, .height = 120 }) }), ViewKey("version/icon"));
    column.push_back(makeView<CVBox>(CVBox::Fields { .children = { picture }, .layout = CVBoxLayout::row, .align = CVAlign::center }));

    // A theme size of zero or less counts as not set: 0 with the fallback 36 gives 36, while 45
    // stays 45.
    auto sized = [](double size, double fallback) { return size > 0 ? size : fallback; };
    LabelStyle name;
    name.fontSize = sized(theme.textTheme.displaySmall.fontSize, 36);
    name.color = theme.colorScheme.onSurface;
    name.xalign = 0.5;
    LabelStyle version;
    version.fontSize = sized(theme.textTheme.titleMedium.fontSize, 16);
    version.color = secondary;
    version.xalign = 0.5;
    LabelStyle sentence;
    sentence.color = theme.colorScheme.onSurface;
    sentence.xalign = 0.5;
    sentence.fontSize = 14;
    // The column's own spacing is 0, so the distances between its parts come from these empty
    // boxes alone.
    auto gap = [](double height) { return makeView<CVBox>(CVBox::Fields { .style = CVBoxStyle({ .height = height }) }); };
    column.push_back(gap(24));
    column.push_back(textBlock(kAppName, name, "version/name"));
    column.push_back(gap(8));
    column.push_back(textBlock(kAppVersion, version, "version/number"));
    column.push_back(gap(24));
    column.push_back(makeView<CVBox>(CVBox::Fields {
        .child = textBlock(localize("views.version.extra", { std::string(kProductWord), aboutBuildSettings().authorCredit }), sentence, "version/credits"),
        .style = CVBoxStyle({ .padding = EdgeInsets { 16, 0, 16, 0 } }) }));
    column.push_back(gap(24));
    // Opens this same path with the query that the top of build looks for, which leads to
    // ChangelogPage.
    std::string changelog = CVLocation("/settings/version").withQuery({ { "changelog", "1" } }).text();
    column.push_back(makeView<CVBox>(CVBox::Fields {
        .children = { changelogButton(theme.colorScheme.primary, [changelog] { openPage(changelog); }) },
        .layout = CVBoxLayout::row,
        .align = CVAlign::center }));
    column.push_back(gap(24));
    column.push_back(formSectionView(std::nullopt, { makeView<EngineVersionRow>() }, std::nullopt, "version/engine"));

    auto body = makeView<CVBox>(CVBox::Fields { .children = std::move(column), .style = CVBoxStyle({ .padding = EdgeInsets { 0, 24, 0, 24 } }),
        .spacing = 0 });
    return appPageView(localize("views.settings.title"), sectionColumn({ body }));
}

// An empty list is a valid, finished result; ChangelogPage shows its empty state for it.
std::vector<ChangelogEntry> loadChangelog() { return {}; }

// Tells three states apart: no value means not loaded yet and shows the loading bar, an empty list
// shows the "no content" text, and entries become the rows of one section titled with the app's
// version.
ViewRef ChangelogPage::build(ViewContext& context) const
{
    using Entries = std::optional<std::vector<ChangelogEntry>>;
    StateSlot<Entries> entries = stateSlot<Entries>(context, std::nullopt);
    runOnceAfterFrame(context, [entries] { entries.setValue(loadChangelog()); });
    Entries loaded = watchProvider(entries);
    if (!loaded)
        return appPageView("CHANGELOG", loadingBody());
    if (loaded->empty())
        return appPageView("CHANGELOG", formView(EmptyState { localize("global.nouns.no_content") }));
    FormSection section { .key = "changelog/version", .title = std::string(kAppVersion) };
    for (const auto& entry : *loaded)
        section.rows.push_back(ValueRow { .label = entry.text });
    return appPageView("CHANGELOG", sectionListView(SectionList { { section } }));
}

ViewRef EngineVersionRow::build(ViewContext& context) const
{
    StateSlot<std::optional<std::string>> version = stateSlot<std::optional<std::string>>(context, std::nullopt);
    // The read is a coroutine, so the callback only spawns it; the row stays usable with "…" as
    // its detail until the slot is set.
    runOnceAfterFrame(context, [version] { cv::spawn(readEngineVersion(version)); });
    std::optional<std::string> shown = watchProvider(version);
    return formView(ValueRow { .key = "version/engine-row", .label = "Lumetra", .detail = shown.value_or("…"), .monospace = true });
}

// A success returns from inside the try, so the lines after the handler run only on failure.
cv::Task<std::string> loadEngineVersion()
{
    std::string failure;
    try {
        cv::Task<std::string> asked = tunnelController().engineVersion();
        std::string version = co_await asked;
        co_return version;
    } catch (const std::exception& error) {
        // The text is taken here because the exception object does not outlive the handler.
        failure = errorAlertText(error);
    }
    logWarning("Unable to read the engine version: " + failure);
    co_return "Unknown";
}

} // namespace kestrine
