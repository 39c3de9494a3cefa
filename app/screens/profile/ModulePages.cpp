/*
 * Builds the page of one module and the page of one of its sections, both on top of the profile
 * draft. Each build first asks resolveModuleRoute, which yields either the module with its profile
 * or a complete fallback page that is returned as it stands. The resolved module then picks the
 * content by its type, and the edits are written to the draft, which the build watches. Each page
 * is finally wrapped with the location one level up, so that back works without a page below it.
 */
#include "app/screens/profile/ModulePages.h"

#include "app/screens/controls/AppPageFrame.h"
#include "app/screens/controls/FormControls.h"
#include "app/screens/controls/PageFocus.h"
#include "app/screens/home/ProfileActions.h"
#include "app/screens/profile/ModuleList.h"
#include "app/screens/home/BusyRing.h"

#include "app/model/Localization.h"
#include "app/model/ModuleEditorContext.h"
#include "app/model/ModuleEditors.h"
#include "app/model/OpenVpnEditor.h"
#include "app/model/ProfileDraft.h"
#include "app/model/ProfilesState.h"
#include "app/model/WireGuardEditor.h"

#include "corvane_ui/kit/gtk/Box.h"

namespace kestrine {

using namespace cv::ui;

namespace {

ViewRef noContentPage(std::string title)
{
    return pageView(AppPage { std::move(title), SectionList { { FormSection { .rows = { EmptyState { localize("global.nouns.no_content") } } } } } });
}

} // namespace

std::variant<ViewRef, ResolvedModule> resolveModuleRoute(ViewContext& context, const std::string& profileId, const std::string& moduleId)
{
    // Both states are watched ahead of the branches, so whichever fallback is returned, a later
    // load or draft change builds the page again.
    auto profiles = watchGlobal<ProfilesState>(context);
    auto draft = watchGlobal<ProfileDraft>(context);
    std::optional<Profile> profile;
    // A matching draft wins even before the profiles have loaded, which lets unsaved edits and
    // profiles that are not stored yet show up here. Loading replaces the draft, so it waits for
    // the stored profiles and is skipped for a page that is no longer shown.
    if (draft->profile && draft->profile->id() == profileId)
        profile = draft->profile;
    else if (profiles->loaded && stillShown(context))
        profile = loadProfileDraft(profileId);
    if (!profile && !profiles->loaded) {
        auto ring = makeView<CVBox>(CVBox::Fields { .child = makeView<BusyRing>(32, localize("global.nouns.loading"), ViewKey("module/loading")),
            .style = CVBoxStyle({ .padding = EdgeInsets::all(48), .centered = true }) });
        return makeView<AppPageFrame>("", ring);
    }
    // Module and profile are returned as copies, so they stay valid while the draft is replaced.
    if (profile)
        for (const auto& module : profile->modules())
            if (module.id() == moduleId)
                return ResolvedModule { module, *profile };
    return noContentPage(localize("global.nouns.modules"));
}

namespace {

class ModulePageView final : public StatelessView {
public:
    ModulePageView(std::string profileId, std::string moduleId) : m_profileId(std::move(profileId)), m_moduleId(std::move(moduleId)) { }
    ViewRef build(ViewContext& context) const override
    {
        auto resolved = resolveModuleRoute(context, m_profileId, m_moduleId);
        if (auto* fallback = std::get_if<ViewRef>(&resolved))
            return *fallback;
        // These names refer into `resolved`, which therefore has to live until the end of the
        // build.
        const auto& [module, profile] = std::get<ResolvedModule>(resolved);
        std::string name = moduleTypeName(module);
        // The switch's callback gets its own copy of the id instead of `this`, since a rebuild may
        // replace this view while the callback is still in use.
        std::string moduleId = m_moduleId;
        std::vector<SectionView> sections;
        // The callback ignores the value the switch reports and flips what the draft holds at that
        // moment: an id in the active set leaves it, another joins.
        sections.push_back(FormSection { .key = "module/enabled-section",
            .rows = { SwitchRow { .key = "module/enabled",
                .label = localize("global.nouns.enabled"),
                .value = profile.isModuleActive(moduleId),
                .onChanged = [moduleId](bool) { updateProfileDraft([&moduleId](const Profile& p) { return toggleModuleActive(p, moduleId); }); } } } });
        // A type without an editor still gets the switch above, followed by one row naming the
        // type as unknown.
        if (auto editor = moduleEditorFor(module.type())) {
            for (auto& section : (*editor)(context, ModuleEditorContext::forDraft(m_profileId, module)))
                sections.push_back(std::move(section));
        } else {
            sections.push_back(FormSection { .key = "module/unknown", .rows = { ValueRow { .label = name, .subtitle = localize("global.nouns.unknown") } } });
        }
        // Reached directly (nothing to pop), its back button leads to the profile's editor.
        return makeView<BackLocationScope>(pageView(AppPage { name, SectionList { std::move(sections) } }), profileEditorLocation(m_profileId));
    }

private:
    std::string m_profileId;
    std::string m_moduleId;
};

class ModuleSectionPageView final : public StatelessView {
public:
    ModuleSectionPageView(std::string profileId, std::string moduleId, std::string section)
        : m_profileId(std::move(profileId))
        , m_moduleId(std::move(moduleId))
        , m_section(std::move(section))
    {
    }
    ViewRef build(ViewContext& context) const override
    {
        auto resolved = resolveModuleRoute(context, m_profileId, m_moduleId);
        if (auto* fallback = std::get_if<ViewRef>(&resolved))
            return *fallback;
        const auto& [module, profile] = std::get<ResolvedModule>(resolved);
        ModuleEditorContext editor = ModuleEditorContext::forDraft(m_profileId, module);
        // Stays empty for a module of another type, or when the section builder returns no page
        // for m_section; the "No content" page titled with the type name is shown then.
        std::optional<PageView> page;
        if (module.type() == kWireGuardModuleType)
            page = wireGuardFieldPage(context, editor, m_section);
        else if (module.type() == kOpenVpnModuleType)
            page = openVpnSectionPage(context, editor, m_section);
        ViewRef shown = page ? pageView(std::move(*page)) : noContentPage(moduleTypeName(module));
        // One level up from a section is its module page: for profile "a" and module "b",
        // "/profiles/a/modules/b".
        return makeView<BackLocationScope>(shown, moduleLocation(m_profileId, m_moduleId));
    }

private:
    std::string m_profileId;
    std::string m_moduleId;
    std::string m_section;
};

} // namespace

ViewRef modulePage(std::string profileId, std::string moduleId)
{
    return makeView<ModulePageView>(std::move(profileId), std::move(moduleId));
}

ViewRef moduleSectionPage(std::string profileId, std::string moduleId, std::string section)
{
    return makeView<ModuleSectionPageView>(std::move(profileId), std::move(moduleId), std::move(section));
}

} // namespace kestrine
