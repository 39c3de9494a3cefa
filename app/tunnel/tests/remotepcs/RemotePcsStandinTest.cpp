// The client against the real engine stand-in loaded into the test process, and the shell command
// over both.

#include "app/tunnel/RemotePcsAutostart.h"
#include "app/tunnel/RemotePcsClient.h"
#include "app/tunnel/RemotePcsCommand.h"
#include "app/tunnel/RemotePcsEngine.h"

#include "RemotePcsTestSupport.h"

#include "corvane_core/support/Environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using namespace kestrine;
using namespace kestrine::test;

namespace {

class StandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetRemotePcsEngineForTesting();
        env.set(std::string(kRemotePcsLibraryVariable), RPCS_STANDIN_LIBRARY);
        env.set("CORVANE_REMOTE_PCS_EPHEMERAL_PORT", "1");
        env.set("CORVANE_REMOTE_PCS_CONNECT_DELAY_MS", "0");
        env.set("XDG_DATA_HOME", dir / "data");
        env.set("XDG_CONFIG_HOME", dir / "config");
        // The engine does not listen at this address, so a client that sent its local requests
        // through the proxy would fail in these tests.
        env.set("http_proxy", "http://127.0.0.1:9");
    }
    void TearDown() override { resetRemotePcsEngineForTesting(); }

    ScopedEnvironment env;
    RpcTempDir dir;
};

class StandInOnVirtualLoop : public StandIn {
protected:
    // Pending client work has to end before the base class drops the shared start that it may
    // still be using.
    void TearDown() override
    {
        loop->runUntilIdle();
        StandIn::TearDown();
    }
    // result() throws the failure of a failed task, so a call that was meant to succeed ends the
    // test with the engine's message.
    template<typename T>
    T finish(cv::Task<T> task)
    {
        loop->runUntilIdle();
        return task.result();
    }
    // The counterpart for calls that should be refused; a call that succeeds gives "no failure",
    // which then fails the comparison.
    template<typename T>
    std::string failureOf(cv::Task<T> task)
    {
        loop->runUntilIdle();
        return rpcFailureText(task);
    }
    // Throws where a test would use ASSERT, because gtest's fatal assertions work only in
    // functions that return void.
    cv::Value onlyConnection()
    {
        auto connections = finish(listRemotePcs());
        if (connections.size() != 1)
            throw std::runtime_error("expected one connection, got " + std::to_string(connections.size()));
        return connections.front();
    }

    cv::ScopedVirtualScheduler loop;
};

} // namespace

TEST_F(StandInOnVirtualLoop, ConnectionLifecycle)
{
    EXPECT_TRUE(finish(listRemotePcs()).empty());

    finish(createRemotePc({ " pc-1 ", "Office PC", "tailscale", "127.0.0.1, ,host.lan,", "", "tskey-1", true }));
    auto created = onlyConnection();
    EXPECT_EQ(created["id"], "pc-1");
    EXPECT_EQ(created["name"], "Office PC");
    EXPECT_EQ(created["routes"].dump(), R"(["127.0.0.1","host.lan"])");
    EXPECT_EQ(created["state"], "connected");
    EXPECT_EQ(created["enabled"], true);
    EXPECT_TRUE(created["port"].is_number_integer());

    // Each toggle is given the connection as last listed: first the connected one, then the
    // stopped one.
    finish(toggleRemotePc(created));
    auto stopped = onlyConnection();
    EXPECT_EQ(stopped["state"], "disconnected");
    EXPECT_EQ(stopped["enabled"], false);
    finish(toggleRemotePc(stopped));
    EXPECT_EQ(onlyConnection()["state"], "connected");

    std::string token = finish(fetchPairingToken());
    EXPECT_FALSE(token.empty());
    // Asking again must give the same token; a new one would make a code already shown to somebody
    // useless.
    EXPECT_EQ(finish(fetchPairingToken()), token);

    finish(deleteRemotePc("pc-1"));
    EXPECT_TRUE(finish(listRemotePcs()).empty());
    // Deleting the last connection empties the list but leaves the file in place.
    EXPECT_TRUE(std::filesystem::exists(dir / "data/CorvaneVPN/remote-pcs/connections.json"));
}

TEST_F(StandInOnVirtualLoop, RefusalsReachTheCallerAsTheEnginesSentence)
{
    RemotePcDraft draft { "pc-1", "Office PC", "tailscale", "", "", "", false };
    finish(createRemotePc(draft));
    EXPECT_EQ(failureOf(createRemotePc(draft)), "Bad state: A connection with this ID already exists.");

    draft.id = "PC 1";
    auto badId = failureOf(createRemotePc(draft));
    // The refusal's wording is left open. It must begin with "Bad state: " and differ from the
    // unreachable text, which shows that the engine was reached and said no.
    EXPECT_EQ(badId.rfind("Bad state: ", 0), 0u) << badId;
    EXPECT_NE(badId, "Bad state: " + std::string(kRemotePcsUnreachable));

    EXPECT_EQ(failureOf(deleteRemotePc("pc-2")), "Bad state: No connection has this ID.");
}

TEST_F(StandIn, ShellCommandAddsListsAndWritesTheAutostartEntry)
{
    // Unlike the tests above, this one has no scheduler installed: runRemotePcsCommand returns its
    // exit status directly, with nothing here to drive a loop.
    cv::setScheduler(nullptr);
    std::string config = dir / "office.conf";
    std::ofstream(config) << "[Interface]\nPrivateKey = aGVsbG8=\nAddress = 10.9.0.2/32\n[Peer]\nPublicKey = d29ybGQ=\n";
    // Joins standard output and error, so a failed step shows its message. It also means that the
    // exact comparisons below leave no room for stray text on either stream.
    auto run = [](std::vector<std::string> args, std::string* output = nullptr) {
        std::ostringstream out, err;
        int status = runRemotePcsCommand(args, out, err);
        if (output)
            *output = out.str() + err.str();
        return status;
    };

    std::string output;
    EXPECT_EQ(run({ "add", "--id", "office", "--name", "Office PC", "--routes", "10.0.0.0/8", "--config-file", config },
                  &output),
        0)
        << output;
    EXPECT_EQ(run({ "list" }, &output), 0) << output;
    // The listing has one JSON object to a line, so the first line parses by itself.
    auto line = cv::parseValue(output.substr(0, output.find('\n')));
    EXPECT_EQ(line["id"], "office");
    EXPECT_EQ(line["kind"], "wireguard");
    EXPECT_EQ(line["state"], "disconnected");

    EXPECT_EQ(run({ "autostart", "on" }, &output), 0) << output;
    std::string entry = dir / "config/autostart/corvane-vpn-remote-pcs.desktop";
    EXPECT_EQ(output, entry + "\n");
    EXPECT_TRUE(std::filesystem::exists(entry));
    // The validator is optional: where it is not installed, the entry's format goes unchecked.
    if (auto validator = cv::findOnPath("desktop-file-validate")) {
        std::string command = *validator + " '" + entry + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << readText(entry);
    }
    EXPECT_EQ(run({ "autostart", "off" }), 0);
    EXPECT_FALSE(std::filesystem::exists(entry));

    // Exit status 1 stands for a request the engine refused. Status 2 is for wrong usage: missing
    // options or an unknown command.
    EXPECT_EQ(run({ "remove", "nothing" }, &output), 1);
    EXPECT_EQ(output, "remote-pcs: Bad state: No connection has this ID.\n");
    EXPECT_EQ(run({ "add", "--id", "x" }), 2);
    EXPECT_EQ(run({ "frobnicate" }), 2);
}
