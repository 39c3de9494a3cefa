// "rule-groups" (the list with three groups) and "rule-group" (the editor of a group with a subnet,
// a domain and an entry that is neither, shown with its note).

#include "GalleryRegistry.h"

#include "app/screens/controls/Dialogs.h"
#include "app/screens/settings/RuleGroupPages.h"

#include "app/model/RuleGroups.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

namespace kestrine::gallery {

namespace {

using namespace cv::ui;

// Shared by the canned group and the "rule-group" view. If the two ids differed, the editor would
// be asked for a group that was never published.
constexpr const char* kOfficeGroupId = "D3000000-0000-4000-8000-000000000001";

// Both registrations call this before making their navigator, so the groups are there when the
// page is built.
void publishCannedRuleGroups()
{
    publishRuleGroups(RuleGroupsState { .groups = {
                                            RuleGroup { kOfficeGroupId, "Office net", { "10.20.0.0/16", "intranet.example.com", "printer room" }, { "10.20.9.4" } },
                                            RuleGroup { "D3000000-0000-4000-8000-000000000002", "streaming", { "video.example" }, {} },
                                            RuleGroup { "D3000000-0000-4000-8000-000000000003", "Banking", {}, { "bank.example", "192.0.2.0/24" } },
                                        },
        .loaded = true });
}

// Takes a function rather than a finished view: page() runs inside the route's builder, so the
// page is made when the route is built.
ViewRef ruleGroupNavigator(std::function<ViewRef()> page)
{
    auto router = std::make_shared<CVRouter>(RouterSettings {
        .routes = { Route { .path = "/", .builder = [page](const RouteState& state) { return RoutePage { state.pageKey, page(), PageTransition::none() }; } },
            dialogRoute() },
        .errorPageBuilder = [](const RouteState& state) { return RoutePage { state.pageKey, makeView<CVBox>(CVBox::Fields {}), PageTransition::none() }; },
    });
    return makeView<NavigatorView>(router);
}

const GalleryRegistration ruleGroups("rule-groups", [] {
    publishCannedRuleGroups();
    return ruleGroupNavigator(ruleGroupsScreen);
});
// The inner lambda binds the group's id, since the navigator expects a page function without
// arguments.
const GalleryRegistration ruleGroup("rule-group", [] {
    publishCannedRuleGroups();
    return ruleGroupNavigator([] { return ruleGroupEditor(kOfficeGroupId); });
});

} // namespace

} // namespace kestrine::gallery
