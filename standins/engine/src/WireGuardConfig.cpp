#include "src/WireGuardConfig.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "src/Ids.h"
#include "src/Refusal.h"

namespace lumetra {

namespace {

enum class Section { none, interface, peer };

// A line without its comment and surrounding white space. WireGuard values never hold "#".
std::string_view settingText(std::string_view line)
{
    size_t hash = line.find('#');
    if (hash != std::string_view::npos)
        line = line.substr(0, hash);
    return trim(line);
}

std::optional<std::string_view> headerName(std::string_view text)
{
    if (text.empty() || text.front() != '[')
        return std::nullopt;
    if (text.back() != ']')
        return std::string_view {};
    return trim(text.substr(1, text.size() - 2));
}

bool isCommandSetting(std::string_view key)
{
    for (const char* name : {"PreUp", "PostUp", "PreDown", "PostDown"}) {
        if (equalsIgnoringCase(key, name))
            return true;
    }
    return false;
}

std::string canonicalCommandName(std::string_view key)
{
    for (const char* name : {"PreUp", "PostUp", "PreDown", "PostDown"}) {
        if (equalsIgnoringCase(key, name))
            return name;
    }
    return std::string(key);
}

int64_t wholeSetting(std::string_view name, std::string_view value)
{
    auto number = parseWholeNumber(value, 0, 65535);
    if (!number)
        throw Refusal("The value of \"" + std::string(name) + "\" must be a whole number from 0 to 65535.");
    return *number;
}

// 32 bytes in standard base64, as wg writes them: 44 characters ending in "=" with no stray bits.
bool isKey(std::string_view text)
{
    auto bytes = base64Decode(text);
    return bytes && bytes->size() == 32 && base64Encode(bytes->data(), bytes->size()) == text;
}

void checkKey(const Json& value, const std::string& setting, const std::string& where)
{
    if (!isKey(value.get<std::string>()))
        throw Refusal("The \"" + setting + "\" " + where + " is not a WireGuard key: a key is 32 bytes written in base64 (44 characters).");
}

// The firewall mark: 0 or "off" for none, else a number up to 0xffffffff, in decimal or as 0x....
std::optional<int64_t> fwMarkSetting(std::string_view value)
{
    if (equalsIgnoringCase(value, "off"))
        return 0;
    std::optional<int64_t> number;
    if (value.size() > 2 && (value.starts_with("0x") || value.starts_with("0X"))) {
        std::string_view digits = value.substr(2);
        if (digits.size() <= 8 && std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            number = std::stoll(std::string(digits), nullptr, 16);
    } else {
        number = parseWholeNumber(value, 0, 0xffffffffLL);
    }
    if (!number)
        throw Refusal("The value of \"FwMark\" must be off or a number from 0 to 4294967295.");
    return number;
}

// The routing table of wg-quick: off, auto, a number or a table name.
std::string tableSetting(std::string_view value)
{
    if (equalsIgnoringCase(value, "off") || equalsIgnoringCase(value, "auto"))
        return toLower(value);
    bool named = !value.empty() && value.size() <= 32
        && std::all_of(value.begin(), value.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; });
    if (!named)
        throw Refusal("The value of \"Table\" must be off, auto, a table number or a table name.");
    return std::string(value);
}

void appendList(Json& list, std::string_view value)
{
    for (auto& entry : splitList(value))
        list.push_back(entry);
}

}

bool looksLikeWireGuard(std::string_view text)
{
    for (std::string_view line : splitLines(text)) {
        std::string_view setting = settingText(line);
        if (setting.empty())
            continue;
        auto name = headerName(setting);
        return name && (equalsIgnoringCase(*name, "Interface") || equalsIgnoringCase(*name, "Peer"));
    }
    return false;
}

std::optional<Json> readWireGuard(std::string_view text, KeyCheck keyCheck)
{
    if (!looksLikeWireGuard(text))
        return std::nullopt;

    Section section = Section::none;
    bool seenInterface = false;
    std::string privateKey;
    Json addresses = Json::array();
    std::optional<int64_t> mtu, listenPort, fwMark;
    std::optional<std::string> table;
    Json dnsServers = Json::array(), searchDomains = Json::array();
    bool seenDns = false;
    Json peers = Json::array();

    auto lines = splitLines(text);
    for (size_t index = 0; index < lines.size(); ++index) {
        std::string_view setting = settingText(lines[index]);
        if (setting.empty())
            continue;
        std::string lineNumber = std::to_string(index + 1);

        if (auto name = headerName(setting)) {
            if (equalsIgnoringCase(*name, "Interface")) {
                if (seenInterface)
                    throw Refusal("The configuration has more than one [Interface] section.");
                seenInterface = true;
                section = Section::interface;
            } else if (equalsIgnoringCase(*name, "Peer")) {
                section = Section::peer;
                peers.push_back(Json { { "publicKey", "" }, { "allowedIPs", Json::array() } });
            } else if (name->empty()) {
                throw Refusal("Line " + lineNumber + " is not a complete section header.");
            } else {
                throw Refusal(isPlainName(*name) ? "The section [" + std::string(*name) + "] is not supported." : "The section header on line " + lineNumber + " is not supported.");
            }
            continue;
        }

        size_t equals = setting.find('=');
        if (equals == std::string_view::npos)
            throw Refusal("Line " + lineNumber + " is not a setting of the form \"Name = value\".");
        std::string_view key = trim(setting.substr(0, equals));
        std::string_view value = trim(setting.substr(equals + 1));

        if (isCommandSetting(key)) {
            throw Refusal("The \"" + canonicalCommandName(key) + "\" setting runs a command, which is not allowed; remove it to import this configuration.");
        }
        if (section == Section::none)
            throw Refusal("Line " + lineNumber + " holds a setting outside an [Interface] or [Peer] section.");

        std::string name = toLower(key);
        // What the writer could not write back is refused here, with its sentence.
        if (hasControlCharacter(value)) {
            static const std::map<std::string, const char*> single {
                { "privatekey", "PrivateKey" }, { "publickey", "PublicKey" }, { "presharedkey", "PresharedKey" },
                { "endpoint", "Endpoint" },
            };
            static const std::map<std::string, const char*> lists { { "address", "Address" }, { "dns", "DNS" }, { "allowedips", "AllowedIPs" } };
            if (auto found = single.find(name); found != single.end())
                throw Refusal("The value of \"" + std::string(found->second) + "\" cannot be written to a configuration file.");
            if (auto found = lists.find(name); found != lists.end())
                throw Refusal("An entry of \"" + std::string(found->second) + "\" cannot be written to a configuration file.");
        }
        if (section == Section::interface) {
            if (name == "privatekey") {
                privateKey = value;
            } else if (name == "address") {
                appendList(addresses, value);
            } else if (name == "dns") {
                seenDns = true;
                for (auto& entry : splitList(value)) {
                    if (isIPAddress(entry))
                        dnsServers.push_back(entry);
                    else
                        searchDomains.push_back(entry);
                }
            } else if (name == "mtu") {
                mtu = wholeSetting("MTU", value);
            } else if (name == "listenport") {
                listenPort = wholeSetting("ListenPort", value);
            } else if (name == "fwmark") {
                fwMark = fwMarkSetting(value);
            } else if (name == "table") {
                table = tableSetting(value);
            } else if (name == "saveconfig") {
                // wg-quick writes the running interface back to the file on the way down; there is no
                // file here.
            } else {
                throw Refusal("The [Interface] setting " + nameOrLine(key, index + 1) + " is not supported.");
            }
        } else {
            Json& peer = peers.back();
            if (name == "publickey") {
                peer["publicKey"] = value;
                peer["hasPublicKey"] = true;
            } else if (name == "presharedkey" || name == "endpoint") {
                // No value means the setting is absent, as the writer leaves it out.
                const char* field = name == "presharedkey" ? "preSharedKey" : "endpoint";
                if (value.empty())
                    peer.erase(field);
                else
                    peer[field] = value;
            } else if (name == "allowedips") {
                appendList(peer["allowedIPs"], value);
            } else if (name == "persistentkeepalive") {
                if (equalsIgnoringCase(value, "off"))
                    peer.erase("keepAlive");
                else
                    peer["keepAlive"] = wholeSetting("PersistentKeepalive", value);
            } else {
                throw Refusal("The [Peer] setting " + nameOrLine(key, index + 1) + " is not supported.");
            }
        }
    }

    if (!seenInterface)
        throw Refusal("The WireGuard configuration has no [Interface] section.");

    if (keyCheck == KeyCheck::strict) {
        if (!privateKey.empty())
            checkKey(Json(privateKey), "PrivateKey", "of the [Interface] section");
        for (size_t index = 0; index < peers.size(); ++index) {
            const Json& peer = peers[index];
            std::string which = peers.size() == 1 ? "of the [Peer] section" : "of peer " + std::to_string(index + 1);
            if (!peer.contains("hasPublicKey") || peer["publicKey"] == "")
                throw Refusal((peers.size() == 1 ? std::string("The [Peer] section") : "Peer " + std::to_string(index + 1)) + " has no \"PublicKey\"; every peer needs one.");
            checkKey(peer["publicKey"], "PublicKey", which);
            if (peer.contains("preSharedKey"))
                checkKey(peer["preSharedKey"], "PresharedKey", which);
        }
    }

    // Peers in one key order whatever the order of their lines.
    Json orderedPeers = Json::array();
    for (const Json& peer : peers) {
        Json ordered { { "publicKey", peer["publicKey"] } };
        for (const char* key : { "preSharedKey", "endpoint", "allowedIPs", "keepAlive" }) {
            if (peer.contains(key))
                ordered[key] = peer[key];
        }
        orderedPeers.push_back(std::move(ordered));
    }

    Json interface { { "privateKey", privateKey }, { "addresses", addresses } };
    if (mtu)
        interface["mtu"] = *mtu;
    if (listenPort)
        interface["listenPort"] = *listenPort;
    if (fwMark && *fwMark != 0)
        interface["fwMark"] = *fwMark;
    if (table)
        interface["table"] = *table;
    if (seenDns && (!dnsServers.empty() || !searchDomains.empty())) {
        Json dns { { "id", newId() }, { "protocolType", { { "type", "cleartext" } } }, { "servers", dnsServers } };
        if (!searchDomains.empty())
            dns["searchDomains"] = searchDomains;
        interface["dns"] = std::move(dns);
    }
    return Json { { "interface", std::move(interface) }, { "peers", std::move(orderedPeers) } };
}

namespace {

// A text value that must stand on one line of a .conf file.
std::string lineValue(const Json& object, const char* key, const char* setting)
{
    if (!object.is_object() || !object.contains(key) || object[key].is_null())
        return {};
    if (!object[key].is_string())
        throw Refusal("The value of \"" + std::string(setting) + "\" is not a text.");
    std::string value(trim(object[key].get<std::string>()));
    if (hasControlCharacter(value) || value.find('#') != std::string::npos)
        throw Refusal("The value of \"" + std::string(setting) + "\" cannot be written to a configuration file.");
    return value;
}

std::vector<std::string> listValue(const Json& object, const char* key, const char* setting)
{
    std::vector<std::string> entries;
    if (!object.is_object() || !object.contains(key) || !object[key].is_array())
        return entries;
    for (const Json& element : object[key]) {
        if (!element.is_string())
            throw Refusal("An entry of \"" + std::string(setting) + "\" is not a text.");
        std::string entry(trim(element.get<std::string>()));
        if (hasControlCharacter(entry) || entry.find('#') != std::string::npos || entry.find(',') != std::string::npos)
            throw Refusal("An entry of \"" + std::string(setting) + "\" cannot be written to a configuration file.");
        if (!entry.empty())
            entries.push_back(entry);
    }
    return entries;
}

std::optional<int64_t> numberValue(const Json& object, const char* key, const char* setting)
{
    if (!object.is_object() || !object.contains(key) || object[key].is_null())
        return std::nullopt;
    auto number = jsonWholeNumber(object[key], 0, 65535);
    if (!number)
        throw Refusal("The value of \"" + std::string(setting) + "\" must be a whole number from 0 to 65535.");
    return number;
}

std::string joined(const std::vector<std::string>& entries)
{
    std::string text;
    for (const auto& entry : entries) {
        if (!text.empty())
            text += ", ";
        text += entry;
    }
    return text;
}

void addLine(std::string& text, const char* setting, const std::string& value)
{
    if (!value.empty())
        text += std::string(setting) + " = " + value + "\n";
}

}

std::string writeWireGuard(const Json& configuration)
{
    if (!configuration.is_object())
        throw Refusal("The WireGuard configuration is not an object.");
    Json interface = configuration.contains("interface") && configuration["interface"].is_object() ? configuration["interface"] : Json::object();

    std::string text = "[Interface]\n";
    addLine(text, "PrivateKey", lineValue(interface, "privateKey", "PrivateKey"));
    addLine(text, "Address", joined(listValue(interface, "addresses", "Address")));
    if (interface.contains("dns") && interface["dns"].is_object()) {
        const Json& dns = interface["dns"];
        std::vector<std::string> entries = listValue(dns, "servers", "DNS");
        std::string domainName = lineValue(dns, "domainName", "DNS");
        std::vector<std::string> searchDomains = listValue(dns, "searchDomains", "DNS");
        if (!domainName.empty() && (searchDomains.empty() || searchDomains.front() != domainName)) {
            if (domainName.find(',') != std::string::npos)
                throw Refusal("An entry of \"DNS\" cannot be written to a configuration file.");
            entries.push_back(domainName);
        }
        entries.insert(entries.end(), searchDomains.begin(), searchDomains.end());
        addLine(text, "DNS", joined(entries));
    }
    if (auto mtu = numberValue(interface, "mtu", "MTU"))
        addLine(text, "MTU", std::to_string(*mtu));
    if (auto port = numberValue(interface, "listenPort", "ListenPort"))
        addLine(text, "ListenPort", std::to_string(*port));
    if (interface.contains("fwMark") && !interface["fwMark"].is_null()) {
        auto mark = jsonWholeNumber(interface["fwMark"], 0, 0xffffffffLL);
        if (!mark)
            throw Refusal("The value of \"FwMark\" must be a whole number from 0 to 4294967295.");
        if (*mark != 0)
            addLine(text, "FwMark", std::to_string(*mark));
    }
    addLine(text, "Table", lineValue(interface, "table", "Table"));

    if (configuration.contains("peers") && configuration["peers"].is_array()) {
        for (const Json& element : configuration["peers"]) {
            if (!element.is_null() && !element.is_object())
                throw Refusal("A peer of the WireGuard configuration is not an object.");
            const Json peer = element.is_object() ? element : Json::object();
            text += "\n[Peer]\n";
            addLine(text, "PublicKey", lineValue(peer, "publicKey", "PublicKey"));
            addLine(text, "PresharedKey", lineValue(peer, "preSharedKey", "PresharedKey"));
            addLine(text, "AllowedIPs", joined(listValue(peer, "allowedIPs", "AllowedIPs")));
            addLine(text, "Endpoint", lineValue(peer, "endpoint", "Endpoint"));
            if (auto keepAlive = numberValue(peer, "keepAlive", "PersistentKeepalive"))
                addLine(text, "PersistentKeepalive", std::to_string(*keepAlive));
        }
    }

    // What is written must read back: anything the reader refuses is not exported. Keys are left as the
    // editor holds them (one being typed, a peer without its key yet); import checks them.
    readWireGuard(text, KeyCheck::lenient);
    return text;
}

}
