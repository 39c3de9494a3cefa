/*
 * Translates OpenVPN configuration text into a JSON object and back. On the way in, the text is
 * walked line by line: inline blocks go to block, other lines to directive, and both gather values
 * in the reader's fields, from which assemble builds the JSON once the whole text is known. On the
 * way out, the writer goes through the JSON keys in a fixed order and appends lines to one string,
 * which is then read again, so that nothing is exported that could not be imported. Input that
 * cannot be taken ends in a thrown Refusal whose sentence tells the user why. The sets of program
 * and file directives also serve to recognise such names among the keys of other documents.
 */
#include "src/OpenVpnConfig.h"

#include <algorithm>
#include <cctype>
#include <arpa/inet.h>
#include <bit>
#include <map>
#include <set>

#include "src/OpenVpnDirectives.h"
#include "src/Refusal.h"

namespace lumetra {

namespace {

using Tokens = std::vector<std::string>;

// Directives that run a program or load code.
const std::set<std::string, std::less<>> programDirectives {
    "up", "down", "route-up", "route-pre-down", "ipchange", "tls-verify", "auth-user-pass-verify",
    "client-connect", "client-disconnect", "learn-address", "script-security", "plugin", "iproute",
    "engine", "providers", "pkcs11-providers",
};

// Directives whose argument is a file to read or write.
const std::set<std::string, std::less<>> fileDirectives {
    "secret", "pkcs12", "dh", "extra-certs", "crl-verify", "capath", "askpass", "config", "cd", "chroot",
    "log", "log-append", "status", "writepid", "tmp-dir", "management", "replay-persist",
    "http-proxy-user-pass", "tls-export-cert", "dev-node", "ifconfig-pool-persist", "client-config-dir",
    "auth-gen-token-secret", "pkcs11-id",
};

// Directives with an inline block of their own; their one-line form names a file unless it says [inline].
const std::set<std::string, std::less<>> blockDirectives { "ca", "cert", "key", "tls-auth", "tls-crypt", "tls-crypt-v2", "pkcs12", "crl-verify", "extra-certs" };

// In lower case, because the reader lowers a flag before it looks here. The first four are
// expressed through the routing policies or written without being asked for; the others are kept
// by name in m_redirectGatewayFlags and written back from there.
const std::set<std::string, std::less<>> redirectFlags { "def1", "ipv6", "!ipv4", "block-local", "local", "autolocal", "bypass-dhcp", "bypass-dns" };

std::string quoted(const std::string& directive) { return "\"" + directive + "\""; }

// A tag is repeated in the message only if it is a plain name. Otherwise the line number stands
// for it, so that odd input does not end up in a sentence shown to the user.
std::string blockName(const std::string& tag, size_t lineNumber)
{
    return isPlainName(tag) ? "The <" + tag + "> block" : "The block on line " + std::to_string(lineNumber);
}

// Does not return, and directive relies on that: after the call it simply goes on with its next
// test.
[[noreturn]] void refuseProgram(const std::string& directive)
{
    if (directive == "script-security")
        throw Refusal("The \"script-security\" directive lets the configuration run scripts, which is not allowed; remove it to import this configuration.");
    throw Refusal("The " + quoted(directive) + " directive would run a program or load a plugin, which is not allowed; remove it to import this configuration.");
}

// The order of the cases matters for "pkcs12", "crl-verify" and "extra-certs", which are in both
// sets: being block directives, they get the advice to use an inline block instead of the advice
// to remove the line.
[[noreturn]] void refuseFile(const std::string& directive)
{
    if (blockDirectives.count(directive))
        throw Refusal("The " + quoted(directive) + " directive reads a file, which is not allowed; put the file's contents in a <" + directive + "> block instead.");
    if (directive == "auth-user-pass")
        throw Refusal("The \"auth-user-pass\" directive names a file, which is not allowed; leave the file name out and enter the user name and password in the app.");
    throw Refusal("The " + quoted(directive) + " directive names a file, which is not allowed; remove it to import this configuration.");
}

[[noreturn]] void refuseCount(const std::string& directive)
{
    throw Refusal("The " + quoted(directive) + " directive has the wrong number of values.");
}

// The words of a directive line, with OpenVPN's quoting: "..." (with backslash escapes), '...', and a
// backslash outside quotes; "#" or ";" at the start of a word begins a comment.
Tokens tokenize(std::string_view line, size_t lineNumber)
{
    std::optional<Tokens> tokens = openvpn::splitWords(line);
    if (!tokens)
        throw Refusal("Line " + std::to_string(lineNumber) + " has a quote that is not closed.");
    // The move is needed because *tokens is not the name of a local variable; a plain return would
    // copy the whole vector.
    return std::move(*tokens);
}

// A word as the tokenizer reads it back.
std::string quoteToken(const std::string& token)
{
    // An empty word must be quoted or it would vanish from the line. The word a b becomes "a b",
    // and a\b becomes "a\\b". A "#" or ";" in the middle of a word would not need quotes, but they
    // do no harm, since the tokenizer takes them off again.
    bool plain = !token.empty() && token.find_first_of(" \t\"'\\#;") == std::string::npos;
    if (plain)
        return token;
    std::string out = "\"";
    for (char c : token) {
        // Inside double quotes a backslash escapes the next character, so both the quote and the
        // backslash itself need one in front.
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string joinTokens(const Tokens& tokens)
{
    std::string line;
    for (const auto& token : tokens) {
        // Empty only before the first word: quoteToken gives at least two quotes even for an empty
        // word, so an empty first word still gets its space after it.
        if (!line.empty())
            line += ' ';
        line += quoteToken(token);
    }
    return line;
}

// Brings a protocol name to the form kept in the JSON: upper case and without "-client". So
// "tcp4-client" gives "TCP4" and "udp" gives "UDP", while "tcp-server" matches nothing and gives
// no value. The writer uses it too, to check the protocol of a stored remote, and adds "-client"
// again where it is needed.
std::optional<std::string> remoteProtocol(std::string_view text)
{
    std::string name = toLower(text);
    if (name.size() > 7 && name.ends_with("-client"))
        name.resize(name.size() - 7);
    for (const char* known : { "udp", "udp4", "udp6", "tcp", "tcp4", "tcp6" }) {
        if (name == known) {
            std::string upper = name;
            std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
            return upper;
        }
    }
    return std::nullopt;
}

std::optional<int> netmaskPrefix(std::string_view text)
{
    if (!isIPv4Address(text))
        return std::nullopt;
    // inet_pton needs a terminated string, which a view does not promise.
    std::string copy(text);
    in_addr address {};
    inet_pton(AF_INET, copy.c_str(), &address);
    uint32_t mask = ntohl(address.s_addr);
    uint32_t inverted = ~mask;
    if ((inverted & (inverted + 1)) != 0)
        return std::nullopt;
    return std::popcount(mask);
}

std::string prefixNetmask(int prefix)
{
    // Prefix 0 is a case of its own, because shifting a 32-bit value by 32 is undefined. Prefix 24
    // shifts by 8 and gives 0xffffff00, which is 255.255.255.0. The caller must have made sure
    // that the prefix is from 0 to 32.
    uint32_t mask = prefix == 0 ? 0 : ~uint32_t { 0 } << (32 - prefix);
    in_addr address {};
    address.s_addr = htonl(mask);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// The limits are the ones that the writer's number uses, so a value accepted here is also accepted
// on export.
int64_t whole(const std::string& directive, const std::string& text)
{
    auto number = parseWholeNumber(text, 0, 999999999);
    if (!number)
        throw Refusal("The value of " + quoted(directive) + " must be a whole number.");
    return *number;
}

int64_t port(const std::string& directive, const std::string& text)
{
    auto number = parseWholeNumber(text, 1, 65535);
    if (!number)
        throw Refusal("The port of " + quoted(directive) + " must be a whole number from 1 to 65535.");
    return *number;
}

// Keeps the order of first appearance and drops repeats. The comparison is exact, so callers lower
// the case first where it carries no meaning.
void pushUnique(Json& list, const std::string& entry)
{
    for (const Json& existing : list) {
        if (existing == entry)
            return;
    }
    list.push_back(entry);
}

// A SHA-256 fingerprint as openvpn reads it: 32 bytes in hexadecimal, separated by ":".
bool isFingerprint(std::string_view text)
{
    // 32 pairs of digits and the 31 colons between them: 64 + 31 = 95.
    if (text.size() != 95)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // The colons stand at 2, 5, 8 and so on up to 92. The first half of the test below catches
        // both a missing colon and one in the wrong place; the second half is then needed only for
        // the digits.
        bool separator = i % 3 == 2;
        if (separator != (text[i] == ':') || (!separator && !std::isxdigit(static_cast<unsigned char>(text[i]))))
            return false;
    }
    return true;
}

// A user or group name as the system takes it.
bool isAccountName(std::string_view name)
{
    if (name.empty() || name.size() > 32 || name.front() == '-')
        return false;
    // isalnum takes an int that must be in the range of unsigned char. A byte above 127 can be a
    // negative char, and passing that is undefined, hence the cast here and in the similar tests.
    return std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; });
}

// An interface name the kernel takes: at most 15 characters, no "/", no white space.
bool isDeviceName(std::string_view name)
{
    // "." and ".." consist of allowed characters, so the test below would let them through, but
    // the kernel takes neither as an interface name.
    if (name.empty() || name.size() > 15 || name == "." || name == "..")
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; });
}

