#pragma once
// Turning a profile's rule groups into routes of its active IP module before a tunnel starts.

#include "app/model/IPAddress.h"
#include "app/model/Profile.h"
#include "app/model/RuleGroups.h"

#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine {

// Canonical subnet texts (IPSubnet::text), each list without repeats.
struct ResolvedRoutes {
    std::vector<std::string> included4 {};
    std::vector<std::string> excluded4 {};
    std::vector<std::string> included6 {};
    std::vector<std::string> excluded6 {};

    bool empty() const { return included4.empty() && excluded4.empty() && included6.empty() && excluded6.empty(); }
    bool operator==(const ResolvedRoutes&) const = default;
};

// Called with the entry as typed and why it was skipped.
using RuleSkipReport = std::function<void(const std::string& entry, const std::string& reason)>;

// Appends the subnet's text to the list of its family and kind unless that list holds it already.
void addResolvedRoute(const IPSubnet& subnet, bool included, ResolvedRoutes& routes);

// Logs the warning `Rule "<entry>" skipped: <reason>` to the app log.
void warnRuleSkipped(const std::string& entry, const std::string& reason);

// For each group in order, its included then its excluded entries, one at a time: subnets are
// added, domains are looked up (resolveHostAddresses) and every answer that parses as an address
// is added (others, such as zoned addresses, are dropped silently). An entry that is neither is
// reported with "not an IP, subnet or domain", a failed or timed-out look-up with the error's text.
cv::Task<ResolvedRoutes> resolveRuleGroups(std::vector<RuleGroup> groups, RuleSkipReport report);

// The family's new settings: a copy of the settings (a new map when there are none) whose
// "subnets" stays (an empty list when missing) and whose "includedRoutes" and "excludedRoutes"
// keep their entries and gain {"destination": route} for each route not there yet (compared by
// canonical text). None when there are no settings and both lists are empty.
std::optional<cv::Value> mergeIpSettings(const std::optional<cv::Value>& settings, const std::vector<std::string>& included,
    const std::vector<std::string>& excluded);

// Profile::withRuleGroupRoutes as a coroutine over its own copy of the profile.
cv::Task<Profile> profileWithRuleGroupRoutes(Profile profile);

} // namespace kestrine
