#include "standins/tunnel-helper/src/TunnelPlan.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace kestrine::helper {

using nlohmann::json;

namespace {

constexpr int maxNesting = 64;
constexpr std::size_t maxEchoedText = 80;
// A refused value this long (in characters) or shaped like a key is never echoed.
constexpr std::size_t minUnechoedLength = 40;

struct PlanFailure {
    std::string code;
    std::string detail;
};

[[noreturn]] void fail(const char* code, std::string detail)
{
    throw PlanFailure { code, std::move(detail) };
}

std::size_t characterCount(std::string_view text)
{
    return std::size_t(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// A value that may be a secret put in the wrong field: a key's shape, or anything long.
bool echoable(std::string_view text)
{
    return !isWireGuardKey(text) && characterCount(text) < minUnechoedLength;
}

// Input texts are echoed in details with their control characters escaped, cut between characters
// (never inside one or inside an escape) when long.
std::string shown(std::string_view text) { return "'" + shownText(text, maxEchoedText) + "'"; }

// "<what> '<value>'", or "<what> <where>" when the value must not be echoed.
std::string described(std::string_view what, std::string_view value, std::string_view where)
{
    return std::string(what) + " " + (echoable(value) ? shown(value) : std::string(where));
}

std::string atPosition(std::size_t index) { return "at position " + std::to_string(index + 1); }

const json* member(const json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

const json& objectMember(const json& object, const char* key, const char* code, const char* what)
{
    static const json empty = json::object();
    const json* value = member(object, key);
    if (!value)
        return empty;
    if (!value->is_object())
        fail(code, std::string(what) + " is not an object");
    return *value;
}

std::vector<std::string> textList(const json& object, const char* key, const char* code, const char* what)
{
    std::vector<std::string> result;
    const json* value = member(object, key);
    if (!value)
        return result;
    if (!value->is_array())
        fail(code, std::string(what) + " is not a list");
    for (const auto& element : *value) {
        if (!element.is_string())
            fail(code, std::string(what) + " holds a value that is not a text");
        result.push_back(element.get<std::string>());
    }
    return result;
}

std::optional<std::string> text(const json& object, const char* key, const char* code, const char* what)
{
    const json* value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        fail(code, std::string(what) + " is not a text");
    return value->get<std::string>();
}

std::optional<long long> integer(const json& object, const char* key, long long min, long long max, const char* code,
    const char* what)
{
    const json* value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_number_integer())
        fail(code, std::string(what) + " is not a whole number");
    if (value->is_number_unsigned() && value->get<unsigned long long>() > static_cast<unsigned long long>(max))
        fail(code, std::string(what) + " " + value->dump() + " is out of range");
    long long number = value->get<long long>();
    if (number < min || number > max)
        fail(code, std::string(what) + " " + std::to_string(number) + " is out of range");
    return number;
}

// Keys that would run a program, a plugin or a script as root, or name a local file: WireGuard's
// PreUp to PostDown, OpenVPN's program and file directives, and anything about scripts. Compared
// without case and punctuation ("route_up" is "route-up").
bool isHookKey(std::string_view key)
{
    std::string folded;
    for (char c : key) {
        if ((c >= 'A' && c <= 'Z'))
            folded += char(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            folded += c;
    }
    static const std::set<std::string> hooks {
        // WireGuard.
        "preup", "postup", "predown", "postdown",
        // OpenVPN directives that run a program or load code.
        "up", "down", "routeup", "routepredown", "ipchange", "tlsverify", "authuserpassverify", "clientconnect",
        "clientdisconnect", "learnaddress", "plugin", "iproute", "engine", "providers", "pkcs11providers",
        // OpenVPN directives that read or write a file.
        "secret", "pkcs12", "dh", "extracerts", "crlverify", "capath", "askpass", "config", "cd", "chroot", "log",
        "logappend", "status", "writepid", "tmpdir", "management", "replaypersist", "httpproxyuserpass",
        "tlsexportcert", "devnode", "ifconfigpoolpersist", "clientconfigdir", "authgentokensecret", "pkcs11id",
    };
    return hooks.count(folded) > 0 || folded.find("script") != std::string::npos;
}

void refuseHooks(const json& value)
{
    if (value.is_object()) {
        for (const auto& [key, child] : value.items()) {
            if (isHookKey(key))
                fail(codes::scriptsNotAllowed, "The setting " + shown(key) + " would run a program or name a file");
            refuseHooks(child);
        }
    } else if (value.is_array()) {
        for (const auto& child : value)
            refuseHooks(child);
    }
}

IpSubnet subnetOf(std::string_view entry, const char* code, const char* what, const std::string& where)
{
    auto subnet = parseIpSubnet(trimmed(entry));
    if (!subnet)
        fail(code, described(what, entry, where) + " is not an address or subnet");
    return *subnet;
}

std::string keyOf(std::string_view value, const char* what)
{
    if (!isWireGuardKey(value))
        fail(codes::invalidKey, std::string(what) + " is not a 32-byte key in base64");
    return std::string(trimmed(value));
}

std::vector<RoutePlan> routeList(const json& family, const char* key, int expectedFamily)
{
    std::vector<RoutePlan> routes;
    const json* list = member(family, key);
    if (!list)
        return routes;
    if (!list->is_array())
        fail(codes::invalidRoute, std::string("The route list ") + key + " is not a list");
    for (std::size_t index = 0; index < list->size(); ++index) {
        const json& route = (*list)[index];
        if (!route.is_object())
            fail(codes::invalidRoute, "A route is not an object");
        RoutePlan plan;
        std::string where = "of route " + std::to_string(index + 1) + " in " + key;
        auto destination = text(route, "destination", codes::invalidRoute, "A route destination");
        if (destination) {
            plan.destination = subnetOf(*destination, codes::invalidRoute, "Route destination", where);
        } else {
            IpAddress any;
            any.family = expectedFamily;
            plan.destination = IpSubnet { any, 0 };
        }
        if (auto gateway = text(route, "gateway", codes::invalidRoute, "A route gateway")) {
            auto address = parseIpAddress(trimmed(*gateway));
            if (!address)
                fail(codes::invalidRoute, described("Route gateway", *gateway, where) + " is not an address");
            if (address->family != plan.destination.address.family)
                fail(codes::invalidRoute, described("Route gateway", *gateway, where) + " is of another address family");
            plan.gateway = *address;
        }
        routes.push_back(plan);
    }
    return routes;
}

void readDns(const json& dns, TunnelPlan& plan)
{
    auto servers = textList(dns, "servers", codes::invalidDnsServer, "The DNS server list");
    for (std::size_t index = 0; index < servers.size(); ++index) {
        const auto& server = servers[index];
        auto address = parseIpAddress(trimmed(server));
        if (!address)
            fail(codes::invalidDnsServer, described("DNS server", server, atPosition(index)) + " is not an address");
        plan.dnsServers.push_back(*address);
    }
    std::vector<std::string> domains;
    if (auto name = text(dns, "domainName", codes::invalidDnsDomain, "The DNS domain name"))
        domains.push_back(*name);
    for (auto& domain : textList(dns, "searchDomains", codes::invalidDnsDomain, "The DNS search domain list"))
        domains.push_back(std::move(domain));
    for (std::size_t index = 0; index < domains.size(); ++index) {
        const auto& domain = domains[index];
        auto name = std::string(trimmed(domain));
        if (!isDomainName(name))
            fail(codes::invalidDnsDomain, described("DNS domain", domain, atPosition(index)) + " is not a domain name");
        if (std::find(plan.searchDomains.begin(), plan.searchDomains.end(), name) == plan.searchDomains.end())
            plan.searchDomains.push_back(name);
    }
}

void readWireGuard(const json& value, TunnelPlan& plan)
{
    const json* configuration = member(value, "configuration");
    if (!configuration || !configuration->is_object())
        fail(codes::invalidConfiguration, "The WireGuard module has no configuration");
    const json& interface = objectMember(*configuration, "interface", codes::invalidConfiguration, "The interface");

    auto privateKey = text(interface, "privateKey", codes::invalidKey, "The private key");
    if (!privateKey || trimmed(*privateKey).empty())
        fail(codes::invalidKey, "The interface has no private key");
    plan.privateKey = keyOf(*privateKey, "The private key");
    auto addresses = textList(interface, "addresses", codes::invalidAddress, "The address list");
    for (std::size_t index = 0; index < addresses.size(); ++index)
        plan.addresses.push_back(subnetOf(addresses[index], codes::invalidAddress, "Address", atPosition(index) + " in addresses"));
    if (auto mtu = integer(interface, "mtu", 576, 65535, codes::invalidMtu, "The MTU"))
        plan.mtu = int(*mtu);
    if (auto port = integer(interface, "listenPort", 0, 65535, codes::invalidListenPort, "The listen port"); port && *port)
        plan.listenPort = int(*port);
    if (auto mark = integer(interface, "fwMark", 0, 0xffffffffLL, codes::invalidConfiguration, "The firewall mark"); mark && *mark)
        plan.fwMark = std::uint32_t(*mark);
    plan.ignoresTable = member(interface, "table") != nullptr;
    if (const json* dns = member(interface, "dns")) {
        if (!dns->is_object())
            fail(codes::invalidDnsServer, "The interface's DNS settings are not an object");
        readDns(*dns, plan);
    }

    const json* peers = member(*configuration, "peers");
    if (peers && !peers->is_array())
        fail(codes::invalidConfiguration, "The peer list is not a list");
    std::set<std::string> seen;
    static const json emptyPeer = json::object();
    const json noPeers = json::array();
    const json& peerList = peers ? *peers : noPeers;
    for (std::size_t peerIndex = 0; peerIndex < peerList.size(); ++peerIndex) {
        const json& element = peerList[peerIndex];
        std::string ofPeer = "of peer " + std::to_string(peerIndex + 1);
        if (!element.is_null() && !element.is_object())
            fail(codes::invalidConfiguration, "A peer is not an object");
        const json& peer = element.is_null() ? emptyPeer : element;
        PeerPlan result;
        auto publicKey = text(peer, "publicKey", codes::invalidKey, "A peer's public key");
        if (!publicKey || trimmed(*publicKey).empty())
            fail(codes::invalidKey, "A peer has no public key");
        result.publicKey = keyOf(*publicKey, "A peer's public key");
        if (!seen.insert(result.publicKey).second)
            fail(codes::invalidKey, "Two peers have the same public key");
        if (auto psk = text(peer, "preSharedKey", codes::invalidKey, "A peer's pre-shared key"); psk && !trimmed(*psk).empty())
            result.presharedKey = keyOf(*psk, "A peer's pre-shared key");
        if (auto endpoint = text(peer, "endpoint", codes::invalidEndpoint, "A peer's endpoint");
            endpoint && !trimmed(*endpoint).empty()) {
            result.endpoint = parseEndpoint(*endpoint);
            if (!result.endpoint)
                fail(codes::invalidEndpoint, described("Endpoint", *endpoint, ofPeer) + " is not a host and port");
        }
        auto allowed = textList(peer, "allowedIPs", codes::invalidRoute, "A peer's allowed IPs");
        for (std::size_t index = 0; index < allowed.size(); ++index)
            result.allowedIps.push_back(subnetOf(allowed[index], codes::invalidRoute, "Allowed IP", atPosition(index) + " " + ofPeer));
        if (auto keepAlive = integer(peer, "keepAlive", 0, 65535, codes::invalidKeepAlive, "The keep-alive"))
            result.keepAlive = int(*keepAlive);
        plan.peers.push_back(std::move(result));
    }
}

void readIpModule(const json& value, TunnelPlan& plan)
{
    for (auto [key, family] : { std::pair { "ipv4", 4 }, std::pair { "ipv6", 6 } }) {
        const json& settings = objectMember(value, key, codes::invalidRoute, "The IP settings");
        auto subnets = textList(settings, "subnets", codes::invalidAddress, "The IP module's subnets");
        for (std::size_t index = 0; index < subnets.size(); ++index)
            plan.addresses.push_back(subnetOf(subnets[index], codes::invalidAddress, "Address",
                atPosition(index) + " in the IP module's " + key + " subnets"));
        for (const auto& route : routeList(settings, "includedRoutes", family))
            plan.includedRoutes.push_back(route);
        for (const auto& route : routeList(settings, "excludedRoutes", family))
            plan.excludedRoutes.push_back(route);
    }
    if (auto mtu = integer(value, "mtu", 576, 65535, codes::invalidMtu, "The MTU"))
        plan.mtu = int(*mtu);
}

struct ModuleRef {
    std::string type;
    const json* value;
};

TunnelPlan plan(const json& profile)
{
    if (!profile.is_object())
        fail(codes::invalidConfiguration, "The configuration is not a profile document");
    auto activeIds = textList(profile, "activeModulesIds", codes::invalidConfiguration, "The active module list");
    std::set<std::string> active(activeIds.begin(), activeIds.end());
    const json* modules = member(profile, "modules");
    if (!modules || !modules->is_array())
        fail(codes::invalidConfiguration, "The profile has no module list");

    std::vector<ModuleRef> activeModules;
    for (const auto& module : *modules) {
        if (!module.is_object() || !module.contains("type") || !module["type"].is_string() || !module.contains("value")
            || !module["value"].is_object())
            fail(codes::invalidConfiguration, "A module is not a module document");
        const json& value = module["value"];
        auto id = text(value, "id", codes::invalidConfiguration, "A module id");
        if (id && active.count(*id))
            activeModules.push_back({ module["type"].get<std::string>(), &value });
    }
    auto first = [&](std::string_view type) -> const json* {
        for (const auto& module : activeModules) {
            if (module.type == type)
                return module.value;
        }
        return nullptr;
    };

    TunnelPlan result;
    const ModuleRef* tunnel = nullptr;
    for (const auto& module : activeModules) {
        if (module.type == "WireGuard" || module.type == "OpenVPN") {
            tunnel = &module;
            break;
        }
    }
    if (!tunnel)
        fail(codes::noTunnelModule, "The profile has no active WireGuard or OpenVPN module");
    refuseHooks(*tunnel->value);
    if (tunnel->type == "OpenVPN") {
        try {
            result.openVpn = readOpenVpnModule(*tunnel->value);
        } catch (const OpenVpnRefusal& refusal) {
            throw PlanFailure { refusal.code, refusal.what() };
        }
        result.kind = TunnelKind::openVpn;
        result.dnsServers = result.openVpn->dnsServers;
        result.searchDomains = result.openVpn->searchDomains;
    } else {
        readWireGuard(*tunnel->value, result);
    }

    if (const json* ip = first("IP"))
        readIpModule(*ip, result);
    if (const json* dns = first("DNS")) {
        // The module's own servers replace the interface's, unless it defers to the VPN's settings.
        bool inherits = dns->contains("inheritsVPN") && (*dns)["inheritsVPN"] == true;
        TunnelPlan fromModule;
        readDns(*dns, fromModule);
        if (!inherits && !fromModule.dnsServers.empty()) {
            result.dnsServers = fromModule.dnsServers;
            result.searchDomains = fromModule.searchDomains;
        }
    }
    if (const json* behavior = member(profile, "behavior"); behavior && behavior->is_object())
        result.includesAllNetworks = behavior->contains("includesAllNetworks") && (*behavior)["includesAllNetworks"] == true;
    // Everything into an OpenVPN tunnel: its own way of taking the default route.
    if (result.openVpn && result.includesAllNetworks && !result.openVpn->redirectGateway)
        result.openVpn->redirectGateway = std::vector<std::string> {};
    return result;
}

} // namespace

PlanResult planTunnel(std::string_view configurationLine)
{
    json profile;
    try {
        auto limitNesting = [](int depth, json::parse_event_t, json&) {
            if (depth > maxNesting)
                throw std::length_error("nesting");
            return true;
        };
        profile = json::parse(configurationLine, limitNesting);
    } catch (const std::length_error&) {
        return PlanError { codes::invalidConfiguration, "The configuration is nested too deeply" };
    } catch (const json::exception&) {
        return PlanError { codes::invalidConfiguration, "The configuration is not valid JSON" };
    }
    try {
        return plan(profile);
    } catch (const PlanFailure& failure) {
        return PlanError { failure.code, failure.detail };
    }
}

std::vector<RoutePlan> tunnelRoutes(const TunnelPlan& plan, bool ipv6Available)
{
    std::vector<RoutePlan> routes;
    std::set<std::string> seen;
    auto add = [&](IpSubnet destination, std::optional<IpAddress> gateway) {
        destination = destination.network();
        if (destination.prefix == 0) {
            // Two halves are more specific than any existing default route, which then stays for bypasses.
            IpSubnet low = destination;
            low.prefix = 1;
            IpSubnet high = low;
            high.address.bytes[0] = 0x80;
            for (auto half : { low, high }) {
                if (seen.insert(half.text()).second)
                    routes.push_back({ half, gateway });
            }
            return;
        }
        if (seen.insert(destination.text()).second)
            routes.push_back({ destination, gateway });
    };
    for (const auto& peer : plan.peers) {
        for (const auto& subnet : peer.allowedIps)
            add(subnet, std::nullopt);
    }
    for (const auto& route : plan.includedRoutes)
        add(route.destination, route.gateway);
    if (plan.includesAllNetworks) {
        IpAddress any4;
        any4.family = 4;
        add({ any4, 0 }, std::nullopt);
        if (ipv6Available) {
            IpAddress any6;
            any6.family = 6;
            add({ any6, 0 }, std::nullopt);
        }
    }
    return routes;
}

} // namespace kestrine::helper
