// A real WireGuard tunnel between two network namespaces of our own, joined by a veth pair: the helper
// runs inside the client namespace and is driven over its standard streams. Needs root, /dev/net/tun,
// ip netns and WireGuard (the kernel's or wireguard-go), or openvpn and openssl for the OpenVPN
// server; skips otherwise. Nothing outside the two
// namespaces is touched: resolv.conf is the namespace's own file under /etc/netns.

#include "standins/tunnel-helper/tests/support/NetnsFixture.h"

#include <gtest/gtest.h>

#include <signal.h>

using namespace kestrine::helper::testing;

namespace {

// `ip netns exec` replaces itself with the command it is given and does not fork, so the pid of
// the ChildProcess is the helper's own pid. The tests rely on this for the interface name they
// derive from the pid and for the signals they send.
std::unique_ptr<ChildProcess> startHelperIn(const NetnsPair& net, const std::string& mode = "--stdin")
{
    return std::make_unique<ChildProcess>(std::vector<std::string> { systemTool("ip"), "netns", "exec", net.client, helperPath(), mode },
        std::map<std::string, std::string> {
            { "PATH", systemPath },
            { "KESTRINE_TUNNEL_STATE_DIR", net.stateDirectory() },
            { "KESTRINE_TUNNEL_RESOLV_CONF", net.resolvConf },
            { "KESTRINE_TUNNEL_RESOLVED_DIR", net.work / "no-resolved" },
            { "KESTRINE_TUNNEL_DATA_INTERVAL_MS", "200" },
        });
}

class NetnsTunnel : public ::testing::Test {
protected:
    NetnsPair net;

    // googletest calls TearDown() even when SetUp() skipped or failed fatally, so net.tearDown()
    // has to cope with a setUp() that stopped halfway. A helper held by the test body is
    // destroyed, and killed if still running, before TearDown() runs.
    void SetUp() override { net.setUp(); }
    void TearDown() override { net.tearDown(); }

    // Gives the profile as one line, because writeLine() ends the message with the only newline
    // and dump() without an indent adds none.
    std::string configurationLine() const
    {
        // The number of braces matters: a list of pairs that start with a string becomes an
        // object, any other list an array. Here excludedRoutes is an array that holds one object.
        Json ip = { { "type", "IP" },
            { "value",
                { { "id", "7A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D" },
                    { "ipv4", { { "excludedRoutes", { { { "destination", "198.51.100.0/24" } } } } } } } } };
        return wireGuardProfile({ { "interface",
                                      { { "privateKey", net.clientKey }, { "addresses", { "10.9.0.2/24" } }, { "mtu", 1380 },
                                          { "dns", { { "servers", { "10.9.0.1" } } } } } },
                                    { "peers",
                                        { { { "publicKey", net.serverPublic }, { "endpoint", "192.0.2.1:51820" },
                                            { "allowedIPs", { "0.0.0.0/0" } }, { "keepAlive", 1 } } } } },
            { ip })
            .dump();
    }

    std::unique_ptr<ChildProcess> startHelper(const std::string& mode = "--stdin") { return startHelperIn(net, mode); }
};

class NetnsOpenVpnTunnel : public ::testing::Test {
protected:
    NetnsPair net;

    void SetUp() override { net.setUp(ServerPeer::openVpn); }
    void TearDown() override { net.tearDown(); }
};

} // namespace

TEST_F(NetnsTunnel, TunnelCarriesTrafficAndStopRestoresTheNetwork)
{
    std::string before = net.clientNetwork();
    auto helper = startHelper();
    helper->writeLine(configurationLine());
    auto ready = helper->waitFor("ready", Seconds(60));
    ASSERT_TRUE(ready) << helper->errors();
    EXPECT_EQ((*ready)["pid"], helper->pid());
    // The interface is named after the helper's pid, so pid 4321 gives kst4321.
    std::string name = "kst" + std::to_string(helper->pid());

    auto routes = net.inClient({ "ip", "-4", "route", "show" });
    EXPECT_NE(routes.find("0.0.0.0/1 dev " + name), std::string::npos) << routes;
    EXPECT_NE(routes.find("128.0.0.0/1 dev " + name), std::string::npos) << routes;
    EXPECT_NE(routes.find("192.0.2.1 dev veth1"), std::string::npos) << "the endpoint stays outside\n" << routes;
    EXPECT_NE(routes.find("198.51.100.0/24 via 192.0.2.1 dev veth1"), std::string::npos) << routes;
    EXPECT_NE(readFile(net.resolvConf).value_or("").find("nameserver 10.9.0.1"), std::string::npos);

    // Bound to the tunnel interface: the server's address would answer on the veth pair too.
    auto ping = net.pingThrough(name);
    EXPECT_EQ(ping.exitCode, 0) << ping.output << ping.errors;
    EXPECT_GT(net.latestHandshake(name), 0) << "a handshake took place";

    std::optional<Json> data;
    // Early data events may still count zero in one direction, so up to 50 are read until both
    // counters have moved. If no event comes in time, data is empty and the assertion below fails;
    // after 50 the last one is judged.
    for (int i = 0; i < 50; ++i) {
        data = helper->waitFor("data", Seconds(10));
        if (!data || ((*data)["received"].get<long long>() > 0 && (*data)["sent"].get<long long>() > 0))
            break;
    }
    ASSERT_TRUE(data);
    EXPECT_GT((*data)["received"].get<long long>(), 0);
    EXPECT_GT((*data)["sent"].get<long long>(), 0);

    helper->writeLine("stop");
    // wait() also reads the events still in the pipe into seen(), so the search for the restored
    // event has to come after it.
    EXPECT_EQ(helper->wait(Seconds(60)), 0) << helper->errors();
    auto restored = std::find_if(helper->seen().begin(), helper->seen().end(),
        [](const Json& e) { return e["type"] == "network" && e["state"] == "restored"; });
    EXPECT_NE(restored, helper->seen().end());
    net.expectClientClean(before, name);
}

