#pragma once
// Two network namespaces of our own joined by a veth pair, with a WireGuard peer in the server
// namespace, for tests that run the helper inside the client namespace (through `ip netns exec`).
// Only documentation addresses inside the two namespaces are used; no route leaves them. The client
// namespace has its own resolv.conf under /etc/netns, which `ip netns exec` mounts over
// /etc/resolv.conf, so nothing of the host is touched; tearDown() checks that and always deletes the
// namespaces.
//
// Addresses: veth 192.0.2.1/24 (server) and 192.0.2.2/24 (client, default route via .1); the server's
// WireGuard interface 10.9.0.1/24 listening on 51820, its peer the client key with 10.9.0.2/32.

#include "standins/tunnel-helper/tests/support/HelperTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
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

    // Builds both namespaces and the server peer. Skips the current test, with the reason, without
    // root, /dev/net/tun, ip netns, wg, ping or WireGuard (neither the kernel's nor wireguard-go).
    // Call it from SetUp and return when the test is skipped or has failed.
    void setUp()
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
        if (!pathExists("/dev/net/tun"))
            GTEST_SKIP() << "needs /dev/net/tun";
        for (const char* tool : { "ip", "wg", "ping" }) {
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
        run({ "ip", "-n", client, "route", "add", "default", "via", serverAddress });
        if (::testing::Test::HasFatalFailure())
            return;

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
    // name, its own resolv.conf and no record left in the helper's state folder.
    void expectClientClean(const std::string& before, const std::string& interfaceName)
    {
        EXPECT_EQ(clientNetwork(), before);
        EXPECT_EQ(inClient({ "ip", "-o", "link", "show" }).find(interfaceName), std::string::npos);
        EXPECT_EQ(readFile(resolvConf), namespaceResolvConf);
        EXPECT_EQ(runSystemCommand({ "/bin/ls", "-A", stateDirectory() }).output, "");
    }

private:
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
