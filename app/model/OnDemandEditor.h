#pragma once
// The on-demand module's editor state and the texts of its editor and rules preview.

#include "app/model/KeyedItem.h"
#include "app/model/OnDemandState.h"

#include "corvane_core/support/Value.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrine {

struct OnDemandSsidEntry {
    std::string name {};
    bool on = false;
    bool operator==(const OnDemandSsidEntry&) const = default;
};

struct OnDemandEditorState {
    std::string policy = "any";
    std::vector<KeyedItem<OnDemandSsidEntry>> ssids {};
    std::vector<std::string> otherNetworks {};

    // policy (missing: "any"), one entry with a fresh key per "withSSIDs" entry in map order (on
    // only for the boolean true; keys that are not texts are turned into text) and the texts of
    // "withOtherNetworks".
    static OnDemandEditorState fromValue(const cv::Value& value);
    // {policy, withSSIDs (the first entry of a name wins), withOtherNetworks}.
    cv::Value toValue() const;

    // Removes the kind, then appends it when on: a kind switched on moves to the end.
    void setOtherNetwork(const std::string& kind, bool on);
    // Every entry of that name takes the flag; keys and order stay.
    void setSsidOn(const std::string& name, bool on);
    // Switches an existing entry of that name on, else appends {ssid, on} with a fresh key.
    void addCurrentSsid(const std::string& ssid);
    // The list the SSID list reports: an item whose key is new or whose name is unchanged is taken
    // as it is; a renamed one keeps its key and takes the flag of the first other entry that already
    // has the new name, else off.
    void replaceSsids(const std::vector<KeyedItem<OnDemandSsidEntry>>& reported);
};

// "All networks" for "any" and unknown policies, "Including", "Excluding".
std::string onDemandPolicyName(const std::string& policy);
// "Activate the VPN in any network." and its "including" and "excluding" forms.
std::string onDemandPolicyFooter(const std::string& policy);
// Wi-Fi "Home", Wi-Fi, mobile data, Ethernet, another network, offline.
std::string describeNetwork(const CurrentNetwork& network);

// The rules preview's footer: the sentence of the decision on the network (none for ignore or
// without a network), then the paragraph on how the rules follow the profile; paragraphs joined by
// an empty line.
std::string onDemandPreviewFooter(const cv::Value& value, const std::optional<CurrentNetwork>& network);
// The SSID the "Add current Wi-Fi" row offers: the network's when it is Wi-Fi with a known name.
std::optional<std::string> currentWifiSsid(const std::optional<CurrentNetwork>& network);
inline constexpr const char* kNoCurrentWifiText = "Not connected to a Wi-Fi network with a known name.";

} // namespace kestrine
