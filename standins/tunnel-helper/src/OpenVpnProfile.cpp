/*
 * Turns the OpenVPN module of a profile, given as JSON, into a checked OpenVpnPlan, and turns a
 * plan into the configuration text openvpn reads. readOpenVpnModule() takes the settings one by
 * one through small typed readers, and the first bad value throws an OpenVpnRefusal with a code
 * and a message naming the setting. It ends by writing the text once, so that limits on whole
 * lines are met before a run begins. checkCiphers() compares the plan's ciphers with the names
 * parseCipherList() found in openvpn's own listing. openVpnConfigText() checks every word again
 * unless the helper composed the line itself.
 */
#include "standins/tunnel-helper/src/OpenVpnProfile.h"

#include "standins/tunnel-helper/src/TunnelPlan.h"
#include "standins/engine/src/OpenVpnDirectives.h"

#include <algorithm>
#include <map>

namespace kestrine::helper {

using nlohmann::json;

namespace {

// Being noreturn matters to the callers: after a failed check they use the optional or pointer
// without testing it again.
[[noreturn]] void refuse(const char* code, const std::string& detail)
{
    throw OpenVpnRefusal(code, detail);
}

// The key and the reason are joined into one sentence, so a reason must read on from the name:
// "The OpenVPN setting cipher is not a cipher name".
[[noreturn]] void refuseKey(const std::string& key, const std::string& why)
{
    refuse(codes::invalidConfiguration, "The OpenVPN setting " + key + " " + why);
}

// An explicit null counts as a missing member, and so does any member of something that is not an
// object. The pointer refers into the given JSON and is valid only as long as that lives.
const json* profileMember(const json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// Missing and wrong are kept apart: a missing member gives none, a member of another type is
// refused. The readers below follow the same rule.
std::optional<std::string> text(const json& object, const char* key)
{
    const json* value = profileMember(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        refuseKey(key, "is not a text");
    return value->get<std::string>();
}

// A missing list and an empty one look the same to the caller; where the difference matters, as
// with routingPolicies, profileMember() is asked first.
std::vector<std::string> texts(const json& object, const char* key)
{
    std::vector<std::string> result;
    const json* value = profileMember(object, key);
    if (!value)
        return result;
    if (!value->is_array())
        refuseKey(key, "is not a list");
    for (const auto& element : *value) {
        if (!element.is_string())
            refuseKey(key, "holds a value that is not a text");
        result.push_back(element.get<std::string>());
    }
    return result;
}

bool flag(const json& object, const char* key)
{
    const json* value = profileMember(object, key);
    if (!value)
        return false;
    if (!value->is_boolean())
        refuseKey(key, "is not true or false");
    return value->get<bool>();
}

std::optional<int> number(const json& object, const char* key, long long min, long long max)
{
    const json* value = profileMember(object, key);
    if (!value)
        return std::nullopt;
    // The type is tested before the value is read. A fraction such as 10.0 is refused too, since
    // the JSON library stores it as a floating-point number. Both limits must fit an int for the
    // cast below.
    if (!value->is_number_integer() || value->get<long long>() < min || value->get<long long>() > max)
        refuseKey(key, "is not a whole number from " + std::to_string(min) + " to " + std::to_string(max));
    return int(value->get<long long>());
}

std::string lower(std::string_view text)
{
    std::string out(text);
    // The character goes in as unsigned char because std::tolower is undefined for negative
    // values, which bytes above 0x7f can be in a plain char.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Cipher and digest names: letters, digits, "-" and "_", as openvpn lists them.
bool isAlgorithmName(std::string_view name)
{
    // A colon is not allowed, which openVpnConfigText() relies on when it joins the data ciphers
    // with ":"; a name holding one would turn into two.
    return !name.empty() && name.size() <= 64
        && std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; });
}

// A host as openvpn gets it: an address in its own text form, or a checked DNS name; none otherwise.
std::optional<std::string> hostText(std::string_view host)
{
    // The address is written again from its parsed form, so the configuration gets the helper's
    // notation and not the text of the profile.
    if (auto address = parseIpAddress(host))
        return address->text();
    if (isDomainName(host))
        return std::string(host);
    return std::nullopt;
}

// "host:PROTOCOL:port", "host:port" or "host"; an IPv6 address keeps its colons.
OpenVpnRemote parseRemote(const std::string& entry, std::size_t index)
{
    // Entries are counted from 1 in messages, so index 0 is reported as entry 1.
    std::string where = "The OpenVPN setting remotes, entry " + std::to_string(index + 1) + ",";
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        auto colon = entry.find(':', start);
        parts.push_back(entry.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    OpenVpnRemote remote;
    std::string portText;
    if (parts.size() == 1) {
        remote.host = parts[0];
    } else if (parts.size() == 2) {
        remote.host = parts[0];
        portText = parts[1];
    } else {
        // Reading from the back leaves an IPv6 address whole. "2001:db8::1:UDP:1194" splits into
        // six parts: the last is the port, the one before it the protocol, and the first four are
        // joined again to "2001:db8::1", the empty part giving back the double colon.
        portText = parts.back();
        remote.protocol = lower(parts[parts.size() - 2]);
        for (std::size_t i = 0; i + 2 < parts.size(); ++i)
            remote.host += (i ? ":" : "") + parts[i];
    }
    auto host = hostText(remote.host);
    if (!host)
        refuse(codes::invalidEndpoint, where + " has no valid host name or address");
    remote.host = *host;
    // Without a port text the remote keeps the port it was constructed with.
    if (!portText.empty()) {
        // At most five digits reach std::stoi, so it can neither throw nor overflow. Anything else
        // becomes 0 and is refused by the range check, as 70000 is.
        bool digits = portText.size() <= 5 && std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; });
        int port = digits ? std::stoi(portText) : 0;
        if (port < 1 || port > 65535)
            refuse(codes::invalidEndpoint, where + " has no port from 1 to 65535");
        remote.port = port;
    }
    // The protocol was lower-cased above, so "UDP" matches here. An entry without a protocol is
    // checked with the one OpenVpnRemote starts with.
    static const std::set<std::string> protocols { "udp", "udp4", "udp6", "tcp", "tcp4", "tcp6" };
    if (!protocols.count(remote.protocol))
        refuse(codes::invalidEndpoint, where + " has a protocol other than UDP or TCP");
    return remote;
}

// The setting is named by its key, or by the name given for a key inside another setting.
std::optional<std::string> pemBlock(const json& object, const char* key, const char* name = nullptr)
{
    // The type is tested here, ahead of text(), so that the message can carry the outer name: a
    // bad "data" inside tlsWrap is reported as tlsWrap. An empty text counts as not set.
    const json* member = profileMember(object, key);
    if (member && !member->is_string())
        refuseKey(name ? name : key, "is not a text");
    auto value = text(object, key);
    if (!value || value->empty())
        return std::nullopt;
    if (!isWellFormedPem(*value))
        refuseKey(name ? name : key, "is not a well-formed PEM block");
    return value;
}

void readRoutes(const json& configuration, OpenVpnPlan& plan)
{
    // Both families go through the same code, and the number beside the key is what every address
    // in that section must match: an IPv6 destination under "ipv4" is refused.
    for (auto [key, family] : { std::pair { "ipv4", 4 }, std::pair { "ipv6", 6 } }) {
        const json* settings = profileMember(configuration, key);
        if (!settings)
            continue;
        if (!settings->is_object())
            refuseKey(key, "is not an object");
        for (auto [side, excluded] : { std::pair { "includedRoutes", false }, std::pair { "excludedRoutes", true } }) {
            const json* list = profileMember(*settings, side);
            if (!list)
                continue;
            if (!list->is_array())
                refuse(codes::invalidRoute, std::string("The route list ") + key + " " + side + " is not a list");
            for (std::size_t index = 0; index < list->size(); ++index) {
                const json& route = (*list)[index];
                std::string where = std::string("Route ") + std::to_string(index + 1) + " of " + key + " " + side;
                if (!route.is_object())
                    refuse(codes::invalidRoute, where + " is not an object");
                OpenVpnRoute result;
                result.excluded = excluded;
                const json* destination = profileMember(route, "destination");
                if (destination) {
                    auto subnet = destination->is_string() ? parseIpSubnet(trimmed(destination->get<std::string>())) : std::nullopt;
                    if (!subnet || subnet->address.family != family)
                        refuse(codes::invalidRoute, where + " has no valid destination");
                    result.destination = subnet->network();
                } else {
                    // A route without a destination stands for the whole family: prefix 0 fixes no
                    // bit of the address.
                    result.destination.address.family = family;
                    result.destination.prefix = 0;
                }
                // A gateway on an excluded route is neither checked nor kept, because
                // openVpnConfigText() writes net_gateway for such routes.
                if (const json* gateway = profileMember(route, "gateway"); gateway && !excluded) {
                    auto address = gateway->is_string() ? parseIpAddress(trimmed(gateway->get<std::string>())) : std::nullopt;
                    if (!address || address->family != family)
                        refuse(codes::invalidRoute, where + " has no valid gateway");
                    result.gateway = address;
                }
                plan.routes.push_back(result);
            }
        }
    }
}

// A SHA-256 fingerprint: 32 bytes in hexadecimal, separated by ":"; lower-cased, or none.
std::optional<std::string> fingerprintText(std::string_view text)
{
    // 32 pairs of digits and the 31 colons between them make 64 + 31 = 95 characters.
    if (text.size() != 95)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Positions 2, 5, 8 and so on up to 92 must be colons and all others must be hexadecimal
        // digits. The comparison fails both for a missing colon and for one in the wrong place.
        bool separator = i % 3 == 2;
        if (separator != (text[i] == ':') || (!separator && !std::isxdigit(static_cast<unsigned char>(text[i]))))
            return std::nullopt;
        out += char(std::tolower(static_cast<unsigned char>(text[i])));
    }
    return out;
}

// Base64 of a binary file, in lines with blanks around them; the same base64 in lines of 64
// characters, or none when it is not base64 ("=" only at its end, a length of whole groups).
std::optional<std::string> base64Lines(std::string_view text)
{
    std::string data;
    for (char c : text) {
        // Blanks and line ends are dropped wherever they stand, so the length check below counts
        // only base64 characters.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=')
            return std::nullopt;
        data += c;
    }
    // The first "=" may stand only in the last two places, with nothing but "=" after it. "TQ=="
    // passes with padding at 2 and size 4; "T===" fails because 1 + 2 < 4; "TW=E" fails because a
    // letter follows.
    auto padding = data.find('=');
    if (data.empty() || data.size() % 4 != 0
        || (padding != std::string::npos && (padding + 2 < data.size() || data.find_first_not_of('=', padding) != std::string::npos)))
        return std::nullopt;
    std::string out;
    // substr stops at the end of the data, so the last line may be shorter: 100 characters give
    // lines of 64 and 36.
    for (std::size_t at = 0; at < data.size(); at += 64)
        out += data.substr(at, 64) + "\n";
    return out;
}

// The labels of a well-formed PEM text's blocks.
std::set<std::string> pemLabels(std::string_view text)
{
    // The end of a label is not tested for here, so the text must have passed isWellFormedPem()
    // first. Blocks with the same label count once, as this is a set.
    std::set<std::string> labels;
    for (std::size_t at = text.find("-----BEGIN "); at != std::string_view::npos; at = text.find("-----BEGIN ", at + 1)) {
        auto begin = at + 11;
        labels.insert(std::string(text.substr(begin, text.find("-----", begin) - begin)));
    }
    return labels;
}

// Options of otherOptions the helper can write again from checked words: flags, directives of one
// whole number, lport, and setenv of a harmless variable (its value checked as a word of the line).
// Each kept option is a line of the engine's table of directives (one table for both), checked value by
// value as the engine checks it on import and written again from its words.
void readOptions(const json& configuration, OpenVpnPlan& plan)
{
    // Must run after the remotes and the tlsWrap key are read: http-proxy is checked against the
    // remotes, and a key-direction given here replaces the one from tlsWrap.
    for (const auto& option : texts(configuration, "otherOptions")) {
        auto words = lumetra::openvpn::splitWords(option);
        if (words && words->empty())
            continue;
        std::string name = words ? lower((*words)[0]) : std::string();
        // The name is repeated in a message only when it is short and plain; otherwise the message
        // says just "otherOptions", so arbitrary profile text does not end up in it.
        bool plainName = !name.empty() && name.size() <= 32
            && std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
        std::string named = plainName ? "otherOptions \"" + name + "\"" : "otherOptions";
        // An option that cannot be split into words and one missing from the table both end as a
        // null directive and are refused. Past that check, words is known to hold a value.
        const auto* directive = words ? lumetra::openvpn::findDirective(name) : nullptr;
        if (!directive)
            refuseKey(named, "cannot be passed on safely");
        std::vector<std::string> values(words->begin() + 1, words->end());
        if (auto problem = lumetra::openvpn::valuesProblem(*directive, values))
            refuseKey(named, *problem);
        // The helper writes its own.
        if (name == "client" || name == "pull" || name == "tls-client" || name == "nobind" || name == "dev-type")
            continue;
        // The direction is kept in the plan and not as an option line, so openVpnConfigText() can
        // write it next to the tls-auth key, the one place it belongs.
        if (name == "key-direction") {
            plan.keyDirection = values[0] == "0" ? 0 : 1;
            continue;
        }
        auto written = lumetra::openvpn::writtenWords(*directive, values);
        // Writing the number again drops leading zeros: "01194" becomes "1194". This has to come
        // before the insertion below, which moves the value away from index 1.
        if (name == "lport")
            written[1] = std::to_string(std::stoi(values[0]));
        // Behind "setenv opt" openvpn passes over a directive it does not know instead of refusing
        // the whole configuration.
        if (directive->shape == lumetra::openvpn::Shape::windowsOnly)
            written.insert(written.begin(), { "setenv", "opt" });
        // Every remote must use TCP, not just one, since openvpn may try any of them and an HTTP
        // proxy cannot carry UDP.
        if (name == "http-proxy") {
            for (const auto& remote : plan.remotes) {
                if (!remote.protocol.starts_with("tcp"))
                    refuseKey(named, std::string(lumetra::openvpn::httpProxyOverUdp));
            }
        }
        plan.options.push_back(std::move(written));
    }
}

} // namespace

