/*
 * Rule groups attached to a profile become routes in one of its IP modules. Each rule text is
 * parsed, a domain is looked up, and the results are collected in four lists, split by IP family
 * and by included or excluded. mergeIpSettings then adds them to the module's settings, keeping
 * the route entries already listed there. A rule that cannot be parsed or looked up is reported
 * and skipped, so it does not stop the others.
 */
#include "app/model/RuleGroupRoutes.h"

#include "app/model/AppLog.h"
#include "app/model/HostLookup.h"
#include "app/model/RuleEntry.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/TextTrim.h"

#include <algorithm>
#include <exception>
#include <set>

namespace kestrine {

namespace {

// The linear search keeps routes in the order they were first resolved, which a sorted set would
// lose.
void addOnce(std::vector<std::string>& list, std::string text)
{
    if (std::find(list.begin(), list.end(), text) == list.end())
        list.push_back(std::move(text));
}

// The canonical text of a route entry's destination, when it has a text one.
std::optional<std::string> destinationText(const cv::Value& entry)
{
    if (!entry.is_object())
        return std::nullopt;
    auto destination = entry.find("destination");
    if (destination == entry.end() || !destination->is_string())
        return std::nullopt;
    const auto& text = destination->get_ref<const std::string&>();
    // New routes are written in the same canonical form, so a stored plain address matches a route
    // for that address at full length. Text that is no subnet is compared trimmed.
    if (auto subnet = parseIPSubnet(text))
        return subnet->text();
    return cv::trimmedText(text);
}

cv::Value mergeRoutes(const cv::Value* existing, const std::vector<std::string>& routes)
{
    // Anything but a list counts as an empty one. Entries without a text destination are copied
    // too; they just take no part in the duplicate test.
    cv::Value merged = existing && existing->is_array() ? *existing : cv::Value::array();
    std::set<std::string> noted;
    for (const auto& entry : merged) {
        if (auto text = destinationText(entry))
            noted.insert(std::move(*text));
    }
    for (const auto& route : routes) {
        // insert answers false for a destination already listed and for a repeat within routes, so
        // both are left out.
        if (noted.insert(route).second)
            merged.push_back(cv::Value { { "destination", route } });
    }
    return merged;
}

std::optional<cv::Value> familySettings(const cv::Value& base, std::string_view key)
{
    const cv::Value* settings = cv::findMember(base, key);
    if (!settings || !settings->is_object())
        return std::nullopt;
    return *settings;
}

} // namespace

void addResolvedRoute(const IPSubnet& subnet, bool included, ResolvedRoutes& routes)
{
    auto& list = subnet.isV4() ? (included ? routes.included4 : routes.excluded4) : (included ? routes.included6 : routes.excluded6);
    addOnce(list, subnet.text());
}

void warnRuleSkipped(const std::string& entry, const std::string& reason)
{
    logWarning("Rule \"" + entry + "\" skipped: " + reason);
}

cv::Task<ResolvedRoutes> resolveRuleGroups(std::vector<RuleGroup> groups, RuleSkipReport report)
{
    ResolvedRoutes routes;
    for (const auto& group : groups) {
        // Both passes run the same steps, the first over the included entries and the second over
        // the excluded ones; included also selects the target list.
        for (int pass = 0; pass < 2; ++pass) {
            bool included = pass == 0;
            for (const auto& text : included ? group.included : group.excluded) {
                auto entry = parseRuleEntry(text);
                if (!entry) {
                    report(text, "not an IP, subnet or domain");
                    continue;
                }
                if (entry->subnet()) {
                    addResolvedRoute(*entry->subnet(), included, routes);
                    continue;
                }
                // Lookups run one at a time, each awaited before the next entry, so routes follow
                // the order of the rules. A failed lookup costs only its own entry.
                auto lookup = resolveHostAddresses(*entry->domain());
                std::vector<std::string> answers;
                std::exception_ptr failure;
                try {
                    answers = co_await lookup;
                } catch (...) {
                    failure = std::current_exception();
                }
                if (failure) {
                    report(text, cv::errorText(failure));
                    continue;
                }
                // A host with an IPv4 and an IPv6 answer adds a route to each family. An answer
                // that does not parse is dropped without a report.
                for (const auto& answer : answers) {
                    if (auto subnet = parseIPSubnet(answer))
                        addResolvedRoute(*subnet, included, routes);
                }
            }
        }
    }
    co_return routes;
}

std::optional<cv::Value> mergeIpSettings(const std::optional<cv::Value>& settings, const std::vector<std::string>& included,
    const std::vector<std::string>& excluded)
{
    // None tells withRoutes to leave the family's key alone: with IPv4 routes only and no "ipv6"
    // settings, no "ipv6" is created. Existing settings get all three lists even when there is
    // nothing to add.
    if (!settings && included.empty() && excluded.empty())
        return std::nullopt;
    cv::Value merged = settings && settings->is_object() ? *settings : cv::Value::object();
    if (!merged.contains("subnets"))
        merged["subnets"] = cv::Value::array();
    // The right side is evaluated before merged[...] can insert the key, so the pointer from
    // findMember is still valid while mergeRoutes copies from it.
    merged["includedRoutes"] = mergeRoutes(cv::findMember(merged, "includedRoutes"), included);
    merged["excludedRoutes"] = mergeRoutes(cv::findMember(merged, "excludedRoutes"), excluded);
    return merged;
}

Profile Profile::withRoutes(const ResolvedRoutes& routes) const
{
    if (routes.empty())
        return *this;
    IdSet active = activeModulesIds();
    // base stays null unless an active IP module is found; an inactive one is passed over even
    // when it is the only one.
    cv::Value base;
    for (const auto& module : modules()) {
        if (module.type() == kIpModuleType && active.contains(module.id())) {
            base = module.value();
            break;
        }
    }
    // The fresh id makes withModule append this module, whereas a base taken from the profile
    // keeps its id and is replaced in place.
    if (base.is_null())
        base = cv::Value { { "id", newModuleId() } };
    auto ipv4 = mergeIpSettings(familySettings(base, "ipv4"), routes.included4, routes.excluded4);
    auto ipv6 = mergeIpSettings(familySettings(base, "ipv6"), routes.included6, routes.excluded6);
    if (ipv4)
        base["ipv4"] = std::move(*ipv4);
    if (ipv6)
        base["ipv6"] = std::move(*ipv6);
    // Activation matters for the new module, whose id is not yet among the active ones.
    return withModule(Module(std::string(kIpModuleType), std::move(base)), true);
}

cv::Task<Profile> Profile::withRuleGroupRoutes() const
{
    // *this is copied into the coroutine's by-value parameter, so the task does not need this
    // object to outlive it.
    return profileWithRuleGroupRoutes(*this);
}

cv::Task<Profile> profileWithRuleGroupRoutes(Profile profile)
{
    auto groups = ruleGroupsState().groupsByIds(profile.ruleGroupIds());
    if (groups.empty())
        co_return profile;
    auto resolving = resolveRuleGroups(std::move(groups), warnRuleSkipped);
    ResolvedRoutes routes = co_await resolving;
    co_return profile.withRoutes(routes);
}

} // namespace kestrine
