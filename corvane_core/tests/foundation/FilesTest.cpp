#include "corvane_core/crashes/InstallId.h"
#include "corvane_core/database/OfflineReplay.h"
#include "corvane_core/logging/LogSinkSetup.h"
#include "corvane_core/storage/FileStorage.h"
#include "corvane_core/support/Environment.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Files.h"
#include "corvane_core/tests/support/TestEnvironment.h"

#include "corvane_core/tests/support/TestFiles.h"
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace cv;
using cv::testing::writeText;
using cv::testing::ScopedEnv;
using cv::testing::TemporaryDirectory;

namespace {

unsigned linkModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

} // namespace

TEST(Files, CappedReadsRefuseLinksUnlessTheUserNamedTheFile)
{
    TemporaryDirectory dir;
    writeText(dir / "key", "secret");
    ASSERT_EQ(symlink((dir / "key").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);

    EXPECT_EQ(readFileCapped(dir / "key", 64), "secret");
    EXPECT_EQ(readFileCapped(dir / "absent", 64), std::nullopt);
    for (const char* name : { "link", "dangling" }) {
        try {
            readFileCapped(dir / name, 64);
            ADD_FAILURE() << name << " was read";
        } catch (const StateError& error) {
            EXPECT_NE(std::string(error.what()).find("symbolic link"), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(readFileCapped(dir / "link", 64, FileLinks::follow), "secret");
    EXPECT_EQ(readFileCapped(dir / "dangling", 64, FileLinks::follow), std::nullopt);
    EXPECT_THROW(readFileCapped(dir / "key", 3), StateError);
}

TEST(Files, EnsureDirectoryGivesEveryNewFolderTheModeAndRefusesALinkedLastFolder)
{
    TemporaryDirectory dir;
    ensureDirectory(dir / "a/b/c", 0700);
    for (const char* part : { "a", "a/b", "a/b/c" })
        EXPECT_EQ(linkModeOf(dir / part), 0700u) << part;

    // An existing folder keeps its mode unless the caller forces it.
    ASSERT_EQ(mkdir((dir / "open").c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir / "open").c_str(), 0755), 0);
    ensureDirectory(dir / "open", 0700);
    EXPECT_EQ(linkModeOf(dir / "open"), 0755u);
    ensureDirectory(dir / "open/", 0700, true);
    EXPECT_EQ(linkModeOf(dir / "open"), 0700u);

    // A link as the last folder is refused, and the folder it points at is left alone.
    ASSERT_EQ(mkdir((dir / "elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir / "elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "linked").c_str()), 0);
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    for (const char* name : { "linked", "linked/", "dangling" }) {
        EXPECT_THROW(ensureDirectory(dir / name, 0700), StateError) << name;
        EXPECT_THROW(ensureDirectory(dir / name, 0700, true), StateError) << name;
    }
    EXPECT_EQ(linkModeOf(dir / "elsewhere"), 0755u);
    EXPECT_FALSE(fileExists(dir / "nowhere"));

    // A link among the parents is a folder like any other.
    ensureDirectory(dir / "linked/inner", 0700);
    EXPECT_EQ(linkModeOf(dir / "elsewhere/inner"), 0700u);

    writeText(dir / "file", "x");
    EXPECT_THROW(ensureDirectory(dir / "file", 0700), StateError);
    EXPECT_THROW(ensureDirectory(dir / "file/below", 0700), StateError);
}

TEST(Files, StagedWritesShowOnlyOnceFlushedAndCommittedAndAFailedFlushLandsOnItsFile)
{
    TemporaryDirectory dir;
    // The watch may be opened before the batch's folder exists.
    FlushWatch watch(dir / "batch/inner");
    ensureDirectory(dir / "batch", 0700);
    writeText(dir / "batch/b", "old b");

    std::vector<StagedWrite> staged;
    for (const char* name : { "a", "b", "c" }) {
        staged.push_back(stageAtomicWrite(dir / (std::string("batch/") + name), std::string("new ") + name, 0600));
        closeStagedWrite(staged.back());
    }
    EXPECT_FALSE(fileExists(dir / "batch/a"));
    EXPECT_EQ(readFileCapped(dir / "batch/b", 64), "old b");

    // When the flush of the whole file system fails, each file is flushed by itself, and only the
    // one whose temporary file is gone fails.
    ASSERT_EQ(unlink(staged[1].temporary.c_str()), 0);
    failNextFileSystemFlushForTesting();
    std::vector<StagedWrite*> pending { &staged[0], &staged[1], &staged[2] };
    auto failures = flushStagedWrites(pending, watch);
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_FALSE(failures[0]);
    ASSERT_TRUE(failures[1]);
    EXPECT_EQ(errorText(failures[1]), "Bad state: Cannot flush " + (dir / "batch/b") + ": No such file or directory");
    EXPECT_FALSE(failures[2]);

    // Without the injected failure one flush covers them all.
    EXPECT_FALSE(flushStagedWrites({ &staged[0] }, watch)[0]);

    commitStagedWrite(staged[0]);
    discardStagedWrite(staged[1]);
    commitStagedWrite(staged[2]);
    EXPECT_EQ(readFileCapped(dir / "batch/a", 64), "new a");
    EXPECT_EQ(readFileCapped(dir / "batch/b", 64), "old b");
    EXPECT_EQ(readFileCapped(dir / "batch/c", 64), "new c");
    EXPECT_EQ(linkModeOf(dir / "batch/c"), 0600u);
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "batch")) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
        ++entries;
    }
    EXPECT_EQ(entries, 3u);
}

