/*
 * Reads .conf text line by line into WireGuardSettings, which become JSON either as a Json value
 * or as text appended to a string, and turns a Json configuration back into .conf text. Whatever
 * cannot be accepted is thrown as a Refusal, while a text whose first setting line is no WireGuard
 * header just gives none. The writer ends by running its own text through the reader, so the two
 * change together: a line written here that the reader does not know makes that export fail. The
 * two JSON producers must likewise agree member for member, in the same order.
 */
#include "src/WireGuardConfig.h"

#include <algorithm>
#include <cctype>

#include "src/Ids.h"
#include "src/Refusal.h"

namespace lumetra {

namespace {

enum class Section { none, interface, peer };

// A line without its comment and surrounding white space. WireGuard values never hold "#".
std::string_view settingText(std::string_view line)
{
    // Cutting at the first "#" turns "MTU = 1420 # home" into "MTU = 1420"; a line that is all
    // comment becomes empty, and the callers skip it like a blank one.
    size_t hash = line.find('#');
    if (hash != std::string_view::npos)
        line = line.substr(0, hash);
    return trim(line);
}

// Three answers: none for a line that is no header, an empty name for a broken one such as "[Peer"
// or "[]", and otherwise the trimmed name, so "[ Peer ]" gives "Peer". A text that starts with "["
// and ends with "]" has at least two characters, so the size below cannot wrap around. The view
// points into the caller's text.
std::optional<std::string_view> headerName(std::string_view text)
{
    if (text.empty() || text.front() != '[')
        return std::nullopt;
    if (text.back() != ']')
        return std::string_view {};
    return trim(text.substr(1, text.size() - 2));
}

// Keep this list equal to the one in canonicalCommandName. A command name left out here would
// still be refused, but as an unsupported setting and without the advice to remove it.
bool isCommandSetting(std::string_view key)
{
    for (const char* name : {"PreUp", "PostUp", "PreDown", "PostDown"}) {
        if (equalsIgnoringCase(key, name))
            return true;
    }
    return false;
}

// Gives the usual spelling for the message, so "postup" is reported as "PostUp"; another key comes
// back as it was typed.
std::string canonicalCommandName(std::string_view key)
{
    for (const char* name : {"PreUp", "PostUp", "PreDown", "PostDown"}) {
        if (equalsIgnoringCase(key, name))
            return name;
    }
    return std::string(key);
}

// One range serves MTU, ListenPort and PersistentKeepalive. numberValue uses the same limits when
// writing, so a number that passes there also reads back.
int64_t wholeSetting(std::string_view name, std::string_view value)
{
    auto number = parseWholeNumber(value, 0, 65535);
    if (!number)
        throw Refusal("The value of \"" + std::string(name) + "\" must be a whole number from 0 to 65535.");
    return *number;
}

// The firewall mark: 0 or "off" for none, else a number up to 0xffffffff, in decimal or as 0x....
std::optional<int64_t> fwMarkSetting(std::string_view value)
{
    // "off" is stored as 0, not as none; both JSON forms then leave a 0 out.
    if (equalsIgnoringCase(value, "off"))
        return 0;
    std::optional<int64_t> number;
    // A bare "0x" has no digits and goes to the decimal branch.
    if (value.size() > 2 && (value.starts_with("0x") || value.starts_with("0X"))) {
        std::string_view digits = value.substr(2);
        // Eight hex digits reach 0xffffffff at most, and each one is checked first, so stoll can
        // neither overflow nor throw: "0xca6c" gives 51820. Leading zeros count as digits, so nine
        // of them are refused.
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
    // Only these two words are lowered, "Auto" to "auto"; a table name keeps its case.
    if (equalsIgnoringCase(value, "off") || equalsIgnoringCase(value, "auto"))
        return toLower(value);
    // A table number needs no branch of its own: "1234" passes as a name made of digits and is
    // kept as text. The permitted characters leave out white space and "#", so the value fits on
    // one line of the file.
    bool named = !value.empty() && value.size() <= 32
        && std::all_of(value.begin(), value.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; });
    if (!named)
        throw Refusal("The value of \"Table\" must be off, auto, a table number or a table name.");
    return std::string(value);
}

// Adds to what is there, so repeated Address or AllowedIPs lines build one list, whereas for
// PrivateKey or MTU the last line wins.
void appendList(std::vector<std::string>& list, std::string_view value)
{
    for (auto& entry : splitList(value))
        list.push_back(std::move(entry));
}

// The setting's name as messages spell it when its value cannot be written, with whether it is a
// list; none for the other settings.
std::optional<std::pair<const char*, bool>> writtenSettingName(std::string_view lowerName)
{
    // The lookup is exact, so the caller passes a lower-case name. A setting that is not listed,
    // such as "mtu", goes on to its own parser with the control character still in its value.
    static constexpr std::pair<std::string_view, std::pair<const char*, bool>> names[] {
        { "privatekey", { "PrivateKey", false } }, { "publickey", { "PublicKey", false } },
        { "presharedkey", { "PresharedKey", false } }, { "endpoint", { "Endpoint", false } },
        { "address", { "Address", true } }, { "dns", { "DNS", true } }, { "allowedips", { "AllowedIPs", true } },
    };
    for (const auto& [lower, name] : names) {
        if (lower == lowerName)
            return name;
    }
    return std::nullopt;
}

// The message names the setting and its place, such as "of peer 2", but leaves out the value, so
// no key text ends up in an error.
void checkKey(std::string_view value, const char* setting, const std::string& where)
{
    if (!isWireGuardKey(value))
        throw Refusal("The \"" + std::string(setting) + "\" " + where + " is not a WireGuard key: a key is 32 bytes written in base64 (44 characters).");
}

// Must give the same characters as the dump of textsJson; an empty list becomes "[]".
void appendTexts(std::string& out, const std::vector<std::string>& texts)
{
    out += '[';
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out += ',';
        appendJsonText(out, texts[i]);
    }
    out += ']';
}

// Starting from an explicit array makes an empty list come out as [] and not as null.
Json textsJson(const std::vector<std::string>& texts)
{
    Json list = Json::array();
    for (const auto& text : texts)
        list.push_back(text);
    return list;
}

}

