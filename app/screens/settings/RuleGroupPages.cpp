// The rule group list and editor, and the flows they run: create, store on every change, delete.

#include "app/screens/settings/RuleGroupPages.h"

#include "app/screens/settings/RuleGroupWriter.h"
#include "app/screens/settings/SettingsActions.h"

#include "app/screens/controls/Dialogs.h"
#include "app/screens/controls/ErrorAlertText.h"
#include "app/screens/controls/FormControls.h"
#include "app/screens/controls/PageFocus.h"
#include "app/screens/profile/ProfileEditor.h"

#include "app/model/AppGlobals.h"
#include "app/model/AppLog.h"
#include "app/model/Localization.h"
#include "app/model/Module.h"
#include "app/model/RuleEntry.h"
#include "app/model/StateSlots.h"

#include "corvane_core/support/TextTrim.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include <set>

namespace kestrine {

using namespace cv::ui;

namespace {

// The editor's context for what outlives a build.
struct RuleGroupPageHandle {
    // May be followed only while alive has not expired, so ask shown() again after each co_await.
    ViewContext* context = nullptr;
    std::weak_ptr<const void> alive;
    // The order matters: the expiry test short-circuits before the context is dereferenced.
    bool shown() const { return !alive.expired() && stillShown(*context); }
};

// Whether the editor shows a failed write's alert; kept with the page.
struct RuleGroupAlertState {
    // Set before the alert is spawned and cleared when the awaited alert has ended.
    bool open = false;
};

// Shows a failed write in one alert while the editor is shown; failures during that alert are
// only logged (the writer did that already).
std::function<void(const std::string&)> ruleGroupFailureAlert(ViewContext& context)
{
    RuleGroupPageHandle page { &context, context.lifetime() };
    // The flag sits in the view's locals, so the callbacks of successive builds share it. They
    // hold it weakly: a callback still waiting in the writer does not keep it alive and does
    // nothing once it is gone.
    std::weak_ptr<RuleGroupAlertState> flag = context.viewLocals().findOrCreate<RuleGroupAlertState>([] { return std::make_shared<RuleGroupAlertState>(); });
    return [page, flag](const std::string& message) {
        auto state = flag.lock();
        if (!state || state->open || !page.shown())
            return;
        state->open = true;
        // The lambda captures nothing and takes its state as parameters, because parameters are
        // copied into the coroutine frame while captures would die with the temporary lambda at
        // the end of this statement.
        cv::spawn([](RuleGroupPageHandle page, std::weak_ptr<RuleGroupAlertState> flag, std::string message) -> cv::Task<void> {
            cv::Task<void> alert = showAlert(*page.context, message);
            co_await alert;
            // Locked again because the page may have gone while the alert was open.
            if (auto state = flag.lock())
                state->open = false;
        }(page, flag, message));
    };
}

// Order and duplicates are kept: {" b ", "  ", "a", "b"} gives {"b", "a", "b"}.
std::vector<std::string> ruleGroupEntryTexts(const std::vector<std::string>& texts)
{
    std::vector<std::string> kept;
    for (const auto& text : texts) {
        std::string trimmed = cv::trimmedText(text);
        if (!trimmed.empty())
            kept.push_back(std::move(trimmed));
    }
    return kept;
}

// Counts stored entries, including those parseRuleEntry rejects, for example "2 included, 0
// excluded".
std::string ruleGroupEntryCounts(const RuleGroup& group)
{
    return std::to_string(group.included.size()) + " included, " + std::to_string(group.excluded.size()) + " excluded";
}

// The router found from the context comes first; CVNavigation is asked only when there is none.
// With nothing to pop, going to the list keeps the user from staying on the editor of a deleted
// group.
void leaveRuleGroupPage(ViewContext& context)
{
    if (CVRouter* router = navigatorOf(context)) {
        if (router->canPop())
            router->pop();
        else
            router->go(kRuleGroupsLocation);
        return;
    }
    if (CVNavigation::canPop())
        CVNavigation::pop();
    else
        navigateTo(CVLocation(kRuleGroupsLocation));
}

// The context is a reference, so the caller has to test its lifetime right before the call.
cv::Task<void> createRuleGroupUnder(ViewContext& context)
{
    cv::Task<void> creating = runWithErrorAlert(context, [] { return createRuleGroup(); });
    co_await creating;
}

} // namespace

std::string ruleGroupLocation(const std::string& id) { return "/settings/rule-group/" + id; }

RuleGroup newRuleGroup(std::string name) { return RuleGroup { newModuleId(), std::move(name), {}, {} }; }

// The comparison is exact, case included. With "New rule group" and "New rule group 2" taken the
// result is "New rule group 3"; with only "New rule group 2" taken the plain name is free and is
// used. The loop ends because the set of taken names is finite.
std::string uniqueRuleGroupName(const RuleGroupsState& state)
{
    std::set<std::string> taken;
    for (const auto& group : state.groups)
        taken.insert(group.name);
    std::string name = kNewRuleGroupName;
    for (int number = 2; taken.count(name); ++number)
        name = std::string(kNewRuleGroupName) + " " + std::to_string(number);
    return name;
}

cv::Task<void> createRuleGroup()
{
    RuleGroup group = newRuleGroup(uniqueRuleGroupName(ruleGroupsState()));
    // Copied out first, because the group is moved into the save and its id is needed afterwards.
    std::string id = group.id;
    cv::Task<void> saving = saveRuleGroup(std::move(group));
    // The save has to end before the page opens: the editor looks the id up in RuleGroupsState and
    // shows only a placeholder when the group is not there.
    co_await saving;
    openPage(ruleGroupLocation(id));
}

cv::Task<void> confirmDeleteRuleGroup(ViewContext& context, RuleGroup group)
{
    RuleGroupPageHandle page { &context, context.lifetime() };
    cv::Task<bool> asking = askConfirmation(context, localize("global.actions.delete"), "Delete rule group", group.name);
    bool confirmed = co_await asking;
    // If the page closed while the question was open, nothing is removed, even after a yes.
    if (!confirmed || !page.shown())
        co_return;
    // Kept for later because co_await is not allowed inside a catch handler, and the alert below
    // has to be awaited.
    std::exception_ptr failure;
    try {
        cv::Task<void> removing = removeRuleGroupAfterWrites(group.id);
        co_await removing;
    } catch (...) {
        failure = std::current_exception();
    }
    // Closing the page does not stop a removal under way. Its failure can no longer be shown here,
    // so it goes to the log.
    if (!page.shown()) {
        if (failure)
            logWarning("Dropped after the page closed: " + errorAlertText(failure));
        co_return;
    }
    if (failure) {
        cv::Task<void> alert = showAlert(*page.context, errorAlertText(failure));
        co_await alert;
        co_return;
    }
    // Reached only after a successful removal with the editor still shown; popping in any other
    // case could close a different page.
    leaveRuleGroupPage(*page.context);
}

// The names are also part of the view keys, such as "rule-group/included/3", so changing them
// changes those keys.
std::string ruleGroupEntryKindName(RuleGroupEntryKind kind) { return kind == RuleGroupEntryKind::included ? "included" : "excluded"; }

// A blank entry gets no error because a newly added row starts that way and is dropped when
// stored. The result is only a note beside the row: a rejected entry is still written.
std::optional<std::string> ruleGroupEntryError(const std::string& text)
{
    std::string trimmed = cv::trimmedText(text);
    if (trimmed.empty() || parseRuleEntry(trimmed))
        return std::nullopt;
    return "\"" + trimmed + "\" is not an IP address, a subnet or a domain.";
}

namespace {

std::string ruleGroupEntryTitle(RuleGroupEntryKind kind) { return kind == RuleGroupEntryKind::included ? "Through the tunnel" : "Outside the tunnel"; }

} // namespace

// Builds the row, and checking affects only its error note: setValue gets the text whether or not
// it is accepted. The key comes from the item's own key, not its position or text, so typing or
// removing a neighbour does not change which row this is.
FormView ruleGroupEntryValidator(RuleGroupEntryKind kind, const KeyedItem<std::string>& item, std::function<void(const std::string&)> setValue)
{
    return EditableListItem {
        .key = "rule-group/" + ruleGroupEntryKindName(kind) + "/" + std::to_string(item.key),
        .text = item.value,
        .onChanged = std::move(setValue),
        .placeholder = std::string("10.0.0.0/8 or ") + kRuleGroupExampleDomain,
        .label = ruleGroupEntryTitle(kind),
        .error = ruleGroupEntryError(item.value),
    };
}

EditableListSection ruleGroupEntryList(RuleGroupEntryKind kind, RuleGroupEntries items, std::function<void(RuleGroupEntries)> onChanged)
{
    std::string footer = kind == RuleGroupEntryKind::included
        ? std::string("Addresses, subnets (10.0.0.0/8) or domains (") + kRuleGroupExampleDomain + ") always sent through the tunnel."
        : std::string("Addresses, subnets or domains that use your normal connection instead.");
    // isEmpty trims before testing, so a row of spaces counts as blank here just as it does in
    // ruleGroupEntryTexts.
    return editableListSection(EditableListModel<std::string> {
        .key = "rule-group/" + ruleGroupEntryKindName(kind),
        .title = ruleGroupEntryTitle(kind),
        .footer = std::move(footer),
        .addLabel = localize("global.actions.add"),
        .items = std::move(items),
        .itemBuilder = [kind](cv::ViewHooks&, const KeyedItem<std::string>& item, std::function<void(const std::string&)> setValue) {
            return ruleGroupEntryValidator(kind, item, std::move(setValue));
        },
        .isEmpty = [](const std::string& text) { return cv::trimText(text).empty(); },
        .newValue = emptyTextClosure,
        .onChanged = std::move(onChanged),
    });
}

// Each list is chosen separately. With included set to {" example.com ", ""} and excluded unset,
// included becomes {"example.com"} and excluded comes from the group. The name and id pass through
// unchanged.
RuleGroup ruleGroupWithEntries(RuleGroup group, const std::optional<RuleGroupEntries>& included, const std::optional<RuleGroupEntries>& excluded)
{
    group.included = ruleGroupEntryTexts(included ? itemValues(*included) : group.included);
    group.excluded = ruleGroupEntryTexts(excluded ? itemValues(*excluded) : group.excluded);
    return group;
}

void storeRuleGroupEntries(const std::string& id, const std::optional<RuleGroupEntries>& included, const std::optional<RuleGroupEntries>& excluded,
    std::function<void(const std::string&)> onFailure)
{
    // Starts from the latest queued state instead of the group seen by a build; otherwise an entry
    // edit could overwrite a name change that is still waiting to be written. An id without a
    // group stops here, so a late edit does not bring a deleted group back.
    auto latest = latestRuleGroup(id);
    if (!latest)
        return;
    queueRuleGroupWrite(ruleGroupWithEntries(std::move(*latest), included, excluded), std::move(onFailure));
}

ViewRef RuleGroupsPage::build(ViewContext& context) const
{
    auto state = watchGlobal<RuleGroupsState>(context);
    ViewContext* self = &context;
    std::weak_ptr<const void> alive = context.lifetime();
    // Shared by the list's last row and the title bar button. The lifetime is tested at the tap
    // because the closure can outlast this build.
    FormAction add = [self, alive] {
        if (!alive.expired())
            cv::spawn(createRuleGroupUnder(*self));
    };
    FormSection section { .key = "rule-groups/list", .footer = std::string(kRuleGroupsFooter) };
    if (state->groups.empty())
        section.rows.push_back(ValueRow { .key = "rule-groups/none", .label = "No rule groups" });
    for (const auto& group : sortedRuleGroups(*state)) {
        // The tap handler needs its own copy, since the loop variable is gone by the time it runs.
        std::string id = group.id;
        section.rows.push_back(ValueRow { .key = "rule-groups/" + id, .label = group.name, .subtitle = ruleGroupEntryCounts(group),
            .onTap = [id] { openPage(ruleGroupLocation(id)); }, .chevron = true });
    }
    section.rows.push_back(ValueRow { .key = "rule-groups/add", .label = "Add rule group", .onTap = add });
    return pageView(AppPage { "Rule groups", SectionList { { std::move(section) } },
        // The list's last row does the same: the title bar's button says where it is.
        { IconAction { std::string(kAddIcon), "Add rule group", add, std::nullopt, 24, localize("global.descriptions.title_bar") } } });
}

// The slots hold what the user typed and win over the stored group once set. Storing trims text
// and drops blank entries, so showing the stored values during an edit would take away a trailing
// space or a newly added row.
ViewRef RuleGroupPage::build(ViewContext& context) const
{
    auto state = watchGlobal<RuleGroupsState>(context);
    auto includedSlot = stateSlot<std::optional<RuleGroupEntries>>(context, std::nullopt);
    auto excludedSlot = stateSlot<std::optional<RuleGroupEntries>>(context, std::nullopt);
    // The name as typed; none until the first edit shows the stored name.
    auto nameSlot = stateSlot<std::optional<std::string>>(context, std::nullopt);
    std::optional<RuleGroupEntries> included = watchProvider(includedSlot);
    std::optional<RuleGroupEntries> excluded = watchProvider(excludedSlot);
    std::optional<std::string> typedName = watchProvider(nameSlot);

    auto group = state->byId(m_id);
    if (!group) {
        // loaded separates an id without a group from a list that has not been read yet.
        std::string text = state->loaded ? std::string("No rule groups") : localize("global.nouns.loading");
        return pageView(AppPage { "Rule group", SectionList { { FormSection { .key = "rule-group/missing", .rows = { EmptyState { text } } } } } });
    }

    std::string id = m_id;
    auto onFailure = ruleGroupFailureAlert(context);
    std::vector<SectionView> sections;

    // An emptied field is a typed name too: it shows as empty and does not fall back to the stored
    // name.
    std::string shownName = typedName ? *typedName : group->name;
    // The slot takes the raw text, but only a non-blank trimmed name is queued. Clearing "Work" in
    // one edit leaves "Work" stored, while deleting it letter by letter leaves "W", the last
    // non-blank state.
    TextFieldRow name { .key = "rule-group/name", .label = localize("global.nouns.name"), .value = shownName,
        .onChanged = [id, nameSlot, onFailure](const std::string& text) {
            nameSlot.setValue(text);
            std::string trimmed = cv::trimmedText(text);
            auto latest = latestRuleGroup(id);
            if (trimmed.empty() || !latest)
                return;
            latest->name = std::move(trimmed);
            queueRuleGroupWrite(std::move(*latest), onFailure);
        },
        .placeholder = kNewRuleGroupName };
    sections.emplace_back(FormSection { .key = "rule-group/name-section", .rows = { std::move(name) } });

    // Until the first edit the rows come from the stored group. The handler sets its own slot,
    // then reads the other slot at call time, so edits made to the other list since this build are
    // included.
    sections.emplace_back(ruleGroupEntryList(RuleGroupEntryKind::included, included ? *included : keyedItems(group->included),
        [id, includedSlot, excludedSlot, onFailure](RuleGroupEntries items) {
            includedSlot.setValue(items);
            storeRuleGroupEntries(id, items, excludedSlot.value(), onFailure);
        }));
    sections.emplace_back(ruleGroupEntryList(RuleGroupEntryKind::excluded, excluded ? *excluded : keyedItems(group->excluded),
        [id, includedSlot, excludedSlot, onFailure](RuleGroupEntries items) {
            excludedSlot.setValue(items);
            storeRuleGroupEntries(id, includedSlot.value(), items, onFailure);
        }));

    ViewContext* self = &context;
    std::weak_ptr<const void> alive = context.lifetime();
    // A copy for the tap handler, so the confirmation names the group as this build showed it.
    RuleGroup shown = *group;
    sections.emplace_back(FormSection { .key = "rule-group/delete-section",
        .rows = { ValueRow { .key = "rule-group/delete", .label = "Delete rule group",
            .onTap = [self, alive, shown] {
                if (!alive.expired())
                    cv::spawn(confirmDeleteRuleGroup(*self, shown));
            },
            .destructive = true } } });

    // Follows the name as it is typed; a blank field falls back to the stored name so the page
    // keeps a title.
    std::string title = cv::trimmedText(shownName);
    if (title.empty())
        title = group->name;
    return pageView(AppPage { title, SectionList { std::move(sections) } });
}

ViewRef ruleGroupsScreen() { return makeView<RuleGroupsPage>(); }
ViewRef ruleGroupEditor(std::string id) { return makeView<RuleGroupPage>(std::move(id)); }

} // namespace kestrine