// An environment variable that "setenv" may set: a plain name that does not change how the programs
// openvpn starts are found or loaded.
bool isHarmlessVariable(std::string_view name)
{
    if (name.empty() || name.size() > 64 || std::isdigit(static_cast<unsigned char>(name.front())))
        return false;
    if (!std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }))
        return false;
    // Compared in upper case, so that "Path" is refused just as "PATH" is.
    std::string upper;
    for (char c : name)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* loader : { "PATH", "IFS", "ENV", "BASH_ENV", "SHELLOPTS", "GCONV_PATH", "HOSTALIASES", "RESOLV_HOST_CONF", "LOCPATH", "GLIBC_TUNABLES", "NLSPATH", "TMPDIR" }) {
        if (upper == loader)
            return false;
    }
    // These are refused as whole families by their beginnings; LD_PRELOAD and LD_LIBRARY_PATH, for
    // example, both fall under "LD_".
    return !upper.starts_with("LD_") && !upper.starts_with("OPENSSL_") && !upper.starts_with("BASH_FUNC");
}

// A server as its "remote" line gives it. Outside a block, a missing port or protocol stays open
// until assemble, because a "port" or "proto" line further down may still set it. Inside a block,
// connection fills both in before it stores the server.
struct PendingRemote {
    std::string host;
    std::optional<int64_t> port;
    std::optional<std::string> protocol;
};

// Collects one configuration. The fields start empty and only grow or get replaced, so a reader
// serves for a single text; readOpenVpn makes a new one each time. An optional without a value
// means that the line was not given, and assemble then leaves its key out. A repeated line
// replaces the optional value, whereas the lists gather entries from all their lines.
class OpenVpnReader {
public:
    OpenVpnImport read(std::string_view text);

private:
    void directive(const Tokens& tokens, size_t lineNumber);
    void block(const std::string& tag, std::string content, size_t lineNumber);
    void connection(const std::string& content, size_t lineNumber);
    void dhcpOption(const Tokens& tokens);
    void route(const Tokens& tokens);
    void routeIPv6(const Tokens& tokens);
    void kept(const Tokens& tokens, size_t lineNumber);
    void connectionLines();
    Json assemble();

    std::vector<PendingRemote> m_remotes;
    // This and the port below change with each "proto" or "port" line outside the blocks. A remote
    // outside a block gets the values that hold at the end of the text, a <connection> block those
    // that hold where the block stands.
    std::string m_defaultProtocol = "UDP";
    int64_t m_defaultPort = 1194;
    std::optional<std::string> m_device, m_deviceType, m_user, m_group;
    std::optional<std::string> m_pkcs12, m_crl, m_extraCertificates;
    Json m_peerFingerprints = Json::array();
    // Kept apart from the two compression numbers because "comp-lzo yes" and "comp-lzo adaptive"
    // both give framing 1 and algorithm 1; only this flag tells them apart on export.
    bool m_adaptiveCompression = false;
    bool m_randomizeEndpoint = false, m_randomizeHostnames = false, m_authUserPass = false, m_checksEKU = false;
    Json m_noPullMask = Json::array();
    // Optional because an empty list has a meaning of its own: "redirect-gateway !ipv4" gives no
    // policies at all, yet the line was there and must be written again.
    std::optional<Json> m_routingPolicies, m_redirectGatewayFlags;
    Json m_included4 = Json::array(), m_excluded4 = Json::array(), m_included6 = Json::array(), m_excluded6 = Json::array();
    Json m_dnsServers = Json::array(), m_searchDomains = Json::array(), m_proxyBypassDomains = Json::array();
    std::optional<std::string> m_dnsDomain, m_httpProxy, m_httpsProxy, m_proxyAutoConfigurationURL;
    std::optional<Json> m_dataCiphers, m_xorMethod;
    std::optional<std::string> m_cipher, m_digest;
    std::optional<int64_t> m_compressionFraming, m_compressionAlgorithm;
    std::optional<int64_t> m_keepAliveInterval, m_keepAliveTimeout, m_renegotiatesAfter, m_keyDirection;
    std::optional<std::string> m_ca, m_clientCertificate, m_clientKey;
    std::optional<std::pair<std::string, std::string>> m_tlsWrap; // strategy, key text
    std::optional<Json> m_credentials;
    Json m_otherOptions = Json::array();
    // Sentences about lines that were left out without ending the import. They are returned beside
    // the configuration, not inside it.
    std::vector<std::string> m_notes;
    // The lines other than remote, proto and port of each <connection> block, in order.
    std::vector<std::vector<Tokens>> m_connectionLines;
    // The line where the first <connection> block opens. It stands in for the lines of that block
    // in messages, when they are applied after the whole text was read.
    size_t m_firstConnectionLine = 0;
};

// Reads everything before it judges the whole: whether a server is named and whether the
// <connection> blocks agree can be told only at the end. The lines of those blocks must be applied
// before assemble, because they set the same fields that assemble reads.
OpenVpnImport OpenVpnReader::read(std::string_view text)
{
    auto lines = splitLines(text);
    for (size_t index = 0; index < lines.size(); ++index) {
        std::string_view line = trim(lines[index]);
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        // Messages count lines from 1, the index from 0.
        size_t lineNumber = index + 1;
        if (line.front() == '<') {
            if (line.starts_with("</") || line.back() != '>')
                throw Refusal("Line " + std::to_string(lineNumber) + " is not the start of an inline block.");
            // The line begins with "<" and ends with ">", so it has at least two characters and
            // size() - 2 cannot wrap below zero. The tag is lowered here, which is why block
            // compares with lower-case names only.
            std::string tag = toLower(trim(line.substr(1, line.size() - 2)));
            std::string closing = "</" + tag + ">";
            std::string content;
            size_t end = index + 1;
            for (; end < lines.size(); ++end) {
                // The closing tag may be indented or in another case: "</CA>" ends "<ca>". Up to
                // there nothing is treated as a comment or a directive, so a line such as "# text"
                // belongs to the content.
                if (equalsIgnoringCase(trim(lines[end]), closing))
                    break;
                // A stray carriage return at a line end is no part of the text.
                std::string_view contentLine = lines[end];
                while (!contentLine.empty() && contentLine.back() == '\r')
                    contentLine.remove_suffix(1);
                content.append(contentLine);
                // Each line gets its newline back, even a blank one. The content is therefore
                // empty only if the closing tag follows directly on the opening one.
                content += '\n';
            }
            if (end == lines.size())
                throw Refusal(blockName(tag, lineNumber) + " is not closed.");
            block(tag, std::move(content), lineNumber);
            // Stops at the closing tag; the loop's own increment then moves past it.
            index = end;
            continue;
        }
        Tokens tokens = tokenize(line, lineNumber);
        if (!tokens.empty())
            directive(tokens, lineNumber);
    }
    if (m_remotes.empty())
        throw Refusal("The OpenVPN configuration names no server; add a \"remote\" line.");
    connectionLines();
    return { assemble(), m_credentials, std::move(m_notes) };
}

