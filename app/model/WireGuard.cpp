/*
 * Reads and edits a WireGuard configuration held as loose JSON, checks it, and works out the
 * routes that leave private IPv4 space out of a peer's allowed IPs. Reads go from the module's
 * "configuration" map to its "interface" and "peers" members, and a member that is missing or of
 * the wrong type counts as empty. Edits copy these maps, change the copy and end in
 * withConfiguration, which makes the new Module. The check walks the same raw maps rather than the
 * views and gathers issues under field keys. The route functions compare entries in canonical text
 * and share tables that are built on first use.
 */
#include "app/model/WireGuard.h"

#include "app/model/IPAddress.h"
#include "app/model/Localization.h"

#include "corvane_core/support/Bytes.h"
#include "corvane_core/support/TextTrim.h"

#include <algorithm>
#include <unordered_set>

namespace kestrine {

namespace {

// Returns a copy, so callers may change the result, and may keep it after the map it came from is
// gone. A missing, null or non-object value turns into an empty map, which spares callers a type
// check at each level.
cv::Value mapOrEmpty(const cv::Value* value)
{
    return value && value->is_object() ? *value : cv::Value::object();
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            text += separator;
        text += parts[i];
    }
    return text;
}

// The test for empty is needed because all_of is true for an empty range. Signs, blanks and
// decimal points fail, so "-1" and "1.5" are not digits.
bool isDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole number in [low, high] written as plain digits.
bool isNumberWithin(std::string_view text, long low, long high)
{
    // The length limit keeps std::stol from overflowing: nine digits give at most 999999999, which
    // fits even a 32-bit long. Leading zeros count towards the nine.
    if (!isDigits(text) || text.size() > 9)
        return false;
    long value = std::stol(std::string(text));
    return value >= low && value <= high;
}

// Compares ASCII ranges directly, so the answer does not depend on the locale, as std::isalnum
// would.
bool isAlnum(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isEndpointHost(std::string_view host)
{
    // The empty test must come first, because front() and back() are undefined on an empty view. A
    // host such as "-a.example" or "a.example." fails here, since dots and hyphens may stand only
    // between letters or digits.
    if (host.empty() || !isAlnum(host.front()) || !isAlnum(host.back()))
        return false;
    return std::all_of(host.begin(), host.end(), [](char c) { return isAlnum(c) || c == '.' || c == '-'; });
}

// The first entry of the list text that the parser rejects.
template<typename Parse>
std::optional<std::string> firstRejected(const std::vector<std::string>& entries, Parse parse)
{
    for (const auto& entry : splitListText(joined(entries, ",")))
        if (!parse(entry))
            return entry;
    return std::nullopt;
}

} // namespace

std::string wireGuardText(const cv::Value* value)
{
    if (!value || value->is_null())
        return {};
    if (value->is_string())
        return value->get<std::string>();
    // Numbers take this path, so an MTU stored as the number 1420 and one stored as the text
    // "1420" read the same to the views and the check.
    return cv::dumpValue(*value);
}

std::vector<std::string> wireGuardTexts(const cv::Value* list)
{
    std::vector<std::string> texts;
    if (list && list->is_array())
        for (const auto& element : *list)
            texts.push_back(wireGuardText(&element));
    return texts;
}

// Peer view.

WireGuardPeerView::WireGuardPeerView(cv::Value peer) : m_peer(peer.is_object() ? std::move(peer) : cv::Value::object()) { }

std::string WireGuardPeerView::publicKey() const { return wireGuardText(cv::findMember(m_peer, "publicKey")); }
std::string WireGuardPeerView::preSharedKey() const { return wireGuardText(cv::findMember(m_peer, "preSharedKey")); }
std::vector<std::string> WireGuardPeerView::allowedIPs() const { return wireGuardTexts(cv::findMember(m_peer, "allowedIPs")); }
std::string WireGuardPeerView::allowedIPsText() const { return joined(allowedIPs(), ","); }
std::string WireGuardPeerView::keepAliveText() const { return wireGuardText(cv::findMember(m_peer, "keepAlive")); }
std::string WireGuardPeerView::endpoint() const { return bracketIPv6Endpoint(wireGuardText(cv::findMember(m_peer, "endpoint"))); }

// Works on a copy, so this view keeps its old peer. A JSON null passed as the value is stored as
// null; only an empty optional removes the key.
WireGuardPeerView WireGuardPeerView::withKey(std::string_view key, std::optional<cv::Value> value) const
{
    cv::Value peer = m_peer;
    if (value)
        peer[std::string(key)] = std::move(*value);
    else
        peer.erase(std::string(key));
    return WireGuardPeerView(std::move(peer));
}

// Module view.

bool WireGuardModuleView::hasConfiguration() const
{
    const cv::Value* configuration = cv::findMember(m_module.valueRef(), "configuration");
    return configuration && configuration->is_object();
}

cv::Value WireGuardModuleView::configuration() const { return mapOrEmpty(cv::findMember(m_module.valueRef(), "configuration")); }

// The pointer from findMember leads into the temporary map that configuration() returns. That map
// lives until the end of this full expression, and mapOrEmpty copies the member before then, so
// the pointer must not be kept in a variable here.
cv::Value WireGuardModuleView::interface() const { return mapOrEmpty(cv::findMember(configuration(), "interface")); }

std::optional<cv::Value> WireGuardModuleView::dns() const
{
    // The map is held in a local because findMember returns a pointer into it; the other getters
    // that read the interface do the same.
    cv::Value interfaceMap = interface();
    const cv::Value* dns = cv::findMember(interfaceMap, "dns");
    if (!dns || !dns->is_object())
        return std::nullopt;
    return *dns;
}

std::string WireGuardModuleView::privateKey() const
{
    cv::Value interfaceMap = interface();
    return wireGuardText(cv::findMember(interfaceMap, "privateKey"));
}

std::string WireGuardModuleView::mtuText() const
{
    cv::Value interfaceMap = interface();
    return wireGuardText(cv::findMember(interfaceMap, "mtu"));
}

std::vector<std::string> WireGuardModuleView::addresses() const
{
    cv::Value interfaceMap = interface();
    return wireGuardTexts(cv::findMember(interfaceMap, "addresses"));
}

std::vector<std::string> WireGuardModuleView::dnsServers() const
{
    auto map = dns();
    return map ? wireGuardTexts(cv::findMember(*map, "servers")) : std::vector<std::string> {};
}

std::vector<std::string> WireGuardModuleView::searchDomains() const
{
    auto map = dns();
    if (!map)
        return {};
    std::vector<std::string> domains = wireGuardTexts(cv::findMember(*map, "searchDomains"));
    const cv::Value* name = cv::findMember(*map, "domainName");
    if (name && !name->is_null()) {
        std::string text = wireGuardText(name);
        // The domain name goes first unless it already leads the list. Only the first entry is
        // compared: name "a" with domains "b", "a" gives "a", "b", "a".
        if (domains.empty() || domains.front() != text)
            domains.insert(domains.begin(), text);
    }
    return domains;
}

std::vector<WireGuardPeerView> WireGuardModuleView::peers() const
{
    std::vector<WireGuardPeerView> views;
    cv::Value configurationMap = configuration();
    const cv::Value* peers = cv::findMember(configurationMap, "peers");
    if (peers && peers->is_array())
        for (const auto& peer : *peers)
            views.emplace_back(peer);
    return views;
}

Module WireGuardModuleView::withConfiguration(cv::Value configuration) const
{
    return m_module.withValueKey("configuration", std::move(configuration));
}

Module WireGuardModuleView::withInterfaceKey(std::string_view key, std::optional<cv::Value> value) const
{
    cv::Value interfaceMap = interface();
    if (value)
        interfaceMap[std::string(key)] = std::move(*value);
    else
        interfaceMap.erase(std::string(key));
    // An interface written here always has a private key and an address list, even if the call
    // just removed one of them: removing "privateKey" leaves it as "".
    if (!interfaceMap.contains("privateKey"))
        interfaceMap["privateKey"] = "";
    if (!interfaceMap.contains("addresses"))
        interfaceMap["addresses"] = cv::Value::array();
    return withInterface(std::move(interfaceMap));
}

Module WireGuardModuleView::withInterface(cv::Value interface) const
{
    cv::Value configurationMap = configuration();
    configurationMap["interface"] = std::move(interface);
    // Completes the configuration with an empty peer list, so that setting one interface field on
    // a module without a configuration still gives both parts.
    if (!configurationMap.contains("peers"))
        configurationMap["peers"] = cv::Value::array();
    return withConfiguration(std::move(configurationMap));
}

Module WireGuardModuleView::withPeers(const std::vector<WireGuardPeerView>& peers) const
{
    cv::Value configurationMap = configuration();
    const cv::Value* interfaceMap = cv::findMember(configurationMap, "interface");
    // An interface that is already a map is kept as it is; only a missing or non-map one is
    // replaced by the empty skeleton. The pointer must not be used after this assignment, which
    // can replace the value it leads to.
    if (!interfaceMap || !interfaceMap->is_object())
        configurationMap["interface"] = cv::Value { { "privateKey", "" }, { "addresses", cv::Value::array() } };
    cv::Value list = cv::Value::array();
    for (const auto& peer : peers)
        list.push_back(peer.json());
    configurationMap["peers"] = std::move(list);
    return withConfiguration(std::move(configurationMap));
}

Module WireGuardModuleView::withPeerAt(std::size_t index, const WireGuardPeerView& peer) const
{
    auto list = peers();
    // An index past the end returns the module unchanged rather than adding a peer.
    if (index >= list.size())
        return m_module;
    list[index] = peer;
    return withPeers(list);
}

Module WireGuardModuleView::withPrivateKey(std::string_view key) const
{
    std::string trimmed = cv::trimmedText(key);
    if (trimmed.empty())
        return m_module;
    return withInterfaceKey("privateKey", cv::Value(trimmed));
}

// Issues.

std::string_view wireGuardIssueMessageKey(WireGuardIssueKind kind)
{
    // There is no default case, so a compiler can warn when a new kind has no key. The empty
    // return after the switch serves only values outside the enumeration.
    switch (kind) {
    case WireGuardIssueKind::privateKeyRequired: return "errors.wireguard.interface.private_key.required";
    case WireGuardIssueKind::privateKeyInvalid: return "errors.wireguard.interface.private_key.invalid";
    case WireGuardIssueKind::addressInvalid: return "errors.wireguard.interface.address.invalid";
    case WireGuardIssueKind::mtuInvalid: return "errors.wireguard.interface.mtu.invalid";
    case WireGuardIssueKind::dnsInvalid: return "errors.wireguard.interface.dns.invalid";
    case WireGuardIssueKind::publicKeyRequired: return "errors.wireguard.peer.public_key.required";
    case WireGuardIssueKind::publicKeyInvalid: return "errors.wireguard.peer.public_key.invalid";
    case WireGuardIssueKind::publicKeyDuplicated: return "errors.wireguard.peer.public_key.duplicated";
    case WireGuardIssueKind::preSharedKeyInvalid: return "errors.wireguard.peer.pre_shared_key.invalid";
    case WireGuardIssueKind::allowedIPsInvalid: return "errors.wireguard.peer.allowed_ips.invalid";
    case WireGuardIssueKind::endpointInvalid: return "errors.wireguard.peer.endpoint.invalid";
    case WireGuardIssueKind::keepAliveInvalid: return "errors.wireguard.peer.persistent_keepalive.invalid";
    }
    return {};
}

std::string WireGuardIssue::message() const
{
    // The kinds listed here put the rejected text into their message. The key kinds take no
    // argument, and validateWireGuard gives them an empty detail. A new kind whose message needs
    // the detail must be added to this list.
    switch (kind) {
    case WireGuardIssueKind::addressInvalid:
    case WireGuardIssueKind::mtuInvalid:
    case WireGuardIssueKind::dnsInvalid:
    case WireGuardIssueKind::allowedIPsInvalid:
    case WireGuardIssueKind::endpointInvalid:
    case WireGuardIssueKind::keepAliveInvalid:
        return localize(wireGuardIssueMessageKey(kind), { detail });
    default:
        return localize(wireGuardIssueMessageKey(kind));
    }
}

std::string WireGuardIssue::text() const { return "WireGuardIssue(" + enumName(kind) + ", " + detail + ")"; }

// Returns a pointer into the given list, so it holds only while that list exists and is not
// changed.
const WireGuardIssue* findWireGuardIssue(const WireGuardIssues& issues, std::string_view key)
{
    for (const auto& [name, issue] : issues)
        if (name == key)
            return &issue;
    return nullptr;
}

// Each field key is added at most once, because the tests on one field exclude each other and list
// fields report only their first bad entry. The keys are fixed names for the interface and
// "peer-N-…" for peers; whoever looks an issue up with findWireGuardIssue must use the same
// spelling.
WireGuardIssues validateWireGuard(const cv::Value* configuration)
{
    WireGuardIssues issues;
    if (!configuration || !configuration->is_object())
        return issues;
    auto add = [&](std::string key, WireGuardIssueKind kind, std::string detail = {}) {
        issues.emplace_back(std::move(key), WireGuardIssue { kind, std::move(detail) });
    };
    cv::Value interfaceMap = mapOrEmpty(cv::findMember(*configuration, "interface"));

    std::string privateKey = cv::trimmedText(wireGuardText(cv::findMember(interfaceMap, "privateKey")));
    if (privateKey.empty())
        add("private-key", WireGuardIssueKind::privateKeyRequired);
    else if (!isWireGuardKey(privateKey))
        add("private-key", WireGuardIssueKind::privateKeyInvalid);

    if (auto bad = firstRejected(wireGuardTexts(cv::findMember(interfaceMap, "addresses")), parseIPSubnet))
        add("addresses", WireGuardIssueKind::addressInvalid, *bad);

    std::string mtu = cv::trimmedText(wireGuardText(cv::findMember(interfaceMap, "mtu")));
    // The MTU is optional, so empty text passes. "1420" is accepted, while "575" and "1420.5" are
    // reported with their text as the detail.
    if (!mtu.empty() && !isNumberWithin(mtu, 576, 65535))
        add("mtu", WireGuardIssueKind::mtuInvalid, mtu);

    const cv::Value* dns = cv::findMember(interfaceMap, "dns");
    if (dns && dns->is_object())
        if (auto bad = firstRejected(wireGuardTexts(cv::findMember(*dns, "servers")), parseIPAddress))
            add("dns-servers", WireGuardIssueKind::dnsInvalid, *bad);

    const cv::Value* peers = cv::findMember(*configuration, "peers");
    if (!peers || !peers->is_array())
        return issues;
    std::unordered_set<std::string> seenKeys;
    for (std::size_t i = 0; i < peers->size(); ++i) {
        // A peer that is not a map is checked as an empty one and so reports a missing public key,
        // instead of being skipped.
        cv::Value peer = mapOrEmpty(&(*peers)[i]);
        // Peer numbers in the keys start at 1, so the element at index 0 reports under "peer-1".
        std::string prefix = "peer-" + std::to_string(i + 1);
        std::string publicKey = cv::trimmedText(wireGuardText(cv::findMember(peer, "publicKey")));
        if (publicKey.empty())
            add(prefix + "-public-key", WireGuardIssueKind::publicKeyRequired);
        else if (!isWireGuardKey(publicKey))
            add(prefix + "-public-key", WireGuardIssueKind::publicKeyInvalid);
        else if (!seenKeys.insert(publicKey).second)
            add(prefix + "-public-key", WireGuardIssueKind::publicKeyDuplicated);

        std::string preSharedKey = cv::trimmedText(wireGuardText(cv::findMember(peer, "preSharedKey")));
        if (!preSharedKey.empty() && !isWireGuardKey(preSharedKey))
            add(prefix + "-preshared-key", WireGuardIssueKind::preSharedKeyInvalid);

        // The endpoint is put in brackets first, because checkWireGuardEndpoint rejects an IPv6
        // host without them. The stored text "fd00::1:51820" is checked as "[fd00::1]:51820" and
        // passes.
        if (auto issue = checkWireGuardEndpoint(bracketIPv6Endpoint(wireGuardText(cv::findMember(peer, "endpoint")))))
            issues.emplace_back(prefix + "-endpoint", *issue);

        if (auto bad = firstRejected(wireGuardTexts(cv::findMember(peer, "allowedIPs")), parseIPSubnet))
            add(prefix + "-allowed-ips", WireGuardIssueKind::allowedIPsInvalid, *bad);

        std::string keepAlive = cv::trimmedText(wireGuardText(cv::findMember(peer, "keepAlive")));
        if (!keepAlive.empty() && !isNumberWithin(keepAlive, 0, 65535))
            add(prefix + "-keep-alive", WireGuardIssueKind::keepAliveInvalid, keepAlive);
    }
    return issues;
}

bool isWireGuardKey(std::string_view text)
{
    std::string_view key = cv::trimText(text);
    // Base64 writes 32 bytes as ten full groups of three and one of two, which makes 11 × 4 = 44
    // characters with one "=" at the end. Text of 44 characters ending in "==" passes this line
    // but decodes to at most 31 bytes, so the size test below is still needed.
    if (key.size() != 44 || key.back() != '=')
        return false;
    auto bytes = cv::base64Decode(key);
    return bytes && bytes->size() == 32;
}

std::optional<WireGuardIssue> checkWireGuardEndpoint(std::string_view text)
{
    std::string endpoint = cv::trimmedText(text);
    if (endpoint.empty())
        return std::nullopt;
    auto invalid = [&] { return WireGuardIssue { WireGuardIssueKind::endpointInvalid, endpoint }; };
    std::string_view view = endpoint;
    std::string_view port;
    if (view.front() == '[') {
        // In "[fd00::1]:51820" the "]:" is found at index 8, so the address is the 7 characters
        // from index 1 and the port starts at index 10.
        std::size_t close = view.find("]:");
        if (close == std::string_view::npos)
            return invalid();
        auto address = parseIPAddress(view.substr(1, close - 1));
        if (!address || address->isV4() || view.substr(1, close - 1) != cv::trimText(view.substr(1, close - 1)))
            return invalid();
        port = view.substr(close + 2);
    } else {
        std::size_t colon = view.rfind(':');
        if (colon == std::string_view::npos || colon == 0)
            return invalid();
        std::string_view host = view.substr(0, colon);
        // A colon left in the host means an IPv6 address without brackets, whose port cannot be
        // told apart with certainty.
        if (host.find(':') != std::string_view::npos || !isEndpointHost(host))
            return invalid();
        port = view.substr(colon + 1);
    }
    // The length limit turns down padded ports that the range test would accept: "051820" has six
    // characters though its value is in range. Port 0 and an empty port fail in isNumberWithin.
    if (port.size() > 5 || !isNumberWithin(port, 1, 65535))
        return invalid();
    return std::nullopt;
}

std::string bracketIPv6Endpoint(std::string_view text)
{
    if (text.empty() || text.front() == '[')
        return std::string(text);
    // The last colon is taken as the port separator, and a second colon before it marks the host
    // as IPv6. "fd00::1:51820" splits into "fd00::1" and ":51820", while "host:51820" has no other
    // colon and stays as it is.
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::string(text);
    std::string_view host = text.substr(0, colon);
    if (host.find(':') == std::string_view::npos)
        return std::string(text);
    return "[" + std::string(host) + "]" + std::string(text.substr(colon));
}

std::vector<std::string> splitListText(std::string_view text)
{
    std::vector<std::string> entries;
    std::size_t start = 0;
    // The bound includes text.size() because a trailing comma puts start exactly there; substr
    // allows that and yields an empty part, which is dropped. "a,,b," gives "a" and "b".
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        std::string entry = cv::trimmedText(text.substr(start, end - start));
        if (!entry.empty())
            entries.push_back(std::move(entry));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return entries;
}

std::optional<int> wireGuardWholeNumber(std::string_view text)
{
    std::string_view trimmed = cv::trimText(text);
    // The range test runs before std::stoi, which would throw on text that is not a number or is
    // too large.
    if (!isNumberWithin(trimmed, 0, 65535))
        return std::nullopt;
    return std::stoi(std::string(trimmed));
}

// Private ranges.

const std::vector<std::string>& privateIPv4Ranges()
{
    static const std::vector<std::string> ranges { "10.0.0.0/8", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12",
        "192.168.0.0/16", "224.0.0.0/3" };
    return ranges;
}

std::optional<IPv4Range> ipv4RangeOf(std::string_view text)
{
    auto subnet = parseIPSubnet(text);
    if (!subnet || !subnet->isV4())
        return std::nullopt;
    const auto& b = subnet->address.bytes;
    std::uint64_t address = (std::uint64_t(b[0]) << 24) | (std::uint64_t(b[1]) << 16) | (std::uint64_t(b[2]) << 8) | b[3];
    int hostBits = 32 - subnet->prefixLength;
    std::uint64_t size = std::uint64_t(1) << hostBits;
    std::uint64_t first = address & ~(size - 1) & 0xFFFFFFFFu;
    return IPv4Range { std::uint32_t(first), std::uint32_t(first + size - 1) };
}

std::vector<std::string> rangeToSubnets(IPv4Range range)
{
    std::vector<std::string> subnets;
    std::uint64_t start = range.first;
    const std::uint64_t last = range.last;
    while (start <= last) {
        // A subnet must start at a multiple of its size, so the lowest set bit of start is the
        // largest block allowed there. Zero has no set bit and may start the whole address space.
        // The loop below halves the block until it ends within the range.
        std::uint64_t block = start == 0 ? (std::uint64_t(1) << 32) : (start & (~start + 1));
        while (start + block - 1 > last)
            block >>= 1;
        int bits = 0;
        while ((std::uint64_t(1) << bits) < block)
            ++bits;
        IPAddress address { { std::uint8_t(start >> 24), std::uint8_t(start >> 16), std::uint8_t(start >> 8), std::uint8_t(start) } };
        subnets.push_back(formatIpAddress(address) + "/" + std::to_string(32 - bits));
        start += block;
    }
    return subnets;
}

const std::vector<std::string>& nonPrivateIPv4Routes()
{
    static const std::vector<std::string> routes = [] {
        IPv4Range base = *ipv4RangeOf("0.0.0.0/0");
        std::vector<IPv4Range> ranges;
        for (const auto& text : privateIPv4Ranges())
            ranges.push_back(*ipv4RangeOf(text));
        std::sort(ranges.begin(), ranges.end(), [](const IPv4Range& a, const IPv4Range& b) { return a.first < b.first; });
        std::vector<std::string> result;
        std::uint64_t cursor = base.first;
        for (const auto& range : ranges) {
            if (range.last < cursor || range.first > base.last)
                continue;
            if (cursor < range.first)
                for (auto& subnet : rangeToSubnets({ std::uint32_t(cursor), range.first - 1 }))
                    result.push_back(std::move(subnet));
            cursor = std::max<std::uint64_t>(cursor, std::uint64_t(range.last) + 1);
        }
        if (cursor <= base.last)
            for (auto& subnet : rangeToSubnets({ std::uint32_t(cursor), base.last }))
                result.push_back(std::move(subnet));
        return result;
    }();
    return routes;
}

namespace {

// Gives different spellings of one subnet the same text, so that sets can compare them. These
// texts are matched against the output of rangeToSubnets, so both must write a subnet alike. An
// entry that does not parse is compared by its trimmed text.
std::string canonicalEntry(const std::string& entry)
{
    auto subnet = parseIPSubnet(entry);
    return subnet ? subnet->text() : cv::trimmedText(entry);
}

std::unordered_set<std::string> canonicalSet(const std::vector<std::string>& entries)
{
    std::unordered_set<std::string> set;
    for (const auto& entry : entries)
        set.insert(canonicalEntry(entry));
    return set;
}

const std::unordered_set<std::string>& nonPrivateRouteSet()
{
    static const std::unordered_set<std::string> set(nonPrivateIPv4Routes().begin(), nonPrivateIPv4Routes().end());
    return set;
}

} // namespace

bool excludesPrivateIPs(const std::vector<std::string>& allowedIPs)
{
    auto canonical = canonicalSet(allowedIPs);
    if (canonical.count("0.0.0.0/0"))
        return false;
    for (const auto& route : nonPrivateIPv4Routes())
        if (!canonical.count(route))
            return false;
    return true;
}

bool offersPrivateExclusion(const std::vector<std::string>& allowedIPs)
{
    return canonicalSet(allowedIPs).count("0.0.0.0/0") || excludesPrivateIPs(allowedIPs);
}

// Finds the DNS servers that lie wholly inside one private range, which the exclusion would
// otherwise leave without a route through the peer. IPv6 servers and texts that do not parse are
// passed over.
std::vector<std::string> privateDnsRoutes(const std::vector<std::string>& dnsServers)
{
    std::vector<IPv4Range> ranges;
    for (const auto& text : privateIPv4Ranges())
        ranges.push_back(*ipv4RangeOf(text));
    std::vector<std::string> routes;
    for (const auto& server : dnsServers) {
        auto range = ipv4RangeOf(server);
        if (!range)
            continue;
        bool inside = std::any_of(ranges.begin(), ranges.end(),
            [&](const IPv4Range& r) { return range->first >= r.first && range->last <= r.last; });
        if (inside)
            routes.push_back(canonicalEntry(server));
    }
    return routes;
}

std::vector<std::string> applyPrivateExclusion(const std::vector<std::string>& allowedIPs, const std::vector<std::string>& dnsServers)
{
    if (excludesPrivateIPs(allowedIPs))
        return allowedIPs;
    std::vector<std::string> result;
    for (const auto& entry : allowedIPs) {
        if (canonicalEntry(entry) == "0.0.0.0/0")
            result.insert(result.end(), nonPrivateIPv4Routes().begin(), nonPrivateIPv4Routes().end());
        else
            result.push_back(entry);
    }
    // The set is built after the replacement and grows with each insert, so a DNS route that is
    // already listed, or a server named twice, is not added again.
    auto canonical = canonicalSet(result);
    for (const auto& route : privateDnsRoutes(dnsServers))
        if (canonical.insert(route).second)
            result.push_back(route);
    return result;
}

// Undoes applyPrivateExclusion, and needs the same DNS servers to recognise the routes that were
// added for them; with other servers those entries stay. A route to a private DNS server that was
// listed beforehand is removed too, as the two cannot be told apart.
std::vector<std::string> removePrivateExclusion(const std::vector<std::string>& allowedIPs, const std::vector<std::string>& dnsServers)
{
    if (!excludesPrivateIPs(allowedIPs))
        return allowedIPs;
    auto dnsRoutes = privateDnsRoutes(dnsServers);
    std::unordered_set<std::string> dnsSet(dnsRoutes.begin(), dnsRoutes.end());
    std::vector<std::string> result;
    bool placed = false;
    for (const auto& entry : allowedIPs) {
        std::string canonical = canonicalEntry(entry);
        if (nonPrivateRouteSet().count(canonical)) {
            if (!placed)
                result.push_back("0.0.0.0/0");
            placed = true;
        } else if (!dnsSet.count(canonical)) {
            result.push_back(entry);
        }
    }
    return result;
}

} // namespace kestrine
