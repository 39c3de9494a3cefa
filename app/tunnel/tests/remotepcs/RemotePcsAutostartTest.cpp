// The autostart entry: its path, its five lines, writing and removing it.

#include "app/tunnel/RemotePcsAutostart.h"
#include "corvane_core/support/DesktopEntry.h"

#include "RemotePcsTestSupport.h"

#include "corvane_core/support/Environment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

using namespace kestrine;
using namespace kestrine::test;

namespace {

// Checks where the autostart entry is placed, how the executable path is escaped into it, and how
// the file is written, replaced and removed. The path and text functions are called directly,
// while the write and remove tasks go through failureOf, which drives the virtual loop and turns
// the outcome into text. The fixture points XDG_CONFIG_HOME into a temporary directory before a
// test body runs, and the entry path and the file checks depend on that.
class Autostart : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.set("XDG_CONFIG_HOME", dir / "config");
        entry = dir / "config/autostart/corvane-vpn-remote-pcs.desktop";
    }
    void TearDown() override
    {
        // Pending work runs out first, while the executable path set by the test is still in
        // force; the override is then cleared because it would outlast the fixture.
        loop->runUntilIdle();
        setRemotePcsExecutablePathForTesting(std::nullopt);
    }
    template<typename T>
    std::string failureOf(cv::Task<T> task)
    {
        // The task has no result to read until the loop has run it, so this must come before
        // rpcFailureText. A success reads "no failure".
        loop->runUntilIdle();
        return rpcFailureText(task);
    }

    cv::ScopedVirtualScheduler loop;
    ScopedEnvironment env;
    RpcTempDir dir;
    std::string entry;
};

} // namespace

TEST(RemotePcsAutostartPath, FromTheConfigHome)
{
    struct Case {
        std::optional<std::string> xdg;
        std::string expected;
    };
    const std::vector<Case> cases {
        { "/cfg", "/cfg/autostart/corvane-vpn-remote-pcs.desktop" },
        { std::nullopt, "/home/u/.config/autostart/corvane-vpn-remote-pcs.desktop" },
        { "", "/home/u/.config/autostart/corvane-vpn-remote-pcs.desktop" },
        { "/", "/home/u/.config/autostart/corvane-vpn-remote-pcs.desktop" },
        { "cfg", "/home/u/.config/autostart/corvane-vpn-remote-pcs.desktop" },
    };
    // An unset, empty, relative or bare "/" XDG_CONFIG_HOME falls back to $HOME/.config; "/cfg" is
    // used as given.
    for (const auto& c : cases) {
        ScopedEnvironment env;
        env.set("HOME", "/home/u");
        c.xdg ? env.set("XDG_CONFIG_HOME", *c.xdg) : env.unset("XDG_CONFIG_HOME");
        EXPECT_EQ(remotePcsAutostartPath(), c.expected) << c.xdg.value_or("(unset)");
    }
    ScopedEnvironment env;
    env.unset("XDG_CONFIG_HOME");
    env.unset("HOME");
    // USERPROFILE is cleared as well, so a value inherited from the outer environment cannot
    // affect the expected failure.
    env.unset("USERPROFILE");
    try {
        remotePcsAutostartPath();
        ADD_FAILURE() << "no failure";
    } catch (const cv::StateError& error) {
        EXPECT_NE(error.message().find("HOME"), std::string::npos) << error.message();
    }
}

TEST(RemotePcsAutostartEntry, ExecEscapingInItsOrder)
{
    // Inside the quotes '"', '`', '$' and '\' get a backslash; then every backslash is doubled.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "/opt/My App/run$1%d", "\"/opt/My App/run\\\\$1%%d\"" },
        { "/opt/a\"b", "\"/opt/a\\\\\"b\"" },
        { "/opt/a`b", "\"/opt/a\\\\`b\"" },
        { "/opt/a\\b", "\"/opt/a\\\\\\\\b\"" },
        { "/opt/\\$", "\"/opt/\\\\\\\\\\\\$\"" },
        { "/usr/bin/kestrine", "\"/usr/bin/kestrine\"" },
    };
    // For /opt/\$ the quoting step gives \\\$, three backslashes, and doubling makes six before
    // the $. A percent sign is doubled too, so %d becomes %%d and is not read as a field code.
    for (const auto& [path, exec] : cases)
        EXPECT_EQ(cv::desktopExecValue(path), exec) << path;
}

