/*
 * Pins the texts that the model's enums and records produce, and the conversions between ids and
 * storage keys. One helper joins the names of an enum's values in table order, so a renamed, moved
 * or added value fails a single comparison. The remaining tests cover record texts and equality,
 * the published on-demand state, and which ids may become a key.
 */
#include "app/model/AppEnums.h"
#include "app/model/OnDemandState.h"
#include "app/model/StorageKeys.h"
#include "app/model/TunnelState.h"

#include "app/model/tests/support/ModelTestState.h"

#include "corvane_core/support/Errors.h"

#include <gtest/gtest.h>

using namespace kestrine;

namespace {

// Walks the enum's own table, so the result shows the order of that table. A space goes before
// every name but the first.
template<typename E>
std::string allNames()
{
    std::string out;
    for (E value : enumTable<E>().values())
        out += (out.empty() ? "" : " ") + enumText(value);
    return out;
}

} // namespace

TEST(AppEnums, ValueNamesInDeclarationOrder)
{
    EXPECT_EQ(allNames<NetworkKind>(), "NetworkKind.wifi NetworkKind.mobile NetworkKind.ethernet NetworkKind.other NetworkKind.offline");
    EXPECT_EQ(allNames<OnDemandDecision>(), "OnDemandDecision.connect OnDemandDecision.disconnect OnDemandDecision.ignore");
    EXPECT_EQ(allNames<ProfileProblemKind>(),
        "ProfileProblemKind.emptyName ProfileProblemKind.noActiveModules ProfileProblemKind.incompatibleModules ProfileProblemKind.incompleteModule");
    EXPECT_EQ(allNames<TunnelStatus>(),
        "TunnelStatus.disconnected TunnelStatus.connecting TunnelStatus.connected TunnelStatus.disconnecting");
    EXPECT_EQ(allNames<ProfilesLayout>(), "ProfilesLayout.list ProfilesLayout.grid");
    EXPECT_EQ(allNames<SystemAppearance>(), "SystemAppearance.system SystemAppearance.light SystemAppearance.dark");
    EXPECT_EQ(allNames<AppMenuImage>(), "AppMenuImage.active AppMenuImage.inactive AppMenuImage.pending");
    EXPECT_EQ(allNames<TrayIcon>(), "TrayIcon.activeLight TrayIcon.inactiveLight TrayIcon.pendingLight");
    EXPECT_EQ(allNames<AddressFamily>(), "AddressFamily.v4 AddressFamily.v6");
    // Fixes the position in the name table: a kind inserted before this one would shift the
    // number.
    EXPECT_EQ(kWireGuardIssueKindNames.index(WireGuardIssueKind::keepAliveInvalid), 11);
    EXPECT_EQ(enumName(WireGuardIssueKind::allowedIPsInvalid), "allowedIPsInvalid");

    EXPECT_EQ(parseEnum<TunnelStatus>("connected"), TunnelStatus::connected);
    // Names are matched with their case, so a capital letter gives no value.
    EXPECT_FALSE(parseEnum<TunnelStatus>("Connected"));
    EXPECT_EQ(trayIconPath(TrayIcon::pendingLight), "assets/tray/menu_pending_light.png");
    EXPECT_EQ(trayIconPath(TrayIcon::activeLight), "assets/tray/menu_active_light.png");
}

TEST(AppRecords, TextForms)
{
    EXPECT_EQ((CurrentNetwork { NetworkKind::wifi, "Home" }).text(), "wifi(Home)");
    EXPECT_EQ((CurrentNetwork { NetworkKind::ethernet, std::nullopt }).text(), "ethernet");
    // Two networks without a name are equal, but a missing name differs from a given one.
    EXPECT_EQ((CurrentNetwork { NetworkKind::wifi, std::nullopt }), (CurrentNetwork { NetworkKind::wifi, std::nullopt }));
    EXPECT_NE((CurrentNetwork { NetworkKind::wifi, "Home" }), (CurrentNetwork { NetworkKind::wifi, std::nullopt }));
    // A default state prints its absent values as "null" and its counters as 0.
    EXPECT_EQ(TunnelState {}.text(),
        "TunnelState(profileId: null, status: TunnelStatus.disconnected, received: 0, sent: 0, error: null, connectedSince: null)");
    EXPECT_EQ((OnDemandState { "P", CurrentNetwork { NetworkKind::mobile, std::nullopt }, OnDemandDecision::connect }).text(),
        "OnDemandState(armedProfileId: P, network: mobile, decision: OnDemandDecision.connect)");
}

TEST(AppRecords, OnDemandStateFallsBackToEmpty)
{
    kestrine::testing::ModelTestState state;
    // Must be read before the publish below, as it checks what is returned while no state has been
    // published.
    OnDemandState empty = onDemandState();
    EXPECT_FALSE(empty.armedProfileId || empty.network || empty.decision);
    auto published = publishOnDemandState(OnDemandState { "P", std::nullopt, std::nullopt });
    // The published object itself is what the global lookup finds, and onDemandState then reads
    // from it.
    EXPECT_EQ(globalInstanceOf<OnDemandState>(), published);
    EXPECT_EQ(onDemandState().armedProfileId, "P");
}

TEST(StorageKeys, OnlyUuidShapedIdsBecomeKeys)
{
    const std::string id = "11111111-1111-4111-8111-111111111111";
    EXPECT_EQ(profileStorageKey(id), "profiles/" + id + ".json");
    EXPECT_EQ(ruleGroupStorageKey(id), "rule-groups/" + id + ".json");
    // A slash or ".." in an id would turn it into a path to somewhere else, so such ids throw
    // instead of giving a key.
    for (const char* bad : { "", "../preferences", "11111111-1111-4111-8111-11111111111a", "a/b", "11111111-1111-4111-8111-111111111111/.." })
        EXPECT_THROW(profileStorageKey(bad), cv::ArgumentError) << bad;
    // The way back from key to id needs both the asked folder and the ".json" ending; the two keys
    // below get no id.
    EXPECT_EQ(storageKeyId("profiles/" + id + ".json", kProfilesFolder), id);
    EXPECT_FALSE(storageKeyId("profiles/notes.txt", kProfilesFolder));
    EXPECT_FALSE(storageKeyId("rule-groups/x.json", kProfilesFolder));
}
