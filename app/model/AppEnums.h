/*
 * Leads generic code from an enumeration type to its name table: enumName, enumText and parseEnum
 * each call enumTable<E>(), whose specialization for E returns the matching table by reference.
 * The primary template has no body, so using these helpers with an enumeration that lacks a
 * specialization fails to compile. A new enumeration therefore needs the enum, a table and a
 * specialization; a new value needs an enumerator, a row and a higher row count. Some names also
 * end up in the stored preferences, so changing such a string changes how an existing file is
 * read.
 */
#pragma once
// The app's enumerations, each with its one table of value names in declaration order. Printing
// ("TunnelStatus.connected"), JSON texts and parsing all go through these tables.

#include "corvane_core/support/TextForms.h"

#include <optional>
#include <string>
#include <string_view>

namespace kestrine {

enum class NetworkKind { wifi, mobile, ethernet, other, offline };
enum class OnDemandDecision { connect, disconnect, ignore };
enum class ProfileProblemKind { emptyName, noActiveModules, incompatibleModules, incompleteModule };
enum class TunnelStatus { disconnected, connecting, connected, disconnecting };
enum class WireGuardIssueKind {
    privateKeyRequired,
    privateKeyInvalid,
    addressInvalid,
    mtuInvalid,
    dnsInvalid,
    publicKeyRequired,
    publicKeyInvalid,
    publicKeyDuplicated,
    preSharedKeyInvalid,
    allowedIPsInvalid,
    endpointInvalid,
    keepAliveInvalid,
};
// The value name is what AppPreferences::toJson stores. Reading compares with the text "grid"
// directly instead of using the table, so a third layout would also need a branch in fromJson.
enum class ProfilesLayout { list, grid };
// Stored by value name as well, but read back through the table with system as the fallback, so a
// new value needs no change in fromJson.
enum class SystemAppearance { system, light, dark };
enum class AppMenuImage { active, inactive, pending };
// trayIconPath has one case for each of these; a value added without a case would show the
// inactive picture.
enum class TrayIcon { activeLight, inactiveLight, pendingLight };
enum class AddressFamily { v4, v6 };

// The second template argument is the number of rows, here five for five enumerators, and has to
// grow with the enumeration. As an inline constexpr variable the table is one object shared by all
// translation units that include this header.
inline constexpr cv::EnumTable<NetworkKind, 5> kNetworkKindNames { "NetworkKind",
    { { { NetworkKind::wifi, "wifi" }, { NetworkKind::mobile, "mobile" }, { NetworkKind::ethernet, "ethernet" },
        { NetworkKind::other, "other" }, { NetworkKind::offline, "offline" } } } };

inline constexpr cv::EnumTable<OnDemandDecision, 3> kOnDemandDecisionNames { "OnDemandDecision",
    { { { OnDemandDecision::connect, "connect" }, { OnDemandDecision::disconnect, "disconnect" },
        { OnDemandDecision::ignore, "ignore" } } } };

inline constexpr cv::EnumTable<ProfileProblemKind, 4> kProfileProblemKindNames { "ProfileProblemKind",
    { { { ProfileProblemKind::emptyName, "emptyName" }, { ProfileProblemKind::noActiveModules, "noActiveModules" },
        { ProfileProblemKind::incompatibleModules, "incompatibleModules" },
        { ProfileProblemKind::incompleteModule, "incompleteModule" } } } };

inline constexpr cv::EnumTable<TunnelStatus, 4> kTunnelStatusNames { "TunnelStatus",
    { { { TunnelStatus::disconnected, "disconnected" }, { TunnelStatus::connecting, "connecting" },
        { TunnelStatus::connected, "connected" }, { TunnelStatus::disconnecting, "disconnecting" } } } };

// Twelve rows for the twelve enumerators above; a new issue kind goes into both lists at the same
// position.
inline constexpr cv::EnumTable<WireGuardIssueKind, 12> kWireGuardIssueKindNames { "WireGuardIssueKind",
    { { { WireGuardIssueKind::privateKeyRequired, "privateKeyRequired" },
        { WireGuardIssueKind::privateKeyInvalid, "privateKeyInvalid" },
        { WireGuardIssueKind::addressInvalid, "addressInvalid" },
        { WireGuardIssueKind::mtuInvalid, "mtuInvalid" },
        { WireGuardIssueKind::dnsInvalid, "dnsInvalid" },
        { WireGuardIssueKind::publicKeyRequired, "publicKeyRequired" },
        { WireGuardIssueKind::publicKeyInvalid, "publicKeyInvalid" },
        { WireGuardIssueKind::publicKeyDuplicated, "publicKeyDuplicated" },
        { WireGuardIssueKind::preSharedKeyInvalid, "preSharedKeyInvalid" },
        { WireGuardIssueKind::allowedIPsInvalid, "allowedIPsInvalid" },
        { WireGuardIssueKind::endpointInvalid, "endpointInvalid" },
        { WireGuardIssueKind::keepAliveInvalid, "keepAliveInvalid" } } } };

inline constexpr cv::EnumTable<ProfilesLayout, 2> kProfilesLayoutNames { "ProfilesLayout",
    { { { ProfilesLayout::list, "list" }, { ProfilesLayout::grid, "grid" } } } };

inline constexpr cv::EnumTable<SystemAppearance, 3> kSystemAppearanceNames { "SystemAppearance",
    { { { SystemAppearance::system, "system" }, { SystemAppearance::light, "light" },
        { SystemAppearance::dark, "dark" } } } };

inline constexpr cv::EnumTable<AppMenuImage, 3> kAppMenuImageNames { "AppMenuImage",
    { { { AppMenuImage::active, "active" }, { AppMenuImage::inactive, "inactive" },
        { AppMenuImage::pending, "pending" } } } };

inline constexpr cv::EnumTable<TrayIcon, 3> kTrayIconNames { "TrayIcon",
    { { { TrayIcon::activeLight, "activeLight" }, { TrayIcon::inactiveLight, "inactiveLight" },
        { TrayIcon::pendingLight, "pendingLight" } } } };

inline constexpr cv::EnumTable<AddressFamily, 2> kAddressFamilyNames { "AddressFamily",
    { { { AddressFamily::v4, "v4" }, { AddressFamily::v6, "v6" } } } };

// The asset path of a tray picture, relative to the application's asset root.
std::string_view trayIconPath(TrayIcon icon);

// The table of an enumeration, so generic code (JSON, printing, the CLI) can reach it by type.
template<typename E>
constexpr const auto& enumTable();
// Each specialization repeats the placeholder return type const auto&, as the language requires
// for a deduced return type. The reference is to a table at namespace scope, so callers may keep
// it. A specialization must be declared before code first uses enumTable with its type.
template<>
constexpr const auto& enumTable<NetworkKind>() { return kNetworkKindNames; }
template<>
constexpr const auto& enumTable<OnDemandDecision>() { return kOnDemandDecisionNames; }
template<>
constexpr const auto& enumTable<ProfileProblemKind>() { return kProfileProblemKindNames; }
template<>
constexpr const auto& enumTable<TunnelStatus>() { return kTunnelStatusNames; }
template<>
constexpr const auto& enumTable<WireGuardIssueKind>() { return kWireGuardIssueKindNames; }
template<>
constexpr const auto& enumTable<ProfilesLayout>() { return kProfilesLayoutNames; }
template<>
constexpr const auto& enumTable<SystemAppearance>() { return kSystemAppearanceNames; }
template<>
constexpr const auto& enumTable<AppMenuImage>() { return kAppMenuImageNames; }
template<>
constexpr const auto& enumTable<TrayIcon>() { return kTrayIconNames; }
template<>
constexpr const auto& enumTable<AddressFamily>() { return kAddressFamilyNames; }

// The value's name ("connected").
template<typename E>
std::string enumName(E value)
{
    // Copies the name into a string the caller owns.
    return std::string(enumTable<E>().name(value));
}

// The printed form ("TunnelStatus.connected").
template<typename E>
std::string enumText(E value)
{
    // The part before the dot is the label given as the table's first initializer, not something
    // derived from the C++ type, so renaming an enumeration leaves the printed text as it was
    // until that label changes too.
    return enumTable<E>().print(value);
}

// Exact, case-sensitive lookup of a value name.
template<typename E>
std::optional<E> parseEnum(std::string_view name)
{
    // E appears only in the return type, so callers must name it:
    // parseEnum<ProfilesLayout>("grid") gives ProfilesLayout::grid, while "Grid" gives an empty
    // optional.
    return enumTable<E>().parse(name);
}

} // namespace kestrine