// Accepts one or more complete blocks and nothing else but blank lines and comments between them.
// The content later stands between tags such as <ca> and </ca>; as no accepted line starts with
// "<", it cannot end that section early.
bool isWellFormedPem(std::string_view text)
{
    std::string label;
    bool inside = false;
    int blocks = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        // Trailing blanks and carriage returns are ignored, so files with Windows line ends pass;
        // the writer strips them in the same way.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        // Key files of openvpn start with comment lines; they are dropped when the block is written.
        if (line.empty() || (!inside && line.front() == '#'))
            continue;
        // Gives the label of a "-----BEGIN label-----" or "-----END label-----" line, or none. The
        // length test demands at least one character of label: "-----BEGIN -----" has 16
        // characters, exactly 11 + 5, and is turned down.
        auto marker = [&](std::string_view kind) -> std::optional<std::string> {
            std::string head = "-----" + std::string(kind) + " ";
            if (!line.starts_with(head) || !line.ends_with("-----") || line.size() <= head.size() + 5)
                return std::nullopt;
            std::string name(line.substr(head.size(), line.size() - head.size() - 5));
            bool plain = name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '-'; });
            return plain ? std::optional(name) : std::nullopt;
        };
        // Outside a block only a BEGIN line may follow, so explanatory text before or between
        // blocks makes the whole text invalid.
        if (!inside) {
            auto begin = marker("BEGIN");
            if (!begin)
                return false;
            label = *begin;
            inside = true;
            continue;
        }
        if (auto finish = marker("END")) {
            if (*finish != label)
                return false;
            inside = false;
            ++blocks;
            continue;
        }
        // Header lines inside a block, such as "Proc-Type: 4,ENCRYPTED", fail here because of
        // their colon, and so does a second BEGIN because of its dashes.
        bool data = std::all_of(line.begin(), line.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='; });
        if (!data)
            return false;
    }
    // A text that ends inside a block is refused, and so is one without any block, the empty text
    // included.
    return !inside && blocks > 0;
}

