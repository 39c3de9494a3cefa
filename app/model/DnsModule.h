#pragma once
// The DNS module editor: the VPN's DNS settings, or custom servers over cleartext, HTTPS or TLS,
// with domains (the first optionally primary), a split-DNS policy and route-through-VPN. The state
// keeps the custom fields while "Inherit from VPN" is on, so switching it off restores them.

#include "app/model/FormViews.h"
#include "app/model/KeyedItem.h"
#include "app/model/ModuleEditorCache.h"
#include "app/model/ModuleEditorContext.h"

#include "corvane_core/support/Value.h"
#include "corvane_core/support/ViewHooks.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine {

inline constexpr std::string_view kDnsMatchAndSearch = "matchAndSearch";

struct DnsEditorState {
    // "cleartext", "https" or "tls".
    std::string protocol = "cleartext";
    std::vector<KeyedItem<std::string>> serverItems {};
    std::string dohURL {};
    std::string dotHostname {};
    std::optional<std::vector<KeyedItem<std::string>>> domainItems {};
    bool inheritsVPN = false;
    std::optional<std::string> domainPolicy {};
    bool firstIsPrimary = false;
    std::optional<bool> routesThroughVPN {};

    // Reads "protocolType" with "type", and the older {https: {url}} and {tls: {hostname}}.
    static DnsEditorState fromValue(const cv::Value& value);
    // "protocolType" (left out for an invalid DoH URL or an empty DoT host name), "servers",
    // "domainName", "searchDomains", "inheritsVPN", "domainPolicy", "routesThroughVPN".
    ModuleValueChanges toJson() const;

    // The trimmed server texts that are IP addresses, in order.
    std::vector<std::string> validServers() const;
    // None without domain items; else the trimmed texts that are neither empty nor IP addresses.
    std::optional<std::vector<std::string>> validDomains() const;
    // Not empty, a URI by RFC 3986, scheme "https".
    bool isValidDoHURL() const;
};

ModuleEditorCache<DnsEditorState>& dnsEditorCache();

// "Over HTTPS" for "https", "Over TLS" for "tls", else "Cleartext".
std::string dnsProtocolName(std::string_view protocol);

// Three sections when inheriting; else the protocol, the servers and, for cleartext, the domains
// and "First is primary".
std::vector<SectionView> dnsEditorSections(cv::ViewHooks& context, const ModuleEditorContext& editor);

} // namespace kestrine
