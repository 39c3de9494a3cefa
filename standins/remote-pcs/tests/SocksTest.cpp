// The SOCKS5 port of a connected connection, relaying to echo servers of the test on the loopback
// address. Destinations outside the routes are refused before anything is contacted.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace rpcstest {
namespace {

class Socks : public ::testing::Test {
protected:
    void SetUp() override { api.deleteAll(); }
    void TearDown() override { api.deleteAll(); }

    // Creates and connects a WireGuard connection with these routes; answers its SOCKS5 port.
    uint16_t connected(const std::string& id, std::vector<std::string> routes)
    {
        EXPECT_EQ(api.post("/v1/connections", wireguardBody(id, "PC " + id, std::move(routes))).status, 201);
        Json up = api.post("/v1/connections/" + id + "/connect").json();
        EXPECT_EQ(up["state"], "connected");
        return up["port"].get<uint16_t>();
    }

    // Sends `payload` through an open CONNECT and answers what came back.
    static std::string echo(const SocksOutcome& outcome, const std::string& payload)
    {
        // Sending and reading at once, so that a large payload cannot fill every buffer on the way.
        std::thread sender([&] { outcome.socket.sendAll(payload); });
        std::string received = outcome.socket.readUpTo(payload.size());
        sender.join();
        return received;
    }