// Expects the module's JSON with "configuration" and, for a login, "credentials" beside it.
// Nothing outside the returned plan is changed, so a refusal at any point leaves nothing to undo.
OpenVpnPlan readOpenVpnModule(const json& value)
{
    const json* configuration = profileMember(value, "configuration");
    if (!configuration || !configuration->is_object())
        refuse(codes::invalidConfiguration, "The OpenVPN module has no configuration");
    const json& c = *configuration;
    OpenVpnPlan plan;

    auto remotes = texts(c, "remotes");
    if (remotes.empty())
        refuse(codes::invalidConfiguration, "The OpenVPN configuration has no remote");
    for (std::size_t index = 0; index < remotes.size(); ++index)
        plan.remotes.push_back(parseRemote(remotes[index], index));
    plan.randomRemote = flag(c, "randomizeEndpoint");
    // Called for its type check alone: a value other than true or false is refused.
    flag(c, "randomizeHostnames");

    // A missing device type is accepted, since the configuration always gets "dev-type tun".
    if (auto device = text(c, "deviceType"); device && lower(*device) != "tun")
        refuseKey("deviceType", "names a device other than tun");
    if (auto cipher = text(c, "cipher")) {
        if (!isAlgorithmName(*cipher))
            refuseKey("cipher", "is not a cipher name");
        plan.cipher = *cipher;
    }
    for (const auto& cipher : texts(c, "dataCiphers")) {
        if (!isAlgorithmName(cipher))
            refuseKey("dataCiphers", "holds a name that is not a cipher name");
        plan.dataCiphers.push_back(cipher);
    }
    if (auto digest = text(c, "digest")) {
        if (!isAlgorithmName(*digest))
            refuseKey("digest", "is not a digest name");
        plan.digest = *digest;
    }
    plan.checksEku = flag(c, "checksEKU");

    // Presence decides here, not content: even an empty list redirects the gateway, then with
    // "!ipv4" alone. ["IPv6"] gives "ipv6 !ipv4" and ["IPv4", "IPv6"] gives "ipv6".
    // redirectGatewayFlags is read only inside this branch.
    if (const json* policies = profileMember(c, "routingPolicies")) {
        auto listed = texts(c, "routingPolicies");
        for (const auto& policy : listed) {
            if (policy != "IPv4" && policy != "IPv6" && policy != "blockLocal")
                refuseKey("routingPolicies", "holds a policy other than IPv4, IPv6 or blockLocal");
        }
        auto has = [&](const char* policy) { return std::find(listed.begin(), listed.end(), policy) != listed.end(); };
        std::vector<std::string> flags;
        if (has("IPv6"))
            flags.push_back("ipv6");
        if (!has("IPv4"))
            flags.push_back("!ipv4");
        if (has("blockLocal"))
            flags.push_back("block-local");
        static const std::set<std::string> extra { "local", "autolocal", "bypass-dhcp", "bypass-dns" };
        for (const auto& more : texts(c, "redirectGatewayFlags")) {
            if (!extra.count(lower(more)))
                refuseKey("redirectGatewayFlags", "holds a flag that is not supported");
            // A flag given twice means it once; openvpn would drop the words past its sixteenth.
            if (std::find(flags.begin(), flags.end(), lower(more)) == flags.end())
                flags.push_back(lower(more));
        }
        (void)policies;
        plan.redirectGateway = flags;
    }
    readRoutes(c, plan);

    // When both keys are present pullMask wins and noPullMask is not read. The chosen key is also
    // the one named in a refusal.
    const char* pullKey = profileMember(c, "pullMask") ? "pullMask" : "noPullMask";
    for (const auto& kind : texts(c, pullKey)) {
        std::string name = lower(kind);
        if (name == "routes") {
            plan.pullFilters.insert(plan.pullFilters.end(), { "route", "redirect-gateway" });
        } else if (name == "dns") {
            // openvpn compares a filter with the beginning of a pushed option, so these two also
            // cover "dhcp-option DNS6" and "dhcp-option DOMAIN-SEARCH".
            plan.pullFilters.insert(plan.pullFilters.end(), { "dhcp-option DNS", "dhcp-option DOMAIN" });
        } else if (name == "proxy") {
            plan.pullFilters.push_back("dhcp-option PROXY");
        } else {
            refuseKey(pullKey, "holds a kind other than routes, dns or proxy");
        }
    }

    if (auto proxy = text(c, "httpProxy")) {
        auto endpoint = parseEndpoint(*proxy);
        auto host = endpoint ? hostText(endpoint->host) : std::nullopt;
        if (!host)
            refuse(codes::invalidEndpoint, "The OpenVPN setting httpProxy is not a host and port");
        endpoint->host = *host;
        plan.httpProxy = endpoint;
    }
    if (const json* method = profileMember(c, "xorMethod")) {
        static const std::set<std::string> methods { "xormask", "xorptrpos", "reverse", "obfuscate" };
        auto type = method->is_object() ? text(*method, "type") : std::nullopt;
        if (!type || !methods.count(lower(*type)))
            refuseKey("xorMethod", "names no known scrambling method");
        auto mask = text(*method, "mask");
        bool needsMask = lower(*type) == "xormask" || lower(*type) == "obfuscate";
        if (needsMask && (!mask || mask->empty() || mask->size() > 256
                || !std::all_of(mask->begin(), mask->end(), [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)); })))
            refuseKey("xorMethod", "has no mask of letters and digits");
        plan.scramble = std::make_pair(lower(*type), needsMask ? mask : std::nullopt);
    }

    plan.ca = pemBlock(c, "ca");
    plan.extraCertificates = pemBlock(c, "extraCertificates");
    plan.certificate = pemBlock(c, "clientCertificate");
    // The certificate and key have to be read before clientPKCS12 below, which is refused when
    // either is set.
    plan.key = pemBlock(c, "clientKey");
    if (const json* wrap = profileMember(c, "tlsWrap")) {
        if (!wrap->is_object())
            refuseKey("tlsWrap", "is not an object");
        auto strategy = text(*wrap, "strategy").value_or("");
        // The value is both the kind of wrapping and the name of the section openVpnConfigText()
        // writes the key into. Two spellings of version 2 lead to the same name.
        static const std::map<std::string, std::string> tags { { "auth", "tls-auth" }, { "crypt", "tls-crypt" },
            { "crypt-v2", "tls-crypt-v2" }, { "cryptV2", "tls-crypt-v2" } };
        auto tag = tags.find(strategy);
        const json* key = profileMember(*wrap, "key");
        if (tag != tags.end() && key) {
            auto data = pemBlock(*key, "data", "tlsWrap");
            if (data) {
                plan.tlsWrap = std::make_pair(tag->second, *data);
                // The direction must be 0 or 1 whenever there is key data, but it is kept only for
                // tls-auth, as the tls-crypt kinds have no direction.
                if (auto direction = number(*key, "direction", 0, 1); direction && tag->second == "tls-auth")
                    plan.keyDirection = direction;
            }
        }
    }
    if (auto pkcs12 = text(c, "clientPKCS12"); pkcs12 && !pkcs12->empty()) {
        // base64Lines() gives none for bad base64, so an empty result after this call means a
        // refusal and not a missing setting.
        plan.pkcs12 = base64Lines(*pkcs12);
        if (!plan.pkcs12)
            refuseKey("clientPKCS12", "is not a PKCS#12 file in base64");
        // openvpn takes the certificate and key from one or the other.
        if (plan.certificate || plan.key)
            refuseKey("clientPKCS12", "cannot be used together with clientCertificate or clientKey");
    }
    plan.crl = pemBlock(c, "crl");
    // The set of labels must be exactly this one. Several revocation lists pass, as equal labels
    // collapse, but a certificate among them does not.
    if (plan.crl && pemLabels(*plan.crl) != std::set<std::string> { "X509 CRL" })
        refuseKey("crl", "holds a PEM block that is not a revocation list (X509 CRL)");
    for (const auto& entry : texts(c, "peerFingerprints")) {
        auto fingerprint = fingerprintText(trimmed(entry));
        if (!fingerprint)
            refuseKey("peerFingerprints", "holds a value that is not a SHA-256 fingerprint (32 bytes in hexadecimal, separated by \":\")");
        // The comparison runs on the lower-cased form, so the same fingerprint in capitals and in
        // small letters is kept once.
        if (std::find(plan.peerFingerprints.begin(), plan.peerFingerprints.end(), *fingerprint) == plan.peerFingerprints.end())
            plan.peerFingerprints.push_back(*fingerprint);
    }
    // 0 turns either off, as openvpn reads it.
    plan.keepAliveInterval = number(c, "keepAliveInterval", 0, 86400);
    plan.keepAliveTimeout = number(c, "keepAliveTimeout", 0, 86400);
    plan.renegotiateSeconds = number(c, "renegotiatesAfter", 0, 604800);
    readOptions(c, plan);
    // Read but not applied: openvpn runs as root with the helper's own device and without compression
    // (see the README).
    for (const char* key : { "user", "group", "deviceName", "adaptiveCompression" }) {
        // Only the presence of these keys is recorded, for the caller to report; their values are
        // not checked.
        if (profileMember(c, key))
            plan.notApplied.push_back(key);
    }
    if (flag(c, "checksEKU"))
        plan.checksEku = true;

    // DNS of the configuration itself; the profile's DNS module and the server's push come on top.
    for (const auto& server : texts(c, "dnsServers")) {
        auto address = parseIpAddress(trimmed(server));
        if (!address)
            refuse(codes::invalidDnsServer, "The OpenVPN setting dnsServers holds a value that is not an address");
        plan.dnsServers.push_back(*address);
    }
    // Each domain is kept with the key it came from, so that a refusal names the right setting.
    // dnsDomain goes in first and therefore stays first in the search list.
    std::vector<std::pair<const char*, std::string>> domains;
    if (auto domain = text(c, "dnsDomain"))
        domains.emplace_back("dnsDomain", *domain);
    for (const auto& domain : texts(c, "searchDomains"))
        domains.emplace_back("searchDomains", domain);
    for (const auto& [key, domain] : domains) {
        std::string name(trimmed(domain));
        if (!isDomainName(name))
            refuse(codes::invalidDnsDomain, std::string("The OpenVPN setting ") + key + " holds a value that is not a domain name");
        if (std::find(plan.searchDomains.begin(), plan.searchDomains.end(), name) == plan.searchDomains.end())
            plan.searchDomains.push_back(name);
    }

    plan.authUserPass = flag(c, "authUserPass");
    // The presence test guards the [] after it, which must not be used with a missing key on
    // constant JSON. A value other than true, of whatever type, counts as false here and is not
    // refused.
    bool interactive = profileMember(value, "requiresInteractiveCredentials") && value["requiresInteractiveCredentials"] == true;
    if (plan.authUserPass || interactive) {
        // A module that asks for interactive credentials needs auth-user-pass in the configuration
        // as well, or openvpn would never query for them.
        plan.authUserPass = true;
        const json* credentials = profileMember(value, "credentials");
        if (credentials && !credentials->is_object())
            refuse(codes::invalidConfiguration, "The OpenVPN credentials are not an object");
        // An empty object takes the place of missing credentials, so both texts fall back to ""
        // through the same path.
        static const json none = json::object();
        plan.username = text(credentials ? *credentials : none, "username").value_or("");
        plan.password = text(credentials ? *credentials : none, "password").value_or("");
        // They travel over the management interface as one quoted word each, of at most what openvpn reads.
        for (auto [secret, name] : { std::pair { &plan.username, "username" }, std::pair { &plan.password, "password" } }) {
            // A line end in a credential would split the management command it is sent in. The
            // cast keeps bytes of UTF-8 letters, which are 0x80 and above, from looking like
            // negative numbers below 0x20.
            if (std::any_of(secret->begin(), secret->end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f; }))
                refuse(codes::invalidConfiguration, std::string("The OpenVPN credential ") + name + " holds a control character");
            // The size is counted in bytes and before managementQuoted() adds its backslashes.
            if (secret->size() > maxOpenVpnCredential)
                refuse(codes::invalidConfiguration, std::string("The OpenVPN credential ") + name + " is longer than openvpn reads ("
                    + std::to_string(maxOpenVpnCredential) + " bytes)");
        }
    }
    // Every line openvpn would get is checked now, before anything is changed.
    openVpnConfigText(plan, { "kst0o", "/run/kestrine-tunnel/kst0o.sock", true });
    // The text built just above was thrown away; the call matters for its refusals, such as a line
    // that is too long. It ran with scrambling marked as supported, so a lack of that support
    // shows only when the text is written for the real run.
    return plan;
}

