// Every text field of both tunnel plans against values that would end openvpn's line early, start a
// new directive or quote their way out of a word: each is refused with its field named, or written so
// that openvpn reads exactly the one directive the helper chose. Accepted OpenVPN configurations are
// read by the real openvpn (in a network namespace of its own, stopped at the management hold) and
// the credentials go through its management interface; without openvpn or a namespace that part skips.

#include "standins/tunnel-helper/src/OpenVpnManagement.h"
#include "standins/tunnel-helper/src/OpenVpnProfile.h"
#include "standins/tunnel-helper/src/TunnelPlan.h"
#include "standins/tunnel-helper/tests/support/HelperTestSupport.h"
#include "standins/tunnel-helper/tests/support/NetnsFixture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <set>

using namespace kestrine::helper;
using namespace kestrine::helper::testing;

// A named namespace: the tests of this folder build as one unit.
namespace hostile {

using namespace std::string_literals;

const std::string moduleId = "2B3C4D5E-6F7A-4B8C-9D0E-1F2A3B4C5D6E";
const std::string fingerprint = "db:9b:77:05:16:13:44:15:38:bc:9b:f2:36:42:bd:1b:bb:ea:f4:6d:09:1e:7b:7a:3c:c7:4a:e6:f0:8f:90:eb";
// PEM-shaped, enough for openvpn to read the file; it reads the certificate itself only after the hold.
const std::string certificate = "-----BEGIN CERTIFICATE-----\nMIIBhzCCAS2gAwIBAgIUe5bKZz1ke1v3injX\n-----END CERTIFICATE-----\n";

// What is put after (or into) a valid value of each field.
const std::vector<std::string> payloads {
    "\0\nplugin /x.so\n#"s, "\0"s, "\nplugin /x.so", "\r\nplugin /x.so", "\rplugin /x.so", "\"", "'", "\\", "#plugin",
    ";plugin", " plugin /x.so", "\tplugin", "\x0b" "plugin", "\x7f", "\xc2\x85plugin",
};

std::string longName(std::size_t size)
{
    std::string name;
    while (name.size() < size)
        name += name.empty() ? "a" : ".a";
    return name.substr(0, size);
}

struct Field {
    const char* name;    // what the refusal's detail names
    std::string valid;   // a value that is accepted
    std::string longOne; // a value too long for openvpn (or for the field)
    std::function<void(Json& module, const std::string& value)> set;
};

Json baseModule()
{
    return { { "id", moduleId },
        { "configuration", { { "remotes", { "vpn.example.net:UDP:1194" } }, { "ca", certificate }, { "authUserPass", true } } },
        { "credentials", { { "username", "ada" }, { "password", "pw" } } } };
}

std::string pem(const std::string& dataLine)
{
    return "-----BEGIN CERTIFICATE-----\nMIIB\n" + dataLine + "\n-----END CERTIFICATE-----\n";
}

std::vector<Field> openVpnFields()
{
    auto config = [](const char* key) {
        return [key](Json& m, const std::string& v) { m["configuration"][key] = v; };
    };
    auto list = [](const char* key) {
        return [key](Json& m, const std::string& v) { m["configuration"][key] = Json::array({ v }); };
    };
    return {
        { "remotes", "192.0.2.7", longName(240), [](Json& m, const std::string& v) { m["configuration"]["remotes"] = { v + ":UDP:1194" }; } },
        { "remotes", "fd00::1", longName(250), [](Json& m, const std::string& v) { m["configuration"]["remotes"] = { v }; } },
        { "remotes", "vpn.example.net", "vpn.example.net:UDP:1194" + std::string(300, '4'),
            [](Json& m, const std::string& v) { m["configuration"]["remotes"] = { "192.0.2.1:UDP:1194", v }; } },
        { "httpProxy", "192.0.2.8:3128", longName(260) + ":3128", config("httpProxy") },
        { "httpProxy", "proxy.example", std::string(300, '1') + ":3128", [](Json& m, const std::string& v) { m["configuration"]["httpProxy"] = v + ":3128"; } },
        { "dnsServers", "192.0.2.53", "192.0.2." + std::string(300, '5'), list("dnsServers") },
        { "dnsDomain", "corp.example", longName(255), config("dnsDomain") },
        { "searchDomains", "corp.example", longName(300), list("searchDomains") },
        { "ipv4", "10.1.0.0/16", "10.1.0.0/" + std::string(300, '1'),
            [](Json& m, const std::string& v) { m["configuration"]["ipv4"] = { { "includedRoutes", { { { "destination", v } } } } }; } },
        { "ipv4", "10.8.0.1", std::string(300, '1'),
            [](Json& m, const std::string& v) {
                m["configuration"]["ipv4"] = { { "includedRoutes", { { { "destination", "10.9.0.0/24" }, { "gateway", v } } } } };
            } },
        { "ipv6", "fd00:1::/64", "fd00:1::/" + std::string(300, '6'),
            [](Json& m, const std::string& v) { m["configuration"]["ipv6"] = { { "excludedRoutes", { { { "destination", v } } } } }; } },
        { "cipher", "AES-256-CBC", std::string(300, 'A'), config("cipher") },
        { "dataCiphers", "AES-256-GCM", "", list("dataCiphers") },
        { "digest", "SHA256", std::string(300, 'S'), config("digest") },
        { "deviceType", "tun", std::string(300, 't'), config("deviceType") },
        { "routingPolicies", "IPv4", std::string(300, 'I'), list("routingPolicies") },
        { "redirectGatewayFlags", "bypass-dhcp", std::string(300, 'b'),
            [](Json& m, const std::string& v) {
                m["configuration"]["routingPolicies"] = { "IPv4", "IPv6", "blockLocal" };
                m["configuration"]["redirectGatewayFlags"] = { "local", v, "autolocal" };
            } },
        { "noPullMask", "dns", std::string(300, 'd'), list("noPullMask") },
        { "otherOptions", "persist-tun", "tls-version-min 1." + std::string(300, '2'), list("otherOptions") },
        { "otherOptions", "verb 4", "verb " + std::string(300, '4'), list("otherOptions") },
        { "xorMethod", "abc", std::string(250, 'm'),
            [](Json& m, const std::string& v) { m["configuration"]["xorMethod"] = { { "type", "xormask" }, { "mask", v } }; } },
        // A data line longer than a directive's line: openvpn reads inline blocks whole.
        { "ca", "MIIB", std::string(400, 'A'), [](Json& m, const std::string& v) { m["configuration"]["ca"] = pem(v); } },
        { "clientCertificate", "MIIB", "",
            [](Json& m, const std::string& v) {
                m["configuration"]["clientCertificate"] = pem(v);
                m["configuration"]["clientKey"] = "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49\n-----END PRIVATE KEY-----\n";
            } },
        { "clientKey", "MIGHAgEAMBMGByqGSM49", "",
            [](Json& m, const std::string& v) {
                m["configuration"]["clientCertificate"] = certificate;
                m["configuration"]["clientKey"] = "-----BEGIN PRIVATE KEY-----\n" + v + "\n-----END PRIVATE KEY-----\n";
            } },
        { "tlsWrap", "0123456789abcdef0123456789abcdef", "",
            [](Json& m, const std::string& v) {
                m["configuration"]["tlsWrap"] = { { "strategy", "crypt" },
                    { "key", { { "data", "-----BEGIN OpenVPN Static key V1-----\n" + v + "\n-----END OpenVPN Static key V1-----\n" } } } };
            } },
        { "crl", "MIIB", std::string(400, 'A'),
            [](Json& m, const std::string& v) { m["configuration"]["crl"] = "-----BEGIN X509 CRL-----\nMIIB\n" + v + "\n-----END X509 CRL-----\n"; } },
        { "peerFingerprints", fingerprint, fingerprint + ":eb", list("peerFingerprints") },
        // Base64 may be broken into lines anywhere; it is written again in lines of 64.
        { "clientPKCS12", "MIIBAAAA", std::string(400, 'A'), config("clientPKCS12") },
        { "otherOptions", "setenv UV_CLIENT_ID 42", "setenv UV_CLIENT_ID " + std::string(300, '4'), list("otherOptions") },
        { "otherOptions", "lport 1195", "lport " + std::string(300, '1'), list("otherOptions") },
        { "otherOptions", "comp-noadapt", "comp-noadapt " + std::string(300, 'c'), list("otherOptions") },
        { "keepAliveTimeout", "", "", config("keepAliveTimeout") },
        { "username", "ada", std::string(257, 'u'), [](Json& m, const std::string& v) { m["credentials"]["username"] = v; } },
        { "password", "s3cret", std::string(257, 'p'), [](Json& m, const std::string& v) { m["credentials"]["password"] = v; } },
        { "keepAliveInterval", "", "", config("keepAliveInterval") },
    };
}

std::vector<Field> wireGuardFields()
{
    auto interface = [](const char* key, bool asList) {
        return [key, asList](Json& c, const std::string& v) { c["interface"][key] = asList ? Json::array({ v }) : Json(v); };
    };
    auto peer = [](const char* key, bool asList) {
        return [key, asList](Json& c, const std::string& v) { c["peers"][0][key] = asList ? Json::array({ v }) : Json(v); };
    };
    return {
        { "private key", testPrivateKey, std::string(300, 'k'), interface("privateKey", false) },
        { "public key", testPublicKey, std::string(300, 'k'), peer("publicKey", false) },
        { "pre-shared key", testPresharedKey, std::string(300, 'k'), peer("preSharedKey", false) },
        { "Endpoint", "192.0.2.1", longName(300), [](Json& c, const std::string& v) { c["peers"][0]["endpoint"] = v + ":51820"; } },
        { "Endpoint", "fd00::1", longName(300), [](Json& c, const std::string& v) { c["peers"][0]["endpoint"] = "[" + v + "]:51820"; } },
        { "Allowed IP", "10.0.0.0/8", "10.0.0.0/" + std::string(300, '8'), peer("allowedIPs", true) },
        { "Address", "10.9.0.2/24", "10.9.0.2/" + std::string(300, '2'), interface("addresses", true) },
        { "DNS server", "10.9.0.1", "10.9.0." + std::string(300, '1'),
            [](Json& c, const std::string& v) { c["interface"]["dns"] = { { "servers", { v } } }; } },
        { "DNS domain", "corp.example", longName(300),
            [](Json& c, const std::string& v) { c["interface"]["dns"] = { { "servers", { "10.9.0.1" } }, { "searchDomains", { v } } }; } },
        { "MTU", "", "", interface("mtu", false) },
        { "listen port", "", "", interface("listenPort", false) },
        { "firewall mark", "", "", interface("fwMark", false) },
        { "keep-alive", "", "", peer("keepAlive", false) },
    };
}

Json wireGuardConfiguration()
{
    return { { "interface", { { "privateKey", testPrivateKey }, { "addresses", { "10.9.0.2/24" } } } },
        { "peers", { { { "publicKey", testPublicKey }, { "endpoint", "192.0.2.1:51820" }, { "allowedIPs", { "0.0.0.0/0" } } } } } };
}

// The IP module's subnets and routes, which both kinds read.
std::vector<Field> ipModuleFields()
{
    auto set = [](const char* family, const char* key, bool route, const char* member) {
        return [=](Json& ip, const std::string& v) {
            if (route)
                ip[family][key] = { { { "destination", std::string(member) == "gateway" ? "10.0.0.0/8" : v } } };
            if (route && std::string(member) == "gateway")
                ip[family][key][0]["gateway"] = v;
            if (!route)
                ip[family][key] = { v };
        };
    };
    return {
        { "Address", "10.9.0.3/32", "10.9.0.3/" + std::string(300, '3'), set("ipv4", "subnets", false, "") },
        { "Route destination", "10.2.0.0/16", "10.2.0.0/" + std::string(300, '1'), set("ipv4", "includedRoutes", true, "destination") },
        { "Route destination", "fd00:2::/64", "fd00:2::/" + std::string(300, '6'), set("ipv6", "excludedRoutes", true, "destination") },
        { "Route gateway", "10.9.0.1", std::string(300, '1'), set("ipv4", "includedRoutes", true, "gateway") },
    };
}

// A text that stays one word of one line wherever the helper puts it.
bool plainWord(const std::string& word)
{
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return c > ' ' && c < 0x7f && c != '"' && c != '\'' && c != '\\' && c != '#' && c != ';';
    });
}

