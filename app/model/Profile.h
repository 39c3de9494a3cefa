#pragma once
// A profile document of the VPN engine, held immutable:
// {"version": 1, "id", "name", "modules": [module…], "activeModulesIds": [id…], "behavior"?, "userInfo"?}.
// Every change answers a new Profile and keeps every key it does not touch.

#include "app/model/Module.h"

#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine {

struct ResolvedRoutes;

// A set of ids that iterates in first-insertion order.
class IdSet {
public:
    IdSet() = default;
    IdSet(std::initializer_list<std::string> ids);
    explicit IdSet(const std::vector<std::string>& ids);

    // False when the id was already there.
    bool insert(std::string id);
    bool contains(std::string_view id) const;
    std::size_t size() const { return m_ids.size(); }
    bool empty() const { return m_ids.empty(); }
    const std::vector<std::string>& ids() const { return m_ids; }
    auto begin() const { return m_ids.begin(); }
    auto end() const { return m_ids.end(); }

private:
    std::vector<std::string> m_ids;
};

class Profile {
public:
    // Wraps a profile map. Only a map is accepted (cv::TypeError otherwise); the keys are read by
    // the accessors, which fail with cv::TypeError on a malformed document. Use parseProfile for
    // documents from outside.
    explicit Profile(cv::Value document);

    // A new profile: version 1, a fresh id, the name, no modules and nothing active.
    static Profile empty(std::string name);

    const cv::Value& json() const { return *m_document; }

    // The "id" text (cv::TypeError when it is not a text).
    std::string id() const;
    // The "name" text, or "" when it is missing or not a text.
    std::string name() const;

    // The modules in document order, each over its own copy of its entry.
    std::vector<Module> modules() const;
    // The ids of "activeModulesIds", duplicates collapsed.
    IdSet activeModulesIds() const;
    bool isModuleActive(std::string_view moduleId) const;
    // The first module of a tunnel type whose id is active.
    std::optional<Module> firstActiveTunnelModule() const;

    // "behavior" flags; each counts only when it is exactly true.
    bool disconnectsOnSleep() const;
    bool includesAllNetworks() const;

    // The texts of userInfo.corvane.ruleGroupIds (each element in its text form); empty when any
    // level is missing or of another JSON type.
    std::vector<std::string> ruleGroupIds() const;

    // A copy with every key of the changes map set (added or replaced).
    Profile copyWith(const cv::Value& changes) const;
    // "modules" = the given modules in order, "activeModulesIds" = their ids that are in the set,
    // in module order.
    Profile withModules(const std::vector<Module>& modules, const IdSet& active) const;
    // Replaces the module with the same id in place, or appends it; activate adds its id.
    Profile withModule(const Module& module, bool activate) const;
    // A copy with a fresh id, the name, and fresh module ids; the active ids are mapped in their
    // stored order and ids without a module are dropped; every other key stays.
    Profile duplicate(std::string newName) const;
    // A copy whose "behavior" gets disconnectsOnSleep (the given value, else the current flag)
    // and includesAllNetworks only when given; other keys of "behavior" stay.
    Profile withBehavior(std::optional<bool> disconnectsOnSleep, std::optional<bool> includesAllNetworks = std::nullopt) const;
    // A copy with userInfo.corvane.ruleGroupIds set to the ids without duplicates; an empty list
    // removes the key, then an emptied "corvane" and an emptied "userInfo".
    Profile withRuleGroupIds(const std::vector<std::string>& ids) const;

    // Rule-group routes (RuleGroupRoutes.h). withRoutes: the first active IP module gets the
    // routes merged into its "ipv4" and "ipv6" settings, or a new active IP module is appended;
    // with no routes at all the same profile is answered. withRuleGroupRoutes: the attached groups
    // of the registered RuleGroupsState resolved and applied; unchanged without groups.
    Profile withRoutes(const ResolvedRoutes& routes) const;
    cv::Task<Profile> withRuleGroupRoutes() const;

    // The same document (shared), not merely an equal one.
    bool isSameDocument(const Profile& other) const { return m_document == other.m_document; }

private:
    explicit Profile(std::shared_ptr<const cv::Value> document) : m_document(std::move(document)) { }

    std::shared_ptr<const cv::Value> m_document;
};

// The "id" text of a profile.
std::string profileId(const Profile& profile);

// The first active module of type "OnDemand", in module order.
std::optional<Module> activeOnDemandModule(const Profile& profile);

// Decodes a profile document. Text that is not JSON fails with the decoder's cv::FormatError.
// Otherwise it must be a map whose "id" is an upper-case UUID text, whose "name" is a text, whose
// "modules" is a list of well-formed module entries and whose "activeModulesIds" is a list of
// texts, else cv::FormatError "Invalid Lumetra profile". Nothing is changed.
Profile parseProfile(std::string_view text);
// The same checks on a decoded document.
Profile profileFromJson(cv::Value document);

} // namespace kestrine