// Picks the cipher names out of openvpn's listing and leaves out headings and explanations: a line
// counts only if its first word is a possible name and "bit key" follows later. Names are stored
// in lower case, the form checkCiphers() looks up.
std::set<std::string> parseCipherList(std::string_view output)
{
    std::set<std::string> names;
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        std::string_view line = output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? output.size() : end + 1;
        auto space = line.find_first_of(" \t");
        std::string_view word = line.substr(0, space);
        // Names are followed by their key size ("AES-256-GCM  (256 bit key, 128 bit block)").
        if (isAlgorithmName(word) && space != std::string_view::npos && line.find("bit key", space) != std::string_view::npos)
            names.insert(lower(word));
    }
    return names;
}

// Throws on the first cipher that is not in the set. The comparison ignores case, while the
// message shows the name as the profile wrote it. With an empty set any named cipher is refused.
void checkCiphers(const OpenVpnPlan& plan, const std::set<std::string>& known)
{
    auto check = [&](const std::string& name) {
        if (!known.count(lower(name)))
            refuse(codes::invalidCipher, "The cipher " + name + " is not one that openvpn offers");
    };
    if (plan.cipher)
        check(*plan.cipher);
    for (const auto& cipher : plan.dataCiphers)
        check(cipher);
}

// Builds the whole file as one string and writes nothing itself. It throws rather than leave out a
// value it cannot write, so a returned text is complete.
std::string openVpnConfigText(const OpenVpnPlan& plan, const OpenVpnRunFiles& files)
{
    std::string out = "# Written by the tunnel helper for one run.\n";
    // One directive a line, as openvpn reads it: words of visible characters that it takes as they stand
    // (no quote, backslash or comment sign), at most 16 words and 254 characters. The key names the
    // setting a refused line came from; none for the helper's own lines.
    // Kept options may hold a checked text with blanks: it is written in double quotes, which it cannot
    // close, as it holds neither a quote nor a backslash.
    auto line = [&](const char* key, const std::vector<std::string>& words, bool quotesText = false) {
        std::string text;
        for (const auto& word : words) {
            // Bytes above 0x7e fail whether char is signed or not: as negative values they are
            // below the blank, as positive ones they are not below 0x7f.
            bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
                return c > ' ' && c < 0x7f && c != '"' && c != '\'' && c != '\\' && c != '#' && c != ';';
            });
            bool quotable = quotesText && !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
                auto u = static_cast<unsigned char>(c);
                return u >= 0x20 && u != 0x7f && c != '"' && c != '\\';
            });
            // With quotesText a word like "a b" is written in double quotes. An empty word is
            // neither plain nor quotable and is refused below.
            if (!plain && quotable) {
                text += (text.empty() ? "\"" : " \"") + word + "\"";
                continue;
            }
            // Without a key the word came from the helper, not from the profile, so the refusal
            // carries the code for a failed setup and not the one for a bad configuration.
            if (!plain && !key)
                refuse(codes::interfaceSetupFailed, "The helper's own setting " + shownText(word, 80) + " cannot be written for openvpn");
            if (!plain)
                refuseKey(key, "holds a character openvpn does not take in a value (a blank, quote, backslash, \"#\", \";\" or control)");
            text += (text.empty() ? "" : " ") + word;
        }
        // The directive's own name counts as a word, and the line length below includes the blanks
        // and quotes added above.
        if (words.size() > maxOpenVpnWords)
            refuseKey(key ? key : "list", "gives more words than openvpn reads on one line (" + std::to_string(maxOpenVpnWords) + ")");
        if (text.size() > maxOpenVpnLine)
            refuseKey(key ? key : "list", "gives a line longer than openvpn reads (" + std::to_string(maxOpenVpnLine) + " characters)");
        out += text + "\n";
    };
    auto ownLine = [&](const std::vector<std::string>& words) { line(nullptr, words); };
    ownLine({ "client" });
    // A local port of the configuration binds; openvpn refuses lport beside nobind.
    bool binds = std::any_of(plan.options.begin(), plan.options.end(), [](const auto& option) {
        return option[0] == "lport" || option[0] == "bind" || option[0] == "local";
    });
    if (!binds)
        ownLine({ "nobind" });
    ownLine({ "dev", files.device });
    ownLine({ "dev-type", "tun" });
    ownLine({ "script-security", "1" });
    ownLine({ "management", files.managementSocket, "unix" });
    // The hold makes openvpn wait after its start until OpenVpnManagement answers with "hold
    // release", so no state or log line is missed before the helper listens.
    ownLine({ "management-hold" });
    ownLine({ "management-query-passwords" });
    ownLine({ "allow-compression", "no" });
    // At least 3: the pushed options reach the management log only from there.
    int verbosity = 3;
    // The highest wish wins within 3 to 11: "verb 1" gives 3, "verb 5" gives 5 and "verb 20" gives
    // 11. The option loop further down leaves out verb, so the line appears once.
    for (const auto& option : plan.options) {
        if (option.size() == 2 && option[0] == "verb")
            verbosity = std::max(verbosity, std::min(std::stoi(option[1]), 11));
    }
    ownLine({ "verb", std::to_string(verbosity) });
    for (const auto& remote : plan.remotes) {
        // "tcp4" becomes "tcp4-client", because openvpn wants the role named for TCP; the UDP
        // names stay as they are.
        std::string protocol = remote.protocol.starts_with("tcp") ? remote.protocol + "-client" : remote.protocol;
        line("remotes", { "remote", remote.host, std::to_string(remote.port), protocol });
    }
    if (plan.randomRemote)
        ownLine({ "remote-random" });
    if (plan.authUserPass) {
        // No file is named here, so openvpn asks over the management socket. With auth-nocache it
        // forgets the password after use and asks again on a reconnect, which OpenVpnManagement
        // answers each time.
        ownLine({ "auth-user-pass" });
        ownLine({ "auth-nocache" });
    }
    if (plan.cipher)
        line("cipher", { "cipher", *plan.cipher });
    if (!plan.dataCiphers.empty()) {
        std::string joined;
        // The names become one word, as in "AES-256-GCM:AES-128-GCM", so a long list meets the
        // limit on the line's length and not the one on words.
        for (const auto& cipher : plan.dataCiphers)
            joined += (joined.empty() ? "" : ":") + cipher;
        line("dataCiphers", { "data-ciphers", joined });
    }
    if (plan.digest)
        line("digest", { "auth", *plan.digest });
    if (plan.checksEku)
        ownLine({ "remote-cert-tls", "server" });
    if (plan.redirectGateway) {
        // def1 lays two half-size routes over the default route instead of replacing it, so the
        // original one is still there when the tunnel goes.
        std::vector<std::string> words { "redirect-gateway", "def1" };
        words.insert(words.end(), plan.redirectGateway->begin(), plan.redirectGateway->end());
        line("redirectGatewayFlags", words);
    }
    for (const auto& route : plan.routes) {
        const auto& destination = route.destination;
        const char* key = destination.address.family == 4 ? "ipv4" : "ipv6";
        // Being excluded comes first, then the route's own gateway, and the tunnel's gateway is
        // the fallback.
        std::string via = route.excluded ? "net_gateway" : route.gateway ? route.gateway->text() : "vpn_gateway";
        if (destination.address.family == 4) {
            IpSubnet mask;
            mask.address.family = 4;
            for (int bit = 0; bit < destination.prefix; ++bit)
                mask.address.bytes[bit / 8] |= std::uint8_t(0x80 >> (bit % 8));
            line(key, { "route", destination.address.text(), mask.address.text(), via });
        } else {
            line(key, { "route-ipv6", destination.text(), via });
        }
    }
    // Filters are the helper's own texts; quoted, as they hold a blank.
    for (const auto& filter : plan.pullFilters)
        out += "pull-filter ignore \"" + filter + "\"\n";
    // The HTTP proxy is checked but not written: openvpn on Linux refuses "dhcp-option PROXY_HTTP host
    // port" in a client's configuration, and the system's proxy is not the helper's to set.
    if (plan.scramble) {
        // This depends on the installed openvpn and not on the profile, which is why it is asked
        // of the run's files here and not while the profile is read.
        if (!files.supportsScramble)
            refuse(codes::scramblingUnsupported, "This openvpn cannot scramble packets");
        if (plan.scramble->second)
            line("xorMethod", { "scramble", plan.scramble->first, *plan.scramble->second });
        else
            line("xorMethod", { "scramble", plan.scramble->first });
    }
    // "keepalive" takes two numbers above 0, the second at least twice the first; other pairs are
    // written as the two directives it stands for (0 turns one off).
    auto interval = plan.keepAliveInterval, timeout = plan.keepAliveTimeout;
    // 10 and 60 give "keepalive 10 60"; 10 and 15 give "ping 10" and "ping-restart 15", since 15
    // is less than twice 10. A single value gives just its own directive.
    if (interval && timeout && *interval > 0 && *timeout >= 2 * *interval) {
        ownLine({ "keepalive", std::to_string(*interval), std::to_string(*timeout) });
    } else {
        if (interval)
            ownLine({ "ping", std::to_string(*interval) });
        if (timeout)
            ownLine({ "ping-restart", std::to_string(*timeout) });
    }
    if (plan.renegotiateSeconds)
        ownLine({ "reneg-sec", std::to_string(*plan.renegotiateSeconds) });
    for (const auto& option : plan.options) {
        if (option[0] != "verb")
            line("otherOptions", option, true);
    }
    // Writes a section with its content cleaned: comments, blank lines and trailing blanks go, and
    // each line gets its line end even if the last one had none. The content does not pass through
    // line(), so it must have been checked when the plan was read.
    auto block = [&](const std::string& tag, const std::string& content) {
        out += "<" + tag + ">\n";
        std::size_t start = 0;
        while (start < content.size()) {
            auto end = content.find('\n', start);
            std::string_view contentLine = std::string_view(content).substr(start, end == std::string::npos ? std::string::npos : end - start);
            start = end == std::string::npos ? content.size() : end + 1;
            while (!contentLine.empty() && (contentLine.back() == '\r' || contentLine.back() == ' ' || contentLine.back() == '\t'))
                contentLine.remove_suffix(1);
            if (!contentLine.empty() && contentLine.front() != '#')
                out += std::string(contentLine) + "\n";
        }
        out += "</" + tag + ">\n";
    };
    if (plan.ca)
        block("ca", *plan.ca);
    if (plan.extraCertificates)
        block("extra-certs", *plan.extraCertificates);
    if (plan.certificate)
        block("cert", *plan.certificate);
    if (plan.key)
        block("key", *plan.key);
    if (plan.pkcs12)
        block("pkcs12", *plan.pkcs12);
    if (plan.crl)
        block("crl-verify", *plan.crl);
    if (!plan.peerFingerprints.empty()) {
        std::string lines;
        for (const auto& fingerprint : plan.peerFingerprints)
            lines += fingerprint + "\n";
        block("peer-fingerprint", lines);
    }
    if (plan.tlsWrap) {
        // A direction is written only beside a tls-auth key; one taken from otherOptions without
        // such a key is left out.
        if (plan.tlsWrap->first == "tls-auth" && plan.keyDirection)
            ownLine({ "key-direction", std::to_string(*plan.keyDirection) });
        block(plan.tlsWrap->first, plan.tlsWrap->second);
    }
    return out;
}

} // namespace kestrine::helper
