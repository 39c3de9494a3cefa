#pragma once
// The rule group pages: the list at "/settings/rule-groups" and the editor at
// "/settings/rule-group/:id". There is no draft and no Save: every accepted change is written at
// once, through the group's one writer (RuleGroupWriter.h).

#include "app/model/EditableListModel.h"
#include "app/model/KeyedItem.h"
#include "app/model/RuleGroups.h"

#include "corvane_core/support/Task.h"
#include "corvane_ui/kit/core/View.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

inline constexpr const char* kNewRuleGroupName = "New rule group";
inline constexpr const char* kRuleGroupsLocation = "/settings/rule-groups";
inline constexpr const char* kRuleGroupsFooter
    = "Rule groups are lists of addresses, subnets and domains to send through the tunnel or keep out of it. "
      "One group can be used by many profiles, so changing server keeps your rules.";
// The reserved example domain of the footer and the entry placeholder.
inline constexpr const char* kRuleGroupExampleDomain = "example.com";

// Watches RuleGroupsState: the add action, one row per group by name with its entry counts, and
// "Add rule group".
class RuleGroupsPage final : public cv::ui::StatelessView {
public:
    RuleGroupsPage() = default;
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;
};

// Watches RuleGroupsState: the name field, the two entry sections and "Delete rule group" of the
// group with the id; "Rule group" with "No rule groups" (or the loading text) when there is none.
class RuleGroupPage final : public cv::ui::StatelessView {
public:
    explicit RuleGroupPage(std::string id) : m_id(std::move(id)) { }
    const std::string& id() const { return m_id; }
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;

private:
    std::string m_id;
};

cv::ui::ViewRef ruleGroupsScreen();
cv::ui::ViewRef ruleGroupEditor(std::string id);

// "/settings/rule-group/<id>".
std::string ruleGroupLocation(const std::string& id);
// A fresh id (newModuleId), the name, no entries.
RuleGroup newRuleGroup(std::string name);
// "New rule group", or that name, " " and the first number from 2 up that no group has exactly.
std::string uniqueRuleGroupName(const RuleGroupsState& state);
// Stores a new group with a unique name (saveRuleGroup), then opens its editor (openPage). A failed
// write fails the call and opens nothing.
cv::Task<void> createRuleGroup();

// Asks "Delete rule group" with the group's name; when confirmed, removes the group once its
// running write has ended, then leaves the page (pop, else "/settings/rule-groups"). A failed
// removal shows its alert and the page stays.
cv::Task<void> confirmDeleteRuleGroup(cv::ui::ViewContext& context, RuleGroup group);

enum class RuleGroupEntryKind { included, excluded };

// "included" or "excluded".
std::string ruleGroupEntryKindName(RuleGroupEntryKind kind);
// The alert text of an entry parseRuleEntry rejects, none for an accepted or blank one.
std::optional<std::string> ruleGroupEntryError(const std::string& text);

using RuleGroupEntries = std::vector<KeyedItem<std::string>>;

// One entries section: "Through the tunnel" or "Outside the tunnel", an add control only while the
// list is empty or its last entry is not blank; every change goes to onChanged.
EditableListSection ruleGroupEntryList(RuleGroupEntryKind kind, RuleGroupEntries items, std::function<void(RuleGroupEntries)> onChanged);
// One entry row, with its error note when parseRuleEntry rejects the trimmed text.
FormView ruleGroupEntryValidator(RuleGroupEntryKind kind, const KeyedItem<std::string>& item, std::function<void(const std::string&)> setValue);

// The group with each list taken from its slot when set, else from the group itself; entries
// trimmed, blank ones dropped, rejected ones kept.
RuleGroup ruleGroupWithEntries(RuleGroup group, const std::optional<RuleGroupEntries>& included, const std::optional<RuleGroupEntries>& excluded);
// Queues the latest state of the group (latestRuleGroup) with those lists; nothing for an unknown id.
void storeRuleGroupEntries(const std::string& id, const std::optional<RuleGroupEntries>& included, const std::optional<RuleGroupEntries>& excluded,
    std::function<void(const std::string&)> onFailure = {});

} // namespace kestrine
