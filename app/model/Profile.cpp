/*
 * Wraps a profile's JSON document in a value type that is changed by making new profiles. The
 * document sits behind a shared pointer to const, so copies of a profile can share it, while the
 * with and copy methods alter a private copy and wrap that. Getters read the document again on
 * each call; lists and the id throw on a wrong kind, whereas the name, behavior flags and rule
 * groups fall back to defaults. Text from outside goes through parseProfile and profileFromJson,
 * which check the shape first.
 */
#include "app/model/Profile.h"

#include "corvane_core/support/Bytes.h"
#include "corvane_core/support/Errors.h"

#include <algorithm>
#include <map>

namespace kestrine {

namespace {

// A missing member is reported as "Null", so error messages can name the kind without a separate
// case for absence.
std::string kindOf(const cv::Value* value)
{
    return value ? cv::valueTypeName(*value) : std::string("Null");
}

// Returns a reference into the document, valid as long as that document lives. A missing list is
// an error and not an empty one, which is why Profile::empty writes both arrays.
const cv::Value& requireList(const cv::Value& document, std::string_view key)
{
    const cv::Value* list = cv::findMember(document, key);
    if (!list || !list->is_array())
        throw cv::TypeError("The profile's " + std::string(key) + " is a " + kindOf(list) + ", not a List");
    return *list;
}

// Only a boolean true under behavior counts; an absent object, an absent flag or another kind
// reads as false.
bool flagIsSet(const cv::Value& document, std::string_view key)
{
    const cv::Value* behavior = cv::findMember(document, "behavior");
    const cv::Value* flag = behavior ? cv::findMember(*behavior, key) : nullptr;
    return flag && flag->is_boolean() && flag->get<bool>();
}

} // namespace

IdSet::IdSet(std::initializer_list<std::string> ids)
{
    for (const auto& id : ids)
        insert(id);
}

IdSet::IdSet(const std::vector<std::string>& ids)
{
    for (const auto& id : ids)
        insert(id);
}

// Keeps the order of first insertion and reports whether the id was new: adding a, b, a leaves a,
// b and returns false for the last. Both constructors go through here to drop duplicates.
bool IdSet::insert(std::string id)
{
    if (contains(id))
        return false;
    m_ids.push_back(std::move(id));
    return true;
}

bool IdSet::contains(std::string_view id) const
{
    return std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end();
}

// Checks the top level alone; members are checked by the getters when read, so a constructed
// profile can still throw later.
Profile::Profile(cv::Value document)
{
    if (!document.is_object())
        throw cv::TypeError("A profile document is a " + cv::valueTypeName(document) + ", not a Map");
    m_document = std::make_shared<const cv::Value>(std::move(document));
}

Profile Profile::empty(std::string name)
{
    cv::Value document = cv::Value::object();
    document["version"] = 1;
    document["id"] = newModuleId();
    document["name"] = std::move(name);
    document["modules"] = cv::Value::array();
    document["activeModulesIds"] = cv::Value::array();
    return Profile(std::move(document));
}

std::string Profile::id() const
{
    const cv::Value* id = cv::findMember(*m_document, "id");
    if (!id || !id->is_string())
        throw cv::TypeError("The profile's id is a " + kindOf(id) + ", not a String");
    return id->get<std::string>();
}

std::string Profile::name() const
{
    const cv::Value* name = cv::findMember(*m_document, "name");
    return name && name->is_string() ? name->get<std::string>() : std::string();
}

// Parses the module entries on every call, so a caller that needs the list several times should
// hold on to the result.
std::vector<Module> Profile::modules() const
{
    std::vector<Module> modules;
    for (const auto& entry : requireList(*m_document, "modules"))
        modules.push_back(Module::fromJson(entry));
    return modules;
}

IdSet Profile::activeModulesIds() const
{
    IdSet ids;
    for (const auto& id : requireList(*m_document, "activeModulesIds")) {
        if (!id.is_string())
            throw cv::TypeError("An entry of the profile's activeModulesIds is a " + cv::valueTypeName(id) + ", not a String");
        ids.insert(id.get<std::string>());
    }
    return ids;
}

bool Profile::isModuleActive(std::string_view moduleId) const
{
    return activeModulesIds().contains(moduleId);
}

// The order of the modules decides, not the order of the active ids: with tunnel modules A, B and
// active ids B, A, the answer is A.
std::optional<Module> Profile::firstActiveTunnelModule() const
{
    IdSet active = activeModulesIds();
    for (auto& module : modules()) {
        if (isTunnelModuleType(module.type()) && active.contains(module.id()))
            return module;
    }
    return std::nullopt;
}

bool Profile::disconnectsOnSleep() const
{
    return flagIsSet(*m_document, "disconnectsOnSleep");
}

bool Profile::includesAllNetworks() const
{
    return flagIsSet(*m_document, "includesAllNetworks");
}

std::vector<std::string> Profile::ruleGroupIds() const
{
    const cv::Value* userInfo = cv::findMember(*m_document, "userInfo");
    const cv::Value* corvane = userInfo ? cv::findMember(*userInfo, "corvane") : nullptr;
    const cv::Value* ids = corvane ? cv::findMember(*corvane, "ruleGroupIds") : nullptr;
    std::vector<std::string> out;
    if (!ids || !ids->is_array())
        return out;
    for (const auto& id : *ids)
        out.push_back(cv::valueText(id));
    return out;
}

// Replaces top-level members as a whole without merging inside them. A caller that changes one
// nested value has to pass the complete object, as withBehavior does.
Profile Profile::copyWith(const cv::Value& changes) const
{
    if (!changes.is_object())
        throw cv::ArgumentError("The changes are not a map", "changes", cv::valueTypeName(changes));
    cv::Value copy = *m_document;
    for (auto it = changes.begin(); it != changes.end(); ++it)
        copy[it.key()] = it.value();
    return Profile(std::make_shared<const cv::Value>(std::move(copy)));
}

// Writes both lists together so that they agree. Active ids without a module are dropped and the
// rest follow module order: modules A, B with active X, B give just B.
Profile Profile::withModules(const std::vector<Module>& modules, const IdSet& active) const
{
    cv::Value entries = cv::Value::array();
    cv::Value activeIds = cv::Value::array();
    IdSet written;
    for (const auto& module : modules) {
        entries.push_back(module.json());
        // The insert also acts as a filter: if two modules share an id, both entries are written
        // but the id is listed once.
        if (active.contains(module.id()) && written.insert(module.id()))
            activeIds.push_back(module.id());
    }
    return copyWith(cv::Value { { "modules", std::move(entries) }, { "activeModulesIds", std::move(activeIds) } });
}

Profile Profile::withModule(const Module& module, bool activate) const
{
    std::vector<Module> list = modules();
    auto it = std::find_if(list.begin(), list.end(), [&](const Module& m) { return m.id() == module.id(); });
    // Replacing in place keeps the module's position, which matters to the first-match searches.
    // Passing false for activate does not deactivate a module that is already active.
    if (it != list.end())
        *it = module;
    else
        list.push_back(module);
    IdSet active = activeModulesIds();
    if (activate)
        active.insert(module.id());
    return withModules(list, active);
}

// Gives the copy and its modules new ids, then translates the active ids through the old-to-new
// map; an active id without a module is left out. Members not replaced here carry over unchanged.
Profile Profile::duplicate(std::string newName) const
{
    std::map<std::string, std::string> newIds;
    cv::Value entries = cv::Value::array();
    for (const auto& module : modules()) {
        std::string fresh = newModuleId();
        // emplace keeps the first entry for a key, so if two modules had the same id, the active
        // id maps to the first one's new id.
        newIds.emplace(module.id(), fresh);
        entries.push_back(module.withValueKey("id", cv::Value(fresh)).json());
    }
    cv::Value activeIds = cv::Value::array();
    for (const auto& id : activeModulesIds()) {
        auto found = newIds.find(id);
        if (found != newIds.end())
            activeIds.push_back(found->second);
    }
    return copyWith(cv::Value { { "id", newModuleId() }, { "name", std::move(newName) }, { "modules", std::move(entries) },
        { "activeModulesIds", std::move(activeIds) } });
}

Profile Profile::withBehavior(std::optional<bool> disconnectsOnSleep, std::optional<bool> includesAllNetworks) const
{
    const cv::Value* old = cv::findMember(*m_document, "behavior");
    cv::Value behavior = old && old->is_object() ? *old : cv::Value::object();
    // This flag is written on each call, with its present value when none is given, while
    // includesAllNetworks is left untouched without an argument. Other members of behavior survive
    // through the copy.
    behavior["disconnectsOnSleep"] = disconnectsOnSleep.value_or(this->disconnectsOnSleep());
    if (includesAllNetworks)
        behavior["includesAllNetworks"] = *includesAllNetworks;
    return copyWith(cv::Value { { "behavior", std::move(behavior) } });
}

// Stores the ids without duplicates under userInfo.corvane; an empty list removes the member
// instead of storing an empty array.
Profile Profile::withRuleGroupIds(const std::vector<std::string>& ids) const
{
    IdSet unique(ids);
    const cv::Value* oldUserInfo = cv::findMember(*m_document, "userInfo");
    const cv::Value* oldCorvane = oldUserInfo ? cv::findMember(*oldUserInfo, "corvane") : nullptr;
    cv::Value copy = *m_document;

    if (unique.empty()) {
        // Nothing to remove unless both levels are maps.
        if (!oldUserInfo || !oldUserInfo->is_object() || !oldCorvane || !oldCorvane->is_object())
            return *this;
        cv::Value corvane = *oldCorvane;
        corvane.erase("ruleGroupIds");
        cv::Value userInfo = *oldUserInfo;
        // Levels that the removal leaves empty go too: if ruleGroupIds was the sole content,
        // corvane and then userInfo disappear, while any other member keeps its level.
        if (corvane.empty())
            userInfo.erase("corvane");
        else
            userInfo["corvane"] = std::move(corvane);
        if (userInfo.empty())
            copy.erase("userInfo");
        else
            copy["userInfo"] = std::move(userInfo);
        return Profile(std::make_shared<const cv::Value>(std::move(copy)));
    }

    // Existing maps are copied to preserve their other members; a level that is missing or not a
    // map is replaced by a new one.
    cv::Value userInfo = oldUserInfo && oldUserInfo->is_object() ? *oldUserInfo : cv::Value::object();
    cv::Value corvane = oldCorvane && oldCorvane->is_object() ? *oldCorvane : cv::Value::object();
    corvane["ruleGroupIds"] = unique.ids();
    userInfo["corvane"] = std::move(corvane);
    copy["userInfo"] = std::move(userInfo);
    return Profile(std::make_shared<const cv::Value>(std::move(copy)));
}

std::string profileId(const Profile& profile)
{
    return profile.id();
}

// Picks the first match in module order, like firstActiveTunnelModule.
std::optional<Module> activeOnDemandModule(const Profile& profile)
{
    IdSet active = profile.activeModulesIds();
    for (auto& module : profile.modules()) {
        if (module.type() == kOnDemandModuleType && active.contains(module.id()))
            return module;
    }
    return std::nullopt;
}

// Validates before wrapping and reports each rejected shape with the same FormatError. The
// pointers below refer into the document, so all checks must be done before it is moved at the
// end.
Profile profileFromJson(cv::Value document)
{
    auto invalid = [] { return cv::FormatError("Invalid Lumetra profile"); };
    if (!document.is_object())
        throw invalid();
    const cv::Value* id = cv::findMember(document, "id");
    const cv::Value* name = cv::findMember(document, "name");
    const cv::Value* modules = cv::findMember(document, "modules");
    const cv::Value* active = cv::findMember(document, "activeModulesIds");
    if (!id || !id->is_string() || !cv::isUpperUuid(id->get<std::string>()))
        throw invalid();
    if (!name || !name->is_string() || !modules || !modules->is_array() || !active || !active->is_array())
        throw invalid();
    for (const auto& entry : *modules) {
        // Translates just the TypeError of a bad module entry; any other exception passes through
        // unchanged.
        try {
            Module::checkEntry(entry);
        } catch (const cv::TypeError&) {
            throw invalid();
        }
    }
    for (const auto& entry : *active) {
        if (!entry.is_string())
            throw invalid();
    }
    return Profile(std::move(document));
}

Profile parseProfile(std::string_view text)
{
    cv::Value document = cv::parseValue(text);
    // Profiles stay in memory as long as they are stored: without the parser's spare capacity.
    cv::compactValue(document);
    return profileFromJson(std::move(document));
}

} // namespace kestrine
