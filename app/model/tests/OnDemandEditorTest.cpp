/*
 * Checks the state behind the on-demand editor and the texts shown with it. fromValue reads a
 * module value into a state, the setters change it and toValue writes it back. The state keeps
 * SSIDs as an ordered list of keyed entries while the value keeps them as a map from name to flag,
 * so the tests look closely at order, repeated names and keys that must survive an edit. The text
 * functions work from a policy, a network or a value alone.
 */
#include "app/model/Localization.h"
#include "app/model/OnDemandEditor.h"

#include <gtest/gtest.h>

namespace kestrine {
namespace {

cv::Value value(const char* text) { return cv::parseValue(text); }

// Writes each entry as its name with a plus for on or a minus for off, so one comparison covers
// order, names and flags.
std::vector<std::string> names(const OnDemandEditorState& state)
{
    std::vector<std::string> out;
    for (const auto& item : state.ssids)
        out.push_back(item.value.name + (item.value.on ? "+" : "-"));
    return out;
}

TEST(OnDemandEditorState, FromValueAndBack)
{
    auto state = OnDemandEditorState::fromValue(
        value(R"({"id":"M","policy":"including","withSSIDs":{"Home":true,"Cafe":false,"Odd":1},"withOtherNetworks":["mobile"]})"));
    EXPECT_EQ(state.policy, "including");
    // "Odd" holds the number 1, which is not a boolean, so it counts as off and is written back as
    // false.
    EXPECT_EQ(names(state), (std::vector<std::string> { "Home+", "Cafe-", "Odd-" }));
    EXPECT_NE(state.ssids[0].key, state.ssids[1].key);
    EXPECT_EQ(state.otherNetworks, std::vector<std::string> { "mobile" });
    // The id is not part of the result: toValue gives only the three fields the editor owns.
    EXPECT_EQ(cv::dumpValue(state.toValue()),
        R"({"policy":"including","withSSIDs":{"Home":true,"Cafe":false,"Odd":false},"withOtherNetworks":["mobile"]})");

    // Absent fields become the policy "any" and two empty collections, and all three are written
    // out.
    auto empty = OnDemandEditorState::fromValue(value(R"({"id":"M"})"));
    EXPECT_EQ(cv::dumpValue(empty.toValue()), R"({"policy":"any","withSSIDs":{},"withOtherNetworks":[]})");
}

TEST(OnDemandEditorState, TwoEntriesOfOneNameGiveTheFirstFlag)
{
    OnDemandEditorState state;
    state.ssids = { KeyedItem<OnDemandSsidEntry>::make({ "Home", false }), KeyedItem<OnDemandSsidEntry>::make({ "Home", true }),
        KeyedItem<OnDemandSsidEntry>::make({ "", true }) };
    // A map has room for one "Home", and the first entry's false wins over the later true. A blank
    // name is kept as a key of its own.
    EXPECT_EQ(cv::dumpValue(state.toValue()["withSSIDs"]), R"({"Home":false,"":true})");
}

TEST(OnDemandEditorState, OtherNetworksMoveToTheEndWhenSwitchedOn)
{
    OnDemandEditorState state;
    state.setOtherNetwork("mobile", true);
    state.setOtherNetwork("ethernet", true);
    EXPECT_EQ(state.otherNetworks, (std::vector<std::string> { "mobile", "ethernet" }));
    // Switching off removes the network and switching on appends it, so mobile, ethernet becomes
    // ethernet and then ethernet, mobile.
    state.setOtherNetwork("mobile", false);
    state.setOtherNetwork("mobile", true);
    EXPECT_EQ(state.otherNetworks, (std::vector<std::string> { "ethernet", "mobile" }));
}

TEST(OnDemandEditorState, AddCurrentSsidSwitchesOnOrAppends)
{
    auto state = OnDemandEditorState::fromValue(value(R"({"withSSIDs":{"Home":false}})"));
    auto key = state.ssids[0].key;
    // "Home" is already listed but off, so its flag is turned on in place and no second row
    // appears. Its key stays, which keeps the row's identity in the view.
    state.addCurrentSsid("Home");
    EXPECT_EQ(names(state), std::vector<std::string> { "Home+" });
    EXPECT_EQ(state.ssids[0].key, key);
    // An unknown name is appended as a new entry that is already on.
    state.addCurrentSsid("Cafe");
    EXPECT_EQ(names(state), (std::vector<std::string> { "Home+", "Cafe+" }));
    state.setSsidOn("Home", false);
    EXPECT_EQ(names(state), (std::vector<std::string> { "Home-", "Cafe+" }));
}

TEST(OnDemandEditorState, ReplaceSsidsTurnsARenamedEntryOffUnlessANamesakeExists)
{
    auto state = OnDemandEditorState::fromValue(value(R"({"withSSIDs":{"Home":true,"Cafe":true,"Work":false}})"));
    // The edits go into a copy, because replaceSsids needs the state's old names and flags to see
    // what was renamed.
    auto reported = state.ssids;
    reported[0].value.name = "Hom";  // typed: off
    reported[2].value.name = "Cafe"; // renamed to an existing name: takes its flag
    auto added = KeyedItem<OnDemandSsidEntry>::make({ "", false });
    reported.push_back(added);
    // "Home" became "Hom", which no entry had, so it goes off. "Work" was off but takes the true
    // of the existing "Cafe". The untouched "Cafe" keeps its flag and the new blank row stays off.
    state.replaceSsids(reported);
    EXPECT_EQ(names(state), (std::vector<std::string> { "Hom-", "Cafe+", "Cafe+", "-" }));
    // Keys come from the reported items, so a field being typed in is still the same row
    // afterwards.
    EXPECT_EQ(state.ssids[0].key, reported[0].key);
    EXPECT_EQ(state.ssids[3].key, added.key);
}

TEST(OnDemandTexts, PolicyNamesFootersAndNetworks)
{
    resolveAppLocale({ "en_US.UTF-8" });
    EXPECT_EQ(onDemandPolicyName("any"), "All networks");
    // An unknown policy is named as if it were "any".
    EXPECT_EQ(onDemandPolicyName("sometimes"), "All networks");
    EXPECT_EQ(onDemandPolicyName("including"), "Including");
    EXPECT_EQ(onDemandPolicyName("excluding"), "Excluding");
    EXPECT_EQ(onDemandPolicyFooter("any"), "Activate the VPN in any network.");
    EXPECT_EQ(onDemandPolicyFooter("including"), "Activate the VPN only in the networks below.");
    EXPECT_EQ(onDemandPolicyFooter("excluding"), "Activate the VPN except in the networks below.");

    EXPECT_EQ(describeNetwork({ NetworkKind::wifi, "Home" }), "Wi-Fi \"Home\"");
    // Wi-Fi whose name is not known is described without quotes, not with an empty pair.
    EXPECT_EQ(describeNetwork({ NetworkKind::wifi, std::nullopt }), "Wi-Fi");
    EXPECT_EQ(describeNetwork({ NetworkKind::mobile, std::nullopt }), "mobile data");
    EXPECT_EQ(describeNetwork({ NetworkKind::ethernet, std::nullopt }), "Ethernet");
    EXPECT_EQ(describeNetwork({ NetworkKind::other, std::nullopt }), "another network");
    EXPECT_EQ(describeNetwork({ NetworkKind::offline, std::nullopt }), "offline");
}

TEST(OnDemandTexts, PreviewFooterAndCurrentWifi)
{
    const std::string rules = "When you turn this profile on, the app follows these rules as the network changes. "
                              "Turning it off by hand stops that until you turn it on again.";
    auto including = value(R"({"policy":"including","withSSIDs":{"Home":true},"withOtherNetworks":[]})");
    // The sentence about the current network comes first, then a blank line, then the fixed rules.
    EXPECT_EQ(onDemandPreviewFooter(including, CurrentNetwork { NetworkKind::wifi, "Home" }),
        "On this network (Wi-Fi \"Home\") the profile would connect.\n\n" + rules);
    EXPECT_EQ(onDemandPreviewFooter(including, CurrentNetwork { NetworkKind::ethernet, std::nullopt }),
        "On this network (Ethernet) the profile would disconnect.\n\n" + rules);
    // Neither being offline nor an unknown network leads to a connect or disconnect, so the first
    // sentence is dropped together with its blank line.
    EXPECT_EQ(onDemandPreviewFooter(including, CurrentNetwork { NetworkKind::offline, std::nullopt }), rules);
    EXPECT_EQ(onDemandPreviewFooter(including, std::nullopt), rules);

    EXPECT_EQ(currentWifiSsid(CurrentNetwork { NetworkKind::wifi, "Home" }), "Home");
    // An SSID needs both the Wi-Fi kind and a known name; without either there is nothing to
    // offer.
    EXPECT_EQ(currentWifiSsid(CurrentNetwork { NetworkKind::wifi, std::nullopt }), std::nullopt);
    EXPECT_EQ(currentWifiSsid(CurrentNetwork { NetworkKind::ethernet, std::nullopt }), std::nullopt);
    EXPECT_EQ(currentWifiSsid(std::nullopt), std::nullopt);
}

} // namespace
} // namespace kestrine
