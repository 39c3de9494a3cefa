#pragma once
// Rule groups: named lists of included and excluded destinations, one file each, and their
// app-wide record.

#include "app/model/AppGlobals.h"

#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine {

struct RuleGroup {
    std::string id {};
    std::string name {};
    // Entries as the user typed them.
    std::vector<std::string> included {};
    std::vector<std::string> excluded {};

    // Fails with cv::FormatError "Invalid rule group" when "id" is not an upper-case UUID text or
    // "name" is not a text; "included" and "excluded" that are missing or not lists become empty,
    // and their elements are taken in their text form.
    static RuleGroup fromJson(const cv::Value& map);
    // {id, name, included, excluded} in that order.
    cv::Value toJson() const;

    bool operator==(const RuleGroup&) const = default;
};

struct RuleGroupsState {
    static constexpr std::string_view kRecordName = "RuleGroupsState";

    // In list order.
    std::vector<RuleGroup> groups {};
    bool loaded = false;

    // The first group with that id.
    std::optional<RuleGroup> byId(std::string_view id) const;
    // The groups of the ids in the order of the ids; unknown ids are skipped, an id listed twice
    // gives its group twice.
    std::vector<RuleGroup> groupsByIds(const std::vector<std::string>& ids) const;
};

// The registered RuleGroupsState, or an empty one (no groups, not loaded).
RuleGroupsState ruleGroupsState();

// Registers the state and answers it.
std::shared_ptr<const RuleGroupsState> publishRuleGroups(RuleGroupsState state);

// Writes "rule-groups/<id>.json" (compact JSON of toJson), then publishes the groups without that
// id followed by the saved one, loaded. A bad id or a failing write reaches the caller and nothing
// is published.
cv::Task<void> saveRuleGroup(RuleGroup group);
// Deletes "rule-groups/<id>.json", then publishes the groups without that id, loaded.
cv::Task<void> removeRuleGroup(std::string id);

} // namespace kestrine
