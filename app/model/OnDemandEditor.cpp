/*
 * Turns an on-demand module's value map into editable state and back, and makes the texts shown
 * around it. fromValue reads leniently, the editing methods change the state in place, and toValue
 * writes the map. The SSIDs are keyed rows rather than a map, so two rows may share a name while
 * the user types; toValue reduces them to one. The preview uses evaluateOnDemand, the same
 * function the periodic check decides with.
 */
#include "app/model/OnDemandEditor.h"

#include "app/model/Localization.h"
#include "app/model/OnDemandRules.h"

#include <algorithm>

namespace kestrine {

namespace {

// A value that is not a text becomes its dumped form instead of throwing, so the number 5 reads as
// "5".
std::string textOf(const cv::Value& value)
{
    return value.is_string() ? value.get<std::string>() : cv::dumpValue(value);
}

} // namespace

// A part that is missing or of the wrong shape is skipped and leaves the state's default for it.
// An SSID is on only when its value is the boolean true.
OnDemandEditorState OnDemandEditorState::fromValue(const cv::Value& value)
{
    OnDemandEditorState state;
    if (!value.is_object())
        return state;
    auto policy = value.find("policy");
    if (policy != value.end() && !policy->is_null())
        state.policy = textOf(*policy);
    auto ssids = value.find("withSSIDs");
    if (ssids != value.end() && ssids->is_object())
        for (auto entry = ssids->begin(); entry != ssids->end(); ++entry)
            state.ssids.push_back(KeyedItem<OnDemandSsidEntry>::make(
                { entry.key(), entry.value().is_boolean() && entry.value().get<bool>() }));
    auto others = value.find("withOtherNetworks");
    if (others != value.end() && others->is_array())
        for (const auto& kind : *others)
            state.otherNetworks.push_back(textOf(kind));
    return state;
}

cv::Value OnDemandEditorState::toValue() const
{
    cv::Value ssidMap = cv::Value::object();
    // The first row of a name wins: "Home" on followed by "Home" off writes {"Home": true}.
    for (const auto& item : ssids)
        if (!ssidMap.contains(item.value.name))
            ssidMap[item.value.name] = item.value.on;
    cv::Value kinds = cv::Value::array();
    for (const auto& kind : otherNetworks)
        kinds.push_back(kind);
    return cv::Value { { "policy", policy }, { "withSSIDs", std::move(ssidMap) }, { "withOtherNetworks", std::move(kinds) } };
}

void OnDemandEditorState::setOtherNetwork(const std::string& kind, bool on)
{
    // Erasing first keeps a kind from being listed twice. Turning on a kind already in the list
    // moves it to the end: [a, b] with a turned on becomes [b, a].
    std::erase(otherNetworks, kind);
    if (on)
        otherNetworks.push_back(kind);
}

// Changes every row of the name, so duplicates agree and it does not matter which one toValue
// writes.
void OnDemandEditorState::setSsidOn(const std::string& name, bool on)
{
    for (auto& item : ssids)
        if (item.value.name == name)
            item = item.withValue({ name, on });
}

void OnDemandEditorState::addCurrentSsid(const std::string& ssid)
{
    bool exists = std::any_of(ssids.begin(), ssids.end(), [&](const auto& item) { return item.value.name == ssid; });
    if (exists)
        setSsidOn(ssid, true);
    else
        ssids.push_back(KeyedItem<OnDemandSsidEntry>::make({ ssid, true }));
}

// Takes over the rows a list control reports, matched to the present ones by key. A new row, or
// one whose name is unchanged, is taken as reported. A renamed row drops its own flag and takes
// that of another row already bearing the new name, else off: "Cafe" on, renamed "Cafe2", turns
// off, but renamed to an existing "Home" that is on, it stays on.
void OnDemandEditorState::replaceSsids(const std::vector<KeyedItem<OnDemandSsidEntry>>& reported)
{
    std::vector<KeyedItem<OnDemandSsidEntry>> result;
    result.reserve(reported.size());
    for (const auto& item : reported) {
        auto current = std::find_if(ssids.begin(), ssids.end(), [&](const auto& entry) { return entry.key == item.key; });
        if (current == ssids.end() || current->value.name == item.value.name) {
            result.push_back(item);
            continue;
        }
        auto namesake = std::find_if(ssids.begin(), ssids.end(),
            [&](const auto& entry) { return entry.key != item.key && entry.value.name == item.value.name; });
        result.push_back(item.withValue({ item.value.name, namesake != ssids.end() && namesake->value.on }));
    }
    // Replaced only after the loop, because each lookup compares with the rows as they were before
    // the report.
    ssids = std::move(result);
}

// An unrecognised policy text is shown as "any"; the footer below falls back the same way.
std::string onDemandPolicyName(const std::string& policy)
{
    if (policy == "including")
        return localize("entities.on_demand.policy.including");
    if (policy == "excluding")
        return localize("entities.on_demand.policy.excluding");
    return localize("entities.on_demand.policy.any");
}

std::string onDemandPolicyFooter(const std::string& policy)
{
    std::string phrase = policy == "including" ? localize("modules.on_demand.policy.footer.including")
        : policy == "excluding"                ? localize("modules.on_demand.policy.footer.excluding")
                                               : localize("modules.on_demand.policy.footer.any");
    // The phrase fills the "{0}" placeholder of the footer text.
    return localize("modules.on_demand.policy.footer", { phrase });
}

std::string describeNetwork(const CurrentNetwork& network)
{
    switch (network.kind) {
    case NetworkKind::wifi:
        return network.ssid ? "Wi-Fi \"" + *network.ssid + "\"" : "Wi-Fi";
    case NetworkKind::mobile:
        return "mobile data";
    case NetworkKind::ethernet:
        return "Ethernet";
    case NetworkKind::other:
        return "another network";
    case NetworkKind::offline:
        break;
    }
    return "offline";
}

// With no network, or a decision of ignore, only the general paragraph remains. On Wi-Fi "Home"
// with a connect decision it is preceded by: On this network (Wi-Fi "Home") the profile would
// connect.
std::string onDemandPreviewFooter(const cv::Value& value, const std::optional<CurrentNetwork>& network)
{
    std::string footer;
    if (network) {
        OnDemandDecision decision = evaluateOnDemand(value, *network);
        if (decision != OnDemandDecision::ignore)
            footer = "On this network (" + describeNetwork(*network) + ") the profile would "
                + (decision == OnDemandDecision::connect ? "connect" : "disconnect") + ".\n\n";
    }
    return footer
        + "When you turn this profile on, the app follows these rules as the network changes. Turning it off by hand "
          "stops that until you turn it on again.";
}

// On Wi-Fi the answer can still be none, when the network was read without its name.
std::optional<std::string> currentWifiSsid(const std::optional<CurrentNetwork>& network)
{
    if (network && network->kind == NetworkKind::wifi)
        return network->ssid;
    return std::nullopt;
}

} // namespace kestrine
