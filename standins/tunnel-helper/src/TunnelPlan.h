#pragma once
// The configuration line turned into what the helper will set up, every value checked on the way.

#include "standins/tunnel-helper/src/OpenVpnProfile.h"
#include "standins/tunnel-helper/src/Validation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrine::helper {

// Error codes of the "error" event. The client shows the code itself as the message, so each reads as words.
namespace codes {
inline constexpr const char* invalidConfiguration = "InvalidConfiguration";
inline constexpr const char* noTunnelModule = "NoTunnelModule";
inline constexpr const char* unsupportedTunnelKind = "UnsupportedTunnelKind";
inline constexpr const char* scriptsNotAllowed = "ScriptsNotAllowed";
inline constexpr const char* invalidKey = "InvalidKey";
inline constexpr const char* invalidAddress = "InvalidAddress";
inline constexpr const char* invalidRoute = "InvalidRoute";
inline constexpr const char* invalidEndpoint = "InvalidEndpoint";
inline constexpr const char* invalidMtu = "InvalidMtu";
inline constexpr const char* invalidKeepAlive = "InvalidKeepAlive";
inline constexpr const char* invalidListenPort = "InvalidListenPort";
inline constexpr const char* invalidDnsServer = "InvalidDnsServer";
inline constexpr const char* invalidDnsDomain = "InvalidDnsDomain";
inline constexpr const char* endpointLookupFailed = "EndpointLookupFailed";
inline constexpr const char* interfaceSetupFailed = "InterfaceSetupFailed";
inline constexpr const char* routeSetupFailed = "RouteSetupFailed";
inline constexpr const char* dnsSetupFailed = "DnsSetupFailed";
inline constexpr const char* wireGuardUnavailable = "WireGuardUnavailable";
inline constexpr const char* interfaceLost = "InterfaceLost";
inline constexpr const char* networkRestoreFailed = "NetworkRestoreFailed";
inline constexpr const char* invalidCipher = "InvalidCipher";
inline constexpr const char* scramblingUnsupported = "ScramblingUnsupported";
inline constexpr const char* authenticationFailed = "AuthenticationFailed";
inline constexpr const char* tlsHandshakeFailed = "TlsHandshakeFailed";
inline constexpr const char* serverUnreachable = "ServerUnreachable";
inline constexpr const char* connectionTimedOut = "ConnectionTimedOut";
inline constexpr const char* openVpnUnavailable = "OpenVpnUnavailable";
} // namespace codes

enum class TunnelKind { wireGuard, openVpn };

struct PeerPlan {
    std::string publicKey;
    std::optional<std::string> presharedKey;
    std::optional<Endpoint> endpoint;
    std::vector<IpSubnet> allowedIps;
    std::optional<int> keepAlive;
};

struct RoutePlan {
    IpSubnet destination;
    std::optional<IpAddress> gateway;
};

struct TunnelPlan {
    TunnelKind kind = TunnelKind::wireGuard;
    std::string privateKey;
    std::optional<int> listenPort;
    // The firewall mark of the tunnel's own packets; a routing table (wg-quick's Table) is not applied.
    std::optional<std::uint32_t> fwMark;
    bool ignoresTable = false;
    std::vector<IpSubnet> addresses;
    std::optional<int> mtu;
    std::vector<PeerPlan> peers;
    std::vector<RoutePlan> includedRoutes;
    std::vector<RoutePlan> excludedRoutes;
    std::vector<IpAddress> dnsServers;
    std::vector<std::string> searchDomains;
    bool includesAllNetworks = false;
    // The checked OpenVPN module, for an OpenVPN tunnel.
    std::optional<OpenVpnPlan> openVpn;
};

struct PlanError {
    std::string code;
    std::string detail;
};

using PlanResult = std::variant<TunnelPlan, PlanError>;

// Reads the profile document of the configuration line.
PlanResult planTunnel(std::string_view configurationLine);

// The tunnel's routes: allowed IPs and included routes, with a default route split into two halves so the
// old default stays in place for the bypass routes. Duplicates removed, destinations without host bits.
std::vector<RoutePlan> tunnelRoutes(const TunnelPlan& plan, bool ipv6Available);

} // namespace kestrine::helper
