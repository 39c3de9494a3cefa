#pragma once
// The WireGuard module: typed views over its engine configuration, the configuration check with
// its issues, and the address arithmetic of a peer's "Exclude private IPs" switch. Views never
// change the module; every with… answers a new Module, copying the maps on the way.

#include "app/model/AppEnums.h"
#include "app/model/Module.h"
#include "app/model/ModuleEditorContext.h"

#include "corvane_core/support/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrine {

// The elements of a list as texts (strings as they are, others in their JSON text); anything
// that is not a list is empty.
std::vector<std::string> wireGuardTexts(const cv::Value* list);
// A text value as it is, another value in its JSON text, absent or null as "".
std::string wireGuardText(const cv::Value* value);

class WireGuardPeerView {
public:
    explicit WireGuardPeerView(cv::Value peer);

    const cv::Value& json() const { return m_peer; }
    std::string publicKey() const;
    std::string preSharedKey() const;
    std::vector<std::string> allowedIPs() const;
    // The allowed IPs joined with ",".
    std::string allowedIPsText() const;
    std::string keepAliveText() const;
    // The endpoint in display form (bracketIPv6Endpoint).
    std::string endpoint() const;

    // A view over a copy with the key set, or removed when the value is none.
    WireGuardPeerView withKey(std::string_view key, std::optional<cv::Value> value) const;

private:
    cv::Value m_peer;
};

class WireGuardModuleView {
public:
    explicit WireGuardModuleView(Module module) : m_module(std::move(module)) { }
    static WireGuardModuleView of(const ModuleEditorContext& editor) { return WireGuardModuleView(editor.module); }

    const Module& module() const { return m_module; }
    bool hasConfiguration() const;
    cv::Value configuration() const;
    cv::Value interface() const;
    std::optional<cv::Value> dns() const;
    std::string privateKey() const;
    std::string mtuText() const;
    std::vector<std::string> addresses() const;
    std::vector<std::string> dnsServers() const;
    std::vector<std::string> searchDomains() const;
    std::vector<WireGuardPeerView> peers() const;

    Module withConfiguration(cv::Value configuration) const;
    Module withInterfaceKey(std::string_view key, std::optional<cv::Value> value) const;
    Module withInterface(cv::Value interface) const;
    Module withPeers(const std::vector<WireGuardPeerView>& peers) const;
    Module withPeerAt(std::size_t index, const WireGuardPeerView& peer) const;
    // The trimmed key; an empty text leaves the module unchanged.
    Module withPrivateKey(std::string_view key) const;

private:
    Module m_module;
};

struct WireGuardIssue {
    WireGuardIssueKind kind {};
    std::string detail {};

    // The localised message.
    std::string message() const;
    // "WireGuardIssue(kind, detail)".
    std::string text() const;
    bool operator==(const WireGuardIssue&) const = default;
};

// The localisation key of a kind's message.
std::string_view wireGuardIssueMessageKey(WireGuardIssueKind kind);

// Field key to issue, at most one per key, in check order.
using WireGuardIssues = std::vector<std::pair<std::string, WireGuardIssue>>;
// The issue under a key, or none.
const WireGuardIssue* findWireGuardIssue(const WireGuardIssues& issues, std::string_view key);

// The check of a configuration map; none (or a non-map) gives no issues.
WireGuardIssues validateWireGuard(const cv::Value* configuration);
inline WireGuardIssues validateWireGuard(const std::optional<cv::Value>& configuration)
{
    return validateWireGuard(configuration ? &*configuration : nullptr);
}

// 44 characters ending in "=" that decode to exactly 32 bytes (after trimming).
bool isWireGuardKey(std::string_view text);
// An endpointInvalid issue, or none; the empty text passes.
std::optional<WireGuardIssue> checkWireGuardEndpoint(std::string_view text);
// "[v6]:port" for an unbracketed IPv6 address and port; any other text unchanged.
std::string bracketIPv6Endpoint(std::string_view text);
// The trimmed, non-empty parts between commas.
std::vector<std::string> splitListText(std::string_view text);
// The trimmed text as a whole number from 0 to 65535, else none.
std::optional<int> wireGuardWholeNumber(std::string_view text);

// Private ranges and the routes that leave them out.
struct IPv4Range {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    bool operator==(const IPv4Range&) const = default;
};
const std::vector<std::string>& privateIPv4Ranges();
// The 44 subnets that cover 0.0.0.0/0 without the private ranges; built once.
const std::vector<std::string>& nonPrivateIPv4Routes();
std::optional<IPv4Range> ipv4RangeOf(std::string_view text);
std::vector<std::string> rangeToSubnets(IPv4Range range);
bool excludesPrivateIPs(const std::vector<std::string>& allowedIPs);
bool offersPrivateExclusion(const std::vector<std::string>& allowedIPs);
std::vector<std::string> applyPrivateExclusion(const std::vector<std::string>& allowedIPs, const std::vector<std::string>& dnsServers);
std::vector<std::string> removePrivateExclusion(const std::vector<std::string>& allowedIPs, const std::vector<std::string>& dnsServers);
std::vector<std::string> privateDnsRoutes(const std::vector<std::string>& dnsServers);

} // namespace kestrine
