/*
 * Runs the cv-auth command-line tool as a separate process against a test backend and checks exit
 * status, output and token file. Successive calls share the temporary home and the backend but no
 * memory, so a session that is still there in the next call was read from disk. The environment
 * variable CV_AUTH must hold the tool's path.
 */
#include "../AuthTestSupport.h"

#include "BackendStandin.h"

#include <sys/wait.h>

namespace cv::testing {
namespace {

// A status of -1 means that the pipe did not open or the command did not exit normally.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

class CvAuthTool : public ::testing::Test {
protected:
    CvAuthTool()
    {
        backendstandin::BackendOptions options;
        standin.start(0, options);
    }

    // Runs cv-auth with HOME set to the temporary home, the input on standard input.
    ToolRun cvAuth(const std::string& args, const std::string& input = "")
    {
        TemporaryDirectory dir("cv-auth-run");
        // The session bus address is removed so that the tool cannot find a desktop session's
        // services through it. popen in write mode connects only standard input, so both output
        // streams go to files. The arguments reach the shell unquoted; a caller must quote values
        // with blanks, as the address test does.
        std::string command = "env -u DBUS_SESSION_BUS_ADDRESS -u USERPROFILE HOME='" + home.path() + "' '" + std::getenv("CV_AUTH") + "' " +
                              args + " > '" + (dir / "out") + "' 2> '" + (dir / "err") + "'";
        FILE* pipe = popen(command.c_str(), "w");
        if (!pipe)
            return {};
        fwrite(input.data(), 1, input.size(), pipe);
        // pclose ends the input and waits for the command, so both files are complete before they
        // are read. They are read while the result is built, before the temporary directory goes.
        int status = pclose(pipe);
        return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(dir / "out"), readFile(dir / "err") };
    }
    std::string base() const { return "--api-base " + standin.baseUrl() + " "; }
    std::string tokenPath() const { return home.path() + "/.corvane/sessions/kestrine.token"; }

    TemporaryDirectory home { "cv-auth-tool" };
    backendstandin::BackendStandin standin;
};

TEST_F(CvAuthTool, SignsUpRestoresAndSignsOutAcrossProcesses)
{
    ToolRun up = cvAuth(base() + "sign-up a@example.com", "correct horse 42\n");
    ASSERT_EQ(up.status, 0) << up.err;
    EXPECT_EQ(up.out.rfind("CVAccount(usr_", 0), 0u) << up.out;
    std::string content = readFile(tokenPath());
    // "cvs_" starts a session token, so its absence shows that the token is not stored as plain
    // text.
    EXPECT_EQ(content.rfind("cv1:", 0), 0u);
    EXPECT_EQ(content.find("cvs_"), std::string::npos);
    EXPECT_EQ(modeOf(tokenPath()), 0600u);
    EXPECT_EQ(modeOf(home.path() + "/.corvane/sessions"), 0700u);
    // Exactly one file may remain, so a temporary file left beside the token would fail the test.
    std::size_t entries = 0;
    for (auto& entry : std::filesystem::directory_iterator(home.path() + "/.corvane/sessions"))
        entries += entry.is_regular_file();
    EXPECT_EQ(entries, 1u);

    ToolRun restored = cvAuth(base() + "restore");
    EXPECT_EQ(restored.status, 0);
    EXPECT_EQ(restored.out.rfind("CVSession(ses_", 0), 0u) << restored.out;
    EXPECT_NE(restored.out.find(", user: usr_"), std::string::npos);
    ToolRun sessions = cvAuth(base() + "sessions");
    EXPECT_EQ(sessions.out, restored.out);

    // Sign-out gets no backend address here and must still remove the stored token.
    EXPECT_EQ(cvAuth("sign-out").status, 0);
    EXPECT_FALSE(fileExists(tokenPath()));
    EXPECT_EQ(cvAuth(base() + "restore").out, "none\n");

    // With the backend gone the check fails: "none", the failure on standard error, the file kept.
    EXPECT_EQ(cvAuth(base() + "sign-in a@example.com", "correct horse 42\n").status, 0);
    // The address is read before the stop, so the offline call goes to the place where the backend
    // just was.
    std::string url = standin.baseUrl();
    standin.stop();
    ToolRun offline = cvAuth("--api-base " + url + " restore");
    EXPECT_EQ(offline.out, "none\n");
    EXPECT_NE(offline.err.find("CVHttpProtocolExhausted"), std::string::npos) << offline.err;
    EXPECT_TRUE(fileExists(tokenPath()));

    for (auto* run : { &up, &restored, &sessions, &offline }) {
        EXPECT_EQ(run->out.find("cvs_"), std::string::npos);
        EXPECT_EQ(run->err.find("correct horse"), std::string::npos);
    }
}

TEST_F(CvAuthTool, RefusesOtherAddressesAndReportsFailures)
{
    // Status 2 stands for a refused command line, as with the unknown command below, and 1 for a
    // sign-in the backend turned down. Even a loopback host is refused when it comes with https or
    // a user name.
    for (auto address : { "https://127.0.0.1:1", "http://example.com", "http://10.0.0.1:3187", "http://user@localhost:1", "not an address" }) {
        SCOPED_TRACE(address);
        ToolRun refused = cvAuth(std::string("--api-base '") + address + "' restore");
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.err.find("--api-base"), std::string::npos) << refused.err;
    }
    ToolRun wrong = cvAuth(base() + "sign-in nobody@example.com", "wrong password 1\n");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err, "AuthException(invalidCredentials): That e-mail address and password do not match an account.\n");
    EXPECT_EQ(cvAuth("frobnicate").status, 2);
}

} // namespace
} // namespace cv::testing
