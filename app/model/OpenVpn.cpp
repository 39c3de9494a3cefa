/*
 * Turns OpenVPN settings into display texts and reads and rewrites the remotes and credentials
 * inside a module's value. Remote texts are split at colons and read from the right, because an
 * IPv6 address has colons of its own. parseOpenVpnRemote fills gaps with defaults, while
 * openVpnRemoteProblem splits the same way but reports what is wrong. The functions that change
 * something copy the value and answer a new module, leaving the one passed in as it was.
 */
#include "app/model/OpenVpn.h"

#include "app/model/FormViews.h"
#include "app/model/IPAddress.h"
#include "app/model/Localization.h"

#include "corvane_core/support/TextTrim.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kestrine {

namespace {

// Gives at least one part and keeps empty ones: "" gives one empty part and "a:" gives "a" and "".
// Callers rely on the first to use parts[0], and on the second to put "::" back together.
std::vector<std::string> splitColons(std::string_view text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t colon = text.find(':', start);
        if (colon == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, colon - start));
        start = colon + 1;
    }
}

// Digits only, so a sign, a blank or an empty text gives none. At most 18 digits are taken, which
// fit a long long, so stoll cannot throw for range.
std::optional<long long> wholeNumber(std::string_view text)
{
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoll(std::string(text));
}

