// kestrine-model wg check, run as a developer would.

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "app/model/tests/support/CliRunner.h"

#ifdef KESTRINE_MODEL_CLI

namespace {

using kestrine::testing::CliRun;

// Runs the command-line tool on JSON files written to a temporary directory and compares its exit
// code, its output and its error text, with a fixture that owns the directory and the files in it.
CliRun runWg(const std::string& path) { return kestrine::testing::runModelCli(KESTRINE_MODEL_CLI, { "wg", "check", path }); }

class WireGuardCliTest : public ::testing::Test {
protected:
    WireGuardCliTest() : m_dir(g_dir_make_tmp("wg-cli-XXXXXX", nullptr)) { }
    // The files go first because g_rmdir removes only an empty directory. The name came allocated
    // from g_dir_make_tmp, so it is freed last.
    ~WireGuardCliTest() override
    {
        for (const auto& path : m_files)
            g_remove(path.c_str());
        g_rmdir(m_dir);
        g_free(m_dir);
    }
    std::string write(const std::string& name, const std::string& text)
    {
        std::string path = std::string(m_dir) + "/" + name;
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before the tool starts.
        std::ofstream(path) << text;
        m_files.push_back(path);
        return path;
    }

private:
    gchar* m_dir;
    std::vector<std::string> m_files;
};

} // namespace

TEST_F(WireGuardCliTest, PrintsTheIssuesInCheckOrder)
{
    CliRun bad = runWg(write("bad.json",
        R"({"interface": {"privateKey": "", "mtu": 100}, "peers": [{"publicKey": "x", "endpoint": "h:0"}]})"));
    EXPECT_EQ(bad.exitCode, 1);
    // Interface issues come before peer issues, and peers count from 1 in the keys.
    EXPECT_EQ(bad.out,
        "private-key: privateKeyRequired Interface’s private key is required.\n"
        "mtu: mtuInvalid MTU ‘100’ is invalid. Interface’s MTU must be between 576 and 65535, or unspecified.\n"
        "peer-1-public-key: publicKeyInvalid Public key is invalid Peer’s public key must be a 32-byte key in base64 encoding.\n"
        "peer-1-endpoint: endpointInvalid Endpoint ‘h:0’ is invalid Peer’s endpoint must be of the form ‘host:port’ or ‘[host]:port’.\n");

    // A whole module document is read too.
    CliRun good = runWg(write("module.json",
        R"({"type": "WireGuard", "value": {"id": "A", "configuration": {"interface": {"privateKey": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}}}})"));
    EXPECT_EQ(good.exitCode, 0);
    EXPECT_EQ(good.out, "no issues\n");

    // Text that does not parse exits with 1, just as found issues do, so the prefix on the error
    // stream is checked as well.
    CliRun broken = runWg(write("broken.json", "{not json"));
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_NE(broken.err.find("kestrine-model: "), std::string::npos);
    // This is well-formed JSON, but a list is no configuration.
    EXPECT_EQ(runWg(write("list.json", "[1]")).exitCode, 1);
    EXPECT_EQ(runWg(std::string("/nonexistent/wg.json")).exitCode, 1);
}

#endif
