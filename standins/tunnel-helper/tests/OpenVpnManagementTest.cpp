// The conversation with openvpn's management interface, line by line.

#include "standins/tunnel-helper/src/OpenVpnManagement.h"
#include "standins/tunnel-helper/src/TunnelPlan.h"

#include <gtest/gtest.h>

using namespace kestrine::helper;

namespace {

using Commands = std::vector<std::string>;

} // namespace

TEST(OpenVpnManagement, ReleasesTheHoldAnswersTheCredentialsAndReportsTheTunnel)
{
    OpenVpnManagement management("ada", "pa\"ss\\word");
    EXPECT_EQ(management.start().commands, (Commands { "state on", "bytecount 1", "log on" }));
    EXPECT_TRUE(management.receive(">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info").commands.empty());
    EXPECT_EQ(management.receive(">HOLD:Waiting for hold release:0").commands, (Commands { "hold release" }));
    EXPECT_TRUE(management.receive("SUCCESS: hold release succeeded").commands.empty());
    EXPECT_EQ(management.receive(">PASSWORD:Need 'Auth' username/password").commands,
        (Commands { "username \"Auth\" \"ada\"", "password \"Auth\" \"pa\\\"ss\\\\word\"" }));

    struct Case {
        const char* line;
        std::optional<std::string> status;
    };
    const Case states[] = {
        { ">STATE:1700000000,RESOLVE,,,,,,", "connecting" },
        { ">STATE:1700000001,WAIT,,,,,,", std::nullopt },
        { ">STATE:1700000002,AUTH,,,,,,", std::nullopt },
        { ">STATE:1700000003,GET_CONFIG,,,,,,", std::nullopt },
        { ">STATE:1700000004,ASSIGN_IP,,10.8.0.2,,,,", std::nullopt },
        { ">STATE:1700000005,ADD_ROUTES,,,,,,", std::nullopt },
        { ">STATE:1700000006,CONNECTED,SUCCESS,10.8.0.2,192.0.2.1,1194,,", "connected" },
        { ">STATE:1700000007,RECONNECTING,ping-restart,,,,,", "connecting" },
        { ">STATE:1700000008,CONNECTED,SUCCESS,10.8.0.2,192.0.2.1,1194,,", "connected" },
    };
    for (const auto& c : states) {
        auto step = management.receive(c.line);
        EXPECT_EQ(step.status, c.status) << c.line;
        EXPECT_FALSE(step.failure) << c.line;
    }
    EXPECT_TRUE(management.connected());

    auto bytes = management.receive(">BYTECOUNT:1234,567");
    ASSERT_TRUE(bytes.bytes);
    EXPECT_EQ(*bytes.bytes, (std::pair<std::uint64_t, std::uint64_t>(1234, 567)));
    EXPECT_FALSE(management.receive(">BYTECOUNT:12x,5").bytes);

    auto pushed = management.receive(">LOG:1700000009,I,PUSH: Received control message: 'PUSH_REPLY,route 10.9.0.0 255.255.0.0,"
                                     "dhcp-option DNS 10.8.0.1,dhcp-option DOMAIN corp.example,dhcp-option DNS bad;name,"
                                     "dhcp-option DOMAIN-SEARCH two.example,ifconfig 10.8.0.2 255.255.255.0'");
    ASSERT_EQ(pushed.pushedDnsServers.size(), 1u);
    EXPECT_EQ(pushed.pushedDnsServers[0].text(), "10.8.0.1");
    EXPECT_EQ(pushed.pushedDomains, (std::vector<std::string> { "corp.example", "two.example" }));
}

TEST(OpenVpnManagement, FailuresEndTheRunWithTheirCodes)
{
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::optional<std::string> failure;
    };
    const std::vector<Case> cases {
        { "wrong password", { ">PASSWORD:Verification Failed: 'Auth'" }, codes::authenticationFailed },
        { "key with a passphrase", { ">PASSWORD:Need 'Private Key' password" }, codes::authenticationFailed },
        { "TLS handshake", { ">LOG:1700000000,N,TLS Error: TLS handshake failed" }, codes::tlsHandshakeFailed },
        { "certificate not trusted", { ">LOG:1700000000,N,VERIFY ERROR: depth=0, error=self-signed certificate" }, codes::tlsHandshakeFailed },
        { "TLS error before connecting", { ">STATE:1700000000,RECONNECTING,tls-error,,,,," }, codes::tlsHandshakeFailed },
        { "connection refused", { ">LOG:1700000000,W,TCP: connect to [AF_INET]192.0.2.1:443 failed: Connection refused" }, codes::serverUnreachable },
        { "no route", { ">LOG:1700000000,W,write UDP: Network is unreachable (fd=5,code=101)" }, codes::serverUnreachable },
        { "no name", { ">LOG:1700000000,W,RESOLVE: Cannot resolve host address: vpn.example.net:1194" }, codes::serverUnreachable },
        { "fatal", { ">FATAL:Cannot open TUN/TAP dev /dev/net/tun" }, codes::interfaceSetupFailed },
        // Once connected, a TLS renegotiation error is a reconnect, not the end.
        { "after connecting", { ">STATE:1,CONNECTED,SUCCESS,,,,,", ">STATE:2,RECONNECTING,tls-error,,,,,", ">LOG:3,N,TLS Error: x" }, std::nullopt },
    };
    for (const auto& c : cases) {
        OpenVpnManagement management("u", "p");
        std::optional<std::string> failure;
        for (const auto& line : c.lines) {
            auto step = management.receive(line);
            if (step.failure)
                failure = step.failure;
        }
        EXPECT_EQ(failure, c.failure) << c.what;
    }
}