std::vector<std::string> wordsOf(const std::string& line)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= line.size()) {
        auto end = line.find(' ', start);
        words.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return words;
}

// Each line of the written file is one directive the helper writes, of plain words, as openvpn reads it;
// inline blocks hold only PEM lines.
void expectOneDirectiveALine(const std::string& text)
{
    static const std::set<std::string> directives { "client", "nobind", "dev", "dev-type", "script-security", "management",
        "management-hold", "management-query-passwords", "allow-compression", "verb", "remote", "remote-random", "auth-user-pass",
        "auth-nocache", "cipher", "data-ciphers", "auth", "remote-cert-tls", "redirect-gateway", "route", "route-ipv6", "pull-filter",
        "scramble", "keepalive", "ping", "ping-restart", "reneg-sec", "key-direction", "persist-key", "persist-tun", "float",
        "mute-replay-warnings", "persist-remote-ip", "persist-local-ip", "ifconfig-nowarn", "auth-nocache", "mute", "connect-retry",
        "connect-timeout", "server-poll-timeout", "hand-window", "tran-window", "tls-timeout", "tun-mtu", "mssfix", "reneg-bytes",
        "reneg-pkts", "route-delay", "route-metric", "inactive", "ping-exit", "sndbuf", "rcvbuf", "txqueuelen", "connect-retry-max",
        "resolv-retry", "tls-version-min", "tls-version-max", "setenv", "lport", "passtos", "tls-exit", "comp-noadapt" };
    std::string inside;
    std::size_t start = 0;
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    while (start < text.size()) {
        auto end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end + 1;
        SCOPED_TRACE(escapedControls(line));
        if (line.starts_with("# Written by"))
            continue;
        if (!inside.empty()) {
            if (line == "</" + inside + ">") {
                inside.clear();
                continue;
            }
            bool pemLine = line.starts_with("-----") || std::all_of(line.begin(), line.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
            });
            if (inside == "peer-fingerprint")
                pemLine = line.size() == 95 && line.find_first_not_of("0123456789abcdef:") == std::string::npos;
            EXPECT_TRUE(pemLine && !line.empty() && line.find_first_of("<>\"\\'#;") == std::string::npos);
            continue;
        }
        if (line.size() > 2 && line.front() == '<' && line.back() == '>') {
            inside = line.substr(1, line.size() - 2);
            EXPECT_TRUE(inside == "ca" || inside == "cert" || inside == "key" || inside.starts_with("tls-") || inside == "pkcs12"
                || inside == "crl-verify" || inside == "peer-fingerprint");
            continue;
        }
        if (line.starts_with("pull-filter ignore \"")) {
            EXPECT_TRUE(line == "pull-filter ignore \"route\"" || line == "pull-filter ignore \"redirect-gateway\""
                || line == "pull-filter ignore \"dhcp-option DNS\"" || line == "pull-filter ignore \"dhcp-option DOMAIN\""
                || line == "pull-filter ignore \"dhcp-option PROXY\"");
            continue;
        }
        auto words = wordsOf(line);
        EXPECT_LE(line.size(), maxOpenVpnLine);
        EXPECT_LE(words.size(), maxOpenVpnWords);
        EXPECT_TRUE(directives.count(words[0]));
        for (const auto& word : words)
            EXPECT_TRUE(plainWord(word)) << escapedControls(word);
    }
    EXPECT_TRUE(inside.empty());
}