// Changes only ASCII letters, so the result does not depend on the locale.
std::string lower(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

std::string upper(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return result;
}

// Walks the labels between dots. "vpn.example.com." passes, while "a..b", ".a" and "." fail on an
// empty label that is not the end after a trailing dot. Underscores are accepted besides letters,
// digits and inner hyphens.
bool isHostName(std::string_view host)
{
    if (host.empty() || host.size() > 253)
        return false;
    std::size_t start = 0;
    while (start <= host.size()) {
        std::size_t dot = host.find('.', start);
        std::size_t end = dot == std::string_view::npos ? host.size() : dot;
        std::string_view label = host.substr(start, end - start);
        // A trailing dot ends the name.
        if (label.empty())
            return dot == std::string_view::npos && start == host.size() && start > 0;
        if (label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
                return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
    return true;
}

} // namespace

std::string formatSeconds(double seconds)
{
    if (std::isnan(seconds) || seconds < 0)
        return localize("global.nouns.disabled");
    constexpr double kLimit = 9.0e18;
    // Clamped before the cast, since converting a double outside the range of long long is
    // undefined. The fraction is cut off, not rounded: 59.9 gives "59s" and 0.5 gives "0s".
    long long whole = seconds >= kLimit ? static_cast<long long>(kLimit) : static_cast<long long>(seconds);
    long long hours = whole / 3600;
    long long minutes = (whole % 3600) / 60;
    long long rest = whole % 60;
    std::string text;
    if (hours)
        text += std::to_string(hours) + "h";
    if (minutes)
        text += std::to_string(minutes) + "m";
    if (rest)
        text += std::to_string(rest) + "s";
    return text.empty() ? "0s" : text;
}

std::string enabledText(const cv::Value& value)
{
    return localize(value.is_boolean() && value.get<bool>() ? "global.nouns.enabled" : "global.nouns.disabled");
}

std::string tlsWrapText(const cv::Value& tlsWrap)
{
    std::string strategy;
    // The key is tested before it is read, because [] on a constant value must not be used with a
    // missing key.
    if (tlsWrap.is_object() && tlsWrap.contains("strategy") && tlsWrap["strategy"].is_string())
        strategy = tlsWrap["strategy"].get<std::string>();
    if (strategy == "auth")
        return "--tls-auth";
    if (strategy == "crypt")
        return "--tls-crypt";
    if (strategy == "crypt-v2" || strategy == "cryptV2")
        return "--tls-crypt-v2";
    return localize("global.nouns.disabled");
}

std::string compressionFramingText(long long framing)
{
    if (framing == 1)
        return "comp-lzo";
    if (framing == 2 || framing == 3)
        return "compress";
    return localize("global.nouns.disabled");
}

std::string compressionAlgorithmText(long long algorithm)
{
    if (algorithm == 1)
        return "LZO";
    if (algorithm == 2)
        return localize("entities.openvpn.compression_algorithm.other");
    return localize("global.nouns.disabled");
}

std::optional<std::string> entriesText(long long count)
{
    // Also keeps a negative count from becoming a huge number in the cast to size_t.
    if (count < 1)
        return std::nullopt;
    return entriesCountText(static_cast<std::size_t>(count));
}

// Remotes.

OpenVpnRemote OpenVpnRemote::copyWith(std::optional<std::string> newAddress, std::optional<std::string> newProtocol,
    std::optional<long long> newPort) const
{
    // Only an absent argument keeps the old field; an empty text is a value and replaces it.
    return { newAddress.value_or(address), newProtocol.value_or(protocol), newPort.value_or(port) };
}

std::string OpenVpnRemote::text() const { return address + ":" + protocol + ":" + std::to_string(port); }

// With three or more parts the last is the port, the one before it the protocol, and the rest the
// address. "fd00::1:udp:443" gives address "fd00::1", protocol "UDP" and port 443. The port's
// range is not looked at here.
OpenVpnRemote parseOpenVpnRemote(std::string_view text)
{
    auto parts = splitColons(text);
    if (parts.size() == 1)
        return { parts[0], "UDP", 1194 };
    // The second of two parts is read as a port, never as a protocol, so "host:TCP" gives "UDP"
    // and 1194.
    if (parts.size() == 2)
        return { parts[0], "UDP", wholeNumber(parts[1]).value_or(1194) };
    OpenVpnRemote remote;
    remote.port = wholeNumber(parts.back()).value_or(1194);
    remote.protocol = upper(parts[parts.size() - 2]);
    std::string address;
    // Puts back the colons that the split took out, including those around empty parts.
    for (std::size_t i = 0; i + 2 < parts.size(); ++i)
        address += (i ? ":" : "") + parts[i];
    remote.address = address;
    return remote;
}

// Checks the address, then the port, then the protocol, and answers the first problem only.
std::optional<std::string> openVpnRemoteProblem(std::string_view text)
{
    auto parts = splitColons(text);
    std::string address;
    std::optional<std::string> protocol;
    std::optional<std::string> port;
    if (parts.size() == 1) {
        address = parts[0];
    } else if (parts.size() == 2) {
        address = parts[0];
        port = parts[1];
    } else {
        port = parts.back();
        protocol = parts[parts.size() - 2];
        for (std::size_t i = 0; i + 2 < parts.size(); ++i)
            address += (i ? ":" : "") + parts[i];
    }
    // An IP literal exactly as written (no blanks around it), or a host name.
    bool literal = (isIPv4Text(address) || (isIPv6Text(address) && address.find('%') == std::string::npos)) && parseIPAddress(address);
    // An IPv6 address with a zone ("%") is refused by both tests, as a host name may hold neither
    // "%" nor ":".
    if (!literal && !isHostName(address))
        return "the address is neither an IP address nor a host name";
    // A port that is there but empty, as in "host:", is a problem here, although
    // parseOpenVpnRemote would take 1194 for it.
    if (port) {
        auto number = wholeNumber(*port);
        if (!number || *number < 1 || *number > 65535)
            return "the port is not from 1 to 65535";
    }
    if (protocol) {
        std::string name = upper(*protocol);
        if (std::find(kOpenVpnProtocols.begin(), kOpenVpnProtocols.end(), name) == kOpenVpnProtocols.end())
            return "the protocol is not one of UDP, UDP4, UDP6, TCP, TCP4, TCP6";
    }
    return std::nullopt;
}

std::vector<std::string> openVpnRemotes(const Module& module)
{
    std::vector<std::string> remotes;
    const cv::Value& value = module.valueRef();
    if (!value.contains("configuration") || !value["configuration"].is_object())
        return remotes;
    const cv::Value& configuration = value["configuration"];
    if (!configuration.contains("remotes") || !configuration["remotes"].is_array())
        return remotes;
    // An entry that is not a text is shown in its dumped form instead of being left out, so
    // positions match those in the configuration.
    for (const auto& remote : configuration["remotes"])
        remotes.push_back(remote.is_string() ? remote.get<std::string>() : cv::dumpValue(remote));
    return remotes;
}

// Replaces the whole list and keeps the configuration's other keys. A configuration that is
// missing or not a map gives way to a new map holding just the remotes.
Module withOpenVpnRemotes(const Module& module, const std::vector<std::string>& remotes)
{
    cv::Value value = module.value();
    cv::Value configuration = value.contains("configuration") && value["configuration"].is_object() ? value["configuration"] : cv::Value::object();
    cv::Value list = cv::Value::array();
    for (const auto& remote : remotes)
        list.push_back(remote);
    configuration["remotes"] = std::move(list);
    value["configuration"] = std::move(configuration);
    return module.withValue(std::move(value));
}

// Credentials.

std::string otpMethodLabel(std::string_view method)
{
    // Lower-cased so that "Append" and "append" get the same label; an unknown method is labelled
    // like none.
    std::string name = lower(method);
    if (name == "append")
        return localize("entities.openvpn.otp_method.append");
    if (name == "encode")
        return localize("entities.openvpn.otp_method.encode");
    return localize("entities.openvpn.otp_method.none");
}

std::string otpApproachText(std::string_view method)
{
    std::string name = lower(method);
    if (name == "append")
        return localize("modules.openvpn.credentials.otp_method.approach.append");
    if (name == "encode")
        return localize("modules.openvpn.credentials.otp_method.approach.encode");
    return {};
}

bool requiresInteractiveCredentials(const Module& module)
{
    const cv::Value& value = module.valueRef();
    auto it = value.find("requiresInteractiveCredentials");
    return it != value.end() && it->is_boolean() && it->get<bool>();
}

// An absent argument leaves its key alone, while an empty text is written and so clears the old
// one. The "credentials" map is put in place even when no key is given.
Module withOpenVpnCredentials(const Module& module, std::optional<std::string> username, std::optional<std::string> password,
    std::optional<std::string> otpMethod, std::optional<bool> interactive)
{
    cv::Value value = module.value();
    cv::Value credentials = value.contains("credentials") && value["credentials"].is_object() ? value["credentials"] : cv::Value::object();
    if (username)
        credentials["username"] = *username;
    if (password)
        credentials["password"] = *password;
    if (otpMethod)
        credentials["otpMethod"] = *otpMethod;
    value["credentials"] = std::move(credentials);
    // This flag sits beside the "credentials" map and not in it, where
    // requiresInteractiveCredentials looks for it.
    if (interactive)
        value["requiresInteractiveCredentials"] = *interactive;
    return module.withValue(std::move(value));
}

} // namespace kestrine
