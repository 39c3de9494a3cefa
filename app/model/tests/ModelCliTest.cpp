// Runs the kestrine-model executable as a developer would, in a temporary data directory.

#include "corvane_core/support/Regex.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "app/model/tests/support/CliRunner.h"

#ifdef KESTRINE_MODEL_CLI

namespace {

using kestrine::testing::CliRun;

// Each test runs the real executable as a child process against its own data home, passed as
// XDG_DATA_HOME. Settings therefore last from one run to the next within a test but never reach
// another test.
class ModelCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/kestrine-model-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dataHome = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_dataHome); }

    CliRun run(std::vector<std::string> arguments)
    {
        return kestrine::testing::runModelCli(KESTRINE_MODEL_CLI, std::move(arguments), { { "XDG_DATA_HOME", m_dataHome } });
    }

    std::string dataFile(const std::string& key) const { return m_dataHome + "/kestrine/" + key; }
    // A file that does not exist reads as an empty string, so a comparison with expected text
    // fails instead of throwing.
    std::string readData(const std::string& key) const
    {
        std::ifstream in(dataFile(key));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string m_dataHome;
};

} // namespace

TEST_F(ModelCliTest, ProfileNewPrintsTheCompactDocument)
{
    CliRun result = run({ "profile", "new", "My profile" });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The id must be an upper-case version 4 UUID: the third group starts with 4 and the fourth
    // with 8, 9, A or B.
    cv::Regex expected(R"(^\{"version":1,"id":"[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}","name":"My profile","modules":\[\],"activeModulesIds":\[\]\}\n$)");
    EXPECT_TRUE(expected.fullMatch(result.out)) << result.out;
}

TEST_F(ModelCliTest, ProfileParseReportsAMalformedDocument)
{
    std::string path = m_dataHome + "/bad.json";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // command reads it.
    std::ofstream(path) << R"({"id":"../preferences","name":"x","modules":[],"activeModulesIds":[]})";
    CliRun result = run({ "profile", "parse", path });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "kestrine-model: Format error: Invalid Lumetra profile\n");
    EXPECT_EQ(result.out, "");
}

TEST_F(ModelCliTest, PreferencesRoundTripThroughTheDataDirectory)
{
    // No preferences file exists yet, so this prints the defaults.
    CliRun shown = run({ "preferences", "show" });
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(shown.out,
        R"({"layout":"list","pinsActiveProfile":true,"keepsInMenu":true,"launchesOnLogin":false,"dnsFallsBack":true,"appearance":"system","logsPrivateData":false,"extensiveLogging":false})"
        "\n");

    EXPECT_EQ(run({ "preferences", "set", "layout", "grid" }).exitCode, 0);
    // This is a new process, so the "grid" in its output can only have come from the file the
    // previous run stored.
    CliRun set = run({ "preferences", "set", "keepsInMenu", "false" });
    EXPECT_EQ(set.exitCode, 0) << set.err;
    const std::string stored = R"({"layout":"grid","pinsActiveProfile":true,"keepsInMenu":false,"launchesOnLogin":false,"dnsFallsBack":true,"appearance":"system","logsPrivateData":false,"extensiveLogging":false})";
    EXPECT_EQ(set.out, stored + "\n");
    EXPECT_EQ(readData("preferences.json"), stored);
    struct stat info {};
    ASSERT_EQ(stat(dataFile("preferences.json").c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(run({ "preferences", "show" }).out, stored + "\n");
}

TEST_F(ModelCliTest, PreferencesRefuseBadInputAndKeepTheFile)
{
    EXPECT_EQ(run({ "preferences", "set", "layout", "grid" }).exitCode, 0);
    std::string before = readData("preferences.json");
    // One case each for a value outside the choices, a text that is not a boolean and a key that
    // does not exist.
    for (std::vector<std::string> arguments : { std::vector<std::string> { "preferences", "set", "layout", "tiles" },
             { "preferences", "set", "keepsInMenu", "yes" }, { "preferences", "set", "colour", "red" } }) {
        CliRun result = run(arguments);
        EXPECT_EQ(result.exitCode, 1) << arguments[2];
        EXPECT_NE(result.err.find("Invalid argument"), std::string::npos) << result.err;
    }
    EXPECT_EQ(readData("preferences.json"), before);

    // A damaged field falls back to its own default and is named on standard error.
    std::ofstream(dataFile("preferences.json")) << R"({"layout":"grid","keepsInMenu":"yes"})";
    CliRun shown = run({ "preferences", "show" });
    EXPECT_EQ(shown.exitCode, 0);
    // The layout survives, the absent pinsActiveProfile takes its default, and the damaged
    // keepsInMenu becomes true.
    EXPECT_NE(shown.out.find(R"("layout":"grid","pinsActiveProfile":true,"keepsInMenu":true)"), std::string::npos) << shown.out;
    EXPECT_NE(shown.err.find("keepsInMenu"), std::string::npos);
}

TEST_F(ModelCliTest, UnknownCommandsPrintTheUsage)
{
    CliRun result = run({ "teleport" });
    // Exit code 2 marks a wrong command line, while bad values and documents give 1.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("profile new NAME"), std::string::npos) << result.err;
}

#endif