TEST(RemotePcsAutostartEntry, FiveLinesByteForByte)
{
    EXPECT_EQ(remotePcsAutostartEntryText("/opt/My App/run$1%d"),
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Corvane VPN Remote PCs\n"
        "Exec=\"/opt/My App/run\\\\$1%%d\"\n"
        "X-GNOME-Autostart-enabled=true\n");
}

TEST_F(Autostart, WritesTheEntryForTheRunningExecutable)
{
    EXPECT_EQ(failureOf(writeRemotePcsAutostartEntry()), "no failure");
    std::string exe = std::filesystem::canonical("/proc/self/exe").string();
    EXPECT_EQ(readText(entry), remotePcsAutostartEntryText(exe));
    EXPECT_NE(readText(entry).find("Exec=" + cv::desktopExecValue(exe) + "\n"), std::string::npos);
    struct stat st {};
    // An assertion, because st holds no file data to compare if stat fails.
    ASSERT_EQ(stat(entry.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(remotePcsAutostartEntryExists());

    // An extra check that runs only where the validator is installed; elsewhere the test rests on
    // the comparisons above.
    if (auto validator = cv::findOnPath("desktop-file-validate")) {
        std::string command = *validator + " '" + entry + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << readText(entry);
    }
}

TEST_F(Autostart, ReplacesAnExistingEntryAndLeavesNoTemporaryFile)
{
    std::filesystem::create_directories(dir / "config/autostart");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the entry is replaced.
    std::ofstream(entry) << "old entry";
    setRemotePcsExecutablePathForTesting("/opt/My App/run$1%d");
    EXPECT_EQ(failureOf(writeRemotePcsAutostartEntry()), "no failure");
    EXPECT_EQ(readText(entry), remotePcsAutostartEntryText("/opt/My App/run$1%d"));
    std::vector<std::string> names;
    for (auto& file : std::filesystem::directory_iterator(dir / "config/autostart"))
        names.push_back(file.path().filename().string());
    // Comparing the whole listing catches a leftover under any name, not just an expected one.
    EXPECT_EQ(names, std::vector<std::string> { "corvane-vpn-remote-pcs.desktop" });
}

TEST_F(Autostart, LineBreakInTheExecutablePathWritesNothing)
{
    // Besides line breaks, a tab, the DEL character and a byte that is not valid UTF-8 are
    // refused.
    for (std::string path : { "/opt/a\nb", "/opt/a\rb", "/opt/a\tb", "/opt/a\x7f", "/opt/\xff" }) {
        setRemotePcsExecutablePathForTesting(path);
        EXPECT_EQ(failureOf(writeRemotePcsAutostartEntry()), "Bad state: Unsupported executable path");
    }
    // Not even the directory may appear, so the path has to be checked before anything is created.
    EXPECT_FALSE(std::filesystem::exists(dir / "config"));
}

TEST_F(Autostart, RemovingIsFineWithOrWithoutAnEntry)
{
    // Nothing has been written yet, so this covers removal when both the file and its directory
    // are absent.
    EXPECT_EQ(failureOf(removeRemotePcsAutostartEntry()), "no failure");
    setRemotePcsExecutablePathForTesting("/usr/bin/kestrine");
    EXPECT_EQ(failureOf(writeRemotePcsAutostartEntry()), "no failure");
    EXPECT_EQ(failureOf(removeRemotePcsAutostartEntry()), "no failure");
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(remotePcsAutostartEntryExists());
}