bool isWireGuardKey(std::string_view text)
{
    // 32 bytes take 43 characters and one "="; the last character carries two bits that must be zero.
    if (text.size() != 44 || text[43] != '=')
        return false;
    // After the loop this holds the value of the 43rd character, the one whose spare bits matter.
    int last = 0;
    for (size_t i = 0; i < 43; ++i) {
        last = base64Value(text[i]);
        if (last < 0)
            return false;
    }
    // 43 characters of 6 bits make 258 bits, two more than the 256 of a key. A key ending in "k="
    // passes because k is 36, binary 100100; "l=" fails because l is 37 and its lowest bit is set.
    return (last & 3) == 0;
}

// The first line with content decides alone, since the loop returns there either way. A broken or
// unknown header in that place gives false, so the reader answers none and not a Refusal; a text
// of blanks and comments falls through to false.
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

// One pass tests each line in a fixed order: header, form, command, section, control characters,
// then the setting itself. The first problem met is the one reported, so moving a test changes
// which message a text with several problems gets. Checks that need the whole file wait until the
// loop is over, and a Refusal on the way discards everything gathered.
std::optional<WireGuardSettings> readWireGuardSettings(std::string_view text, KeyCheck keyCheck)
{
    if (!looksLikeWireGuard(text))
        return std::nullopt;

    Section section = Section::none;
    bool seenInterface = false;
    WireGuardSettings settings;
    bool seenDns = false;
    auto& peers = settings.peers;

    auto lines = splitLines(text);
    for (size_t index = 0; index < lines.size(); ++index) {
        std::string_view setting = settingText(lines[index]);
        if (setting.empty())
            continue;
        // Counts from 1 and includes blank and comment lines, so the number matches what an editor
        // shows.
        auto lineNumber = [index] { return std::to_string(index + 1); };

        if (auto name = headerName(setting)) {
            if (equalsIgnoringCase(*name, "Interface")) {
                // A second [Interface] is refused wherever it stands, while a [Peer] may come
                // before the first one; that is why its absence is tested only after the loop.
                if (seenInterface)
                    throw Refusal("The configuration has more than one [Interface] section.");
                seenInterface = true;
                section = Section::interface;
            } else if (equalsIgnoringCase(*name, "Peer")) {
                section = Section::peer;
                // Each header starts a new peer. Two sections with the same public key stay two
                // entries.
                peers.emplace_back();
            } else if (name->empty()) {
                throw Refusal("Line " + lineNumber() + " is not a complete section header.");
            } else {
                // The name is repeated only if it is plain; otherwise the message points to the
                // line by number.
                throw Refusal(isPlainName(*name) ? "The section [" + std::string(*name) + "] is not supported." : "The section header on line " + lineNumber() + " is not supported.");
            }
            continue;
        }

        // Splits at the first "=", because base64 keys end in one: "PublicKey = ...Dg=" must keep
        // its last character.
        size_t equals = setting.find('=');
        if (equals == std::string_view::npos)
            throw Refusal("Line " + lineNumber() + " is not a setting of the form \"Name = value\".");
        std::string_view key = trim(setting.substr(0, equals));
        std::string_view value = trim(setting.substr(equals + 1));

        // Tested ahead of the supported names, so in both kinds of section the message says that
        // the setting runs a command and not merely that it is unknown.
        if (isCommandSetting(key)) {
            throw Refusal("The \"" + canonicalCommandName(key) + "\" setting runs a command, which is not allowed; remove it to import this configuration.");
        }
        if (section == Section::none)
            throw Refusal("Line " + lineNumber() + " holds a setting outside an [Interface] or [Peer] section.");

        std::string name = toLower(key);
        // What the writer could not write back is refused here, with its sentence.
        if (hasControlCharacter(value)) {
            if (auto written = writtenSettingName(name)) {
                if (written->second)
                    throw Refusal("An entry of \"" + std::string(written->first) + "\" cannot be written to a configuration file.");
                throw Refusal("The value of \"" + std::string(written->first) + "\" cannot be written to a configuration file.");
            }
        }
        if (section == Section::interface) {
            if (name == "privatekey") {
                settings.privateKey = value;
            } else if (name == "address") {
                appendList(settings.addresses, value);
            } else if (name == "dns") {
                seenDns = true;
                for (auto& entry : splitList(value)) {
                    if (isIPAddress(entry))
                        settings.dnsServers.push_back(std::move(entry));
                    else
                        settings.searchDomains.push_back(std::move(entry));
                }
            } else if (name == "mtu") {
                settings.mtu = wholeSetting("MTU", value);
            } else if (name == "listenport") {
                settings.listenPort = wholeSetting("ListenPort", value);
            } else if (name == "fwmark") {
                settings.fwMark = fwMarkSetting(value);
            } else if (name == "table") {
                settings.table = tableSetting(value);
            } else if (name == "saveconfig") {
                // wg-quick writes the running interface back to the file on the way down; there is no
                // file here.
            } else {
                throw Refusal("The [Interface] setting " + nameOrLine(key, index + 1) + " is not supported.");
            }
        } else {
            // The branch that switches to the peer section also adds a peer, so the list has a
            // last element here.
            WireGuardPeer& peer = peers.back();
            if (name == "publickey") {
                peer.publicKey = value;
                // Set for an empty value too, which is why the strict check below also tests the
                // text.
                peer.hasPublicKey = true;
            } else if (name == "presharedkey" || name == "endpoint") {
                // No value means the setting is absent, as the writer leaves it out.
                auto& field = name == "presharedkey" ? peer.preSharedKey : peer.endpoint;
                // An empty line also takes back a value given by an earlier line of the same
                // section.
                if (value.empty())
                    field.reset();
                else
                    field = std::string(value);
            } else if (name == "allowedips") {
                appendList(peer.allowedIPs, value);
            } else if (name == "persistentkeepalive") {
                // "off" stores nothing, whereas 0 is kept and shows up in the JSON as 0.
                if (equalsIgnoringCase(value, "off"))
                    peer.keepAlive.reset();
                else
                    peer.keepAlive = wholeSetting("PersistentKeepalive", value);
            } else {
                throw Refusal("The [Peer] setting " + nameOrLine(key, index + 1) + " is not supported.");
            }
        }
    }

    if (!seenInterface)
        throw Refusal("The WireGuard configuration has no [Interface] section.");

    // Done after the loop because the wording depends on the number of peers: a single one is "the
    // [Peer] section", others are counted from 1. An interface without a private key passes even
    // in strict mode.
    if (keyCheck == KeyCheck::strict) {
        if (!settings.privateKey.empty())
            checkKey(settings.privateKey, "PrivateKey", "of the [Interface] section");
        for (size_t index = 0; index < peers.size(); ++index) {
            const WireGuardPeer& peer = peers[index];
            std::string which = peers.size() == 1 ? "of the [Peer] section" : "of peer " + std::to_string(index + 1);
            if (!peer.hasPublicKey || peer.publicKey.empty())
                throw Refusal((peers.size() == 1 ? std::string("The [Peer] section") : "Peer " + std::to_string(index + 1)) + " has no \"PublicKey\"; every peer needs one.");
            checkKey(peer.publicKey, "PublicKey", which);
            if (peer.preSharedKey)
                checkKey(*peer.preSharedKey, "PresharedKey", which);
        }
    }

    // Both JSON forms go by dnsId alone, so a DNS line without a usable entry must leave it unset
    // or an empty "dns" object would appear.
    if (!seenDns || (settings.dnsServers.empty() && settings.searchDomains.empty())) {
        settings.dnsServers.clear();
        settings.searchDomains.clear();
    } else {
        settings.dnsId = newId();
    }
    return settings;
}

