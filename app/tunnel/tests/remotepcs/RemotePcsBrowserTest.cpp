// Browser profiles and the sign-in address, with a fake browser at candidate paths of the test's own
// and a fake xdg-open first on a temporary PATH.

#include "app/tunnel/RemotePcsBrowser.h"

#include "RemotePcsTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace kestrine;
using namespace kestrine::test;
using namespace std::chrono_literals;

namespace {

// Checks which browser is started for a profile, with which arguments, and how sign-in addresses
// are accepted and handed to xdg-open. Scripts copied into a temporary directory stand in for both
// programs and leave their arguments in one shared record file, which the tests read back or
// expect to be absent. Calls go through failureOf, which runs the loop and gives the failure text;
// a started browser is then awaited through browserRecord. The candidate list and the environment
// must be set before the call under test.
const std::string kInvalidText = "Invalid argument(s): Invalid connection";

class Browser : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.set("XDG_DATA_HOME", dir / "data");
        env.set("FAKE_BROWSER_RECORD", record);
        env.set("FAKE_XDG_OPEN_RECORD", record);
        // The division binds tighter than the plus, so this is the temporary bin directory
        // followed by the system ones. The system directories stay on the path after it, so the
        // first xdg-open found is the copied script.
        env.set("PATH", dir / "bin" + ":/usr/bin:/bin");
        copyExecutable(RPCS_SCRIPTS "/xdg-open", dir / "bin/xdg-open");
        // Same order as the default list, since the tests address candidates by index and the
        // order decides which one wins.
        candidates = { dir / "usr/bin/google-chrome", dir / "usr/bin/chromium", dir / "usr/bin/chromium-browser" };
        setRemotePcBrowserCandidatesForTesting(candidates);
    }
    void TearDown() override
    {
        loop->runUntilIdle();
        // The candidate list is set outside the fixture and would carry over to later tests.
        setRemotePcBrowserCandidatesForTesting(std::nullopt);
    }

    void installBrowser(const std::string& path) { copyExecutable(RPCS_SCRIPTS "/fake-browser", path); }

    // The detached browser is not tracked: wait for the record it leaves.
    std::vector<std::string> browserRecord()
    {
        // Real sleeping, because the browser is a separate process that the virtual loop does not
        // drive. The limit counts sleeps, 2000 of 10 ms.
        for (auto waited = 0ms; waited < 20s; waited += 10ms) {
            if (std::filesystem::exists(record))
                return readLines(record);
            std::this_thread::sleep_for(10ms);
        }
        // A placeholder line instead of an exception, so the caller's comparison or size assertion
        // fails with a readable value.
        return { "no record" };
    }

    template<typename T>
    std::string failureOf(cv::Task<T> task)
    {
        loop->runUntilIdle();
        return rpcFailureText(task);
    }

    cv::ScopedVirtualScheduler loop;
    ScopedEnvironment env;
    RpcTempDir dir;
    std::string record = dir / "record";
    std::vector<std::string> candidates;
};

} // namespace

TEST(RemotePcsBrowserDefaults, CandidatesAreTheThreeSystemPaths)
{
    EXPECT_EQ(defaultRemotePcBrowserCandidates(),
        (std::vector<std::string> { "/usr/bin/google-chrome", "/usr/bin/chromium", "/usr/bin/chromium-browser" }));
}

TEST_F(Browser, StartsTheFirstCandidateWithItsOwnProfileAndProxy)
{
    installBrowser(candidates[0]);
    // The third candidate is present too, so the test shows that the earlier one is preferred.
    installBrowser(candidates[2]);
    EXPECT_EQ(failureOf(openRemotePcChromeProfile("pc-1", 1080)), "no failure");
    // The record holds the program path, its arguments in order, and then where the three standard
    // streams lead. Comparing the whole list also rules out extra arguments.
    EXPECT_EQ(browserRecord(),
        (std::vector<std::string> { candidates[0], "--user-data-dir=" + dir / "data/CorvaneVPN/ChromeProfiles/pc-1",
            "--proxy-server=socks5://127.0.0.1:1080", "--proxy-bypass-list=<-loopback>", "--new-window",
            "stdin=/dev/null", "stdout=/dev/null", "stderr=/dev/null" }));
}

TEST_F(Browser, OnlyTheThirdCandidatePresent)
{
    installBrowser(candidates[2]);
    // 65535 is the highest port accepted; 65536 is refused in the test of invalid values.
    EXPECT_EQ(failureOf(openRemotePcChromeProfile("lab", 65535)), "no failure");
    auto lines = browserRecord();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], candidates[2]);
    EXPECT_EQ(lines[2], "--proxy-server=socks5://127.0.0.1:65535");
}

TEST_F(Browser, NoCandidateIsTheNotFoundMessage)
{
    EXPECT_EQ(failureOf(openRemotePcChromeProfile("pc-1", 1080)), "Bad state: " + std::string(kRemotePcsBrowserNotFound));
}

