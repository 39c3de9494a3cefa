// A real WireGuard tunnel between two network namespaces of our own, joined by a veth pair: the helper
// runs inside the client namespace and is driven over its standard streams. Needs root, /dev/net/tun,
// ip netns and WireGuard (the kernel's or wireguard-go); skips otherwise. Nothing outside the two
// namespaces is touched: resolv.conf is the namespace's own file under /etc/netns.

#include "standins/tunnel-helper/tests/support/HelperTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <thread>

using namespace kestrine::helper::testing;

namespace {

const std::string systemPath = "/usr/sbin:/usr/bin:/sbin:/bin";
const std::string namespaceResolvConf = "nameserver 192.0.2.53\n";

bool hasTool(const std::string& name)
{
    return runCommand({ "/bin/sh", "-c", "command -v " + name }, { { "PATH", systemPath } }).exitCode == 0;
}

std::string trimmedText(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

struct HostSnapshot {
    std::string routes4;
    std::string routes6;
    std::string rules;
    std::string links;
    std::optional<std::string> resolvConf;

    static HostSnapshot take()
    {
        return { runCommand({ "ip", "-4", "route", "show", "table", "all" }).output,
            runCommand({ "ip", "-6", "route", "show", "table", "all" }).output, runCommand({ "ip", "rule", "show" }).output,
            runCommand({ "ip", "-o", "link", "show" }).output, readFile("/etc/resolv.conf") };
    }
    bool operator==(const HostSnapshot&) const = default;
};

class NetnsTunnel : public ::testing::Test {
protected:
    std::string tag = std::to_string(::getpid());
    std::string server = "kst-srv-" + tag;
    std::string client = "kst-cli-" + tag;
    std::string serverInterface = "kss" + tag;
    std::string resolvDir = "/etc/netns/" + client;
    bool madeNetnsFolder = false;
    std::string resolvConf = resolvDir + "/resolv.conf";
    TempDir work;
    bool created = false;
    bool kernelWireGuard = false;
    std::unique_ptr<ChildProcess> serverDaemon;
    std::string clientKey, clientPublic, serverPublic;
    HostSnapshot host;

    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
        if (!pathExists("/dev/net/tun"))
            GTEST_SKIP() << "needs /dev/net/tun";
        for (const char* tool : { "ip", "wg", "ping" }) {
            if (!hasTool(tool))
                GTEST_SKIP() << "needs " << tool;
        }
        host = HostSnapshot::take();
        if (runCommand({ "ip", "netns", "add", server }).exitCode != 0)
            GTEST_SKIP() << "ip netns is not available here";
        created = true;
        ASSERT_EQ(runCommand({ "ip", "netns", "add", client }).exitCode, 0);
        // The namespace's own resolv.conf, which ip netns exec mounts over /etc/resolv.conf.
        madeNetnsFolder = !pathExists("/etc/netns");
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
        run({ "ip", "-n", server, "address", "add", "192.0.2.1/24", "dev", "veth0" });
        run({ "ip", "-n", client, "address", "add", "192.0.2.2/24", "dev", "veth1" });
        run({ "ip", "-n", server, "link", "set", "veth0", "up" });
        run({ "ip", "-n", client, "link", "set", "veth1", "up" });
        run({ "ip", "-n", client, "route", "add", "default", "via", "192.0.2.1" });

        kernelWireGuard
            = runCommand({ "ip", "-n", server, "link", "add", "dev", serverInterface, "type", "wireguard" }).exitCode == 0;
        if (!kernelWireGuard) {
            if (!hasTool("wireguard-go"))
                GTEST_SKIP() << "needs WireGuard: no kernel module and no wireguard-go";
            serverDaemon = std::make_unique<ChildProcess>(
                std::vector<std::string> { "ip", "netns", "exec", server, "wireguard-go", serverInterface },
                std::map<std::string, std::string> { { "WG_PROCESS_FOREGROUND", "1" }, { "LOG_LEVEL", "silent" } });
            bool up = false;
            for (int i = 0; i < 200 && !up; ++i) {
                up = runCommand({ "ip", "netns", "exec", server, "wg", "show", serverInterface }).exitCode == 0;
                if (!up)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!up)
                GTEST_SKIP() << "wireguard-go cannot create an interface here";
        }

        std::string serverKey = trimmedText(runCommand({ "wg", "genkey" }).output);
        clientKey = trimmedText(runCommand({ "wg", "genkey" }).output);
        serverPublic = trimmedText(runCommand({ "wg", "pubkey" }, {}, serverKey).output);
        clientPublic = trimmedText(runCommand({ "wg", "pubkey" }, {}, clientKey).output);
        ASSERT_EQ(clientPublic.size(), 44u);
        auto set = runCommand({ "ip", "netns", "exec", server, "wg", "set", serverInterface, "private-key", "/dev/stdin",
                                  "listen-port", "51820", "peer", clientPublic, "allowed-ips", "10.9.0.2/32" },
            {}, serverKey);
        ASSERT_EQ(set.exitCode, 0) << set.errors;
        run({ "ip", "-n", server, "address", "add", "10.9.0.1/24", "dev", serverInterface });
        run({ "ip", "-n", server, "link", "set", serverInterface, "up" });
    }

    void TearDown() override
    {
        if (created) {
            for (const auto& name : { client, server }) {
                for (const auto& pid : linesOf(runCommand({ "ip", "netns", "pids", name }).output)) {
                    if (!pid.empty())
                        ::kill(std::stoi(pid), SIGTERM);
                }
            }
            serverDaemon.reset();
            for (const auto& name : { client, server }) {
                for (const auto& pid : linesOf(runCommand({ "ip", "netns", "pids", name }).output)) {
                    if (!pid.empty())
                        ::kill(std::stoi(pid), SIGKILL);
                }
                runCommand({ "ip", "netns", "del", name });
            }
            ::unlink(("/var/run/wireguard/" + serverInterface + ".sock").c_str());
            removeTree(resolvDir);
            if (madeNetnsFolder)
                ::rmdir("/etc/netns");
            EXPECT_TRUE(host == HostSnapshot::take()) << "the host's routes, links or resolv.conf changed";
        }
    }

    void run(const std::vector<std::string>& argv)
    {
        auto result = runCommand(argv);
        ASSERT_EQ(result.exitCode, 0) << ::testing::PrintToString(argv) << ": " << result.errors;
    }

    std::string inClient(const std::vector<std::string>& argv)
    {
        std::vector<std::string> full { "ip", "netns", "exec", client };
        full.insert(full.end(), argv.begin(), argv.end());
        return runCommand(full).output;
    }

    std::string configurationLine() const
    {
        Json ip = { { "type", "IP" },
            { "value",
                { { "id", "7A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D" },
                    { "ipv4", { { "excludedRoutes", { { { "destination", "198.51.100.0/24" } } } } } } } } };
        return wireGuardProfile({ { "interface",
                                      { { "privateKey", clientKey }, { "addresses", { "10.9.0.2/24" } }, { "mtu", 1380 },
                                          { "dns", { { "servers", { "10.9.0.1" } } } } } },
                                    { "peers",
                                        { { { "publicKey", serverPublic }, { "endpoint", "192.0.2.1:51820" },
                                            { "allowedIPs", { "0.0.0.0/0" } }, { "keepAlive", 1 } } } } },
            { ip })
            .dump();
    }

    std::unique_ptr<ChildProcess> startHelper(const std::string& mode = "--stdin")
    {
        return std::make_unique<ChildProcess>(std::vector<std::string> { "ip", "netns", "exec", client, helperPath(), mode },
            std::map<std::string, std::string> {
                { "PATH", systemPath },
                { "KESTRINE_TUNNEL_STATE_DIR", work / "state" },
                { "KESTRINE_TUNNEL_RESOLV_CONF", resolvConf },
                { "KESTRINE_TUNNEL_RESOLVED_DIR", work / "no-resolved" },
                { "KESTRINE_TUNNEL_DATA_INTERVAL_MS", "200" },
            });
    }

    // The client namespace's interfaces, addresses and routes.
    std::string clientNetwork()
    {
        return inClient({ "ip", "-o", "link", "show" }) + inClient({ "ip", "-o", "address", "show" })
            + inClient({ "ip", "-4", "route", "show", "table", "all" }) + inClient({ "ip", "-6", "route", "show", "table", "all" })
            + inClient({ "ip", "rule", "show" });
    }

    void expectClientClean(const std::string& before, const std::string& name)
    {
        EXPECT_EQ(clientNetwork(), before);
        EXPECT_EQ(inClient({ "ip", "-o", "link", "show" }).find(name), std::string::npos);
        EXPECT_EQ(readFile(resolvConf), namespaceResolvConf);
        EXPECT_EQ(runCommand({ "/bin/ls", "-A", work / "state" }).output, "");
    }
};

} // namespace