// The real openvpn, when it is installed and a network namespace can be made for it: the namespace has
// no route, so nothing it does can reach a network.
class RealOpenVpn {
public:
    RealOpenVpn()
    {
        if (!hasTool("openvpn") || !hasTool("unshare")) {
            m_missing = "openvpn or unshare is not installed";
            return;
        }
        for (std::vector<std::string> prefix : { std::vector<std::string> { "--net" }, { "--user", "--map-root-user", "--net" } }) {
            std::vector<std::string> argv { "unshare" };
            argv.insert(argv.end(), prefix.begin(), prefix.end());
            argv.push_back("true");
            if (runSystemCommand(argv).exitCode == 0) {
                m_prefix = { systemTool("unshare") };
                m_prefix.insert(m_prefix.end(), prefix.begin(), prefix.end());
                m_prefix.push_back("--");
                return;
            }
        }
        m_missing = "no network namespace can be made for openvpn here";
    }

    const std::string& missing() const { return m_missing; }

    struct Reading {
        // Empty when openvpn read the file and waited at the hold.
        std::string refusal;
        // The remote hosts openvpn read, in order.
        std::vector<std::string> remotes;
        // Its answers to the user name and password, when credentials were given.
        std::vector<std::string> credentialAnswers;
    };

    // Writes the configuration, has openvpn read it (verb 4 lists what it read) and, with credentials,
    // answers its query for them over the management interface; then stops it.
    Reading read(const OpenVpnPlan& plan, Seconds limit = Seconds(20)) const
    {
        TempDir folder;
        std::string socketPath = folder / "m.sock";
        std::string configPath = folder / "run.conf";
        writeFile(configPath, openVpnConfigText(plan, { "kst9o", socketPath, false }), 0600);
        std::vector<std::string> argv = m_prefix;
        argv.insert(argv.end(), { systemTool("openvpn"), "--config", configPath, "--verb", "4" });
        ChildProcess openvpn(argv, { { "PATH", systemPath } });

        // openvpn lists what it read, opens the socket and says it waits for the hold release.
        Reading reading;
        std::string output;
        bool holding = false;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!holding && reading.refusal.empty() && std::chrono::steady_clock::now() < deadline) {
            auto line = openvpn.readLine(limit);
            if (!line)
                break;
            output += *line + "\n";
            holding = line->find("Need hold release") != std::string::npos;
            if (line->find("Options error") != std::string::npos)
                reading.refusal = *line;
        }
        if (!holding && reading.refusal.empty())
            reading.refusal = "openvpn did not read the file: " + output.substr(output.size() > 400 ? output.size() - 400 : 0);
        if (!reading.refusal.empty()) {
            stop(openvpn);
            return reading;
        }
        for (std::size_t at = output.find("  remote = '"); at != std::string::npos; at = output.find("  remote = '", at + 1)) {
            auto begin = at + 12;
            reading.remotes.push_back(output.substr(begin, output.find('\'', begin) - begin));
        }
        int fd = connectTo(socketPath, limit);
        if (fd >= 0) {
            std::string conversation = readUntil(fd, ">HOLD:", limit);
            if (plan.authUserPass && conversation.find(">HOLD:") != std::string::npos) {
                sendLine(fd, "hold release");
                if (readUntil(fd, ">PASSWORD:Need 'Auth'", limit).find(">PASSWORD:Need 'Auth'") != std::string::npos) {
                    sendLine(fd, "username \"Auth\" " + managementQuoted(plan.username));
                    reading.credentialAnswers.push_back(lineStarting(readUntil(fd, "'Auth' username", limit), "'Auth' username"));
                    sendLine(fd, "password \"Auth\" " + managementQuoted(plan.password));
                    reading.credentialAnswers.push_back(lineStarting(readUntil(fd, "'Auth' password", limit), "'Auth' password"));
                }
            }
            sendLine(fd, "signal SIGTERM");
            ::close(fd);
        }
        stop(openvpn);
        return reading;
    }

    // Has openvpn read the configuration and, released from the hold, load its certificates, keys and
    // revocation list and go on to the connect step ("link remote"), where the namespace without
    // routes ends the attempt. What openvpn refused on the way, or "". The plan asks for no credentials.
    std::string readToConnect(const OpenVpnPlan& plan, Seconds limit = Seconds(20)) const
    {
        TempDir folder;
        std::string socketPath = folder / "m.sock";
        std::string configPath = folder / "run.conf";
        writeFile(configPath, openVpnConfigText(plan, { "kst9o", socketPath, false }), 0600);
        std::vector<std::string> argv = m_prefix;
        argv.insert(argv.end(), { systemTool("openvpn"), "--config", configPath, "--verb", "4" });
        ChildProcess openvpn(argv, { { "PATH", systemPath } });
        std::string output;
        std::string result;
        int fd = -1;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto line = openvpn.readLine(limit);
            if (!line) {
                result = "openvpn ended before the connect step: " + output.substr(output.size() > 600 ? output.size() - 600 : 0);
                break;
            }
            output += *line + "\n";
            if (line->find("Options error") != std::string::npos || line->find("fatal error") != std::string::npos
                || line->find("Cannot load") != std::string::npos || line->find("OpenSSL: error") != std::string::npos) {
                result = *line;
                break;
            }
            if (line->find("link remote:") != std::string::npos)
                break;
            if (line->find("Need hold release") != std::string::npos && fd < 0) {
                fd = connectTo(socketPath, limit);
                sendLine(fd, "hold release");
            }
        }
        if (result.empty() && output.find("link remote:") == std::string::npos)
            result = "openvpn did not reach the connect step in time";
        if (fd >= 0)
            ::close(fd);
        // Past the hold it may be in a restart that a SIGTERM does not always end; its namespace holds
        // nothing it could leave behind.
        openvpn.signal(SIGKILL);
        while (openvpn.readLine(limit)) { }
        openvpn.wait();
        return result;
    }

