// The client's own connect and disconnect over a real WireGuard tunnel: two network namespaces of our
// own joined by a veth pair, a WireGuard peer in one, and the built helper in the other, started by the
// controller through a fake pkexec that runs it there (`ip netns exec`). Needs root, /dev/net/tun,
// ip netns and WireGuard; skips otherwise. The children run on the GLib main loop, which the test
// iterates until each step is done.

#include "app/tunnel/tests/tunnel/TunnelTestSupport.h"

#include "standins/tunnel-helper/tests/support/NetnsFixture.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace kestrine;
using namespace kestrine::testing;
using namespace std::chrono_literals;

namespace ht = kestrine::helper::testing;

namespace {

class NetnsClientTunnel : public TunnelSandbox {
protected:
    ht::NetnsPair net;
    ht::ServerPeer peer = ht::ServerPeer::wireGuard;

    void SetUp() override
    {
        TunnelSandbox::SetUp();
        if (HasFatalFailure())
            return;
        cv::setScheduler(nullptr);
        net.setUp(peer);
        if (IsSkipped() || HasFatalFailure())
            return;
        environment.set("PATH", (root / "bin").string() + ":" + ht::systemPath);
        writeExecutable(root / "bin/pkexec", fakePkexec());
        host()->helperPath = TUNNEL_HELPER;
        // Generous: a wait that runs out here means a fault, never a slow machine.
        host()->timings = HelperTimings { 60s, 30s, 10s };
    }

    void TearDown() override
    {
        TunnelSandbox::TearDown();
        net.tearDown();
    }

    // Records its arguments and runs them as root inside the client namespace, with the helper's
    // test-build overrides: its state folder and the namespace's own resolv.conf.
    std::string fakePkexec() const
    {
        std::string script = "#!/bin/sh\n";
        script += "printf '%s\\n' \"$*\" >> \"$KESTRINE_TEST_LOG\"\n";
        script += "export PATH='" + ht::systemPath + "'\n";
        script += "export KESTRINE_TUNNEL_STATE_DIR='" + net.stateDirectory() + "'\n";
        script += "export KESTRINE_TUNNEL_RESOLV_CONF='" + net.resolvConf + "'\n";
        script += "export KESTRINE_TUNNEL_RESOLVED_DIR='" + (net.work / "no-resolved") + "'\n";
        script += "export KESTRINE_TUNNEL_DATA_INTERVAL_MS=200\n";
        script += "exec ip netns exec '" + net.client + "' \"$@\"\n";
        return script;
    }

    // The server peer's configuration as a user would import it, through the engine.
    Profile tunnelProfile()
    {
        std::string text = "[Interface]\n";
        text += "PrivateKey = " + net.clientKey + "\n";
        text += "Address = 10.9.0.2/24\nDNS = 10.9.0.1\nMTU = 1380\n\n[Peer]\n";
        text += "PublicKey = " + net.serverPublic + "\n";
        text += "Endpoint = 192.0.2.1:51820\nAllowedIPs = 0.0.0.0/0\nPersistentKeepalive = 1\n";
        auto imported = tunnelController().importModuleText(text, std::string(kWireGuardTypeHint));
        Module module = imported.result();
        Profile profile = Profile::empty("Netns").withModules({ module }, IdSet { module.id() });
        remember(profile);
        return profile;
    }

    // The test server's OpenVPN profile as a user would import it, with the user name and password.
    Profile openVpnProfile(const std::string& password)
    {
        std::string text = "client\ndev tun\nproto udp\nremote " + ht::NetnsPair::serverAddress + " 1194\nnobind\n"
                           "remote-cert-tls server\nauth-user-pass\n";
        text += "<ca>\n" + net.caPem + "</ca>\n<cert>\n" + net.clientCertificatePem + "</cert>\n<key>\n" + net.clientKeyPem
            + "</key>\n<tls-crypt>\n" + net.tlsCryptKey + "</tls-crypt>\n";
        auto imported = tunnelController().importModuleText(text, std::string("OpenVPN"));
        Module module = imported.result().withValueKey(
            "credentials", cv::Value { { "username", ht::NetnsPair::openVpnUser }, { "password", password } });
        Profile profile = Profile::empty("Netns").withModules({ module }, IdSet { module.id() });
        remember(profile);
        return profile;
    }

    std::string tunnelInterface() { return net.tunnelInterface(); }

    // Connects the profile and waits for "connected"; answers the helper's interface.
    std::string connectAndWait(const Profile& profile)
    {
        auto connect = connectTunnel(profile);
        EXPECT_TRUE(pumpUntilDone(connect, 90s));
        EXPECT_EQ(connect.isDone() ? failureText(connect) : "not done", "no error") << appLogText();
        EXPECT_TRUE(waitForState("Netns:connected")) << now() << "\n" << appLogText();
        std::string name = tunnelInterface();
        EXPECT_FALSE(name.empty()) << "no tunnel interface in the client namespace";
        return name;
    }