    Api api = loadedEngine().api();
};

TEST_F(Socks, ConnectRelaysToALoopbackServerAndCountsTheBytes)
{
    EchoServer server;
    ASSERT_TRUE(server.listening());
    uint16_t socks = connected("pc-1", {"127.0.0.0/8"});

    SocksOutcome first = socksConnectIpv4(socks, "127.0.0.1", server.port());
    ASSERT_EQ(first.reply, 0x00);
    EXPECT_EQ(echo(first, "hello world"), "hello world");
    Json counted = api.connection("pc-1");
    EXPECT_EQ(counted["tx"], 11);
    EXPECT_EQ(counted["rx"], 11);

    // As `curl --socks5-hostname` does it: the address as a name.
    SocksOutcome second = socksConnectHost(socks, "127.0.0.1", server.port());
    ASSERT_EQ(second.reply, 0x00);
    std::string big(200'000, 'z');
    EXPECT_EQ(echo(second, big), big);
    counted = api.connection("pc-1");
    EXPECT_EQ(counted["tx"], 11 + 200'000);
    EXPECT_EQ(counted["rx"], 11 + 200'000);
    EXPECT_EQ(server.accepted(), 2);

    // The first relay is still open beside the second.
    EXPECT_EQ(echo(first, "again"), "again");

    // The end of one side reaches the other: the server closes after the client's end, and so does the relay.
    ::shutdown(second.socket.get(), SHUT_WR);
    EXPECT_EQ(second.socket.readToEnd(), "");
}

TEST_F(Socks, AHostNameRouteAllowsThatNameOnly)
{
    EchoServer server;
    ASSERT_TRUE(server.listening());
    uint16_t socks = connected("pc-1", {"LocalHost"});

    SocksOutcome byName = socksConnectHost(socks, "localhost", server.port());
    ASSERT_EQ(byName.reply, 0x00);
    EXPECT_EQ(echo(byName, "named"), "named");

    // The name's address is not a route of its own.
    EXPECT_EQ(socksConnectIpv4(socks, "127.0.0.1", server.port()).reply, 0x02);
    EXPECT_EQ(server.accepted(), 1);
}

TEST_F(Socks, DestinationsOutsideTheRoutesAreRefusedWithoutContact)
{
    EchoServer server;
    ASSERT_TRUE(server.listening());
    uint16_t socks = connected("pc-1", {"127.0.0.1/32", "host.lan"});
    struct Case {
        uint8_t type;
        std::string address;
    };
    auto v4 = [](const char* text) {
        in_addr address{};
        ::inet_pton(AF_INET, text, &address);
        return std::string(reinterpret_cast<const char*>(&address), 4);
    };
    auto v6 = [](const char* text) {
        in6_addr address{};
        ::inet_pton(AF_INET6, text, &address);
        return std::string(reinterpret_cast<const char*>(&address), 16);
    };
    const std::vector<Case> cases = {
        {0x01, v4("127.0.0.2")},
        {0x03, "127.0.0.2"},
        {0x03, "other.lan"},
        {0x03, "sub.host.lan"},
        {0x03, "host.lan.evil"},
        {0x03, "localhost"},
        {0x03, ""},
        {0x03, std::string("host.lan\0", 9)},
        {0x04, v6("::1")},
        {0x03, "[::1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        SocksOutcome outcome = socksRequest(socks, 0x01, c.type, c.address, server.port());
        EXPECT_EQ(outcome.method, 0x00);
        EXPECT_EQ(outcome.reply, 0x02);
    }
    EXPECT_EQ(server.accepted(), 0);

    // An IPv4-mapped IPv6 address is the IPv4 address it maps.
    SocksOutcome mapped = socksRequest(socks, 0x01, 0x04, v6("::ffff:127.0.0.1"), server.port());
    EXPECT_EQ(mapped.reply, 0x00);
}

TEST_F(Socks, OnlyConnectWithoutAuthenticationIsOffered)
{
    EchoServer server;
    ASSERT_TRUE(server.listening());
    uint16_t socks = connected("pc-1", {"127.0.0.0/8"});
    in_addr loopback{};
    ::inet_pton(AF_INET, "127.0.0.1", &loopback);
    std::string address(reinterpret_cast<const char*>(&loopback), 4);

    EXPECT_EQ(socksRequest(socks, 0x02, 0x01, address, server.port()).reply, 0x07);  // BIND
    EXPECT_EQ(socksRequest(socks, 0x03, 0x01, address, server.port()).reply, 0x07);  // UDP ASSOCIATE
    EXPECT_EQ(socksRequest(socks, 0x01, 0x05, address, server.port()).reply, 0x08);  // unknown address type
    EXPECT_EQ(socksRequest(socks, 0x01, 0x01, address, server.port(), {0x02}).method, 0xFF);  // user and password only
    EXPECT_EQ(socksRequest(socks, 0x01, 0x01, address, server.port(), {}).method, 0xFF);
    EXPECT_EQ(socksRequest(socks, 0x01, 0x01, address, server.port(), {0x02, 0x00}).reply, 0x00);

    // Another protocol version is closed without a reply.
    Socket wrongVersion = connectLoopback(socks);
    wrongVersion.sendAll(std::string("\x04\x01\x00", 3));
    EXPECT_EQ(wrongVersion.readToEnd(), "");
}

TEST_F(Socks, AClosedDestinationIsReportedAsRefused)
{
    uint16_t socks = connected("pc-1", {"127.0.0.0/8"});
    EXPECT_EQ(socksConnectIpv4(socks, "127.0.0.1", unusedPort()).reply, 0x05);
    EXPECT_EQ(api.connection("pc-1")["state"], "connected");
}

TEST_F(Socks, IPv6LoopbackThroughAnIPv6Route)
{
    EchoServer server(true);
    if (!server.listening())
        GTEST_SKIP() << "no IPv6 loopback here";
    uint16_t socks = connected("pc-1", {"::1/128"});
    in6_addr loopback = in6addr_loopback;
    SocksOutcome outcome = socksRequest(socks, 0x01, 0x04, std::string(reinterpret_cast<const char*>(&loopback), 16),
                                        server.port());
    ASSERT_EQ(outcome.reply, 0x00);
    EXPECT_EQ(echo(outcome, "six"), "six");
    EXPECT_EQ(socksConnectHost(socks, "::1", server.port()).reply, 0x00);
}

TEST_F(Socks, DisconnectingEndsTheRelaysAndClosesThePort)
{
    EchoServer server;
    ASSERT_TRUE(server.listening());
    uint16_t socks = connected("pc-1", {"127.0.0.0/8"});
    SocksOutcome open = socksConnectIpv4(socks, "127.0.0.1", server.port());
    ASSERT_EQ(open.reply, 0x00);
    EXPECT_EQ(echo(open, "before"), "before");
    // A client that stopped in the middle of its greeting is ended too.
    Socket halfway = connectLoopback(socks);
    ASSERT_TRUE(halfway.sendAll(std::string("\x05", 1)));

    ASSERT_EQ(api.post("/v1/connections/pc-1/disconnect").status, 200);
    EXPECT_EQ(open.socket.readToEnd(), "");
    EXPECT_EQ(halfway.readToEnd(), "");
    EXPECT_FALSE(connectLoopback(socks).valid());
    Json down = api.connection("pc-1");
    EXPECT_EQ(down["tx"], 6);  // the counts of the last session stay readable
    EXPECT_EQ(down["rx"], 6);

    // A new connect starts a new port with counts from zero.
    Json up = api.post("/v1/connections/pc-1/connect").json();
    EXPECT_EQ(up["rx"], 0);
    SocksOutcome again = socksConnectIpv4(up["port"].get<uint16_t>(), "127.0.0.1", server.port());
    ASSERT_EQ(again.reply, 0x00);
    EXPECT_EQ(echo(again, "after"), "after");
}

}  // namespace
}  // namespace rpcstest