TEST_F(Browser, ProfilePathGoesAsOneArgumentNeverThroughAShell)
{
    // A shell would expand both substitutions and split at the spaces and the semicolon. The path
    // must arrive unchanged as one argument.
    env.set("XDG_DATA_HOME", dir / "my data $(touch pwned); `touch pwned2`");
    installBrowser(candidates[1]);
    EXPECT_EQ(failureOf(openRemotePcChromeProfile("pc-1", 1080)), "no failure");
    auto lines = browserRecord();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "--user-data-dir=" + dir / "my data $(touch pwned); `touch pwned2`/CorvaneVPN/ChromeProfiles/pc-1");
    // A relative name, so this looks in the test's working directory, where a shell started from
    // here would have run touch.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST_F(Browser, InvalidIdsAndPortsStartNothing)
{
    installBrowser(candidates[0]);
    const std::string longest(48, 'a');
    struct Case {
        std::string id;
        // Wide and signed, so that -1 and 65536 reach the check as they are instead of being
        // narrowed first.
        std::int64_t port;
    };
    const std::vector<Case> refused {
        { "-pc", 1080 }, { "PC1", 1080 }, { "", 1080 }, { longest + "a", 1080 }, { "pc-1", 0 }, { "pc-1", 65536 },
        { "pc-1", -1 }, { "../x", 1080 }, { "pc 1", 1080 },
    };
    for (const auto& c : refused)
        EXPECT_EQ(failureOf(openRemotePcChromeProfile(c.id, c.port)), kInvalidText) << c.id << " " << c.port;
    // This has to precede the valid start below, which creates the record.
    EXPECT_FALSE(std::filesystem::exists(record));

    // Both limits at once: an id of 48 characters and port 1 are accepted, while 49 characters and
    // port 0 were refused above.
    EXPECT_EQ(failureOf(openRemotePcChromeProfile(longest, 1)), "no failure");
    auto lines = browserRecord();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "--user-data-dir=" + dir / "data/CorvaneVPN/ChromeProfiles/" + longest);
    EXPECT_EQ(lines[2], "--proxy-server=socks5://127.0.0.1:1");
}

TEST_F(Browser, WithoutAnyDataHomeTheFailureNamesHome)
{
    // With a browser installed, the failure cannot come from an empty candidate search.
    installBrowser(candidates[0]);
    env.unset("XDG_DATA_HOME");
    env.unset("HOME");
    env.unset("USERPROFILE");
    auto failure = failureOf(openRemotePcChromeProfile("pc-1", 1080));
    EXPECT_NE(failure.find("HOME"), std::string::npos) << failure;
}

TEST(RemotePcsSignInUrl, OnlyHttpsWithAHost)
{
    // The scheme is compared without regard to case, and a numeric host with a port counts as a
    // host.
    for (std::string url : { "https://login.tailscale.invalid/a/b?c=d", "HTTPS://login.example", "https://10.0.0.1:8443/x" })
        EXPECT_TRUE(isHttpsSignInUrl(url)) << url;
    for (std::string url : { "http://login.example/a", "https:///path", "https://", "not a url", "", "login.example",
             "file:///etc/passwd", "javascript:alert(1)" })
        EXPECT_FALSE(isHttpsSignInUrl(url)) << url;
}

TEST_F(Browser, SignInRunsXdgOpenWithTheAddressAsItsOnlyArgument)
{
    const std::string url = "https://login.tailscale.invalid/a?x=1&y=$(touch pwned);z";
    EXPECT_EQ(failureOf(openTailscaleSignIn(url)), "no failure");
    // Read without waiting, unlike browserRecord: the sign-in task must not finish before xdg-open
    // has done its work.
    EXPECT_EQ(readLines(record), std::vector<std::string> { url });
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(Browser, SignInFailuresHaveTheirTexts)
{
    // The script now exits with 1, so a launch that succeeds but ends in failure must be reported.
    env.set("FAKE_XDG_OPEN_EXIT", "1");
    EXPECT_EQ(failureOf(openTailscaleSignIn("https://login.example/x")), "Bad state: " + std::string(kCouldNotOpenSignIn));

    // The failed run above may have left a record, which would spoil the check that refused
    // addresses start nothing.
    std::filesystem::remove(record);
    for (std::string url : { "http://login.example/x", "https:///x", "not a url" })
        EXPECT_EQ(failureOf(openTailscaleSignIn(url)), "Invalid argument(s): " + std::string(kExpectedHttpsSignIn)) << url;
    EXPECT_FALSE(std::filesystem::exists(record));

    // No xdg-open on the search path: the start's own error.
    env.set("PATH", dir / "empty");
    auto failure = failureOf(openTailscaleSignIn("https://login.example/x"));
    // rfind with position 0 is a prefix test. The exact text is left open, but it must differ from
    // the one for a failed exit.
    EXPECT_EQ(failure.rfind("Bad state: ", 0), 0u) << failure;
    EXPECT_NE(failure, "Bad state: " + std::string(kCouldNotOpenSignIn));
}
