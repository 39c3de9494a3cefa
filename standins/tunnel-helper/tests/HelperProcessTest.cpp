// The built lumetra-tunnel as a process: command line, the simulated protocol run, stop, end of input and
// signals, and what it never prints.

#include "standins/tunnel-helper/tests/support/HelperTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

using namespace kestrine::helper::testing;

namespace {

const std::map<std::string, std::string> fastTimers {
    { "KESTRINE_TUNNEL_DATA_INTERVAL_MS", "20" },
    { "KESTRINE_TUNNEL_SETUP_DELAY_MS", "0" },
};

std::string simulatedLine()
{
    return wireGuardProfile({ { "interface", { { "privateKey", testPrivateKey }, { "addresses", { "10.9.0.2/24" } } } },
                                { "peers", { { { "publicKey", testPublicKey }, { "allowedIPs", { "0.0.0.0/0" } } } } } })
        .dump();
}

std::vector<std::string> types(const std::vector<Json>& events)
{
    std::vector<std::string> result;
    for (const auto& event : events) {
        std::string type = event["type"];
        if (type == "log" || (type == "data" && !result.empty() && result.back() == "data"))
            continue;
        result.push_back(type == "status" ? "status:" + event["status"].get<std::string>() : type);
    }
    return result;
}

} // namespace

TEST(HelperProcess, CommandLineErrorsExitTwo)
{
    for (const auto& args : std::vector<std::vector<std::string>> {
             {}, { "--stdin", "--cleanup" }, { "--stdin", "--stdin" }, { "--verbose" }, { "--simulate" }, { "stdin" } }) {
        std::vector<std::string> argv { helperPath() };
        argv.insert(argv.end(), args.begin(), args.end());
        auto result = runCommand(argv);
        EXPECT_EQ(result.exitCode, 2) << ::testing::PrintToString(args);
        EXPECT_NE(result.errors.find("usage:"), std::string::npos);
        EXPECT_EQ(result.output, "");
    }
    EXPECT_EQ(runCommand({ helperPath(), "--cleanup", "--simulate" }).exitCode, 0);
}

TEST(HelperProcess, SimulatedRunFollowsTheProtocolUntilStop)
{
    ChildProcess helper({ helperPath(), "--stdin", "--simulate" }, fastTimers);
    helper.writeLine(simulatedLine());
    auto ready = helper.waitFor("ready");
    ASSERT_TRUE(ready);
    EXPECT_EQ((*ready)["pid"], helper.pid());
    auto data = helper.waitFor("data");
    ASSERT_TRUE(data);
    EXPECT_GT((*data)["received"].get<long>(), 0);
    EXPECT_GT((*data)["sent"].get<long>(), 0);
    helper.writeLine("stop");
    EXPECT_EQ(helper.wait(), 0);
    EXPECT_EQ(types(helper.seen()),
        (std::vector<std::string> { "status:connecting", "ready", "status:connected", "data", "status:disconnecting", "network",
            "status:disconnected", "exit" }));
}

TEST(HelperProcess, EndOfInputOrSigtermAlsoStops)
{
    for (bool bySignal : { false, true }) {
        ChildProcess helper({ helperPath(), "--stdin", "--simulate" }, fastTimers);
        helper.writeLine(simulatedLine());
        ASSERT_TRUE(helper.waitFor("ready"));
        if (bySignal)
            helper.signal(SIGTERM);
        else
            helper.closeInput();
        EXPECT_EQ(helper.wait(), 0) << (bySignal ? "SIGTERM" : "EOF");
        auto restored = std::find_if(helper.seen().begin(), helper.seen().end(),
            [](const Json& e) { return e["type"] == "network" && e["state"] == "restored"; });
        EXPECT_NE(restored, helper.seen().end());
        EXPECT_EQ(helper.seen().back(), (Json { { "type", "exit" }, { "code", 0 } }));
    }
}

TEST(HelperProcess, RefusalsNeverEchoKeysOrTheConfiguration)
{
    Json profile = Json::parse(simulatedLine());
    profile["modules"][0]["value"]["configuration"]["peers"][0]["publicKey"] = "secret-looking-value";
    ChildProcess helper({ helperPath(), "--stdin", "--simulate" }, fastTimers);
    helper.writeLine(profile.dump());
    EXPECT_EQ(helper.wait(), 2);
    ASSERT_FALSE(helper.seen().empty());
    EXPECT_EQ(helper.seen().front()["code"], "InvalidKey");
    std::string everything = helper.errors();
    for (const auto& event : helper.seen())
        everything += event.dump();
    EXPECT_EQ(everything.find(testPrivateKey), std::string::npos);
    EXPECT_EQ(everything.find("secret-looking-value"), std::string::npos);
}

TEST(HelperProcess, AMisplacedKeyAndControlCharactersNeverReachTheStreamsRaw)
{
    struct Case {
        const char* what;
        Json::json_pointer pointer;
        std::string value;
        std::string secret;
    };
    const std::vector<Case> cases {
        { "private key in the addresses", Json::json_pointer("/interface/addresses/0"), testPrivateKey, testPrivateKey },
        { "endpoint holding a newline", Json::json_pointer("/peers/0/endpoint"), "x\nlumetra-tunnel: forged line",
            "\nlumetra-tunnel: forged" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json profile = Json::parse(simulatedLine());
        profile["modules"][0]["value"]["configuration"][c.pointer] = c.value;
        ChildProcess helper({ helperPath(), "--stdin", "--simulate" }, fastTimers);
        helper.writeLine(profile.dump());
        EXPECT_EQ(helper.wait(), 2);
        ASSERT_FALSE(helper.seen().empty());
        std::string detail = helper.seen().front().value("detail", "");
        EXPECT_FALSE(detail.empty());
        EXPECT_EQ(detail.find(c.secret), std::string::npos) << detail;
        EXPECT_EQ(helper.errors().find(c.secret), std::string::npos) << helper.errors();
        // Standard error holds one line, and it starts with the helper's name.
        EXPECT_EQ(helper.errors().find("lumetra-tunnel: "), 0u) << helper.errors();
        EXPECT_EQ(helper.errors().find('\n'), helper.errors().size() - 1) << helper.errors();
    }
}

TEST(HelperProcess, OverlongConfigurationLineIsRefused)
{
    ChildProcess helper({ helperPath(), "--stdin", "--simulate" }, fastTimers);
    helper.writeLine(std::string(4 * 1024 * 1024 + 16, 'x'));
    EXPECT_EQ(helper.wait(), 2);
    ASSERT_FALSE(helper.seen().empty());
    EXPECT_EQ(helper.seen().front()["code"], "InvalidConfiguration");
}
