// "editor" (a stored profile with three modules, one marked, and two rule groups) and
// "editor-add-menu" (the same editor with its add-module menu open).

#include "GalleryRegistry.h"

#include "app/screens/controls/Dialogs.h"
#include "app/screens/profile/ModuleList.h"
#include "app/screens/profile/ProfileEditor.h"
#include "app/screens/controls/AppPageFrame.h"

#include "app/model/ProfileDraft.h"
#include "app/model/ProfilesState.h"
#include "app/model/RuleGroups.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

namespace kestrine::gallery {

namespace {

using namespace cv::ui;

// Shows the profile editor with fixed sample data, either as a whole or as its modules section
// alone. Both views start from editorProfile, which gives the same ids at each call. editorView
// hands the profile over through the published state and puts the editor on a router with the
// dialog route, while addMenuView opens the profile as a draft and needs no router. Both reset the
// draft first, so that edits left by another view don't show up here.
constexpr const char* kEditorProfileId = "5B1F3C2E-8A47-4C1D-9E0B-2F6A7D3C9E11";

Profile editorProfile()
{
    Profile profile = Profile::empty("Office").copyWith(cv::Value { { "id", kEditorProfileId } });
    Module wireGuard = Module(std::string(kWireGuardModuleType), cv::Value { { "id", "A1000000-0000-4000-8000-000000000001" } });
    Module dns = Module(std::string(kDnsModuleType), cv::Value { { "id", "A1000000-0000-4000-8000-000000000002" } });
    Module onDemand = Module(std::string(kOnDemandModuleType), cv::Value { { "id", "A1000000-0000-4000-8000-000000000003" } });
    // The with-calls are chained, each working on the profile the one before returned. Only the
    // first rule group id is attached; the second group published in editorView belongs to no
    // profile here.
    return profile.withModule(wireGuard, true).withModule(dns, true).withModule(onDemand, false).withRuleGroupIds({ "C2000000-0000-4000-8000-000000000001" });
}

ViewRef editorView()
{
    Profile profile = editorProfile();
    // The editor below is given an id and no profile, so the profile has to be published under
    // that same id before the page is built.
    publishProfilesState(ProfilesState { .profiles = { profile }, .loaded = true });
    publishRuleGroups(RuleGroupsState { .groups = {
                                            RuleGroup { "C2000000-0000-4000-8000-000000000001", "Streaming", { "example.com", "10.0.0.0/8" }, {} },
                                            RuleGroup { "C2000000-0000-4000-8000-000000000002", "Banking", { "bank.example" }, { "192.168.0.0/16" } },
                                        },
        .loaded = true });
    resetProfileDraft();
    // This is the id of the WireGuard module in editorProfile; the two literals must stay equal or
    // no module is marked.
    std::set<std::string> marked { "A1000000-0000-4000-8000-000000000001" };
    auto router = std::make_shared<CVRouter>(RouterSettings {
        .routes = { Route { .path = "/", .builder = [marked](const RouteState& state) {
                               return RoutePage { state.pageKey, profileEditor(kEditorProfileId, marked), PageTransition::none() };
                           } },
            dialogRoute() },
        .errorPageBuilder = [](const RouteState& state) { return RoutePage { state.pageKey, makeView<CVBox>(CVBox::Fields {}), PageTransition::none() }; },
    });
    return makeView<NavigatorView>(router);
}

// The modules section alone, its menu open.
ViewRef addMenuView()
{
    Profile profile = editorProfile();
    resetProfileDraft();
    // The draft is opened after the reset, since the other order would throw away the profile just
    // opened.
    openProfileDraft(profile);
    auto section = makeView<CVBox>(CVBox::Fields { .children = { moduleListSection(profile, {}, true) }, .style = CVBoxStyle({ .padding = EdgeInsets { 0, 8, 0, 8 } }) });
    return makeView<AppPageFrame>("Profile", section);
}

const GalleryRegistration editor("editor", [] { return editorView(); });
const GalleryRegistration editorAddMenu("editor-add-menu", [] { return addMenuView(); });

} // namespace

} // namespace kestrine::gallery
