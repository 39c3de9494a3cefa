// The OpenVPN directives that neither run a program nor touch a file and have no key of their own: the
// engine keeps them under "otherOptions" and the tunnel helper writes them for openvpn. Both sides read
// this one table and check a line's values with the same function, so what imports is what the helper
// runs, and a value either refuses gets the same reason. Header only: the helper has no link to the
// engine library.
#pragma once

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::openvpn {

enum class Shape {
    flag,            // no value
    numbers,         // whole numbers, minValues to maxValues of them
    numberAndChoice, // an optional whole number, then optionally one of `choices`
    choice,          // one of `choices` (minValues 0: optional)
    port,            // a port from 0 ("any") to 65535
    resolveRetry,    // "infinite" or seconds
    tlsVersion,      // 1.0 to 1.3, optionally "or-highest" where `choices` names it
    algorithms,      // one list of algorithm names
    text,            // one text of visible characters and blanks
    x509Name,        // a name, then optionally subject, name or name-prefix
    keyUsage,        // one or more hexadecimal numbers
    pullFilter,      // accept, ignore or reject, then a text
    staticChallenge, // a text, then 0 or 1, then optionally scrv1 or concat
    setenv,          // a variable a server may read, and its value
    proxy,           // a host, then a port (optional where minValues is 1)
    proxyOption,     // VERSION 1.0|1.1, AGENT text or CUSTOM-HEADER name [text]
    host,            // a host name or address
    dhcpOption,      // a Windows DHCP option openvpn on Linux hands to scripts only
    windowsOnly,     // no value; written behind "setenv opt", as openvpn on Linux does not know it
};

struct Directive {
    std::string_view name;
    Shape shape;
    int minValues = 0;
    int maxValues = 0;
    std::string_view choices = {};
};

// The helper writes its own client, pull, tls-client and nobind lines; every other entry is written as
// read, after the check below.
inline constexpr Directive directives[] = {
    { "client", Shape::flag }, { "pull", Shape::flag }, { "tls-client", Shape::flag }, { "nobind", Shape::flag },
    { "persist-key", Shape::flag }, { "persist-tun", Shape::flag }, { "persist-remote-ip", Shape::flag },
    { "persist-local-ip", Shape::flag }, { "mute-replay-warnings", Shape::flag }, { "auth-nocache", Shape::flag },
    { "float", Shape::flag }, { "ping-timer-rem", Shape::flag }, { "fast-io", Shape::flag }, { "tcp-nodelay", Shape::flag },
    { "ifconfig-nowarn", Shape::flag }, { "allow-recursive-routing", Shape::flag }, { "tun-ipv6", Shape::flag },
    { "passtos", Shape::flag }, { "tls-exit", Shape::flag }, { "comp-noadapt", Shape::flag }, { "block-ipv6", Shape::flag },
    { "http-proxy-retry", Shape::flag },
    { "verb", Shape::numbers, 1, 1 }, { "mute", Shape::numbers, 1, 1 }, { "connect-retry", Shape::numbers, 1, 2 },
    { "connect-retry-max", Shape::numbers, 1, 1 }, { "connect-timeout", Shape::numbers, 1, 1 },
    { "server-poll-timeout", Shape::numbers, 1, 1 }, { "hand-window", Shape::numbers, 1, 1 },
    { "tran-window", Shape::numbers, 1, 1 }, { "tls-timeout", Shape::numbers, 1, 1 }, { "inactive", Shape::numbers, 1, 2 },
    { "ping-exit", Shape::numbers, 1, 1 }, { "tun-mtu", Shape::numbers, 1, 1 }, { "tun-mtu-extra", Shape::numbers, 1, 1 },
    { "link-mtu", Shape::numbers, 1, 1 }, { "sndbuf", Shape::numbers, 1, 1 }, { "rcvbuf", Shape::numbers, 1, 1 },
    { "txqueuelen", Shape::numbers, 1, 1 }, { "reneg-bytes", Shape::numbers, 1, 1 }, { "reneg-pkts", Shape::numbers, 1, 1 },
    { "reneg-sec", Shape::numbers, 1, 2 }, { "route-delay", Shape::numbers, 0, 2 }, { "route-metric", Shape::numbers, 1, 1 },
    { "replay-window", Shape::numbers, 1, 2 }, { "explicit-exit-notify", Shape::numbers, 0, 1 },
    { "mssfix", Shape::numberAndChoice, 0, 2, "mtu fixed" }, { "fragment", Shape::numberAndChoice, 1, 2, "mtu" },
    { "auth-retry", Shape::choice, 1, 1, "none nointeract interact" }, { "topology", Shape::choice, 1, 1, "net30 p2p subnet" },
    { "mtu-disc", Shape::choice, 1, 1, "no maybe yes" }, { "remote-cert-tls", Shape::choice, 1, 1, "server client" },
    { "ns-cert-type", Shape::choice, 1, 1, "server client" }, { "allow-compression", Shape::choice, 1, 1, "yes no asym" },
    { "dev-type", Shape::choice, 1, 1, "tun tap" }, { "key-direction", Shape::choice, 1, 1, "0 1" },
    { "tls-cert-profile", Shape::choice, 1, 1, "legacy preferred suiteb insecure" }, { "bind", Shape::choice, 0, 1, "ipv6only" },
    { "resolv-retry", Shape::resolveRetry, 1, 1 }, { "lport", Shape::port, 1, 1 },
    { "tls-version-min", Shape::tlsVersion, 1, 2, "or-highest" }, { "tls-version-max", Shape::tlsVersion, 1, 1 },
    { "tls-cipher", Shape::algorithms, 1, 1 }, { "tls-ciphersuites", Shape::algorithms, 1, 1 }, { "tls-groups", Shape::algorithms, 1, 1 },
    { "data-ciphers-fallback", Shape::algorithms, 1, 1 },
    { "verify-x509-name", Shape::x509Name, 1, 2, "subject name name-prefix" }, { "remote-cert-eku", Shape::text, 1, 1 },
    { "remote-cert-ku", Shape::keyUsage, 1, 8 }, { "pull-filter", Shape::pullFilter, 2, 2, "accept ignore reject" },
    { "static-challenge", Shape::staticChallenge, 2, 3, "scrv1 concat" }, { "setenv", Shape::setenv, 1, 2 },
    { "http-proxy", Shape::proxy, 2, 2 }, { "socks-proxy", Shape::proxy, 1, 2 }, { "http-proxy-option", Shape::proxyOption, 1, 3 },
    { "local", Shape::host, 1, 1 }, { "dhcp-option", Shape::dhcpOption, 1, 2 },
    { "block-outside-dns", Shape::windowsOnly }, { "ncp-disable", Shape::windowsOnly },
};

// openvpn reaches a server through an HTTP proxy over TCP only.
inline constexpr std::string_view httpProxyOverUdp = "is used only with servers reached over TCP; give \"proto tcp\" or a TCP \"remote\"";

// Directives openvpn reads inside a <connection> block.
inline constexpr std::string_view connectionDirectives[] = {
    "bind", "connect-retry", "connect-retry-max", "connect-timeout", "explicit-exit-notify", "float", "fragment", "http-proxy",
    "http-proxy-option", "key-direction", "link-mtu", "local", "lport", "mssfix", "mtu-disc", "nobind", "port", "proto", "remote",
    "rport", "socks-proxy", "tun-mtu", "tun-mtu-extra",
};

inline std::string lowerText(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

inline const Directive* findDirective(std::string_view name)
{
    std::string wanted = lowerText(name);
    for (const auto& directive : directives) {
        if (directive.name == wanted)
            return &directive;
    }
    return nullptr;
}

inline bool isConnectionDirective(std::string_view name)
{
    std::string wanted = lowerText(name);
    return std::find(std::begin(connectionDirectives), std::end(connectionDirectives), wanted) != std::end(connectionDirectives);
}

// A variable "setenv" may set from a file: user variables a server may read (UV_...) and
// FORWARD_COMPATIBLE. Anything else changes root's openvpn or what it tells the server (PUSH_PEER_INFO).
inline bool isServerVariable(std::string_view name)
{
    bool plain = name.size() <= 64
        && std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
    return plain && ((name.size() > 3 && name.starts_with("UV_")) || name == "FORWARD_COMPATIBLE");
}

// The words of a line with openvpn's quoting: "..." (with backslash escapes), '...', a backslash outside
// quotes; "#" or ";" at the start of a word begins a comment. None when a quote is not closed.
inline std::optional<std::vector<std::string>> splitWords(std::string_view line)
{
    std::vector<std::string> words;
    std::string current;
    bool inWord = false;
    for (std::size_t i = 0; i < line.size();) {
        char c = line[i];
        if (c == ' ' || c == '\t') {
            if (inWord)
                words.push_back(std::move(current));
            current.clear();
            inWord = false;
            ++i;
            continue;
        }
        if (!inWord && (c == '#' || c == ';'))
            break;
        inWord = true;
        if (c == '"') {
            bool closed = false;
            for (++i; i < line.size();) {
                char d = line[i];
                if (d == '\\' && i + 1 < line.size()) {
                    current += line[i + 1];
                    i += 2;
                    continue;
                }
                ++i;
                if (d == '"') {
                    closed = true;
                    break;
                }
                current += d;
            }
            if (!closed)
                return std::nullopt;
        } else if (c == '\'') {
            auto end = line.find('\'', i + 1);
            if (end == std::string_view::npos)
                return std::nullopt;
            current.append(line.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (c == '\\' && i + 1 < line.size()) {
            current += line[i + 1];
            i += 2;
        } else {
            current += c;
            ++i;
        }
    }
    if (inWord)
        words.push_back(std::move(current));
    return words;
}

namespace detail {

inline bool isWhole(std::string_view text)
{
    return !text.empty() && text.size() <= 9 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

inline bool isChoice(std::string_view choices, std::string_view word)
{
    std::string lower = lowerText(word);
    std::size_t start = 0;
    while (start < choices.size()) {
        auto end = choices.find(' ', start);
        if (choices.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == lower)
            return true;
        start = end == std::string_view::npos ? choices.size() : end + 1;
    }
    return false;
}

inline std::string listed(std::string_view choices)
{
    std::string out;
    std::size_t start = 0, count = std::count(choices.begin(), choices.end(), ' ') + 1, index = 0;
    while (start < choices.size()) {
        auto end = choices.find(' ', start);
        std::string_view word = choices.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        out += std::string(index == 0 ? "" : index + 1 == count ? " or " : ", ") + std::string(word);
        ++index;
        start = end == std::string_view::npos ? choices.size() : end + 1;
    }
    return out;
}

// Visible characters and blanks; no quote or backslash, so the text stands quoted on one line.
// Letters of other scripts may stand in it, but no control or line separator of Unicode (U+0080 to
// U+009F, U+2028, U+2029).
inline bool isText(std::string_view text)
{
    if (text.empty() || text.size() > 128)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto u = static_cast<unsigned char>(text[i]);
        if (u < 0x20 || u == 0x7f || text[i] == '"' || text[i] == '\\')
            return false;
        if (u == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0)
            return false;
        if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9")
            return false;
    }
    return true;
}

// Visible characters other than quotes, backslashes and comment signs.
inline bool isWord(std::string_view text)
{
    return !text.empty() && text.size() <= 128 && std::all_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f && c != '"' && c != '\'' && c != '\\' && c != '#' && c != ';';
    });
}

// A host name or address: letters, digits, ".", "-", "_" and ":".
inline bool isHost(std::string_view text)
{
    return !text.empty() && text.size() <= 253 && text.front() != '-'
        && std::all_of(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':'; });
}

inline bool isPortNumber(std::string_view text, long min)
{
    if (!text.empty() && text.size() <= 5 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        long value = std::stol(std::string(text));
        return value >= min && value <= 65535;
    }
    return false;
}

inline std::string count(int min, int max, const char* what)
{
    if (min == max)
        return std::to_string(min) + " " + what;
    return std::to_string(min) + " to " + std::to_string(max) + " " + what;
}

} // namespace detail

// Why the values of a kept directive cannot be passed on, as the end of a sentence that names the
// directive ("takes ..."); none when they can. The variable of "setenv" is checked too.
inline std::optional<std::string> valuesProblem(const Directive& directive, const std::vector<std::string>& values)
{
    using namespace detail;
    const int n = int(values.size());
    if (n < directive.minValues || n > directive.maxValues) {
        if (directive.maxValues == 0)
            return "takes no value";
        return "takes " + count(directive.minValues, directive.maxValues, directive.maxValues == 1 ? "value" : "values");
    }
    switch (directive.shape) {
    case Shape::flag:
    case Shape::windowsOnly:
        return std::nullopt;
    case Shape::numbers:
        if (!std::all_of(values.begin(), values.end(), [](const std::string& v) { return isWhole(v); }))
            return "takes whole numbers only";
        return std::nullopt;
    case Shape::numberAndChoice:
        if (n > 0 && !isWhole(values[0]))
            return "takes a whole number first";
        if (n > 1 && !isChoice(directive.choices, values[1]))
            return "takes " + listed(directive.choices) + " after the number";
        return std::nullopt;
    case Shape::choice:
        if (n > 0 && !isChoice(directive.choices, values[0]))
            return "takes " + listed(directive.choices);
        return std::nullopt;
    case Shape::port:
        if (!isPortNumber(values[0], 0))
            return "takes a port from 0 (any) to 65535";
        return std::nullopt;
    case Shape::resolveRetry:
        if (lowerText(values[0]) != "infinite" && !isWhole(values[0]))
            return "takes infinite or a whole number of seconds";
        return std::nullopt;
    case Shape::tlsVersion: {
        static const char* versions[] = { "1.0", "1.1", "1.2", "1.3" };
        bool known = std::find(std::begin(versions), std::end(versions), values[0]) != std::end(versions);
        if (!known || (n == 2 && !isChoice(directive.choices, values[1])))
            return directive.choices.empty() ? "takes 1.0, 1.1, 1.2 or 1.3" : "takes 1.0, 1.1, 1.2 or 1.3, optionally followed by or-highest";
        return std::nullopt;
    }
    case Shape::algorithms: {
        const auto& list = values[0];
        bool good = !list.empty() && list.size() <= 200 && std::all_of(list.begin(), list.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-_:+!@=.").find(c) != std::string_view::npos;
        });
        if (!good)
            return "takes one list of algorithm names (letters, digits and - _ : + ! @ = .)";
        return std::nullopt;
    }
    case Shape::text:
        if (!isText(values[0]))
            return "takes a text without quotes, backslashes or control characters";
        return std::nullopt;
    case Shape::x509Name:
        if (!isText(values[0]))
            return "takes a name without quotes, backslashes or control characters";
        if (n == 2 && !isChoice(directive.choices, values[1]))
            return "takes " + listed(directive.choices) + " after the name";
        return std::nullopt;
    case Shape::keyUsage:
        for (const auto& value : values) {
            bool hex = !value.empty() && value.size() <= 6 && std::all_of(value.begin(), value.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
            if (!hex)
                return "takes hexadecimal numbers only";
        }
        return std::nullopt;
    case Shape::pullFilter:
        if (!isChoice(directive.choices, values[0]) || !isText(values[1]))
            return "takes accept, ignore or reject, then a text without quotes, backslashes or control characters";
        return std::nullopt;
    case Shape::staticChallenge:
        if (!isText(values[0]) || (values[1] != "0" && values[1] != "1") || (n == 3 && !isChoice(directive.choices, values[2])))
            return "takes a text, then 0 or 1, then optionally scrv1 or concat";
        return std::nullopt;
    case Shape::setenv:
        if (!isServerVariable(values[0]))
            return "may set only UV_ variables and FORWARD_COMPATIBLE";
        // A value stands as one word: openvpn hands it on to the server as it is.
        if (n == 2 && !isWord(values[1]))
            return "takes one word as the value, without blanks, quotes, backslashes, \"#\", \";\" or control characters";
        return std::nullopt;
    case Shape::proxy:
        if (!isHost(values[0]) || (n == 2 && !isPortNumber(values[1], 1)))
            return directive.minValues == 2 ? "takes a host and a port from 1 to 65535 (a file of credentials is not allowed)"
                                            : "takes a host and optionally a port from 1 to 65535 (a file of credentials is not allowed)";
        return std::nullopt;
    case Shape::proxyOption: {
        std::string kind = lowerText(values[0]);
        if (kind == "version" && n == 2 && (values[1] == "1.0" || values[1] == "1.1"))
            return std::nullopt;
        if (kind == "agent" && n == 2 && isText(values[1]))
            return std::nullopt;
        bool headerName = n >= 2 && !values[1].empty() && values[1].size() <= 64
            && std::all_of(values[1].begin(), values[1].end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
        if (kind == "custom-header" && headerName && (n == 2 || isText(values[2])))
            return std::nullopt;
        return "takes VERSION 1.0 or 1.1, AGENT and a text, or CUSTOM-HEADER, a header name and a text";
    }
    case Shape::host:
        if (!isHost(values[0]))
            return "takes a host name or address";
        return std::nullopt;
    case Shape::dhcpOption: {
        static const char* kinds[] = { "DISABLE-NBT", "WINS", "NBDD", "NTP", "NBT", "NBS" };
        std::string kind = values[0];
        std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        if (std::find(std::begin(kinds), std::end(kinds), kind) == std::end(kinds))
            return "takes DISABLE-NBT, WINS, NBDD, NTP, NBT or NBS here";
        if ((kind == "DISABLE-NBT") != (n == 1) || (n == 2 && !isHost(values[1])))
            return "takes one address or number after WINS, NBDD, NTP, NBT or NBS, and none after DISABLE-NBT";
        return std::nullopt;
    }
    }
    return std::nullopt;
}

// The words of a checked line as openvpn reads them: choices and flags lower-cased, the rest as given.
inline std::vector<std::string> writtenWords(const Directive& directive, const std::vector<std::string>& values)
{
    std::vector<std::string> words { std::string(directive.name) };
    for (std::size_t i = 0; i < values.size(); ++i) {
        bool choice = (directive.shape == Shape::choice && i == 0) || (directive.shape == Shape::numberAndChoice && i == 1)
            || (directive.shape == Shape::tlsVersion && i == 1) || (directive.shape == Shape::x509Name && i == 1)
            || (directive.shape == Shape::pullFilter && i == 0) || (directive.shape == Shape::staticChallenge && i == 2)
            || (directive.shape == Shape::resolveRetry);
        words.push_back(choice ? lowerText(values[i]) : values[i]);
    }
    return words;
}

} // namespace lumetra::openvpn