// Members are added in the order in which appendWireGuardJson writes them; one added, renamed or
// moved here needs the same change there. Optional values that are not set leave their member out.
Json wireGuardJson(const WireGuardSettings& settings)
{
    // Peers in one key order whatever the order of their lines.
    Json peers = Json::array();
    for (const WireGuardPeer& peer : settings.peers) {
        Json ordered { { "publicKey", peer.publicKey } };
        if (peer.preSharedKey)
            ordered["preSharedKey"] = *peer.preSharedKey;
        if (peer.endpoint)
            ordered["endpoint"] = *peer.endpoint;
        ordered["allowedIPs"] = textsJson(peer.allowedIPs);
        if (peer.keepAlive)
            ordered["keepAlive"] = *peer.keepAlive;
        peers.push_back(std::move(ordered));
    }

    Json interface { { "privateKey", settings.privateKey }, { "addresses", textsJson(settings.addresses) } };
    if (settings.mtu)
        interface["mtu"] = *settings.mtu;
    if (settings.listenPort)
        interface["listenPort"] = *settings.listenPort;
    // A mark of 0 means none, so "FwMark = off" gives the same JSON as no FwMark line.
    if (settings.fwMark && *settings.fwMark != 0)
        interface["fwMark"] = *settings.fwMark;
    if (settings.table)
        interface["table"] = *settings.table;
    // "servers" is present even when empty, for a DNS line that names only search domains, while
    // an empty "searchDomains" is left out.
    if (settings.dnsId) {
        Json dns { { "id", *settings.dnsId }, { "protocolType", { { "type", "cleartext" } } }, { "servers", textsJson(settings.dnsServers) } };
        if (!settings.searchDomains.empty())
            dns["searchDomains"] = textsJson(settings.searchDomains);
        interface["dns"] = std::move(dns);
    }
    return Json { { "interface", std::move(interface) }, { "peers", std::move(peers) } };
}