TEST_F(NetnsTunnel, TunnelCarriesTrafficAndStopRestoresTheNetwork)
{
    std::string before = clientNetwork();
    auto helper = startHelper();
    helper->writeLine(configurationLine());
    auto ready = helper->waitFor("ready", Seconds(60));
    ASSERT_TRUE(ready) << helper->errors();
    EXPECT_EQ((*ready)["pid"], helper->pid());
    std::string name = "kst" + std::to_string(helper->pid());

    auto routes = inClient({ "ip", "-4", "route", "show" });
    EXPECT_NE(routes.find("0.0.0.0/1 dev " + name), std::string::npos) << routes;
    EXPECT_NE(routes.find("128.0.0.0/1 dev " + name), std::string::npos) << routes;
    EXPECT_NE(routes.find("192.0.2.1 dev veth1"), std::string::npos) << "the endpoint stays outside\n" << routes;
    EXPECT_NE(routes.find("198.51.100.0/24 via 192.0.2.1 dev veth1"), std::string::npos) << routes;
    EXPECT_NE(readFile(resolvConf).value_or("").find("nameserver 10.9.0.1"), std::string::npos);

    // Bound to the tunnel interface: the server's address would answer on the veth pair too.
    auto ping = runCommand({ "ip", "netns", "exec", client, "ping", "-c", "3", "-i", "0.2", "-W", "3", "-I", name, "10.9.0.1" });
    EXPECT_EQ(ping.exitCode, 0) << ping.output << ping.errors;
    auto handshakes = inClient({ "wg", "show", name, "latest-handshakes" });
    auto tab = handshakes.find('\t');
    ASSERT_NE(tab, std::string::npos) << handshakes << runCommand({ "ip", "netns", "exec", client, "wg", "show", name, "latest-handshakes" }).errors;
    EXPECT_GT(std::stoll(handshakes.substr(tab + 1)), 0) << "a handshake took place";

    std::optional<Json> data;
    for (int i = 0; i < 50; ++i) {
        data = helper->waitFor("data", Seconds(10));
        if (!data || ((*data)["received"].get<long long>() > 0 && (*data)["sent"].get<long long>() > 0))
            break;
    }
    ASSERT_TRUE(data);
    EXPECT_GT((*data)["received"].get<long long>(), 0);
    EXPECT_GT((*data)["sent"].get<long long>(), 0);

    helper->writeLine("stop");
    EXPECT_EQ(helper->wait(Seconds(60)), 0) << helper->errors();
    auto restored = std::find_if(helper->seen().begin(), helper->seen().end(),
        [](const Json& e) { return e["type"] == "network" && e["state"] == "restored"; });
    EXPECT_NE(restored, helper->seen().end());
    expectClientClean(before, name);
}

TEST_F(NetnsTunnel, CleanupAfterSigkillLeavesNothingBehind)
{
    std::string before = clientNetwork();
    auto helper = startHelper();
    helper->writeLine(configurationLine());
    ASSERT_TRUE(helper->waitFor("ready", Seconds(60))) << helper->errors();
    std::string name = "kst" + std::to_string(helper->pid());
    ASSERT_NE(inClient({ "ip", "-4", "route", "show" }).find(name), std::string::npos);

    helper->signal(SIGKILL);
    EXPECT_EQ(helper->wait(), 128 + SIGKILL);
    EXPECT_NE(clientNetwork(), before) << "the killed run left its changes";

    auto cleanup = startHelper("--cleanup");
    cleanup->closeInput();
    EXPECT_EQ(cleanup->wait(Seconds(60)), 0) << cleanup->errors();
    expectClientClean(before, name);

    auto again = startHelper("--cleanup");
    again->closeInput();
    EXPECT_EQ(again->wait(Seconds(60)), 0) << again->errors();
}