// Takes one inline block, with its tag in lower case and a newline after each content line. A
// repeated block replaces the earlier one, apart from fingerprints and <connection> blocks, which
// add up.
void OpenVpnReader::block(const std::string& tag, std::string content, size_t lineNumber)
{
    // These are the blocks whose text the writer later puts out through inlineBlock as it was
    // stored. The other blocks are taken apart below and have checks of their own.
    bool written = blockDirectives.count(tag) > 0;
    if (written) {
        // What the writer could not write back is refused here, with its sentence; an empty block is
        // no block at all.
        for (char c : content) {
            // The cast keeps the bytes of non-English letters out of this test: as signed values
            // they would be negative and so count as below 0x20. The newline is allowed because
            // read itself puts one after each line.
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') || c == 0x7f)
                throw Refusal("The <" + tag + "> block cannot be written: its text holds a control character.");
        }
        if (content.empty()) {
            // An empty block stores nothing, but it still contradicts a different kind that came
            // before it: an empty <tls-auth> after a filled <tls-crypt> is refused.
            if (tag.starts_with("tls-")) {
                std::string strategy = tag == "tls-auth" ? "auth" : tag == "tls-crypt" ? "crypt" : "cryptV2";
                if (m_tlsWrap && m_tlsWrap->first != strategy)
                    throw Refusal("Only one of <tls-auth>, <tls-crypt> and <tls-crypt-v2> may be given.");
            }
            return;
        }
    }
    if (tag == "ca") {
        m_ca = std::move(content);
    } else if (tag == "cert") {
        m_clientCertificate = std::move(content);
    } else if (tag == "key") {
        m_clientKey = std::move(content);
    } else if (tag == "tls-auth" || tag == "tls-crypt" || tag == "tls-crypt-v2") {
        std::string strategy = tag == "tls-auth" ? "auth" : tag == "tls-crypt" ? "crypt" : "cryptV2";
        // A second block of the same kind is no conflict; it replaces the key text of the first.
        if (m_tlsWrap && m_tlsWrap->first != strategy)
            throw Refusal("Only one of <tls-auth>, <tls-crypt> and <tls-crypt-v2> may be given.");
        m_tlsWrap = std::make_pair(strategy, std::move(content));
    } else if (tag == "auth-user-pass") {
        // The first line is the user name, the second the password, and a missing one becomes
        // empty. They are not trimmed, because a space may be part of a password.
        auto lines = splitLines(content);
        m_credentials = Json { { "username", lines.size() > 0 ? std::string(lines[0]) : "" },
                               { "password", lines.size() > 1 ? std::string(lines[1]) : "" } };
        // The credentials leave the reader separately from the configuration, so the configuration
        // needs this flag to keep its "auth-user-pass" line on export.
        m_authUserPass = true;
    } else if (tag == "pkcs12") {
        // Base64 text of a PKCS#12 file, one or more lines.
        for (std::string_view contentLine : splitLines(content)) {
            for (char c : trim(contentLine)) {
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=')
                    throw Refusal("The <pkcs12> block must hold the PKCS#12 file in base64.");
            }
        }
        m_pkcs12 = std::move(content);
    } else if (tag == "crl-verify") {
        m_crl = std::move(content);
    } else if (tag == "extra-certs") {
        m_extraCertificates = std::move(content);
    } else if (tag == "peer-fingerprint") {
        for (std::string_view contentLine : splitLines(content)) {
            std::string_view fingerprint = trim(contentLine);
            if (fingerprint.empty() || fingerprint.front() == '#' || fingerprint.front() == ';')
                continue;
            if (!isFingerprint(fingerprint))
                throw Refusal("The <peer-fingerprint> block must hold SHA-256 fingerprints, one a line.");
            // Lowered first, so that the same fingerprint in capitals counts as a repeat. The
            // one-line form of the directive adds to the same list.
            pushUnique(m_peerFingerprints, toLower(fingerprint));
        }
    } else if (tag == "connection") {
        connection(content, lineNumber);
    } else {
        throw Refusal(blockName(tag, lineNumber) + " is not supported.");
    }
}

// A <connection> block that holds one server: its "remote" with the block's own "proto" and "port",
// else the ones given so far outside any block (as openvpn copies them into the block).
void OpenVpnReader::connection(const std::string& content, size_t lineNumber)
{
    // The content arrives without its place in the text, so all messages about the block, also
    // those from tokenize, give the line of its opening tag.
    const std::string where = "The <connection> block on line " + std::to_string(lineNumber);
    std::optional<PendingRemote> remote;
    std::optional<std::string> protocol;
    std::optional<int64_t> portNumber;
    std::vector<Tokens> lines;
    for (std::string_view contentLine : splitLines(content)) {
        std::string_view line = trim(contentLine);
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        Tokens tokens = tokenize(line, lineNumber);
        if (tokens.empty())
            continue;
        const std::string name = toLower(tokens[0]);
        Tokens args(tokens.begin() + 1, tokens.end());
        for (const auto& arg : args) {
            if (hasControlCharacter(arg))
                throw Refusal("The value of \"remote\" cannot be written to a configuration file.");
        }
        if (name == "remote") {
            // A block stands for exactly one server: a second "remote" is refused here, and a
            // block without one after the loop.
            if (remote)
                throw Refusal(where + " holds more than one \"remote\" line.");
            if (args.empty() || args.size() > 3)
                refuseCount(name);
            if (args[0].empty())
                throw Refusal("A remote of the configuration cannot be written.");
            remote = PendingRemote { args[0], std::nullopt, std::nullopt };
            if (args.size() > 1)
                remote->port = port(name, args[1]);
            if (args.size() > 2) {
                remote->protocol = remoteProtocol(args[2]);
                if (!remote->protocol)
                    throw Refusal("The protocol of a \"remote\" line must be udp or tcp.");
            }
        } else if (name == "proto") {
            if (args.size() != 1)
                refuseCount(name);
            protocol = remoteProtocol(args[0]);
            if (!protocol)
                throw Refusal("The value of \"proto\" must be udp or tcp.");
        } else if (name == "port" || name == "rport") {
            if (args.size() != 1)
                refuseCount(name);
            portNumber = port(name, args[0]);
        } else if (openvpn::isConnectionDirective(name)) {
            // Not applied yet. The line is held back until connectionLines has compared the
            // blocks.
            lines.push_back(tokens);
        } else {
            throw Refusal(where + " holds " + (isPlainName(tokens[0]) ? quoted(name) : "a line") + ", which openvpn does not read there.");
        }
    }
    if (!remote)
        throw Refusal(where + " holds no \"remote\" line.");
    // The port on the "remote" line comes first, then the block's own "port" line wherever it
    // stands in the block, then the value given outside so far. With "remote host 443" and "port
    // 1195" in the block the port is 443; without the 443 it is 1195. Filling it in now also means
    // that a "port" line after the block no longer changes this server. The protocol follows the
    // same order.
    remote->port = remote->port.value_or(portNumber.value_or(m_defaultPort));
    remote->protocol = remote->protocol.value_or(protocol.value_or(m_defaultProtocol));
    m_remotes.push_back(std::move(*remote));
    if (m_connectionLines.empty())
        m_firstConnectionLine = lineNumber;
    // Stored even when empty, because a block without further lines also takes part in the
    // comparison and differs from one that has some.
    m_connectionLines.push_back(std::move(lines));
}