// Writes the JSON by hand without building a tree. The names are fixed literals, and each text
// from the settings passes through appendJsonText for quoting.
void appendWireGuardJson(std::string& out, const WireGuardSettings& settings)
{
    // `,"name":"text"` for a text that is there.
    auto textMember = [&out](const char* name, const std::optional<std::string>& text) {
        if (!text)
            return;
        out += name;
        appendJsonText(out, *text);
    };
    // The private key and the addresses are written unconditionally, so each optional member after
    // them can start with its own comma.
    out += "{\"interface\":{\"privateKey\":";
    appendJsonText(out, settings.privateKey);
    out += ",\"addresses\":";
    appendTexts(out, settings.addresses);
    if (settings.mtu)
        out += ",\"mtu\":" + std::to_string(*settings.mtu);
    if (settings.listenPort)
        out += ",\"listenPort\":" + std::to_string(*settings.listenPort);
    if (settings.fwMark && *settings.fwMark != 0)
        out += ",\"fwMark\":" + std::to_string(*settings.fwMark);
    textMember(",\"table\":", settings.table);
    if (settings.dnsId) {
        out += ",\"dns\":{\"id\":";
        appendJsonText(out, *settings.dnsId);
        out += ",\"protocolType\":{\"type\":\"cleartext\"},\"servers\":";
        appendTexts(out, settings.dnsServers);
        if (!settings.searchDomains.empty()) {
            out += ",\"searchDomains\":";
            appendTexts(out, settings.searchDomains);
        }
        out += '}';
    }
    out += "},\"peers\":[";
    for (size_t i = 0; i < settings.peers.size(); ++i) {
        const WireGuardPeer& peer = settings.peers[i];
        // The comma belongs to the second and later peers; no peers at all gives "peers":[].
        out += i > 0 ? ",{\"publicKey\":" : "{\"publicKey\":";
        appendJsonText(out, peer.publicKey);
        textMember(",\"preSharedKey\":", peer.preSharedKey);
        textMember(",\"endpoint\":", peer.endpoint);
        out += ",\"allowedIPs\":";
        appendTexts(out, peer.allowedIPs);
        if (peer.keepAlive)
            out += ",\"keepAlive\":" + std::to_string(*peer.keepAlive);
        out += '}';
    }
    out += "]}";
}