private:
    // Its output is not events: read to its end before the exit is collected.
    static void stop(ChildProcess& openvpn)
    {
        openvpn.signal(SIGTERM);
        while (openvpn.readLine(Seconds(20))) { }
        openvpn.wait();
    }

    static int connectTo(const std::string& path, Seconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                return fd;
            ::close(fd);
            ::poll(nullptr, 0, 10);
        }
        return -1;
    }

    static void sendLine(int fd, const std::string& line)
    {
        std::string text = line + "\n";
        (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    }

    // Reads until a line holding the mark has arrived (or the time is up); what was read.
    static std::string readUntil(int fd, const std::string& mark, Seconds limit)
    {
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto at = text.find(mark);
            if (at != std::string::npos && text.find('\n', at) != std::string::npos)
                break;
            pollfd waiting { fd, POLLIN, 0 };
            if (::poll(&waiting, 1, 100) <= 0)
                continue;
            char chunk[4096];
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            text.append(chunk, std::size_t(n));
        }
        return text;
    }

    static std::string lineStarting(const std::string& text, const std::string& mark)
    {
        auto at = text.find(mark);
        if (at == std::string::npos)
            return text;
        auto begin = text.rfind('\n', at);
        begin = begin == std::string::npos ? 0 : begin + 1;
        return text.substr(begin, text.find_first_of("\r\n", at) - begin);
    }

    std::vector<std::string> m_prefix;
    std::string m_missing;
};