// The other lines of the <connection> blocks apply to the whole configuration, which keeps one set of
// them: every block must give the same ones.
void OpenVpnReader::connectionLines()
{
    if (m_connectionLines.empty())
        return;
    // Works on a copy, because the stored order is needed again below. After sorting, the order of
    // the lines within a block no longer matters, and neither does the case of the directive name;
    // the case of the values still does.
    auto sorted = [](std::vector<Tokens> lines) {
        for (auto& tokens : lines)
            tokens[0] = toLower(tokens[0]);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    const auto first = sorted(m_connectionLines.front());
    for (const auto& lines : m_connectionLines) {
        const auto these = sorted(lines);
        if (these == first)
            continue;
        // Finds a directive to name in the message: a line that one block has and the other lacks.
        // Both directions are tried because the extra line may be in either block. The name stays
        // empty if the two differ only in how often a line is repeated.
        std::string name;
        for (const auto& [one, other] : { std::pair { &these, &first }, std::pair { &first, &these } }) {
            for (const auto& tokens : *one) {
                if (name.empty() && std::find(other->begin(), other->end(), tokens) == other->end())
                    name = tokens[0];
            }
        }
        throw Refusal("The <connection> blocks give different \"" + (isPlainName(name) ? name : std::string("other")) + "\" lines; only \"remote\", \"proto\" and \"port\" may differ from block to block.");
    }
    // Once is enough, since all blocks gave the same lines; applying each block would add repeated
    // entries to the lists. Going through directive gives these lines the same checks as lines
    // outside a block.
    for (const auto& tokens : m_connectionLines.front())
        directive(tokens, m_firstConnectionLine);
}


// Tries the refusals first, then the directives that have a field of their own, then the shared
// table of directives that are kept as text. A name that none of them knows ends in a Refusal, so
// no line is dropped without a word. Names are compared in lower case, values mostly as written.
void OpenVpnReader::directive(const Tokens& tokens, size_t lineNumber)
{
    const std::string name = toLower(tokens[0]);
    const Tokens args(tokens.begin() + 1, tokens.end());
    auto count = [&](size_t min, size_t max) {
        if (args.size() < min || args.size() > max)
            refuseCount(name);
    };

    // Before everything else, so that neither a later branch nor an entry of the shared table can
    // accept a directive that runs a program.
    if (programDirectives.count(name))
        refuseProgram(name);
    // A name that is in both sets is left to the next test, because its [inline] form is allowed.
    if (fileDirectives.count(name) && !blockDirectives.count(name))
        refuseFile(name);

    // With [inline] the line only announces the block, which brings the content itself, so there
    // is nothing to store. The exception is the second value of "tls-auth", as in "tls-auth
    // [inline] 1", which is the key direction.
    if (blockDirectives.count(name)) {
        count(1, name == "tls-auth" ? 2 : 1);
        if (args[0] != "[inline]")
            refuseFile(name);
        if (args.size() == 2)
            m_keyDirection = whole(name, args[1]);
        return;
    }
    if (name == "auth-user-pass") {
        if (!args.empty() && args[0] != "[inline]")
            refuseFile(name);
        m_authUserPass = true;
        return;
    }
    // Values of the directives the writer writes back must stand on their line as they are.
    auto writable = [&](const char* written) {
        // The name handed in is the one the writer would use, so a bad "ncp-ciphers" line is
        // reported under "data-ciphers".
        for (const auto& arg : args) {
            if (hasControlCharacter(arg))
                throw Refusal("The value of " + quoted(written) + " cannot be written to a configuration file.");
        }
    };
    if (name == "remote") {
        count(1, 3);
        writable("remote");
        if (args[0].empty())
            throw Refusal("A remote of the configuration cannot be written.");
        PendingRemote remote { args[0], std::nullopt, std::nullopt };
        if (args.size() > 1)
            remote.port = port(name, args[1]);
        if (args.size() > 2) {
            remote.protocol = remoteProtocol(args[2]);
            if (!remote.protocol)
                throw Refusal("The protocol of a \"remote\" line must be udp or tcp.");
        }
        m_remotes.push_back(std::move(remote));
        return;
    }
    if (name == "proto") {
        count(1, 1);
        auto protocol = remoteProtocol(args[0]);
        if (!protocol)
            throw Refusal("The value of \"proto\" must be udp or tcp.");
        m_defaultProtocol = *protocol;
        return;
    }
    if (name == "port" || name == "rport") {
        count(1, 1);
        m_defaultPort = port(name, args[0]);
        return;
    }
    if (name == "dev") {
        count(1, 1);
        if (!isDeviceName(args[0]))
            throw Refusal("The value of \"dev\" must be tun, tap or a device name.");
        // Whether the name says its type is not decided here, because a "dev-type" line may still
        // follow; assemble settles it.
        m_device = args[0];
        return;
    }
    if (name == "dev-type") {
        count(1, 1);
        std::string type = toLower(args[0]);
        if (type != "tun" && type != "tap")
            throw Refusal("The value of \"dev-type\" must be tun or tap.");
        m_deviceType = type;
        return;
    }
    if (name == "setenv") {
        // Up to 64 values, because after "setenv opt" a whole other directive follows on the line.
        // A real variable is held to a name and one value further down.
        count(1, 64);
        // "setenv opt" makes openvpn skip the directive that follows when it does not know it: read as
        // that directive (once, however often the prefix is repeated).
        if (args[0] == "opt") {
            // For "setenv opt setenv opt verb 3" four words are skipped and "verb 3" is left.
            // Nothing left after the prefixes is an error. Since all of them are removed in one
            // go, the call below cannot meet another one, and directive calls itself only one
            // level deep.
            size_t skipped = 0;
            while (skipped + 1 < tokens.size() && toLower(tokens[skipped]) == "setenv" && tokens[skipped + 1] == "opt")
                skipped += 2;
            if (skipped == tokens.size())
                refuseCount(name);
            // The rest starts again at the top, so the prefix cannot carry a program or file
            // directive past the refusals.
            directive(Tokens(tokens.begin() + static_cast<std::ptrdiff_t>(skipped), tokens.end()), lineNumber);
            return;
        }
        // From here on the line sets a real variable. One that passes the tests below does not
        // return here but goes on to the lookup in the shared table at the end, which decides
        // whether the line is kept.
        if (args.size() > 2)
            refuseCount(name);
        // openvpn aborts on a name of one character.
        if (args[0].size() < 2)
            throw Refusal("The \"setenv\" directive names a variable of one character, which openvpn cannot set; remove it to import this configuration.");
        // Tested before isServerVariable, because the outcome differs: a variable that affects
        // loading stops the import, whereas any other unwanted one is only left out with a note.
        if (!isHarmlessVariable(args[0]))
            throw Refusal("The \"setenv\" directive would set a variable that changes how programs are loaded or found, which is not allowed; remove it to import this configuration.");
        // Only what a server may read is passed on; anything else would change root's openvpn or
        // what it tells the server about this computer.
        if (!openvpn::isServerVariable(args[0])) {
            m_notes.push_back("The line \"setenv " + (isPlainName(args[0]) ? args[0] : std::string("…")) + "\" was left out: only UV_ variables and FORWARD_COMPATIBLE are passed on.");
            return;
        }
    }
    if (name == "push-peer-info") {
        m_notes.push_back("The line \"push-peer-info\" was left out: it would send the server details of this computer.");
        return;
    }
    if (name == "route-method") {
        // Windows only: how routes are added there.
        count(1, 1);
        return;
    }
    if (name == "user" || name == "group") {
        count(1, 1);
        if (!isAccountName(args[0]))
            throw Refusal("The value of " + quoted(name) + " must be a user or group name.");
        (name == "user" ? m_user : m_group) = args[0];
        return;
    }
    if (name == "peer-fingerprint") {
        count(1, 1);
        if (args[0] == "[inline]")
            return;
        if (!isFingerprint(args[0]))
            throw Refusal("The value of \"peer-fingerprint\" must be a SHA-256 fingerprint.");
        pushUnique(m_peerFingerprints, toLower(args[0]));
        return;
    }
    if (name == "remote-random" || name == "remote-random-hostname") {
        count(0, 0);
        (name == "remote-random" ? m_randomizeEndpoint : m_randomizeHostnames) = true;
        return;
    }
    if (name == "route-nopull") {
        count(0, 0);
        pushUnique(m_noPullMask, "routes");
        return;
    }
    if (name == "redirect-gateway") {
        // IPv4 is included unless "!ipv4" takes it out; IPv6 has to be asked for. The line
        // "redirect-gateway def1 ipv6 bypass-dhcp" gives the policies IPv4 and IPv6 and the extra
        // flag "bypass-dhcp". The flag "def1" is not stored, because the writer puts it on every
        // such line.
        bool ipv4 = true, ipv6 = false, blockLocal = false;
        Json extra = Json::array();
        for (const auto& flag : args) {
            std::string lower = toLower(flag);
            if (!redirectFlags.count(lower))
                throw Refusal("The flag " + nameOrLine(flag, lineNumber) + " of \"redirect-gateway\" is not supported.");
            if (lower == "ipv6")
                ipv6 = true;
            else if (lower == "!ipv4")
                ipv4 = false;
            else if (lower == "block-local")
                blockLocal = true;
            else if (lower != "def1")
                pushUnique(extra, lower);
        }
        Json policies = Json::array();
        if (ipv4)
            policies.push_back("IPv4");
        if (ipv6)
            policies.push_back("IPv6");
        if (blockLocal)
            policies.push_back("blockLocal");
        m_routingPolicies = policies;
        if (!extra.empty())
            m_redirectGatewayFlags = extra;
        return;
    }
    if (name == "route") {
        route(args);
        return;
    }
    if (name == "route-ipv6") {
        routeIPv6(args);
        return;
    }
    if (name == "dhcp-option") {
        writable("dhcp-option");
        dhcpOption(tokens);
        return;
    }
    if (name == "data-ciphers" || name == "ncp-ciphers") {
        count(1, 1);
        writable("data-ciphers");
        Json ciphers = Json::array();
        for (auto& cipher : splitList(args[0], ':'))
            ciphers.push_back(cipher);
        // A list of no names says nothing; a later line still replaces an earlier one.
        if (ciphers.empty())
            m_dataCiphers.reset();
        else
            m_dataCiphers = ciphers;
        return;
    }
    if (name == "cipher" || name == "auth") {
        count(1, 1);
        writable(name == "cipher" ? "cipher" : "auth");
        (name == "cipher" ? m_cipher : m_digest) = args[0];
        return;
    }
    if (name == "scramble") {
        count(1, 2);
        writable("scramble");
        std::string type = toLower(args[0]);
        bool needsMask = type == "xormask" || type == "obfuscate";
        bool known = needsMask || type == "xorptrpos" || type == "reverse";
        if (!known)
            throw Refusal("The method " + nameOrLine(args[0], lineNumber) + " of \"scramble\" is not supported.");
        if (needsMask != (args.size() == 2))
            refuseCount(name);
        Json method { { "type", type } };
        if (needsMask)
            method["mask"] = args[1];
        m_xorMethod = method;
        return;
    }
    if (name == "comp-lzo") {
        count(0, 1);
        std::string mode = args.empty() ? "adaptive" : toLower(args[0]);
        if (mode != "yes" && mode != "no" && mode != "adaptive")
            throw Refusal("The value of \"comp-lzo\" must be yes, no or adaptive.");
        // The line alone means "adaptive" and gives 1, 1 and the flag; "yes" gives 1, 1 without
        // it, and "no" gives 1, 0. The table in the writer turns these pairs back into lines, so
        // the two must agree.
        m_compressionFraming = 1;
        m_compressionAlgorithm = mode == "no" ? 0 : 1;
        m_adaptiveCompression = mode == "adaptive";
        return;
    }
    if (name == "compress") {
        count(0, 1);
        std::string algorithm = args.empty() ? "stub" : toLower(args[0]);
        // Framing and algorithm for each name. The table named forms in the writer is its inverse
        // and must change with it: "lz4-v2" becomes 3, 2 here and 3, 2 becomes "compress lz4-v2"
        // there. A bare "compress" counts as "stub" and is exported with that word.
        static const std::map<std::string, std::pair<int, int>> known {
            { "stub", { 2, 0 } }, { "lzo", { 2, 1 } }, { "lz4", { 2, 2 } }, { "lz4-v2", { 3, 2 } }, { "stub-v2", { 3, 0 } },
        };
        auto found = known.find(algorithm);
        // args[0] can be read in the message: without a value the algorithm is "stub", which the
        // table holds, so this point is reached only when a value was given.
        if (found == known.end())
            throw Refusal("The algorithm " + nameOrLine(args[0], lineNumber) + " of \"compress\" is not supported.");
        m_compressionFraming = found->second.first;
        m_compressionAlgorithm = found->second.second;
        // Clears what an earlier "comp-lzo" line may have set, since the later compression line
        // replaces the earlier one as a whole.
        m_adaptiveCompression = false;
        return;
    }
    // Only this exact form has a field of its own. Any other, such as the value "client", fails
    // the condition and goes on to the shared table. "reneg-sec" with more than one value and
    // "key-direction" with something other than 0 or 1 take the same way.
    if (name == "remote-cert-tls" && args.size() == 1 && toLower(args[0]) == "server") {
        m_checksEKU = true;
        return;
    }
    if (name == "keepalive") {
        count(2, 2);
        // "keepalive" shares its two fields with "ping" and "ping-restart", so whichever line
        // comes later sets the value.
        m_keepAliveInterval = whole(name, args[0]);
        m_keepAliveTimeout = whole(name, args[1]);
        return;
    }
    if (name == "ping" || name == "ping-restart") {
        count(1, 1);
        (name == "ping" ? m_keepAliveInterval : m_keepAliveTimeout) = whole(name, args[0]);
        return;
    }
    if (name == "reneg-sec" && args.size() == 1) {
        m_renegotiatesAfter = whole(name, args[0]);
        return;
    }
    if (name == "key-direction" && args.size() == 1 && (args[0] == "0" || args[0] == "1")) {
        m_keyDirection = args[0] == "0" ? 0 : 1;
        return;
    }
    if (openvpn::findDirective(name)) {
        kept(tokens, lineNumber);
        return;
    }
    throw Refusal("The OpenVPN directive " + nameOrLine(tokens[0], lineNumber) + " is not supported.");
}

// A directive of the shared table, checked as the tunnel helper checks it before it writes it.
void OpenVpnReader::kept(const Tokens& tokens, size_t lineNumber)
{
    const std::string name = toLower(tokens[0]);
    for (size_t i = 1; i < tokens.size(); ++i) {
        if (hasControlCharacter(tokens[i]))
            throw Refusal("The " + quoted(name) + " directive on line " + std::to_string(lineNumber) + " holds a control character.");
    }
    // The first word must be a name that the table holds, because the entry is used right away.
    // directive looks it up before it calls; dhcpOption passes its own line on.
    const auto* entry = openvpn::findDirective(name);
    if (auto problem = openvpn::valuesProblem(*entry, Tokens(tokens.begin() + 1, tokens.end())))
        throw Refusal("The " + quoted(name) + " directive " + *problem + ".");
    // The words are joined again instead of keeping the raw line: quoting becomes uniform, so 'a
    // b' is stored as "a b", and a comment at the end of the line is gone. The writer splits the
    // stored text once more to check it.
    m_otherOptions.push_back(joinTokens(tokens));
}

// Takes the whole line, unlike route and routeIPv6, because a kind without a field of its own is
// passed on to kept, which needs the directive name as well.
void OpenVpnReader::dhcpOption(const Tokens& tokens)
{
    if (tokens.size() < 2)
        refuseCount("dhcp-option");
    std::string kind = tokens[1];
    std::transform(kind.begin(), kind.end(), kind.begin(), [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
    const Tokens values(tokens.begin() + 2, tokens.end());
    auto one = [&] {
        if (values.size() != 1)
            refuseCount("dhcp-option " + kind);
        return values[0];
    };
    if (kind == "DNS" || kind == "DNS6") {
        std::string server = one();
        if (!isIPAddress(server))
            throw Refusal("The value of \"dhcp-option " + kind + "\" must be an IP address.");
        // Either family is accepted under both names. The kind is not stored, because the writer
        // chooses DNS or DNS6 again by looking for a colon in the address.
        m_dnsServers.push_back(server);
    } else if (kind == "DOMAIN") {
        std::string domain = one();
        // The first DOMAIN is the domain of the connection. Further ones join the search list in
        // the order they come, between any DOMAIN-SEARCH entries, and are exported as
        // DOMAIN-SEARCH.
        if (!m_dnsDomain)
            m_dnsDomain = domain;
        else
            m_searchDomains.push_back(domain);
    } else if (kind == "DOMAIN-SEARCH") {
        m_searchDomains.push_back(one());
    } else if (kind == "PROXY_HTTP" || kind == "PROXY_HTTPS") {
        if (values.size() != 2)
            refuseCount("dhcp-option " + kind);
        if (values[0].empty())
            throw Refusal("The proxy of the configuration cannot be written.");
        // Host and port become one text. The writer splits it at the last colon, so a host that
        // contains colons itself comes back whole.
        std::string proxy = values[0] + ":" + std::to_string(port("dhcp-option " + kind, values[1]));
        (kind == "PROXY_HTTP" ? m_httpProxy : m_httpsProxy) = proxy;
    } else if (kind == "PROXY_AUTO_CONFIG_URL") {
        m_proxyAutoConfigurationURL = one();
    } else if (kind == "PROXY_BYPASS") {
        if (values.empty())
            refuseCount("dhcp-option " + kind);
        for (const auto& domain : values)
            m_proxyBypassDomains.push_back(domain);
    } else {
        kept(tokens, 0);
    }
}

void OpenVpnReader::route(const Tokens& args)
{
    if (args.empty() || args.size() > 4)
        refuseCount("route");
    if (!isIPv4Address(args[0]))
        throw Refusal("The network of a \"route\" line must be an IPv4 address.");
    int prefix = 32;
    if (args.size() > 1 && args[1] != "default") {
        auto parsed = netmaskPrefix(args[1]);
        if (!parsed)
            throw Refusal("The netmask of a \"route\" line is not a valid netmask.");
        prefix = *parsed;
    }
    Json entry { { "destination", args[0] + "/" + std::to_string(prefix) } };
    bool excluded = false;
    // "default" and "vpn_gateway" mean the tunnel, which is also what the writer assumes when no
    // gateway is stored, so the key is left out. "net_gateway" leads past the tunnel and is stored
    // by putting the route into the excluded list instead.
    if (args.size() > 2 && args[2] != "default" && args[2] != "vpn_gateway") {
        if (args[2] == "net_gateway")
            excluded = true;
        else if (isIPv4Address(args[2]))
            entry["gateway"] = args[2];
        else
            throw Refusal("The gateway of a \"route\" line must be an IPv4 address, vpn_gateway or net_gateway.");
    }
    if (args.size() > 3)
        entry["metric"] = whole("route", args[3]);
    (excluded ? m_excluded4 : m_included4).push_back(std::move(entry));
}

void OpenVpnReader::routeIPv6(const Tokens& args)
{
    if (args.empty() || args.size() > 3)
        refuseCount("route-ipv6");
    std::string destination = args[0];
    size_t slash = destination.find('/');
    // Without a slash the position is npos, and substr then takes the whole text as the address.
    std::string address = destination.substr(0, slash);
    if (!isIPv6Address(address) || (slash != std::string::npos && !parseWholeNumber(destination.substr(slash + 1), 0, 128)))
        throw Refusal("The network of a \"route-ipv6\" line must be an IPv6 address or subnet.");
    // An address alone is a single host, as with 32 for IPv4. A given prefix stays in the text as
    // it was written.
    if (slash == std::string::npos)
        destination += "/128";
    Json entry { { "destination", destination } };
    bool excluded = false;
    if (args.size() > 1 && args[1] != "default" && args[1] != "vpn_gateway") {
        if (args[1] == "net_gateway")
            excluded = true;
        else if (isIPv6Address(args[1]))
            entry["gateway"] = args[1];
        else
            throw Refusal("The gateway of a \"route-ipv6\" line must be an IPv6 address, vpn_gateway or net_gateway.");
    }
    if (args.size() > 2)
        entry["metric"] = whole("route-ipv6", args[2]);
    (excluded ? m_excluded6 : m_included6).push_back(std::move(entry));
}

// Builds the JSON from the fields, with a key only for what was given. To be called once and last:
// it can append the key direction to m_otherOptions, which therefore is put into the result only
// near the end.
Json OpenVpnReader::assemble()
{
    Json configuration = Json::object();
    Json remotes = Json::array();
    for (const auto& remote : m_remotes) {
        // The form is host:PROTOCOL:port, for example "vpn:UDP:1194". The writer takes it apart
        // from the right, so the host may contain colons.
        std::string text = remote.host + ":" + remote.protocol.value_or(m_defaultProtocol) + ":" + std::to_string(remote.port.value_or(m_defaultPort));
        remotes.push_back(text);
    }
    configuration["remotes"] = remotes;
    for (const Json& option : m_otherOptions) {
        // Checked here and not when the line is read, because a later "remote" or "proto" line can
        // still bring in UDP. The space at the end keeps "http-proxy-option" and the like out of
        // the test, and "TCP" as a beginning covers TCP4 and TCP6.
        if (option.get<std::string>().starts_with("http-proxy ")) {
            for (const auto& remote : m_remotes) {
                if (!remote.protocol.value_or(m_defaultProtocol).starts_with("TCP"))
                    throw Refusal("The \"http-proxy\" directive " + std::string(openvpn::httpProxyOverUdp) + ".");
            }
        }
    }
    if (m_device || m_deviceType) {
        // "dev tun0" says its type; any other name needs "dev-type".
        std::string device = m_device ? toLower(*m_device) : "";
        // An explicit "dev-type" wins over what the name suggests. So "dev tun0" gives the type
        // tun, while "dev office" gets its type only from a "dev-type" line and is refused without
        // one.
        std::optional<std::string> type = m_deviceType;
        if (!type && device.starts_with("tun"))
            type = "tun";
        if (!type && device.starts_with("tap"))
            type = "tap";
        if (!type)
            throw Refusal("The value of \"dev\" must be tun or tap, or a device name together with \"dev-type\".");
        configuration["deviceType"] = *type;
        // Only a name that does not say its type is stored. "tun0" leaves just the type and is
        // exported as "dev tun".
        if (m_device && !device.starts_with("tun") && !device.starts_with("tap"))
            configuration["deviceName"] = *m_device;
    }
    if (m_randomizeEndpoint)
        configuration["randomizeEndpoint"] = true;
    if (m_randomizeHostnames)
        configuration["randomizeHostnames"] = true;
    if (m_authUserPass)
        configuration["authUserPass"] = true;
    if (!m_noPullMask.empty())
        configuration["noPullMask"] = m_noPullMask;
    if (m_routingPolicies)
        configuration["routingPolicies"] = *m_routingPolicies;
    if (m_redirectGatewayFlags)
        configuration["redirectGatewayFlags"] = *m_redirectGatewayFlags;
    // Both lists are written as soon as one of them has an entry, so a family that is present
    // carries both keys.
    auto family = [&](const char* key, const Json& included, const Json& excluded) {
        if (!included.empty() || !excluded.empty())
            configuration[key] = Json { { "includedRoutes", included }, { "excludedRoutes", excluded } };
    };
    family("ipv4", m_included4, m_excluded4);
    family("ipv6", m_included6, m_excluded6);
    if (!m_dnsServers.empty())
        configuration["dnsServers"] = m_dnsServers;
    if (m_dnsDomain)
        configuration["dnsDomain"] = *m_dnsDomain;
    if (!m_searchDomains.empty())
        configuration["searchDomains"] = m_searchDomains;
    if (m_httpProxy)
        configuration["httpProxy"] = *m_httpProxy;
    if (m_httpsProxy)
        configuration["httpsProxy"] = *m_httpsProxy;
    if (m_proxyAutoConfigurationURL)
        configuration["proxyAutoConfigurationURL"] = *m_proxyAutoConfigurationURL;
    if (!m_proxyBypassDomains.empty())
        configuration["proxyBypassDomains"] = m_proxyBypassDomains;
    if (m_dataCiphers)
        configuration["dataCiphers"] = *m_dataCiphers;
    if (m_cipher)
        configuration["cipher"] = *m_cipher;
    if (m_digest)
        configuration["digest"] = *m_digest;
    if (m_xorMethod)
        configuration["xorMethod"] = *m_xorMethod;
    if (m_compressionFraming)
        configuration["compressionFraming"] = *m_compressionFraming;
    if (m_compressionAlgorithm)
        configuration["compressionAlgorithm"] = *m_compressionAlgorithm;
    if (m_adaptiveCompression)
        configuration["adaptiveCompression"] = true;
    if (m_ca)
        configuration["ca"] = *m_ca;
    if (m_clientCertificate)
        configuration["clientCertificate"] = *m_clientCertificate;
    if (m_clientKey)
        configuration["clientKey"] = *m_clientKey;
    if (m_pkcs12)
        configuration["clientPKCS12"] = *m_pkcs12;
    if (m_crl)
        configuration["crl"] = *m_crl;
    if (m_extraCertificates)
        configuration["extraCertificates"] = *m_extraCertificates;
    if (!m_peerFingerprints.empty())
        configuration["peerFingerprints"] = m_peerFingerprints;
    if (m_user)
        configuration["user"] = *m_user;
    if (m_group)
        configuration["group"] = *m_group;
    if (m_tlsWrap) {
        Json key { { "data", m_tlsWrap->second } };
        // Only the "auth" strategy has a place for the direction inside its key. In the other
        // cases it becomes a line of its own below.
        if (m_tlsWrap->first == "auth" && m_keyDirection)
            key["direction"] = *m_keyDirection;
        configuration["tlsWrap"] = Json { { "strategy", m_tlsWrap->first }, { "key", key } };
    }
    // A key direction without a <tls-auth> key to apply to stays a line of its own.
    if (m_keyDirection && !(m_tlsWrap && m_tlsWrap->first == "auth"))
        m_otherOptions.push_back("key-direction " + std::to_string(*m_keyDirection));
    if (m_checksEKU)
        configuration["checksEKU"] = true;
    if (m_keepAliveInterval)
        configuration["keepAliveInterval"] = *m_keepAliveInterval;
    if (m_keepAliveTimeout)
        configuration["keepAliveTimeout"] = *m_keepAliveTimeout;
    if (m_renegotiatesAfter)
        configuration["renegotiatesAfter"] = *m_renegotiatesAfter;
    if (!m_otherOptions.empty())
        configuration["otherOptions"] = m_otherOptions;
    return configuration;
}

// Writing.

class OpenVpnWriter {
public:
    explicit OpenVpnWriter(const Json& configuration)
        : m_configuration(configuration)
    {
    }
    std::string write();

private:
    // A key that is set to null counts as missing. text indexes the configuration without looking
    // first, so call this before it.
    bool has(const char* key) const { return m_configuration.contains(key) && !m_configuration[key].is_null(); }
    std::string text(const char* key, const char* directive) const;
    std::vector<std::string> texts(const Json& list, const char* directive) const;
    std::optional<int64_t> number(const char* key, const char* directive) const;
    void line(const Tokens& tokens);
    void routes(const Json& family, bool ipv6);
    void inlineBlock(const char* tag, const std::string& content);

    // A reference, not a copy: the JSON must live longer than the writer. In writeOpenVpn the
    // writer exists for a single expression only.
    const Json& m_configuration;
    std::string m_text;
};

std::string OpenVpnWriter::text(const char* key, const char* directive) const
{
    const Json& value = m_configuration[key];
    if (!value.is_string())
        throw Refusal("The value of " + quoted(directive) + " is not a text.");
    return value.get<std::string>();
}

// A null gives an empty list. One entry of another type refuses the whole list, so that no entry
// is lost on export without notice.
std::vector<std::string> OpenVpnWriter::texts(const Json& list, const char* directive) const
{
    std::vector<std::string> entries;
    if (list.is_null())
        return entries;
    if (!list.is_array())
        throw Refusal("The values of " + quoted(directive) + " are not a list.");
    for (const Json& element : list) {
        if (!element.is_string())
            throw Refusal("A value of " + quoted(directive) + " is not a text.");
        entries.push_back(element.get<std::string>());
    }
    return entries;
}

// No value means that the key is missing or null; a value of the wrong kind or outside the range
// throws. Callers can therefore take an empty result as "not set".
std::optional<int64_t> OpenVpnWriter::number(const char* key, const char* directive) const
{
    if (!has(key))
        return std::nullopt;
    auto value = jsonWholeNumber(m_configuration[key], 0, 999999999);
    if (!value)
        throw Refusal("The value of " + quoted(directive) + " must be a whole number.");
    return value;
}

// Writes one directive from its words. The control character test is what keeps a value on its
// line: a newline inside a value would otherwise start a directive of its own. Spaces and quotes
// need no refusal, since joinTokens quotes them. The first word is the directive name and must be
// there.
void OpenVpnWriter::line(const Tokens& tokens)
{
    for (const auto& token : tokens) {
        if (hasControlCharacter(token))
            throw Refusal("The value of " + quoted(tokens[0]) + " cannot be written to a configuration file.");
    }
    m_text += joinTokens(tokens) + "\n";
}

void OpenVpnWriter::routes(const Json& family, bool ipv6)
{
    if (!family.is_object())
        return;
    const char* directive = ipv6 ? "route-ipv6" : "route";
    for (const char* side : { "includedRoutes", "excludedRoutes" }) {
        if (!family.contains(side) || !family[side].is_array())
            continue;
        bool excluded = std::string(side) == "excludedRoutes";
        for (const Json& route : family[side]) {
            if (!route.is_object())
                throw Refusal("A route of the configuration is not an object.");
            // A route without a destination stands for all addresses of its family.
            std::string destination = route.contains("destination") && route["destination"].is_string()
                ? route["destination"].get<std::string>()
                : (ipv6 ? "::/0" : "0.0.0.0/0");
            // An excluded route goes past the tunnel whatever gateway is stored with it. The
            // gateway word is written even for a plain route, because the metric is recognised by
            // its position after it.
            std::string gateway = excluded ? "net_gateway" : "vpn_gateway";
            if (!excluded && route.contains("gateway") && route["gateway"].is_string())
                gateway = route["gateway"].get<std::string>();
            Tokens tokens { directive };
            if (ipv6) {
                tokens.push_back(destination);
            } else {
                size_t slash = destination.find('/');
                auto prefix = slash == std::string::npos ? std::optional<int64_t>(32) : parseWholeNumber(destination.substr(slash + 1), 0, 32);
                if (!prefix)
                    throw Refusal("A route of the configuration cannot be written.");
                tokens.push_back(destination.substr(0, slash));
                tokens.push_back(prefixNetmask(static_cast<int>(*prefix)));
            }
            tokens.push_back(gateway);
            if (route.contains("metric") && !route["metric"].is_null()) {
                auto metric = jsonWholeNumber(route["metric"], 0, 999999999);
                if (!metric)
                    throw Refusal("The metric of a route must be a whole number.");
                tokens.push_back(std::to_string(*metric));
            }
            line(tokens);
        }
    }
}

void OpenVpnWriter::inlineBlock(const char* tag, const std::string& content)
{
    // No text, no block, in line with the reader, which treats an empty block as not given.
    if (content.empty())
        return;
    std::string closing = "</" + std::string(tag) + ">";
    // A line that looks like the closing tag would end the block early when it is read, and the
    // rest of the text would then be taken for directives. The comparison is the same as in read,
    // trimmed and without regard to case.
    for (std::string_view contentLine : splitLines(content)) {
        if (equalsIgnoringCase(trim(contentLine), closing))
            throw Refusal("The <" + std::string(tag) + "> block cannot be written: its text holds " + closing + ".");
        for (char c : contentLine) {
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
                throw Refusal("The <" + std::string(tag) + "> block cannot be written: its text holds a control character.");
        }
    }
    m_text += "<" + std::string(tag) + ">\n" + content;
    // The closing tag has to stand on a line of its own.
    if (content.back() != '\n')
        m_text += '\n';
    m_text += closing + "\n";
}

std::string OpenVpnWriter::write()
{
    const Json& c = m_configuration;
    // Set while the kept options are written, which is one reason why they come first: the remotes
    // further down need to know whether there is a "client" line.
    bool client = false;
    if (has("otherOptions")) {
        for (const auto& option : texts(c["otherOptions"], "otherOptions")) {
            // Each kept option is one line of a directive that the reader keeps as written.
            Tokens tokens = hasControlCharacter(option) ? Tokens {} : tokenize(option, 0);
            std::string name = tokens.empty() ? "" : toLower(tokens[0]);
            const auto* entry = openvpn::findDirective(name);
            if (!entry || openvpn::valuesProblem(*entry, Tokens(tokens.begin() + 1, tokens.end())))
                throw Refusal("An option of the configuration cannot be written to a configuration file.");
            client = client || (name == "client" && tokens.size() == 1);
            // Written as stored, since its words have just been checked. The prefix makes openvpn
            // on other systems skip a Windows directive that it does not know, and the reader
            // takes it off again.
            m_text += (entry->shape == openvpn::Shape::windowsOnly ? "setenv opt " : "") + option + "\n";
        }
    }
    if (has("deviceName")) {
        // A name of its own needs the type beside it.
        line({ "dev", text("deviceName", "dev") });
        // The type must not be missing here, because the reader refuses a name of this kind
        // without "dev-type"; tun is assumed if none is stored.
        line({ "dev-type", has("deviceType") ? text("deviceType", "dev-type") : "tun" });
    } else if (has("deviceType")) {
        line({ "dev", text("deviceType", "dev") });
    }
    if (has("user"))
        line({ "user", text("user", "user") });
    if (has("group"))
        line({ "group", text("group", "group") });
    if (has("remotes")) {
        for (const auto& remote : texts(c["remotes"], "remote")) {
            // address[:protocol]:port, the protocol upper-cased; an IPv6 address keeps its colons.
            std::vector<std::string> parts;
            size_t start = 0;
            // Splits at every colon, and the pieces are then used from the right. "vpn:TCP:443"
            // gives three. "a::b:UDP:1194" gives five, the second one empty; the last two are
            // protocol and port, and joining the first three with colons restores "a::b".
            while (true) {
                size_t colon = remote.find(':', start);
                parts.push_back(remote.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
                if (colon == std::string::npos)
                    break;
                start = colon + 1;
            }
            // These values hold if there is no colon at all: the whole text is the address, with
            // UDP and 1194. Two pieces are address and port; a port that does not parse also
            // becomes 1194.
            std::string address = remote, protocol = "UDP";
            int64_t portNumber = 1194;
            if (parts.size() == 2) {
                address = parts[0];
                portNumber = parseWholeNumber(parts[1], 1, 65535).value_or(1194);
            } else if (parts.size() >= 3) {
                portNumber = parseWholeNumber(parts.back(), 1, 65535).value_or(1194);
                protocol = parts[parts.size() - 2];
                address.clear();
                for (size_t i = 0; i + 2 < parts.size(); ++i)
                    address += (i ? ":" : "") + parts[i];
            }
            auto known = remoteProtocol(protocol);
            if (address.empty() || !known)
                throw Refusal("A remote of the configuration cannot be written.");
            // Without "client", openvpn takes a plain "tcp" for either end of the connection.
            std::string protocolName = toLower(*known);
            if (protocolName.starts_with("tcp") && !client)
                protocolName += "-client";
            line({ "remote", address, std::to_string(portNumber), protocolName });
        }
    }
    if (has("randomizeEndpoint") && c["randomizeEndpoint"] == true)
        line({ "remote-random" });
    if (has("randomizeHostnames") && c["randomizeHostnames"] == true)
        line({ "remote-random-hostname" });
    if (has("authUserPass") && c["authUserPass"] == true)
        line({ "auth-user-pass" });
    if (has("noPullMask")) {
        for (const auto& kind : texts(c["noPullMask"], "noPullMask")) {
            // Only "routes" has a directive here; other kinds write nothing.
            if (toLower(kind) == "routes")
                line({ "route-nopull" });
        }
    }
    if (has("routingPolicies") && c["routingPolicies"].is_array()) {
        auto policies = texts(c["routingPolicies"], "redirect-gateway");
        auto listed = [&](const char* policy) { return std::find(policies.begin(), policies.end(), policy) != policies.end(); };
        // The policies name what is wanted, while the directive has IPv4 switched on by itself, so
        // a missing IPv4 must be written as "!ipv4". The list IPv6 alone gives "redirect-gateway
        // def1 ipv6 !ipv4", and an empty list gives "redirect-gateway def1 !ipv4", which is read
        // back as an empty list.
        Tokens tokens { "redirect-gateway", "def1" };
        if (listed("IPv6"))
            tokens.push_back("ipv6");
        if (!listed("IPv4"))
            tokens.push_back("!ipv4");
        if (listed("blockLocal"))
            tokens.push_back("block-local");
        if (has("redirectGatewayFlags")) {
            for (const auto& flag : texts(c["redirectGatewayFlags"], "redirect-gateway"))
                tokens.push_back(flag);
        }
        line(tokens);
    }
    if (has("ipv4"))
        routes(c["ipv4"], false);
    if (has("ipv6"))
        routes(c["ipv6"], true);
    if (has("dnsServers")) {
        for (const auto& server : texts(c["dnsServers"], "dhcp-option DNS"))
            line({ "dhcp-option", server.find(':') == std::string::npos ? "DNS" : "DNS6", server });
    }
    if (has("dnsDomain"))
        line({ "dhcp-option", "DOMAIN", text("dnsDomain", "dhcp-option DOMAIN") });
    if (has("searchDomains")) {
        for (const auto& domain : texts(c["searchDomains"], "dhcp-option DOMAIN-SEARCH"))
            line({ "dhcp-option", "DOMAIN-SEARCH", domain });
    }
    for (auto [key, kind] : { std::pair { "httpProxy", "PROXY_HTTP" }, std::pair { "httpsProxy", "PROXY_HTTPS" } }) {
        if (!has(key))
            continue;
        std::string proxy = text(key, "dhcp-option");
        // The last colon separates the port. A colon at position 0 would leave the host empty,
        // which the reader does not accept either.
        size_t colon = proxy.rfind(':');
        if (colon == std::string::npos || colon == 0)
            throw Refusal("The proxy of the configuration cannot be written.");
        // openvpn on Linux reads no proxy options; other clients do.
        line({ "setenv", "opt", "dhcp-option", kind, proxy.substr(0, colon), proxy.substr(colon + 1) });
    }
    if (has("proxyAutoConfigurationURL"))
        line({ "dhcp-option", "PROXY_AUTO_CONFIG_URL", text("proxyAutoConfigurationURL", "dhcp-option PROXY_AUTO_CONFIG_URL") });
    if (has("proxyBypassDomains")) {
        auto domains = texts(c["proxyBypassDomains"], "dhcp-option PROXY_BYPASS");
        if (!domains.empty()) {
            Tokens tokens { "setenv", "opt", "dhcp-option", "PROXY_BYPASS" };
            // All domains share one line. The reader takes up to 64 words after "setenv"; three of
            // them are used up by the prefix, which leaves room for 61 domains.
            tokens.insert(tokens.end(), domains.begin(), domains.end());
            line(tokens);
        }
    }
    if (has("dataCiphers")) {
        std::string joined;
        for (const auto& cipher : texts(c["dataCiphers"], "data-ciphers"))
            joined += (joined.empty() ? "" : ":") + cipher;
        if (!joined.empty())
            line({ "data-ciphers", joined });
    }
    if (has("cipher"))
        line({ "cipher", text("cipher", "cipher") });
    if (has("digest"))
        line({ "auth", text("digest", "auth") });
    if (has("xorMethod") && c["xorMethod"].is_object()) {
        const Json& method = c["xorMethod"];
        Tokens tokens { "scramble" };
        if (!method.contains("type") || !method["type"].is_string())
            throw Refusal("The method of \"scramble\" cannot be written.");
        // The type is not compared with the known methods here. An unknown one is refused when
        // writeOpenVpn reads the result back.
        tokens.push_back(method["type"].get<std::string>());
        if (method.contains("mask") && method["mask"].is_string())
            tokens.push_back(method["mask"].get<std::string>());
        line(tokens);
    }
    if (auto framing = number("compressionFraming", "compress")) {
        int64_t algorithm = number("compressionAlgorithm", "compress").value_or(0);
        // The way back from the two numbers to a line, as the inverse of what directive stores.
        // The pair 1, 1 stands for both "yes" and "adaptive" and is settled by the flag below. A
        // missing algorithm counts as 0, so framing 2 alone gives "compress stub".
        static const std::map<std::pair<int64_t, int64_t>, Tokens> forms {
            { { 1, 0 }, { "comp-lzo", "no" } }, { { 1, 1 }, { "comp-lzo", "yes" } }, { { 2, 0 }, { "compress", "stub" } },
            { { 2, 1 }, { "compress", "lzo" } }, { { 2, 2 }, { "compress", "lz4" } }, { { 3, 0 }, { "compress", "stub-v2" } },
            { { 3, 2 }, { "compress", "lz4-v2" } },
        };
        auto found = forms.find({ *framing, algorithm });
        // Other framings mean no compression.
        if (found != forms.end() && *framing == 1 && algorithm == 1 && has("adaptiveCompression") && c["adaptiveCompression"] == true)
            line({ "comp-lzo", "adaptive" });
        else if (found != forms.end())
            line(found->second);
    }
    if (has("checksEKU") && c["checksEKU"] == true)
        line({ "remote-cert-tls", "server" });
    auto interval = number("keepAliveInterval", "keepalive"), timeout = number("keepAliveTimeout", "keepalive");
    // "keepalive" takes only two numbers above 0, the second at least twice the first; other pairs are
    // written as the two directives it stands for.
    if (interval && timeout && *interval > 0 && *timeout >= 2 * *interval) {
        // 10 and 60 are written as "keepalive 10 60", because 60 is at least 20. 10 and 15 become
        // "ping 10" and "ping-restart 15". The reader puts both forms into the same two fields, so
        // the values survive either way.
        line({ "keepalive", std::to_string(*interval), std::to_string(*timeout) });
    } else {
        if (interval)
            line({ "ping", std::to_string(*interval) });
        if (timeout)
            line({ "ping-restart", std::to_string(*timeout) });
    }
    // The condition asks whether there is a value, not whether it differs from 0, so a stored 0 is
    // written as "reneg-sec 0".
    if (auto renegotiation = number("renegotiatesAfter", "reneg-sec"))
        line({ "reneg-sec", std::to_string(*renegotiation) });

    if (has("ca"))
        inlineBlock("ca", text("ca", "ca"));
    if (has("clientCertificate"))
        inlineBlock("cert", text("clientCertificate", "cert"));
    if (has("clientKey"))
        inlineBlock("key", text("clientKey", "key"));
    if (has("clientPKCS12"))
        inlineBlock("pkcs12", text("clientPKCS12", "pkcs12"));
    if (has("crl"))
        inlineBlock("crl-verify", text("crl", "crl-verify"));
    if (has("extraCertificates"))
        inlineBlock("extra-certs", text("extraCertificates", "extra-certs"));
    if (has("peerFingerprints")) {
        std::string fingerprints;
        for (const auto& fingerprint : texts(c["peerFingerprints"], "peer-fingerprint")) {
            // Has to be tested for each entry: once they are joined with newlines, inlineBlock
            // could not tell a newline inside an entry from the end of one.
            if (hasControlCharacter(fingerprint))
                throw Refusal("The value of \"peer-fingerprint\" cannot be written to a configuration file.");
            fingerprints += fingerprint + "\n";
        }
        inlineBlock("peer-fingerprint", fingerprints);
    }
    if (has("tlsWrap") && c["tlsWrap"].is_object()) {
        const Json& wrap = c["tlsWrap"];
        std::string strategy = wrap.contains("strategy") && wrap["strategy"].is_string() ? wrap["strategy"].get<std::string>() : "";
        // The reader stores "cryptV2"; "crypt-v2" is accepted as another spelling of it. Any other
        // strategy gives no tag, and then no block is written.
        const char* tag = strategy == "auth" ? "tls-auth" : strategy == "crypt" ? "tls-crypt" : (strategy == "crypt-v2" || strategy == "cryptV2") ? "tls-crypt-v2" : nullptr;
        const Json key = wrap.contains("key") && wrap["key"].is_object() ? wrap["key"] : Json::object();
        std::string data = key.contains("data") && key["data"].is_string() ? key["data"].get<std::string>() : "";
        if (tag && !data.empty()) {
            if (strategy == "auth" && key.contains("direction") && !key["direction"].is_null()) {
                auto direction = jsonWholeNumber(key["direction"], 0, 1);
                if (!direction)
                    throw Refusal("The key direction of <tls-auth> must be 0 or 1.");
                // The direction gets a line of its own because the inline block has no room for
                // it. When read back, assemble joins it to the <tls-auth> key again.
                line({ "key-direction", std::to_string(*direction) });
            }
            inlineBlock(tag, data);
        }
    }
    return m_text;
}

}

// One line that begins with one of these four words is enough. The whole first word is compared,
// with its case: "remote-random" and "Remote" do not count.
bool looksLikeOpenVpn(std::string_view text)
{
    for (std::string_view line : splitLines(text)) {
        line = trim(line);
        size_t end = line.find_first_of(" \t");
        std::string_view word = line.substr(0, end);
        if (word == "client" || word == "remote" || word == "dev" || word == "proto")
            return true;
    }
    return false;
}

// No value means that the text is not an OpenVPN configuration at all. One that is, but cannot be
// taken, throws a Refusal instead, so the caller can tell the two apart.
std::optional<OpenVpnImport> readOpenVpn(std::string_view text)
{
    if (!looksLikeOpenVpn(text))
        return std::nullopt;
    // Malformed UTF-8 is replaced before the values are checked, so that each is checked as the
    // answer holds it (a replaced byte takes three) and what was imported can be exported again.
    return OpenVpnReader().read(withMalformedUtf8Replaced(text));
}

std::optional<HostileDirective> hostileDirectiveOfKey(std::string_view key)
{
    // Keeps only letters and digits, in lower case, so that different spellings of a key meet:
    // "routeUp", "route_up" and "route-up" all become "routeup".
    auto folded = [](std::string_view text) {
        std::string out;
        for (char c : text) {
            if (std::isalnum(static_cast<unsigned char>(c)))
                out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return out;
    };
    std::string wanted = folded(key);
    // A key without any letter or digit has nothing to compare.
    if (wanted.empty())
        return std::nullopt;
    // The flag in the result says which set matched: true for running a program, false for naming
    // a file. The name returned is the directive's own spelling, not that of the key.
    for (const auto& name : programDirectives) {
        if (folded(name) == wanted)
            return HostileDirective { name, true };
    }
    for (const auto& name : fileDirectives) {
        if (folded(name) == wanted)
            return HostileDirective { name, false };
    }
    // Beyond the exact names, any key with "script" somewhere in it counts as one that runs a
    // program. A key that is not a plain name is reported as "script-security" instead of being
    // repeated.
    if (wanted.find("script") != std::string::npos)
        return HostileDirective { isPlainName(key) ? std::string(key) : "script-security", true };
    return std::nullopt;
}

// Reads its own output before handing it out. Most problems surface there as a Refusal thrown by
// the reader, which passes through to the caller. No value comes back only if no line begins with
// "client", "remote", "dev" or "proto". What was read is not compared with the input; it only has
// to be accepted.
std::string writeOpenVpn(const Json& configuration)
{
    if (!configuration.is_object())
        throw Refusal("The OpenVPN configuration is not an object.");
    std::string text = OpenVpnWriter(configuration).write();
    // What is written must read back: anything the reader refuses is not exported.
    if (!readOpenVpn(text))
        throw Refusal("The OpenVPN configuration names no server.");
    return text;
}

}