TEST_F(NetnsTunnel, CleanupAfterSigkillLeavesNothingBehind)
{
    std::string before = net.clientNetwork();
    auto helper = startHelper();
    helper->writeLine(configurationLine());
    ASSERT_TRUE(helper->waitFor("ready", Seconds(60))) << helper->errors();
    std::string name = "kst" + std::to_string(helper->pid());
    // Shows that there is something to clean up; otherwise the checks after the cleanup would
    // prove nothing.
    ASSERT_NE(net.inClient({ "ip", "-4", "route", "show" }).find(name), std::string::npos);

    helper->signal(SIGKILL);
    // ChildProcess reports death by a signal as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(helper->wait(), 128 + SIGKILL);
    EXPECT_NE(net.clientNetwork(), before) << "the killed run left its changes";

    // This run has another pid but gets the same state directory and resolv.conf path as the
    // killed one. The name checked afterwards is therefore the killed run's, not one made from
    // this pid.
    auto cleanup = startHelper("--cleanup");
    cleanup->closeInput();
    EXPECT_EQ(cleanup->wait(Seconds(60)), 0) << cleanup->errors();
    net.expectClientClean(before, name);

    // With nothing left to undo, a cleanup must still exit with 0, so it can be repeated.
    auto again = startHelper("--cleanup");
    again->closeInput();
    EXPECT_EQ(again->wait(Seconds(60)), 0) << again->errors();
}

// The revocation list and the fingerprints of a profile are checked by openvpn against the server's
// real certificate: a good pair connects, a revoked or unknown server certificate is refused.
TEST_F(NetnsOpenVpnTunnel, RevocationListAndPeerFingerprintsAreChecked)
{
    struct Case {
        const char* what;
        Json settings;
        // The code of the error event expected, or nullopt when the profile has to connect.
        std::optional<std::string> failure;
    };
    const std::vector<Case> cases {
        { "a list that revokes nothing and the server's fingerprint",
            { { "crl", net.crlRevokingNothing }, { "peerFingerprints", { net.serverFingerprint } } }, std::nullopt },
        { "a list that revokes the server", { { "crl", net.crlRevokingServer } }, "TlsHandshakeFailed" },
        { "another certificate's fingerprint", { { "peerFingerprints", { net.clientFingerprint } } }, "TlsHandshakeFailed" },
    };
    // Taken once for all cases: each one must lead back to this state, which is also where the
    // next one starts.
    std::string before = net.clientNetwork();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json configuration = { { "remotes", { NetnsPair::serverAddress + ":UDP:1194" } }, { "ca", net.caPem },
            { "clientCertificate", net.clientCertificatePem }, { "clientKey", net.clientKeyPem }, { "authUserPass", true },
            { "tlsWrap", { { "strategy", "crypt" }, { "key", { { "data", net.tlsCryptKey } } } } } };
        // Adds the case's keys at the top level. A key that the base configuration also had would
        // be replaced whole, not merged.
        configuration.update(c.settings);
        Json module = { { "id", "2B3C4D5E-6F7A-4B8C-9D0E-1F2A3B4C5D6E" }, { "configuration", configuration },
            { "credentials", { { "username", NetnsPair::openVpnUser }, { "password", NetnsPair::openVpnPassword } } } };
        auto helper = startHelperIn(net);
        helper->writeLine(openVpnProfile(module).dump());
        // The name checked for an OpenVPN run carries an extra "o", as in kst4321o.
        std::string name = "kst" + std::to_string(helper->pid()) + "o";
        if (!c.failure) {
            ASSERT_TRUE(helper->waitFor("ready", Seconds(60))) << helper->errors();
            helper->writeLine("stop");
            EXPECT_EQ(helper->wait(Seconds(60)), 0) << helper->errors();
        } else {
            // No stop is sent here: after a refusal the helper has to report the error and then
            // exit with 1 by itself.
            auto error = helper->waitFor("error", Seconds(60));
            ASSERT_TRUE(error) << helper->errors();
            EXPECT_EQ((*error)["code"], *c.failure) << error->dump();
            EXPECT_EQ(helper->wait(Seconds(60)), 1) << helper->errors();
        }
        net.expectClientClean(before, name);
    }
}