TEST(Environment, ARelativeOrBlankHomeCountsAsUnset)
{
    ScopedEnv profile("USERPROFILE", std::nullopt);
    ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> userProfile;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        { "/home/u", std::nullopt, "/home/u" },
        { "relative", std::nullopt, std::nullopt },
        { "./here", std::nullopt, std::nullopt },
        { "~/x", std::nullopt, std::nullopt },
        { " ", std::nullopt, std::nullopt },
        { std::nullopt, std::nullopt, std::nullopt },
        { "relative", "/profile", "/profile" },
        { std::nullopt, "profile", std::nullopt },
    };
    for (const auto& c : cases) {
        home.set(c.home);
        profile.set(c.userProfile);
        EXPECT_EQ(userHomeDirectory(), c.expected) << c.home.value_or("(unset)");
        EXPECT_EQ(xdgDataHome(), c.expected ? std::optional(*c.expected + "/.local/share") : std::nullopt)
            << c.home.value_or("(unset)");
    }
}

// Every folder the core builds from HOME or an XDG base: a relative base counts as unset, so no
// profile, crash record, offline store or log lands under the working directory.
TEST(Environment, EveryBaseFromHomeOrXdgIsUsedOnlyWhenAbsolute)
{
    ScopedEnvironment env;
    for (const char* name : { "USERPROFILE", "CORVANE_CRASH_DIR", "CORVANE_OFFLINE_DIR", "CORVANE_LOG_DIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME" })
        env.set(name, std::nullopt);
    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> xdgData;
        std::optional<std::string> dataBase; // what the data folders are built on; none: they are unset
    };
    const Case cases[] = {
        { "/home/u", std::nullopt, "/home/u/.local/share" },
        { "/home/u", "/data", "/data" },
        { "/home/u", "data", "/home/u/.local/share" },
        { "/home/u", "./data", "/home/u/.local/share" },
        { "/home/u", "~/data", "/home/u/.local/share" },
        { "home/u", std::nullopt, std::nullopt },
        { ".", std::nullopt, std::nullopt },
        { "..", "", std::nullopt },
        { "~", "relative", std::nullopt },
        { "  home/u  ", "/data/", "/data" },
        { std::nullopt, "x/../y", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home.value_or("(unset)") + " / " + c.xdgData.value_or("(unset)"));
        env.set("HOME", c.home);
        env.set("XDG_DATA_HOME", c.xdgData);
        auto under = [&](const char* rest) { return c.dataBase ? std::optional(*c.dataBase + rest) : std::nullopt; };
        EXPECT_EQ(appDataDirectory("kestrine"), under("/kestrine"));
        EXPECT_EQ(crashDirectory(), under("/kestrine/corvane-crashes"));
        EXPECT_EQ(appDataSubdirectory("CORVANE_OFFLINE_DIR", "corvane-offline"), under("/kestrine/corvane-offline"));
        EXPECT_EQ(logDirectory(), under("/kestrine/corvane-logs"));
        EXPECT_EQ(xdgDataHome().has_value(), c.dataBase.has_value());
        bool homeAbsolute = c.home && c.home->front() == '/';
        EXPECT_EQ(xdgCacheHome().has_value(), homeAbsolute);
        EXPECT_EQ(xdgConfigHome().has_value(), homeAbsolute);
    }

    struct Base {
        std::optional<std::string> value;
        std::optional<std::string> expected;
    };
    const Base bases[] = {
        { "/srv/x", "/srv/x" },
        { " /srv/x// ", "/srv/x" },
        { "/srv/x\\", "/srv/x" },
        { "/", std::nullopt },
        { "///", std::nullopt },
        { "srv/x", std::nullopt },
        { "C:\\x", std::nullopt },
        { " ", std::nullopt },
        { "", std::nullopt },
        { std::nullopt, std::nullopt },
    };
    for (const auto& b : bases)
        EXPECT_EQ(absoluteBaseDirectory(b.value), b.expected) << b.value.value_or("(unset)");
}