struct Outcome {
    std::optional<PlanError> refusal;
    std::optional<TunnelPlan> plan;
};

Outcome outcomeOf(const Json& profile)
{
    auto result = planTunnel(profile.dump(-1, ' ', false, Json::error_handler_t::replace));
    if (auto* error = std::get_if<PlanError>(&result))
        return { *error, std::nullopt };
    return { std::nullopt, std::get<TunnelPlan>(result) };
}

bool hasControl(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Every value of each field, the hostile ones after a valid one and the long one.
std::vector<std::string> valuesOf(const Field& field)
{
    std::vector<std::string> values { field.valid };
    for (const auto& payload : payloads)
        values.push_back(field.valid + payload);
    // Inside the value, where a parser that stops early would stop.
    if (field.valid.size() > 2) {
        values.push_back(field.valid.substr(0, 2) + "\0"s + field.valid.substr(2));
        values.push_back(field.valid.substr(0, 2) + "\n" + field.valid.substr(2));
    }
    if (!field.longOne.empty())
        values.push_back(field.longOne);
    return values;
}

} // namespace hostile

TEST(HostileValues, EveryOpenVpnFieldIsRefusedByNameOrWrittenAsOneDirective)
{
    using namespace hostile;
    RealOpenVpn openvpn;
    int checkedByOpenVpn = 0;
    for (const auto& field : openVpnFields()) {
        for (const auto& value : valuesOf(field)) {
            SCOPED_TRACE(std::string(field.name) + " = '" + escapedControls(value) + "'");
            Json module = baseModule();
            field.set(module, value);
            auto outcome = outcomeOf(openVpnProfile(module));
            if (outcome.refusal) {
                EXPECT_NE(outcome.refusal->detail.find(field.name), std::string::npos) << outcome.refusal->detail;
                EXPECT_FALSE(hasControl(outcome.refusal->detail)) << outcome.refusal->detail;
                continue;
            }
            // Only the valid value itself, blanks that are trimmed, and quotes, backslashes and comment
            // signs inside a credential are taken.
            bool credential = std::string(field.name) == "username" || std::string(field.name) == "password";
            // A PEM data line may be broken in two.
            bool pem = field.valid.starts_with("MI") || field.valid.starts_with("0123");
            // Blanks and line ends between base64 characters are no part of the data.
            std::string base64Words = value;
            std::erase_if(base64Words, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
            bool pkcs12 = std::string(field.name) == "clientPKCS12" && base64Words.size() % 4 == 0
                && std::all_of(base64Words.begin(), base64Words.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
            bool expected = value == field.valid || trimmed(value) == field.valid
                || (credential && !hasControl(value) && value.size() <= maxOpenVpnCredential)
                || (pem && (value == field.valid.substr(0, 2) + "\n" + field.valid.substr(2) || value == field.longOne)) || pkcs12;
            EXPECT_TRUE(expected) << "accepted";
            const OpenVpnPlan& plan = *outcome.plan->openVpn;
            std::string text = openVpnConfigText(plan, { "kst9o", "/run/kestrine-tunnel/kst9o.sock", true });
            expectOneDirectiveALine(text);
            EXPECT_EQ(text.find("plugin"), std::string::npos);
            EXPECT_EQ(text.find(plan.password), std::string::npos) << "the password never reaches the file";
            if (!openvpn.missing().empty())
                continue;
            OpenVpnPlan forOpenVpn = plan;
            forOpenVpn.scramble.reset(); // this openvpn may not scramble; the line was checked above
            auto reading = openvpn.read(forOpenVpn);
            ++checkedByOpenVpn;
            EXPECT_EQ(reading.refusal, "") << text;
            std::vector<std::string> hosts;
            for (const auto& remote : plan.remotes)
                hosts.push_back(remote.host);
            EXPECT_EQ(reading.remotes, hosts);
            ASSERT_EQ(reading.credentialAnswers.size(), 2u);
            EXPECT_EQ(reading.credentialAnswers[0], "SUCCESS: 'Auth' username entered, but not yet verified");
            EXPECT_EQ(reading.credentialAnswers[1], "SUCCESS: 'Auth' password entered, but not yet verified");
        }
    }
    if (!openvpn.missing().empty())
        GTEST_SKIP() << "The written files were checked, but not by openvpn: " << openvpn.missing();
    EXPECT_GT(checkedByOpenVpn, 30);
}

TEST(HostileValues, TheLongestValuesOpenvpnReadsAreTakenAndOneMoreIsRefused)
{
    using namespace hostile;
    RealOpenVpn openvpn;
    struct Case {
        const char* what;
        std::function<void(Json&)> set;
        bool accepted;
    };
    // "remote <host> 1194 udp" is 254 characters with a host of 238.
    const std::vector<Case> cases {
        { "remote host of 238", [](Json& m) { m["configuration"]["remotes"] = { longName(237) + "b:UDP:1194" }; }, true },
        { "remote host of 239", [](Json& m) { m["configuration"]["remotes"] = { longName(239) + ":UDP:1194" }; }, false },
        { "a valid host name of 253", [](Json& m) { m["configuration"]["remotes"] = { longName(253) }; }, false },
        { "user name of 256 bytes", [](Json& m) { m["credentials"]["username"] = std::string(256, 'u'); }, true },
        { "password of 256 bytes", [](Json& m) { m["credentials"]["password"] = std::string(256, 'p'); }, true },
        { "password of 257 bytes", [](Json& m) { m["credentials"]["password"] = std::string(257, 'p'); }, false },
        { "a flag list given many times",
            [](Json& m) {
                m["configuration"]["routingPolicies"] = { "IPv4", "IPv6", "blockLocal" };
                for (int i = 0; i < 50; ++i)
                    for (const char* flag : { "local", "autolocal", "bypass-dhcp", "bypass-dns" })
                        m["configuration"]["redirectGatewayFlags"].push_back(flag);
            },
            true },
        { "data ciphers over one line",
            [](Json& m) {
                for (int i = 0; i < 20; ++i)
                    m["configuration"]["dataCiphers"].push_back("CHACHA20-POLY1305");
            },
            false },
        { "a scramble mask of 230", [](Json& m) { m["configuration"]["xorMethod"] = { { "type", "xormask" }, { "mask", std::string(230, 'm') } }; }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json module = baseModule();
        c.set(module);
        auto outcome = outcomeOf(openVpnProfile(module));
        EXPECT_EQ(!outcome.refusal, c.accepted) << (outcome.refusal ? outcome.refusal->detail : "accepted");
        if (!outcome.plan || !openvpn.missing().empty())
            continue;
        OpenVpnPlan plan = *outcome.plan->openVpn;
        plan.scramble.reset(); // this openvpn may not scramble; the line's length was checked above
        auto reading = openvpn.read(plan);
        EXPECT_EQ(reading.refusal, "");
        ASSERT_EQ(reading.credentialAnswers.size(), 2u);
        EXPECT_TRUE(reading.credentialAnswers[0].starts_with("SUCCESS:")) << reading.credentialAnswers[0];
        EXPECT_TRUE(reading.credentialAnswers[1].starts_with("SUCCESS:")) << reading.credentialAnswers[1];
    }
    if (!openvpn.missing().empty())
        GTEST_SKIP() << "Checked by the planner only: " << openvpn.missing();
}

TEST(HostileValues, EveryWireGuardFieldIsRefusedByNameOrReadBackWhole)
{
    using namespace hostile;
    auto check = [](const Field& field, const std::string& value, const Json& profile) {
        SCOPED_TRACE(std::string(field.name) + " = '" + escapedControls(value) + "'");
        auto outcome = outcomeOf(profile);
        if (outcome.refusal) {
            EXPECT_NE(outcome.refusal->detail.find(field.name), std::string::npos) << outcome.refusal->detail;
            EXPECT_FALSE(hasControl(outcome.refusal->detail)) << outcome.refusal->detail;
            return;
        }
        EXPECT_TRUE(value == field.valid || trimmed(value) == field.valid) << "accepted";
        // What reaches argv, resolv.conf or a pipe: keys, hosts and domains as read, addresses as parsed.
        const TunnelPlan& plan = *outcome.plan;
        EXPECT_TRUE(isWireGuardKey(plan.privateKey) && plan.privateKey.size() == 44);
        for (const auto& peer : plan.peers) {
            EXPECT_TRUE(isWireGuardKey(peer.publicKey) && peer.publicKey.size() == 44);
            if (peer.presharedKey)
                EXPECT_EQ(peer.presharedKey->size(), 44u);
            if (peer.endpoint)
                EXPECT_TRUE(plainWord(peer.endpoint->host)) << escapedControls(peer.endpoint->host);
        }
        for (const auto& domain : plan.searchDomains)
            EXPECT_TRUE(isDomainName(domain) && plainWord(domain));
    };
    for (const auto& field : wireGuardFields()) {
        for (const auto& value : valuesOf(field)) {
            Json configuration = wireGuardConfiguration();
            if (!value.empty())
                field.set(configuration, value);
            else
                continue;
            check(field, value, wireGuardProfile(configuration));
        }
        // Numbers given as texts.
        if (field.valid.empty()) {
            Json configuration = wireGuardConfiguration();
            field.set(configuration, "1280\nplugin");
            check(field, "1280\nplugin", wireGuardProfile(configuration));
        }
    }
    for (const auto& field : ipModuleFields()) {
        for (const auto& value : valuesOf(field)) {
            Json ip = { { "id", "7A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D" } };
            field.set(ip, value);
            Json ipModule = { { "type", "IP" }, { "value", ip } };
            check(field, value, wireGuardProfile(wireGuardConfiguration(), { ipModule }));
            // The OpenVPN plan reads the same module.
            auto outcome = outcomeOf(openVpnProfile(baseModule(), { ipModule }));
            EXPECT_EQ(outcome.refusal.has_value(), value != field.valid && trimmed(value) != field.valid);
        }
    }
}

TEST(HostileValues, SettingsThatAreNotAppliedStayOutOfTheFileWhateverTheyHold)
{
    using namespace hostile;
    Json module = baseModule();
    auto plain = outcomeOf(openVpnProfile(module));
    ASSERT_TRUE(plain.plan);
    const OpenVpnRunFiles files { "kst9o", "/run/kestrine-tunnel/kst9o.sock", true };
    std::string expected = openVpnConfigText(*plain.plan->openVpn, files);
    for (const char* key : { "user", "group", "deviceName", "adaptiveCompression" }) {
        for (const auto& payload : payloads) {
            SCOPED_TRACE(std::string(key) + " = '" + escapedControls("nobody" + payload) + "'");
            Json withSetting = baseModule();
            withSetting["configuration"][key] = "nobody" + payload;
            auto outcome = outcomeOf(openVpnProfile(withSetting));
            ASSERT_TRUE(outcome.plan) << outcome.refusal->detail;
            EXPECT_EQ(openVpnConfigText(*outcome.plan->openVpn, files), expected);
            EXPECT_EQ(outcome.plan->openVpn->notApplied, std::vector<std::string> { key });
        }
    }
}

// Each setting that a provider's file may carry, with certificates, keys, a revocation list and a
// PKCS#12 file made by openssl for the test: openvpn reads the written file, loads all of it and
// goes on to connect.
TEST(HostileValues, ProviderSettingsAreReadByOpenvpnUpToTheConnectStep)
{
    using namespace hostile;
    RealOpenVpn openvpn;
    if (!openvpn.missing().empty())
        GTEST_SKIP() << openvpn.missing();
    if (!hasTool("openssl"))
        GTEST_SKIP() << "openssl is not installed";
    TempDir folder;
    auto openssl = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), systemTool("openssl"));
        auto result = runSystemCommand(argv);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        return result.output;
    };
    const std::string ec = "ec_paramgen_curve:P-256";
    writeFile(folder / "ca.cnf", "[ca]\ndefault_ca=d\n[d]\ndatabase=" + (folder / "index.txt") + "\ncrlnumber=" + (folder / "crlnumber")
            + "\ndefault_md=sha256\ndefault_crl_days=30\n");
    writeFile(folder / "index.txt", "");
    writeFile(folder / "crlnumber", "01\n");
    openssl({ "req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", folder / "ca.key", "-out", folder / "ca.crt", "-subj",
        "/CN=Test CA", "-days", "30" });
    openssl({ "req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", folder / "client.key", "-out", folder / "client.csr", "-subj",
        "/CN=client" });
    openssl({ "x509", "-req", "-in", folder / "client.csr", "-CA", folder / "ca.crt", "-CAkey", folder / "ca.key", "-CAcreateserial", "-out",
        folder / "client.crt", "-days", "30" });
    openssl({ "ca", "-config", folder / "ca.cnf", "-gencrl", "-keyfile", folder / "ca.key", "-cert", folder / "ca.crt", "-out",
        folder / "crl.pem" });
    openssl({ "pkcs12", "-export", "-inkey", folder / "client.key", "-in", folder / "client.crt", "-passout", "pass:", "-out",
        folder / "client.p12" });
    std::string fingerprintLine = openssl({ "x509", "-in", folder / "ca.crt", "-noout", "-fingerprint", "-sha256" });
    std::string afterEquals = fingerprintLine.substr(fingerprintLine.find('=') + 1);
    std::string caFingerprint(trimmed(afterEquals));
    // PKCS#12 as a provider writes it: base64 in lines, with CRLF.
    std::string pkcs12 = openssl({ "base64", "-in", folder / "client.p12" });
    for (auto at = pkcs12.find('\n'); at != std::string::npos; at = pkcs12.find('\n', at + 2))
        pkcs12.replace(at, 1, "\r\n");
    const std::string ca = readFile(folder / "ca.crt").value_or("");
    const std::string cert = readFile(folder / "client.crt").value_or("");
    const std::string key = readFile(folder / "client.key").value_or("");
    const std::string crl = readFile(folder / "crl.pem").value_or("");
    ASSERT_FALSE(ca.empty() || cert.empty() || key.empty() || crl.empty() || caFingerprint.size() != 95) << caFingerprint;

    struct Case {
        const char* what;
        Json configuration;
    };
    const Json remotes = { "192.0.2.1:UDP:1194" };
    const std::vector<Case> cases {
        { "a revocation list", { { "remotes", remotes }, { "ca", ca }, { "crl", crl } } },
        { "fingerprints instead of a CA", { { "remotes", remotes }, { "peerFingerprints", { caFingerprint, fingerprint } } } },
        { "fingerprints beside a CA", { { "remotes", remotes }, { "ca", ca }, { "peerFingerprints", { caFingerprint } } } },
        { "a PKCS#12 file", { { "remotes", remotes }, { "ca", ca }, { "clientPKCS12", pkcs12 }, { "crl", crl } } },
        { "ping without a restart", { { "remotes", remotes }, { "ca", ca }, { "keepAliveInterval", 15 }, { "keepAliveTimeout", 0 } } },
        { "keep-alive off", { { "remotes", remotes }, { "ca", ca }, { "keepAliveInterval", 0 }, { "keepAliveTimeout", 0 } } },
        { "a restart shorter than two pings", { { "remotes", remotes }, { "ca", ca }, { "keepAliveInterval", 10 }, { "keepAliveTimeout", 15 } } },
        { "safe options of provider files",
            { { "remotes", remotes }, { "ca", ca },
                { "otherOptions", { "setenv UV_CLIENT_ID 42", "setenv UV_NAME", "setenv FORWARD_COMPATIBLE 1", "lport 1195", "passtos", "tls-exit",
                                      "comp-noadapt", "persist-tun" } } } },
        { "settings that are not applied",
            { { "remotes", remotes }, { "ca", ca }, { "user", "nobody" }, { "group", "nogroup" }, { "deviceName", "corp0" },
                { "adaptiveCompression", true }, { "compressionFraming", 1 }, { "compressionAlgorithm", 1 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // openvpn needs a way to sign in: the client's certificate and key, unless a PKCS#12 file has them.
        Json configuration = c.configuration;
        if (!configuration.contains("clientPKCS12") && !configuration.contains("clientKey"))
            configuration.update({ { "clientCertificate", cert }, { "clientKey", key } });
        auto outcome = outcomeOf(openVpnProfile({ { "id", moduleId }, { "configuration", configuration } }));
        ASSERT_TRUE(outcome.plan) << outcome.refusal->detail;
        const OpenVpnPlan& plan = *outcome.plan->openVpn;
        expectOneDirectiveALine(openVpnConfigText(plan, { "kst9o", "/run/kestrine-tunnel/kst9o.sock", false }));
        EXPECT_EQ(openvpn.readToConnect(plan), "") << openVpnConfigText(plan, { "kst9o", "/s", false });
    }

    // openvpn does load what it was given: base64 that is no PKCS#12 file stops it.
    Json damaged = { { "remotes", remotes }, { "ca", ca }, { "clientPKCS12", "MIIBAAAA" } };
    auto outcome = outcomeOf(openVpnProfile({ { "id", moduleId }, { "configuration", damaged } }));
    ASSERT_TRUE(outcome.plan);
    EXPECT_NE(openvpn.readToConnect(*outcome.plan->openVpn), "") << "a PKCS#12 file that is not one";
}
