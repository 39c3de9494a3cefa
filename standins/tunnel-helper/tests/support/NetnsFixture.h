#pragma once
// Two network namespaces of our own joined by a veth pair, with a WireGuard peer in the server
// namespace, for tests that run the helper inside the client namespace (through `ip netns exec`).
// Only documentation addresses inside the two namespaces are used; no route leaves them. The client
// namespace has its own resolv.conf under /etc/netns, which `ip netns exec` mounts over
// /etc/resolv.conf, so nothing of the host is touched; tearDown() checks that and always deletes the
// namespaces.
//
// Addresses: veth 192.0.2.1/24 (server) and 192.0.2.2/24 (client, default route via .1); the server's
// WireGuard interface 10.9.0.1/24 listening on 51820, its peer the client key with 10.9.0.2/32. Or, for
// an OpenVPN server: UDP 1194 on 192.0.2.1, the tunnel 10.8.0.0/24 with the server at 10.8.0.1, a CA,
// server and client certificates made by openssl for the test, a tls-crypt key, a user name and
// password checked by the server, and a pushed DNS server 10.8.0.1 and domain.

#include "standins/tunnel-helper/tests/support/HelperTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kestrine::helper::testing {

inline const std::string systemPath = "/usr/sbin:/usr/bin:/sbin:/bin";

