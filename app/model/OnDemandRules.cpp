/*
 * Decides for one network whether the VPN should connect, disconnect or be left alone. The value's
 * shape is checked first, then offline and "any" are answered directly, and only the remaining
 * policies look at the listed kinds and SSIDs.
 */
#include "app/model/OnDemandRules.h"

#include "corvane_core/support/Errors.h"

#include <string>

namespace kestrine {

namespace {

// No list means nothing is listed. Entries that are not texts are skipped, and the comparison is
// case-sensitive.
bool listsKind(const cv::Value* kinds, std::string_view kind)
{
    if (!kinds)
        return false;
    for (const auto& entry : *kinds)
        if (entry.is_string() && entry.get_ref<const std::string&>() == kind)
            return true;
    return false;
}

bool listsSsid(const cv::Value* ssids, const std::optional<std::string>& ssid)
{
    // Wi-Fi with an unknown name counts as not listed: "including" disconnects there and
    // "excluding" connects.
    if (!ssids || !ssid)
        return false;
    auto found = ssids->find(*ssid);
    return found != ssids->end() && found->is_boolean() && found->get<bool>();
}

} // namespace

OnDemandDecision evaluateOnDemand(const cv::Value& value, const CurrentNetwork& network)
{
    if (!value.is_object())
        throw cv::TypeError("The on-demand value is a " + cv::valueTypeName(value) + ", not a Map");
    const cv::Value* policyValue = cv::findNonNullMember(value, "policy");
    if (policyValue && !policyValue->is_string())
        throw cv::TypeError("The on-demand policy is a " + cv::valueTypeName(*policyValue) + ", not a String");
    const cv::Value* ssids = cv::findNonNullMember(value, "withSSIDs");
    if (ssids && !ssids->is_object())
        throw cv::TypeError("withSSIDs is a " + cv::valueTypeName(*ssids) + ", not a Map");
    const cv::Value* kinds = cv::findNonNullMember(value, "withOtherNetworks");
    if (kinds && !kinds->is_array())
        throw cv::TypeError("withOtherNetworks is a " + cv::valueTypeName(*kinds) + ", not a List");

    // Stands after the checks, so a malformed value throws even while offline.
    if (network.kind == NetworkKind::offline)
        return OnDemandDecision::ignore;
    std::string policy = policyValue ? policyValue->get<std::string>() : "any";
    if (policy == "any")
        return OnDemandDecision::connect;

    // The kind picks the list to search. With "excluding" and "mobile" listed, mobile data matches
    // and disconnects, while Ethernet does not match and connects.
    bool matches = (network.kind == NetworkKind::mobile && listsKind(kinds, "mobile"))
        || (network.kind == NetworkKind::ethernet && listsKind(kinds, "ethernet"))
        || (network.kind == NetworkKind::wifi && listsSsid(ssids, network.ssid));
    bool including = policy == "including";
    if (matches)
        return including ? OnDemandDecision::connect : OnDemandDecision::disconnect;
    return including ? OnDemandDecision::disconnect : OnDemandDecision::connect;
}

} // namespace kestrine
