// kestrine-model on-demand eval and load-state, run as a developer would in a temporary data home.

#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "app/model/tests/support/CliRunner.h"

#ifdef KESTRINE_MODEL_CLI

namespace {

using kestrine::testing::CliRun;

// The tests place files by hand under a temporary home and then start the executable with
// XDG_DATA_HOME set to it, so nothing from the developer's own data is read.
class OnDemandCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kestrine-on-demand-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        // Output streams do not create folders, so write would silently produce no file under
        // profiles without this.
        std::filesystem::create_directories(home + "/kestrine/profiles");
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    void write(const std::string& relative, const std::string& text) { std::ofstream(home + "/" + relative) << text; }

    CliRun run(std::vector<std::string> arguments)
    {
        return kestrine::testing::runModelCli(KESTRINE_MODEL_CLI, std::move(arguments), { { "XDG_DATA_HOME", home } });
    }

    std::string home;
};

TEST_F(OnDemandCliTest, EvalPrintsTheDecision)
{
    // The first file wraps the value in a module with a type, the second is the bare value. The
    // command accepts both forms.
    write("module.json", R"({"type":"OnDemand","value":{"id":"M","policy":"including","withSSIDs":{"Home":true}}})");
    write("value.json", R"({"policy":"excluding","withOtherNetworks":["mobile"]})");
    struct Case {
        const char* file;
        const char* network;
        const char* expected;
    };
    // "Home" is listed, so including connects. "Caf:e" is not listed and gives disconnect, and its
    // own colon must not make the argument invalid. Being offline is ignored under either outcome.
    // Under excluding, the listed mobile network disconnects and Wi-Fi without a name connects.
    const Case cases[] = {
        { "module.json", "wifi:Home", "OnDemandDecision.connect\n" },
        { "module.json", "wifi:Caf:e", "OnDemandDecision.disconnect\n" },
        { "module.json", "offline", "OnDemandDecision.ignore\n" },
        { "value.json", "mobile", "OnDemandDecision.disconnect\n" },
        { "value.json", "wifi", "OnDemandDecision.connect\n" },
    };
    for (const auto& c : cases) {
        auto result = run({ "on-demand", "eval", home + "/" + c.file, c.network });
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, c.expected) << c.file << " " << c.network;
    }
    // "lan" is no known kind, and a name is refused after ethernet.
    for (const char* bad : { "lan", "ethernet:Home" }) {
        auto result = run({ "on-demand", "eval", home + "/module.json", bad });
        EXPECT_EQ(result.exitCode, 1) << bad;
        EXPECT_NE(result.err.find("kestrine-model: Invalid argument (network)"), std::string::npos) << result.err;
    }
    // A policy that is a number must fail before any decision is printed.
    write("broken.json", R"({"policy":4})");
    auto broken = run({ "on-demand", "eval", home + "/broken.json", "wifi:Home" });
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_TRUE(broken.out.empty());
}

TEST_F(OnDemandCliTest, LoadStatePrintsRecordsAndLogLines)
{
    const std::string id = "0B7E5F1C-3C7D-4F0A-9B6E-2D9A1C3E5F70";
    write("kestrine/profiles/" + id + ".json",
        R"({"id":")" + id + R"(","name":"Work","modules":[],"activeModulesIds":[]})");
    // An unreadable profile must not stop the load: the command still exits with 0, counts one
    // profile and logs the other file.
    write("kestrine/profiles/0000AAAA-0000-4000-8000-000000000000.json", "{broken");
    write("kestrine/preferences.json", R"({"layout":"grid"})");
    write("kestrine/on-demand.json", R"({"armedProfileId":")" + id + "\"}");
    auto result = run({ "load-state" });
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("preferences {\"layout\":\"grid\""), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("profiles 1\n  " + id + " Work\n"), std::string::npos) << result.out;
    // No rule groups were written, and their absence counts as zero, not as an error.
    EXPECT_NE(result.out.find("rule groups 0\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("OnDemandState(armedProfileId: " + id + ", network: null, decision: null)"), std::string::npos)
        << result.out;
    // The expected text ends after the colon, so the wording of the parse error is left open.
    EXPECT_NE(result.out.find("log warning Skipping unreadable profile profiles/0000AAAA-0000-4000-8000-000000000000.json: "),
        std::string::npos)
        << result.out;
}

} // namespace

#endif