// The full path of a system tool (a name looked up in systemPath), or the name when none is found.
inline std::string systemTool(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    std::istringstream directories(systemPath);
    for (std::string directory; std::getline(directories, directory, ':');) {
        std::string candidate = directory + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return name;
}

// Runs a system tool found in, and with, the system's PATH, whatever the test's PATH is.
inline CommandResult runSystemCommand(std::vector<std::string> argv, const std::string& input = {})
{
    argv.front() = systemTool(argv.front());
    return runCommand(argv, { { "PATH", systemPath } }, input);
}

inline bool hasTool(const std::string& name)
{
    return systemTool(name) != name;
}

inline std::string trimmedText(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

inline std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

// What a test must leave as it found it on the host.
struct HostSnapshot {
    std::string routes4;
    std::string routes6;
    std::string rules;
    std::string links;
    std::optional<std::string> resolvConf;

    static HostSnapshot take()
    {
        return { runSystemCommand({ "ip", "-4", "route", "show", "table", "all" }).output,
            runSystemCommand({ "ip", "-6", "route", "show", "table", "all" }).output,
            runSystemCommand({ "ip", "rule", "show" }).output, runSystemCommand({ "ip", "-o", "link", "show" }).output,
            readFile("/etc/resolv.conf") };
    }
    bool operator==(const HostSnapshot&) const = default;
};

// What the server namespace runs.
enum class ServerPeer { wireGuard, openVpn };

class NetnsPair {
public:
    inline static const std::string namespaceResolvConf = "nameserver 192.0.2.53\n";
    inline static const std::string serverAddress = "192.0.2.1";
    inline static const std::string serverTunnelAddress = "10.9.0.1";

    std::string tag = std::to_string(::getpid());
    std::string server = "kst-srv-" + tag;
    std::string client = "kst-cli-" + tag;
    std::string serverInterface = "kss" + tag;
    std::string resolvDir = "/etc/netns/" + client;
    std::string resolvConf = resolvDir + "/resolv.conf";
    // Scratch space; stateDirectory() is the helper's KESTRINE_TUNNEL_STATE_DIR.
    TempDir work;
    bool kernelWireGuard = false;
    std::string clientKey, clientPublic, serverPublic;

    inline static const std::string openVpnServerTunnelAddress = "10.8.0.1";
    inline static const std::string openVpnUser = "ada";
    inline static const std::string openVpnPassword = "right-Pass-42";
    // The OpenVPN client's PEM texts, as a user would have them in a profile.
    std::string caPem, clientCertificatePem, clientKeyPem, tlsCryptKey;
    // Revocation lists of the CA: one that revokes nothing, one that revokes the server's certificate;
    // the SHA-256 fingerprints of the server's and the client's certificates (as openssl prints them).
    std::string crlRevokingNothing, crlRevokingServer, serverFingerprint, clientFingerprint;

    // Builds both namespaces and the server peer. Skips the current test, with the reason, without
    // root, /dev/net/tun, ip netns, wg, ping or WireGuard (neither the kernel's nor wireguard-go).
    // Call it from SetUp and return when the test is skipped or has failed.
    void setUp(ServerPeer peer = ServerPeer::wireGuard)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
        if (!pathExists("/dev/net/tun"))
            GTEST_SKIP() << "needs /dev/net/tun";
        auto tools = peer == ServerPeer::wireGuard ? std::vector<std::string> { "ip", "wg", "ping" }
                                                   : std::vector<std::string> { "ip", "openvpn", "openssl" };
        for (const auto& tool : tools) {
            if (!hasTool(tool))
                GTEST_SKIP() << "needs " << tool;
        }
        m_host = HostSnapshot::take();
        if (runSystemCommand({ "ip", "netns", "add", server }).exitCode != 0)
            GTEST_SKIP() << "ip netns is not available here";
        m_created = true;
        ASSERT_EQ(runSystemCommand({ "ip", "netns", "add", client }).exitCode, 0);
        m_madeNetnsFolder = !pathExists("/etc/netns");
        writeFile(resolvConf, namespaceResolvConf);

        // No IPv6: its link-local addresses and routes arrive late and would blur the before/after comparison.
        for (const auto& name : { server, client }) {
            for (const char* scope : { "all", "default" })
                run({ "ip", "netns", "exec", name, "/bin/sh", "-c",
                    std::string("echo 1 > /proc/sys/net/ipv6/conf/") + scope + "/disable_ipv6" });
        }
        run({ "ip", "-n", server, "link", "add", "veth0", "type", "veth", "peer", "name", "veth1", "netns", client });
        run({ "ip", "-n", server, "link", "set", "lo", "up" });
        run({ "ip", "-n", client, "link", "set", "lo", "up" });
        run({ "ip", "-n", server, "address", "add", serverAddress + "/24", "dev", "veth0" });
        run({ "ip", "-n", client, "address", "add", "192.0.2.2/24", "dev", "veth1" });
        run({ "ip", "-n", server, "link", "set", "veth0", "up" });
        run({ "ip", "-n", client, "link", "set", "veth1", "up" });
        // The pair's carrier comes up a moment later; a snapshot taken before it would differ from
        // every later one.
        bool carrier = false;
        for (int i = 0; i < 200 && !carrier; ++i) {
            carrier = inClient({ "ip", "-o", "link", "show", "veth1" }).find("state UP") != std::string::npos;
            if (!carrier)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(carrier) << "the veth pair has no carrier";
        run({ "ip", "-n", client, "route", "add", "default", "via", serverAddress });
        if (::testing::Test::HasFatalFailure())
            return;
        if (peer == ServerPeer::openVpn)
            return startOpenVpnServer();

        kernelWireGuard
            = runSystemCommand({ "ip", "-n", server, "link", "add", "dev", serverInterface, "type", "wireguard" }).exitCode == 0;
        if (!kernelWireGuard) {
            if (!hasTool("wireguard-go"))
                GTEST_SKIP() << "needs WireGuard: no kernel module and no wireguard-go";
            m_serverDaemon = std::make_unique<ChildProcess>(
                std::vector<std::string> { systemTool("ip"), "netns", "exec", server, "wireguard-go", serverInterface },
                std::map<std::string, std::string> {
                    { "PATH", systemPath }, { "WG_PROCESS_FOREGROUND", "1" }, { "LOG_LEVEL", "silent" } });
            bool up = false;
            for (int i = 0; i < 200 && !up; ++i) {
                up = runSystemCommand({ "ip", "netns", "exec", server, "wg", "show", serverInterface }).exitCode == 0;
                if (!up)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!up)
                GTEST_SKIP() << "wireguard-go cannot create an interface here";
        }

        std::string serverKey = trimmedText(runSystemCommand({ "wg", "genkey" }).output);
        clientKey = trimmedText(runSystemCommand({ "wg", "genkey" }).output);
        serverPublic = trimmedText(runSystemCommand({ "wg", "pubkey" }, serverKey).output);
        clientPublic = trimmedText(runSystemCommand({ "wg", "pubkey" }, clientKey).output);
        ASSERT_EQ(clientPublic.size(), 44u);
        auto set = runSystemCommand({ "ip", "netns", "exec", server, "wg", "set", serverInterface, "private-key",
                                        "/dev/stdin", "listen-port", "51820", "peer", clientPublic, "allowed-ips", "10.9.0.2/32" },
            serverKey);
        ASSERT_EQ(set.exitCode, 0) << set.errors;
        run({ "ip", "-n", server, "address", "add", serverTunnelAddress + "/24", "dev", serverInterface });
        run({ "ip", "-n", server, "link", "set", serverInterface, "up" });
    }

    // A TCP connection from the client namespace, bound to the tunnel interface, to a listener of the
    // server namespace on the OpenVPN server's tunnel address: the bytes sent arrive, and the answer
    // comes back. Empty when it worked, else what failed.
    std::string exchangeThrough(const std::string& interfaceName, std::size_t bytes = 64 * 1024)
    {
        int listener = socketIn(server);
        int sender = socketIn(client);
        struct Closer {
            int fd;
            ~Closer()
            {
                if (fd >= 0)
                    ::close(fd);
            }
        } closeListener { listener }, closeSender { sender };
        if (listener < 0 || sender < 0)
            return "cannot make sockets in the namespaces";
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(5555);
        ::inet_pton(AF_INET, openVpnServerTunnelAddress.c_str(), &address.sin_addr);
        int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0)
            return "cannot listen on the server's tunnel address";
        timeval limit { 10, 0 };
        for (int fd : { listener, sender }) {
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        }
        if (::setsockopt(sender, SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(), socklen_t(interfaceName.size())) != 0)
            return "cannot bind to " + interfaceName;
        if (::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return std::string("connect: ") + std::strerror(errno);
        int accepted = ::accept(listener, nullptr, nullptr);
        Closer closeAccepted { accepted };
        if (accepted < 0)
            return "accept failed";
        ::setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string payload(bytes, 'k');
        std::size_t sent = 0, received = 0;
        char buffer[16384];
        // Small steps both ways, so neither side's buffers fill while the other waits.
        while (received < bytes) {
            if (sent < bytes) {
                ssize_t n = ::send(sender, payload.data() + sent, std::min<std::size_t>(4096, bytes - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    return "send failed";
                sent += std::size_t(n);
            }
            ssize_t n = ::recv(accepted, buffer, sizeof buffer, 0);
            if (n <= 0)
                return "the server received " + std::to_string(received) + " of " + std::to_string(bytes) + " bytes";
            received += std::size_t(n);
        }
        if (::send(accepted, "done", 4, MSG_NOSIGNAL) != 4 || ::recv(sender, buffer, 4, MSG_WAITALL) != 4
            || std::string(buffer, 4) != "done")
            return "no answer came back";
        return "";
    }

    // The processes left in the client namespace.
    std::vector<std::string> clientProcesses()
    {
        std::vector<std::string> pids;
        for (const auto& pid : linesOf(runSystemCommand({ "ip", "netns", "pids", client }).output)) {
            if (!pid.empty())
                pids.push_back(pid);
        }
        return pids;
    }

    // Stops every process left in the namespaces (SIGTERM, then SIGKILL), deletes them and the
    // namespace's resolv.conf, and checks that the host's routes, rules, links and resolv.conf are
    // as before. Safe to call when setUp() did not get far.
    void tearDown()
    {
        if (!m_created)
            return;
        m_created = false;
        signalAll(SIGTERM);
        m_serverDaemon.reset();
        signalAll(SIGKILL);
        for (const auto& name : { client, server })
            runSystemCommand({ "ip", "netns", "del", name });
        ::unlink(("/var/run/wireguard/" + serverInterface + ".sock").c_str());
        removeTree(resolvDir);
        if (m_madeNetnsFolder)
            ::rmdir("/etc/netns");
        EXPECT_TRUE(m_host == HostSnapshot::take()) << "the host's routes, links or resolv.conf changed";
    }

    std::string stateDirectory() const { return work / "state"; }

    void run(const std::vector<std::string>& argv)
    {
        auto result = runSystemCommand(argv);
        ASSERT_EQ(result.exitCode, 0) << ::testing::PrintToString(argv) << ": " << result.errors;
    }

    CommandResult runInClient(const std::vector<std::string>& argv)
    {
        std::vector<std::string> full { "ip", "netns", "exec", client };
        full.insert(full.end(), argv.begin(), argv.end());
        return runSystemCommand(full);
    }

    std::string inClient(const std::vector<std::string>& argv) { return runInClient(argv).output; }

    // The helper's interface in the client namespace ("kst…"), or "" when there is none.
    std::string tunnelInterface()
    {
        for (const auto& line : linesOf(inClient({ "ip", "-o", "link", "show" }))) {
            auto start = line.find(": ");
            if (start == std::string::npos)
                continue;
            start += 2;
            std::string name = line.substr(start, line.find(':', start) - start);
            if (name.rfind("kst", 0) == 0)
                return name;
        }
        return "";
    }

    // The client namespace's interfaces, addresses, routes and rules.
    std::string clientNetwork()
    {
        return inClient({ "ip", "-o", "link", "show" }) + inClient({ "ip", "-o", "address", "show" })
            + inClient({ "ip", "-4", "route", "show", "table", "all" }) + inClient({ "ip", "-6", "route", "show", "table", "all" })
            + inClient({ "ip", "rule", "show" });
    }

    // Three pings to the server's tunnel address, bound to the tunnel interface (the address would
    // answer on the veth pair too).
    CommandResult pingThrough(const std::string& interfaceName)
    {
        return runInClient({ "ping", "-c", "3", "-i", "0.2", "-W", "3", "-I", interfaceName, serverTunnelAddress });
    }

    // The newest handshake time of the interface's first peer (0: none yet, -1: no answer).
    long long latestHandshake(const std::string& interfaceName)
    {
        auto text = inClient({ "wg", "show", interfaceName, "latest-handshakes" });
        auto tab = text.find('\t');
        if (tab == std::string::npos)
            return -1;
        return std::stoll(text.substr(tab + 1));
    }

    // The client namespace is as it was before the tunnel: the same network, no interface of that
    // name (when one is given), its own resolv.conf and no record left in the helper's state folder.
    void expectClientClean(const std::string& before, const std::string& interfaceName)
    {
        EXPECT_EQ(clientNetwork(), before);
        if (!interfaceName.empty())
            EXPECT_EQ(inClient({ "ip", "-o", "link", "show" }).find(interfaceName), std::string::npos);
        EXPECT_EQ(readFile(resolvConf), namespaceResolvConf);
        EXPECT_EQ(runSystemCommand({ "/bin/ls", "-A", stateDirectory() }).output, "");
    }

private:
    // A socket made inside a namespace: setns on a short-lived thread, since the socket keeps the
    // namespace it was made in.
    static int socketIn(const std::string& name)
    {
        int result = -1;
        std::thread maker([&] {
            int fd = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            if (::setns(fd, CLONE_NEWNET) == 0)
                result = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ::close(fd);
        });
        maker.join();
        return result;
    }

    void startOpenVpnServer()
    {
        std::string folder = work / "openvpn";
        ::mkdir(folder.c_str(), 0700);
        auto openssl = [&](std::vector<std::string> argv) {
            argv.insert(argv.begin(), "openssl");
            auto result = runSystemCommand(argv);
            ASSERT_EQ(result.exitCode, 0) << ::testing::PrintToString(argv) << ": " << result.errors;
        };
        std::string ec = "ec_paramgen_curve:prime256v1";
        ASSERT_NO_FATAL_FAILURE(openssl({ "req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", folder + "/ca.key",
            "-out", folder + "/ca.crt", "-days", "2", "-subj", "/CN=Corvane test CA" }));
        for (std::string who : { "server", "client" }) {
            writeFile(folder + "/" + who + ".ext",
                std::string("keyUsage=digitalSignature\nextendedKeyUsage=") + (who == "server" ? "serverAuth" : "clientAuth") + "\n");
            ASSERT_NO_FATAL_FAILURE(openssl({ "req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", folder + "/" + who + ".key",
                "-out", folder + "/" + who + ".csr", "-subj", "/CN=" + who }));
            ASSERT_NO_FATAL_FAILURE(openssl({ "x509", "-req", "-in", folder + "/" + who + ".csr", "-CA", folder + "/ca.crt", "-CAkey",
                folder + "/ca.key", "-CAcreateserial", "-out", folder + "/" + who + ".crt", "-days", "2", "-extfile",
                folder + "/" + who + ".ext" }));
        }
        for (auto [who, fingerprint] : { std::pair { "server", &serverFingerprint }, std::pair { "client", &clientFingerprint } }) {
            auto printed = runSystemCommand({ "openssl", "x509", "-in", folder + "/" + who + ".crt", "-noout", "-fingerprint", "-sha256" });
            *fingerprint = trimmedText(printed.output.substr(printed.output.find('=') + 1));
        }
        writeFile(folder + "/ca.cnf", "[ca]\ndefault_ca=d\n[d]\ndatabase=" + folder + "/index.txt\ncrlnumber=" + folder
                + "/crlnumber\ndefault_md=sha256\ndefault_crl_days=2\n");
        writeFile(folder + "/index.txt", "");
        writeFile(folder + "/crlnumber", "01\n");
        std::vector<std::string> ca { "-config", folder + "/ca.cnf", "-keyfile", folder + "/ca.key", "-cert", folder + "/ca.crt" };
        auto withCa = [&](std::vector<std::string> argv) {
            argv.insert(argv.begin() + 1, ca.begin(), ca.end());
            return argv;
        };
        ASSERT_NO_FATAL_FAILURE(openssl(withCa({ "ca", "-gencrl", "-out", folder + "/none.crl" })));
        ASSERT_NO_FATAL_FAILURE(openssl(withCa({ "ca", "-revoke", folder + "/server.crt" })));
        ASSERT_NO_FATAL_FAILURE(openssl(withCa({ "ca", "-gencrl", "-out", folder + "/server.crl" })));
        crlRevokingNothing = readFile(folder + "/none.crl").value_or("");
        crlRevokingServer = readFile(folder + "/server.crl").value_or("");

        auto key = runSystemCommand({ "openvpn", "--genkey", "tls-crypt", folder + "/tc.key" });
        ASSERT_EQ(key.exitCode, 0) << key.errors;
        caPem = readFile(folder + "/ca.crt").value_or("");
        clientCertificatePem = readFile(folder + "/client.crt").value_or("");
        clientKeyPem = readFile(folder + "/client.key").value_or("");
        tlsCryptKey = readFile(folder + "/tc.key").value_or("");

        // The test's own server may run a script: it checks the user name and password.
        writeFile(folder + "/check-password", "#!/bin/sh\n[ \"$(sed -n 1p \"$1\")\" = '" + openVpnUser + "' ] && [ \"$(sed -n 2p \"$1\")\" = '"
                + openVpnPassword + "' ]\n",
            0755);
        std::string config = "dev kso" + tag + "\ndev-type tun\ntopology subnet\nserver 10.8.0.0 255.255.255.0\nproto udp\nport 1194\n"
            "local " + serverAddress + "\nca " + folder + "/ca.crt\ncert " + folder + "/server.crt\nkey " + folder
            + "/server.key\ndh none\ntls-crypt " + folder + "/tc.key\n"
              "push \"dhcp-option DNS " + openVpnServerTunnelAddress + "\"\npush \"dhcp-option DOMAIN corp.example\"\n"
              "script-security 2\nauth-user-pass-verify " + folder + "/check-password via-file\nkeepalive 1 10\nverb 3\n"
              "log " + folder + "/server.log\n";
        writeFile(folder + "/server.conf", config);
        m_serverDaemon = std::make_unique<ChildProcess>(
            std::vector<std::string> { systemTool("ip"), "netns", "exec", server, systemTool("openvpn"), "--config", folder + "/server.conf" },
            std::map<std::string, std::string> { { "PATH", systemPath } });
        for (int i = 0; i < 400; ++i) {
            if (readFile(folder + "/server.log").value_or("").find("Initialization Sequence Completed") != std::string::npos)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        FAIL() << "the OpenVPN server did not start:\n" << readFile(folder + "/server.log").value_or("");
    }

    void signalAll(int number)
    {
        for (const auto& name : { client, server }) {
            for (const auto& pid : linesOf(runSystemCommand({ "ip", "netns", "pids", name }).output)) {
                if (!pid.empty())
                    ::kill(std::stoi(pid), number);
            }
        }
    }

    bool m_created = false;
    bool m_madeNetnsFolder = false;
    std::unique_ptr<ChildProcess> m_serverDaemon;
    HostSnapshot m_host;
};

} // namespace kestrine::helper::testing
