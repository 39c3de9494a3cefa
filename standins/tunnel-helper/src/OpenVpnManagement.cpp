/*
 * Follows the conversation with openvpn's management interface line by line and turns each line
 * into a step: commands to send, a status change, byte totals, a failure code or pushed DNS
 * settings. start() gives the opening commands; receive() picks a branch by the line's prefix, and
 * a line with another prefix gives an empty step. Between lines the object remembers whether a
 * connection was ever made, the last status it reported and the last error. The first of these
 * decides whether TLS and network errors in the log still end the run.
 */
#include "standins/tunnel-helper/src/OpenVpnManagement.h"

#include "standins/tunnel-helper/src/TunnelPlan.h"

#include <algorithm>

namespace kestrine::helper {

namespace {

std::vector<std::string_view> fields(std::string_view text, char separator)
{
    // Empty fields are kept and the result is never empty: "a,,b" gives "a", "" and "b", and an
    // empty text gives one empty field. The views point into the caller's text, which must outlive
    // them.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        auto end = text.find(separator, start);
        out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return out;
        start = end + 1;
    }
}

std::optional<std::uint64_t> count(std::string_view text)
{
    // Nineteen digits are at most 9999999999999999999, which fits in 64 unsigned bits, so the loop
    // below cannot overflow; a twentieth digit could.
    if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text)
        value = value * 10 + std::uint64_t(c - '0');
    return value;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The dhcp-option DNS and DOMAIN entries of a PUSH_REPLY ("PUSH_REPLY,route ...,dhcp-option DNS 10.8.0.1,...").
void readPushReply(std::string_view message, OpenVpnManagementStep& step)
{
    auto at = message.find("PUSH_REPLY,");
    if (at == std::string_view::npos)
        return;
    // 11 is the length of "PUSH_REPLY,". The log puts the message in single quotes, so the reply
    // ends at the next quote.
    std::string_view reply = message.substr(at + 11);
    if (auto quote = reply.find('\''); quote != std::string_view::npos)
        reply = reply.substr(0, quote);
    for (auto option : fields(reply, ',')) {
        auto words = fields(trimmed(option), ' ');
        // Exactly three words are needed. Other pushed options, and values that are no address or
        // domain name, are passed over without failing the run.
        if (words.size() != 3 || words[0] != "dhcp-option")
            continue;
        if (words[1] == "DNS" || words[1] == "DNS6") {
            if (auto address = parseIpAddress(words[2]))
                step.pushedDnsServers.push_back(*address);
        } else if ((words[1] == "DOMAIN" || words[1] == "DOMAIN-SEARCH") && isDomainName(words[2])) {
            step.pushedDomains.emplace_back(words[2]);
        }
    }
}

} // namespace

// The text a"b\c becomes "a\"b\\c", quotes included. A line end is not escaped and would split the
// command, so the text must hold none; readOpenVpnModule refuses control characters in
// credentials.
std::string managementQuoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

OpenVpnManagement::OpenVpnManagement(std::string username, std::string password)
    : m_username(std::move(username))
    , m_password(std::move(password))
{
}

OpenVpnManagementStep OpenVpnManagement::start() const
{
    OpenVpnManagementStep step;
    step.commands = { "state on", "bytecount 1", "log on" };
    return step;
}

OpenVpnManagementStep OpenVpnManagement::receive(std::string_view line)
{
    OpenVpnManagementStep step;
    auto setStatus = [&](const char* status) {
        // A status is reported only when it differs from the last one, so CONNECTING, WAIT and
        // AUTH in a row give a single "connecting".
        if (m_status != status) {
            m_status = status;
            step.status = status;
        }
    };
    if (line.starts_with(">HOLD:")) {
        step.commands.push_back("hold release");
    } else if (line.starts_with(">PASSWORD:")) {
        std::string_view rest = line.substr(10);
        if (rest.starts_with("Verification Failed")) {
            step.failure = codes::authenticationFailed;
        } else if (rest.starts_with("Need 'Auth'")) {
            // The credentials stay in the object, so a later query, as after a reconnect, gets the
            // same answer.
            step.commands.push_back("username \"Auth\" " + managementQuoted(m_username));
            step.commands.push_back("password \"Auth\" " + managementQuoted(m_password));
        } else if (rest.starts_with("Need 'Private Key'")) {
            // A key with a passphrase cannot be used: nobody can type it here.
            step.failure = codes::authenticationFailed;
        }
    } else if (line.starts_with(">STATE:")) {
        auto parts = fields(line.substr(7), ',');
        std::string_view state = parts.size() > 1 ? parts[1] : std::string_view {};
        std::string_view reason = parts.size() > 2 ? parts[2] : std::string_view {};
        static const std::vector<std::string_view> connecting { "CONNECTING", "WAIT", "AUTH", "GET_CONFIG", "ASSIGN_IP",
            "ADD_ROUTES", "RESOLVE", "TCP_CONNECT", "AUTH_PENDING" };
        if (state == "CONNECTED") {
            // Nothing sets this back to false: it means "has connected once", not "is connected
            // now".
            m_connected = true;
            setStatus("connected");
        } else if (state == "RECONNECTING") {
            // A TLS error ends the run only before the first connection; later it is an ordinary
            // reconnect.
            if (reason == "tls-error" && !m_connected)
                step.failure = codes::tlsHandshakeFailed;
            else
                setStatus("connecting");
        } else if (std::find(connecting.begin(), connecting.end(), state) != connecting.end()) {
            setStatus("connecting");
        }
    } else if (line.starts_with(">BYTECOUNT:")) {
        auto parts = fields(line.substr(11), ',');
        if (parts.size() == 2) {
            auto received = count(parts[0]), sent = count(parts[1]);
            if (received && sent)
                step.bytes = std::make_pair(*received, *sent);
        }
    } else if (line.starts_with(">LOG:")) {
        auto parts = fields(line.substr(5), ',');
        std::string_view message = line.substr(5);
        std::string_view flags;
        if (parts.size() >= 3) {
            // The message may hold commas itself, so it is cut from the line by length, not taken
            // from parts. In ">LOG:1700000000,N,a, b" the skip is 10 + 1 + 2 = 13 and the message
            // "a, b" starts at 18.
            auto skip = parts[0].size() + parts[1].size() + 2;
            message = line.substr(5 + skip);
            flags = parts[1];
        }
        readPushReply(message, step);
        // "F" a fatal error, "N" a non-fatal one; the closing "Exiting due to fatal error" says no more.
        if ((contains(flags, "F") || contains(flags, "N")) && !message.empty() && !contains(message, "Exiting due to fatal error"))
            m_lastError = std::string(message);
        // After the first connection these messages are left to openvpn's own retries and give no
        // failure.
        if (!m_connected) {
            if (contains(message, "TLS Error") || contains(message, "VERIFY ERROR") || contains(message, "TLS handshake failed"))
                step.failure = codes::tlsHandshakeFailed;
            else if (contains(message, "Connection refused") || contains(message, "Network is unreachable")
                || contains(message, "No route to host") || contains(message, "Cannot resolve host address"))
                step.failure = codes::serverUnreachable;
            if (step.failure)
                step.failureLine = std::string(message);
        }
    } else if (line.starts_with(">FATAL:")) {
        step.failure = codes::interfaceSetupFailed;
        if (line.size() > 7) {
            m_lastError = std::string(line.substr(7));
            step.failureLine = m_lastError;
        }
    }
    return step;
}

} // namespace kestrine::helper
