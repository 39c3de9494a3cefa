/*
 * Converts rule groups to and from JSON, looks them up in the app-wide record and stores them as
 * documents. Reads work on a copy of the registered state, and a change replaces the record whole
 * through publishRuleGroups. Saving and removing wait for the document store first, so the record
 * changes only after the stored document has.
 */
#include "app/model/RuleGroups.h"

#include "app/model/DocumentStore.h"
#include "app/model/StorageKeys.h"

#include "corvane_core/support/Errors.h"

namespace kestrine {

namespace {

std::vector<std::string> textList(const cv::Value& map, std::string_view key)
{
    std::vector<std::string> out;
    auto it = map.find(key);
    if (it == map.end() || !it->is_array())
        return out;
    // Texts are taken directly, because dumping them would add JSON quotes; a number 443 becomes
    // the text "443".
    for (const auto& item : *it)
        out.push_back(item.is_string() ? item.get<std::string>() : cv::dumpValue(item));
    return out;
}

std::vector<RuleGroup> groupsWithout(std::string_view id)
{
    std::vector<RuleGroup> groups;
    // The state is returned by value, so moving groups out empties only this copy and leaves the
    // published record intact.
    for (auto& group : ruleGroupsState().groups) {
        if (group.id != id)
            groups.push_back(std::move(group));
    }
    return groups;
}

} // namespace

RuleGroup RuleGroup::fromJson(const cv::Value& map)
{
    if (!map.is_object())
        throw cv::FormatError("Invalid rule group");
    auto id = map.find("id");
    auto name = map.find("name");
    // The end checks come first because the iterators are dereferenced after them. The id must
    // have the shape that ruleGroupStorageKey demands, so a group read here can be saved again
    // under its id.
    if (id == map.end() || !id->is_string() || !isStorageId(id->get<std::string>()) || name == map.end()
        || !name->is_string())
        throw cv::FormatError("Invalid rule group");
    return RuleGroup { id->get<std::string>(), name->get<std::string>(), textList(map, "included"), textList(map, "excluded") };
}

cv::Value RuleGroup::toJson() const
{
    cv::Value map = cv::Value::object();
    map["id"] = id;
    map["name"] = name;
    map["included"] = included;
    map["excluded"] = excluded;
    return map;
}

std::optional<RuleGroup> RuleGroupsState::byId(std::string_view id) const
{
    for (const auto& group : groups) {
        if (group.id == id)
            return group;
    }
    return std::nullopt;
}

std::vector<RuleGroup> RuleGroupsState::groupsByIds(const std::vector<std::string>& ids) const
{
    std::vector<RuleGroup> out;
    for (const auto& id : ids) {
        if (auto group = byId(id))
            out.push_back(std::move(*group));
    }
    return out;
}

RuleGroupsState ruleGroupsState()
{
    auto state = globalInstanceOrNull<RuleGroupsState>();
    return state ? *state : RuleGroupsState {};
}

std::shared_ptr<const RuleGroupsState> publishRuleGroups(RuleGroupsState state)
{
    return globalInstanceOf<RuleGroupsState>(std::move(state));
}

cv::Task<void> saveRuleGroup(RuleGroup group)
{
    std::string key = ruleGroupStorageKey(group.id);
    auto store = documentStore();
    auto written = store->write(key, textBytes(cv::dumpValue(group.toJson())));
    co_await written;
    // The record is read only after the write has finished, so groups published during the wait
    // are kept; a list taken before it would overwrite them.
    auto groups = groupsWithout(group.id);
    groups.push_back(std::move(group));
    publishRuleGroups(RuleGroupsState { std::move(groups), true });
}

cv::Task<void> removeRuleGroup(std::string id)
{
    std::string key = ruleGroupStorageKey(id);
    auto store = documentStore();
    auto removed = store->remove(key);
    co_await removed;
    publishRuleGroups(RuleGroupsState { groupsWithout(id), true });
}

} // namespace kestrine