// A Refusal from the reader passes through unchanged, so callers have to tell it from none.
std::optional<Json> readWireGuard(std::string_view text, KeyCheck keyCheck)
{
    auto settings = readWireGuardSettings(text, keyCheck);
    if (!settings)
        return std::nullopt;
    return wireGuardJson(*settings);
}

namespace {

// A text value that must stand on one line of a .conf file.
std::string lineValue(const Json& object, const char* key, const char* setting)
{
    // An absent or null member gives an empty text, for which addLine writes no line.
    if (!object.is_object() || !object.contains(key) || object[key].is_null())
        return {};
    if (!object[key].is_string())
        throw Refusal("The value of \"" + std::string(setting) + "\" is not a text.");
    // trim returns a view into the temporary string, which ends with this statement, so the result
    // has to be copied here.
    std::string value(trim(object[key].get<std::string>()));
    // "#" would start a comment when read back: "abc#1" would return as "abc".
    if (hasControlCharacter(value) || value.find('#') != std::string::npos)
        throw Refusal("The value of \"" + std::string(setting) + "\" cannot be written to a configuration file.");
    return value;
}

// An absent list, or a value that is no array, counts as empty. Blank entries are dropped, since
// they would leave two commas side by side.
std::vector<std::string> listValue(const Json& object, const char* key, const char* setting)
{
    std::vector<std::string> entries;
    if (!object.is_object() || !object.contains(key) || !object[key].is_array())
        return entries;
    for (const Json& element : object[key]) {
        if (!element.is_string())
            throw Refusal("An entry of \"" + std::string(setting) + "\" is not a text.");
        std::string entry(trim(element.get<std::string>()));
        // A comma inside an entry would make two entries of it on the way back.
        if (hasControlCharacter(entry) || entry.find('#') != std::string::npos || entry.find(',') != std::string::npos)
            throw Refusal("An entry of \"" + std::string(setting) + "\" cannot be written to a configuration file.");
        if (!entry.empty())
            entries.push_back(entry);
    }
    return entries;
}

// None means that no line is written; 0 is a value like the others and gets its line.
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

    // The header is written even with nothing below it, because the reader refuses a text without
    // [Interface].
    std::string text = "[Interface]\n";
    addLine(text, "PrivateKey", lineValue(interface, "privateKey", "PrivateKey"));
    addLine(text, "Address", joined(listValue(interface, "addresses", "Address")));
    if (interface.contains("dns") && interface["dns"].is_object()) {
        const Json& dns = interface["dns"];
        std::vector<std::string> entries = listValue(dns, "servers", "DNS");
        std::string domainName = lineValue(dns, "domainName", "DNS");
        std::vector<std::string> searchDomains = listValue(dns, "searchDomains", "DNS");
        if (!domainName.empty() && (searchDomains.empty() || searchDomains.front() != domainName)) {
            // lineValue lets a comma pass, but here the text becomes one entry of a list.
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
    // The mark has a range of its own, as numberValue stops at 65535.
    if (interface.contains("fwMark") && !interface["fwMark"].is_null()) {
        auto mark = jsonWholeNumber(interface["fwMark"], 0, 0xffffffffLL);
        if (!mark)
            throw Refusal("The value of \"FwMark\" must be a whole number from 0 to 4294967295.");
        if (*mark != 0)
            addLine(text, "FwMark", std::to_string(*mark));
    }
    // Only its fitness for one line is checked here; the form of a table name is tested when the
    // text is read back below.
    addLine(text, "Table", lineValue(interface, "table", "Table"));

    if (configuration.contains("peers") && configuration["peers"].is_array()) {
        for (const Json& element : configuration["peers"]) {
            if (!element.is_null() && !element.is_object())
                throw Refusal("A peer of the WireGuard configuration is not an object.");
            // A null peer is written as a bare [Peer] header, so the other peers keep their
            // positions.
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
    // Reached only if the reader threw nothing; the settings it returned are not needed.
    return text;
}

}