    std::vector<std::string> distinctStatuses() const
    {
        std::vector<std::string> statuses;
        for (auto& state : published) {
            std::string status = enumName(state.status);
            if (statuses.empty() || statuses.back() != status)
                statuses.push_back(status);
        }
        return statuses;
    }

    // The app log's copy of the tunnel log, helper's standard error included: the story of a failure.
    std::string appLogText() const
    {
        std::string text;
        for (auto& line : appLog)
            text += line + "\n";
        return text;
    }

    bool appLogStartsWith(const std::string& prefix) const
    {
        for (auto& line : appLog)
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    std::string helperCall(const std::string& mode) const { return std::string(TUNNEL_HELPER) + " " + mode; }
};

} // namespace

TEST_F(NetnsClientTunnel, ConnectCarriesTrafficAndDisconnectRestoresTheNetwork)
{
    std::string before = net.clientNetwork();
    std::string name = connectAndWait(tunnelProfile());
    ASSERT_FALSE(HasFailure());
    auto running = host()->runningHelper;
    ASSERT_TRUE(running && running->startState);
    EXPECT_TRUE(running->startState->readySeen);
    EXPECT_EQ(name.rfind("kst" + std::to_string(running->process->pid()), 0), 0u) << name;

    auto routes = net.inClient({ "ip", "-4", "route", "show" });
    EXPECT_NE(routes.find("0.0.0.0/1 dev " + name), std::string::npos) << routes;
    EXPECT_NE(routes.find("128.0.0.0/1 dev " + name), std::string::npos) << routes;
    EXPECT_NE(ht::readFile(net.resolvConf).value_or("").find("nameserver 10.9.0.1"), std::string::npos);

    auto ping = net.pingThrough(name);
    EXPECT_EQ(ping.exitCode, 0) << ping.output << ping.errors;
    EXPECT_GT(net.latestHandshake(name), 0) << "a handshake took place";
    // The helper's "data" events reach the app-wide state.
    EXPECT_TRUE(pumpUntil([] { return currentTunnelState().received > 0 && currentTunnelState().sent > 0; }, 30s))
        << "received " << currentTunnelState().received << ", sent " << currentTunnelState().sent;
    EXPECT_TRUE(currentTunnelState().connectedSince);
    EXPECT_EQ(now(), "Netns:connected");

    auto disconnect = disconnectTunnel();
    ASSERT_TRUE(pumpUntilDone(disconnect, 90s));
    EXPECT_EQ(failureText(disconnect), "no error") << appLogText();
    EXPECT_EQ(now(), "-:disconnected");
    EXPECT_TRUE(running->startState->networkRestoredSeen) << "the helper reported the network restored";
    EXPECT_EQ(host()->runningHelper, nullptr);
    EXPECT_EQ(distinctStatuses(), (std::vector<std::string> { "connecting", "connected", "disconnecting", "disconnected" }));
    // The helper restored the network itself: no cleanup run.
    EXPECT_EQ(pkexecCalls(), (std::vector<std::string> { helperCall("--stdin") }));
    net.expectClientClean(before, name);
}

TEST_F(NetnsClientTunnel, RestoreAfterSigkillLeavesNothingBehind)
{
    std::string before = net.clientNetwork();
    std::string name = connectAndWait(tunnelProfile());
    ASSERT_FALSE(HasFailure());
    ASSERT_NE(net.inClient({ "ip", "-4", "route", "show" }).find(name), std::string::npos);
    auto running = host()->runningHelper;
    ASSERT_TRUE(running && running->process);

    // The exit without "network restored" makes the client run the privileged cleanup on its own.
    running->process->sendSignal(SIGKILL);
    ASSERT_TRUE(pumpUntil(
        [&] { return appLogStartsWith("info Network restored") || appLogStartsWith("warning Network restore failed"); }, 90s))
        << appLogText();
    EXPECT_TRUE(appLogStartsWith("info Network restored")) << appLogText();
    EXPECT_TRUE(appLogStartsWith("info Tunnel helper exited (" + std::to_string(128 + SIGKILL) + ")")) << appLogText();
    EXPECT_EQ(pkexecCalls(), (std::vector<std::string> { helperCall("--stdin"), helperCall("--cleanup") }));
    // A killed helper is a failure on the record, not a tunnel turned off; the restore worked.
    EXPECT_EQ(now(), "Netns:disconnected!The tunnel helper stopped unexpectedly (signal 9).");
    EXPECT_FALSE(currentNetworkRestoreState().failure);
    EXPECT_EQ(host()->runningHelper, nullptr);
    EXPECT_EQ(distinctStatuses(), (std::vector<std::string> { "connecting", "connected", "disconnected" }));
    net.expectClientClean(before, name);

    // With nothing left, the restore from the diagnostics page succeeds too.
    auto again = restoreNetwork(host());
    ASSERT_TRUE(pumpUntilDone(again, 60s));
    EXPECT_EQ(failureText(again), "no error") << appLogText();
    net.expectClientClean(before, name);
}

namespace {

class NetnsClientOpenVpnTunnel : public NetnsClientTunnel {
protected:
    void SetUp() override
    {
        peer = ht::ServerPeer::openVpn;
        NetnsClientTunnel::SetUp();
    }
};

} // namespace

TEST_F(NetnsClientOpenVpnTunnel, ConnectCarriesTrafficAndDisconnectRestoresTheNetwork)
{
    std::string before = net.clientNetwork();
    std::string name = connectAndWait(openVpnProfile(ht::NetnsPair::openVpnPassword));
    ASSERT_FALSE(HasFailure());
    auto running = host()->runningHelper;
    ASSERT_TRUE(running && running->startState);
    EXPECT_EQ(name, "kst" + std::to_string(running->process->pid()) + "o");

    EXPECT_EQ(net.exchangeThrough(name), "");
    EXPECT_TRUE(pumpUntil([] { return currentTunnelState().received > 0 && currentTunnelState().sent > 0; }, 30s))
        << "received " << currentTunnelState().received << ", sent " << currentTunnelState().sent;
    // The DNS server the server pushed.
    auto resolv = ht::readFile(net.resolvConf).value_or("");
    EXPECT_NE(resolv.find("nameserver " + ht::NetnsPair::openVpnServerTunnelAddress), std::string::npos) << resolv;
    EXPECT_NE(resolv.find("search corp.example"), std::string::npos) << resolv;
    // The password went over the management socket only: not into the helper's files.
    for (const auto& file : ht::linesOf(ht::runSystemCommand({ "/bin/ls", "-A", net.stateDirectory() }).output))
        EXPECT_EQ(ht::readFile(net.stateDirectory() + "/" + file).value_or("").find(ht::NetnsPair::openVpnPassword), std::string::npos)
            << file;

    auto disconnect = disconnectTunnel();
    ASSERT_TRUE(pumpUntilDone(disconnect, 90s));
    EXPECT_EQ(failureText(disconnect), "no error") << appLogText();
    EXPECT_EQ(now(), "-:disconnected");
    EXPECT_TRUE(running->startState->networkRestoredSeen);
    EXPECT_EQ(distinctStatuses(), (std::vector<std::string> { "connecting", "connected", "disconnecting", "disconnected" }));
    EXPECT_EQ(pkexecCalls(), (std::vector<std::string> { helperCall("--stdin") }));
    net.expectClientClean(before, name);
    EXPECT_TRUE(net.clientProcesses().empty()) << "openvpn ended";
}

TEST_F(NetnsClientOpenVpnTunnel, AWrongPasswordFailsWithAuthenticationFailedAndLeavesNothing)
{
    std::string before = net.clientNetwork();
    auto connect = connectTunnel(openVpnProfile("wrong-password"));
    ASSERT_TRUE(pumpUntilDone(connect, 90s));
    EXPECT_NE(failureText(connect).find("AuthenticationFailed"), std::string::npos) << failureText(connect) << "\n" << appLogText();
    EXPECT_TRUE(pumpUntil([&] { return host()->runningHelper == nullptr; }, 30s));
    EXPECT_EQ(now(), "Netns:disconnected!Bad state: AuthenticationFailed: The server refused the user name or password");
    EXPECT_EQ(tunnelInterface(), "");
    net.expectClientClean(before, tunnelInterface());
    EXPECT_TRUE(net.clientProcesses().empty()) << "openvpn ended";
}

TEST_F(NetnsClientOpenVpnTunnel, RestoreAfterSigkillLeavesNothingBehind)
{
    std::string before = net.clientNetwork();
    std::string name = connectAndWait(openVpnProfile(ht::NetnsPair::openVpnPassword));
    ASSERT_FALSE(HasFailure());
    auto running = host()->runningHelper;
    ASSERT_TRUE(running && running->process);

    running->process->sendSignal(SIGKILL);
    ASSERT_TRUE(pumpUntil(
        [&] { return appLogStartsWith("info Network restored") || appLogStartsWith("warning Network restore failed"); }, 90s))
        << appLogText();
    EXPECT_TRUE(appLogStartsWith("info Network restored")) << appLogText();
    EXPECT_EQ(pkexecCalls(), (std::vector<std::string> { helperCall("--stdin"), helperCall("--cleanup") }));
    // A killed helper is a failure on the record, not a tunnel turned off; the restore worked.
    EXPECT_EQ(now(), "Netns:disconnected!The tunnel helper stopped unexpectedly (signal 9).");
    EXPECT_FALSE(currentNetworkRestoreState().failure);
    net.expectClientClean(before, name);
    EXPECT_TRUE(net.clientProcesses().empty()) << "no openvpn is left";
}
