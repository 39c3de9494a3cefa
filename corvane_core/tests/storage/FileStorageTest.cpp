/*
 * Covers the lookup of the application's data directory, the process-wide storage built on it, and
 * the directory and memory backends behind the CVFileStorage facade. A facade call returns a task;
 * finish() or failureText() drives it on the virtual scheduler, and the directory tests then look
 * at the files on disk themselves. Refusals by the file system come from a hook that answers an
 * operation and a path with an errno, 0 meaning go on. The later tests are about work in slices:
 * batches that stage temporary files before renaming them, batch reads, the sweep of stale
 * temporaries, and reading a whole folder.
 */
#include "corvane_core/storage/FileStorage.h"

#include "corvane_core/support/Files.h"

#include "corvane_core/tests/support/TestFiles.h"
#include "StorageTestSupport.h"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>

using namespace cv;
using cv::testing::modeOf;
using cv::test::failureText;
using cv::test::finish;
using cv::test::ScopedEnvironment;
using cv::test::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string contentOf(const std::string& path)
{
    // A file that cannot be opened gives an empty string, so a wrong path shows up as a failed
    // comparison.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Plants a file behind the storage's back, with ordinary permissions and under whatever name the
// test needs. The stream is a temporary, so the file is flushed and closed when the statement
// ends.
void writePlain(const std::string& path, const std::string& content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The members depend on their order: the backend is built from temp and the storage from the
// backend, and they are destroyed in reverse, so the temporary directory goes last. The root below
// temp is not created here; the first write does that, and some tests rely on it being absent
// until then.
class DirectoryStorage : public ::testing::Test {
protected:
    TemporaryDirectory temp;
    ScopedVirtualScheduler loop;
    std::string root() const { return temp / "data"; }
    std::shared_ptr<CVDirectoryStorageBackend> backend = std::make_shared<CVDirectoryStorageBackend>(temp / "data");
    CVFileStorage storage { backend };

    void write(const std::string& key, const std::string& content)
    {
        auto task = storage.write(key, bytesOf(content));
        finish(task, *loop);
    }
    std::string read(const std::string& key)
    {
        auto task = storage.read(key);
        Bytes bytes = finish(task, *loop);
        return std::string(bytes.begin(), bytes.end());
    }
    std::vector<std::string> list(const std::string& prefix)
    {
        auto task = storage.list(prefix);
        return finish(task, *loop);
    }
};

} // namespace

TEST(AppDataDirectory, EnvironmentTable)
{
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::optional<std::string> expected;
    };
    // XDG_DATA_HOME is trimmed and taken when it is an absolute path other than "/". Otherwise the
    // answer is .local/share below HOME, and a HOME that is blank or "/" gives none, so that data
    // does not land at the top of the file system.
    const std::vector<Case> cases {
        { "/data", "/home/u", "/data/kestrine" },
        { "  /data  ", std::nullopt, "/data/kestrine" },
        { std::nullopt, "/home/u", "/home/u/.local/share/kestrine" },
        { "", "/home/u", "/home/u/.local/share/kestrine" },
        { "/", "/home/u", "/home/u/.local/share/kestrine" },
        { "relative/data", "/home/u", "/home/u/.local/share/kestrine" },
        { std::nullopt, "/", std::nullopt },
        { "/", " ", std::nullopt },
        { std::nullopt, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        ScopedEnvironment env;
        env.set("XDG_DATA_HOME", c.xdg);
        env.set("HOME", c.home);
        EXPECT_EQ(appDataDirectory("kestrine"), c.expected) << c.xdg.value_or("<unset>") << " / " << c.home.value_or("<unset>");
    }
}

TEST(AppDataDirectory, DefaultApplicationName)
{
    // The name is the last path part without its .exe. A path that ends in a slash has no last
    // part and falls back to a fixed name.
    EXPECT_EQ(defaultAppName("/opt/kestrine-bin.exe"), "kestrine-bin");
    EXPECT_EQ(defaultAppName("/usr/bin/kestrine"), "kestrine");
    EXPECT_EQ(defaultAppName("/usr/bin/"), "corvane_app");
    EXPECT_EQ(defaultAppName(""), "corvane_app");
    // Without an argument the name is that of the running test program, so renaming the core_tests
    // binary breaks this and the paths below.
    EXPECT_EQ(defaultAppName(), "core_tests");
    ScopedEnvironment env;
    env.set("XDG_DATA_HOME", "/data");
    EXPECT_EQ(appDataDirectory(""), "/data/core_tests");
    EXPECT_EQ(appDataDirectory(), "/data/core_tests");
}

TEST(ProcessStorage, NoDirectoryIsNotRememberedAndTheAppIdDropsTheStorage)
{
    TemporaryDirectory temp;
    ScopedEnvironment env;
    // The id is state of the whole process: it is cleared here in case an earlier test set it, and
    // again at the end for those that follow.
    setFileStorageAppId(std::nullopt);
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("HOME", "/");
    try {
        fileStorage();
        ADD_FAILURE() << "no state error";
    } catch (const StateError& e) {
        EXPECT_EQ(e.text(), "Bad state: CV.Platform.fileStorage has no application directory on this device: the operating system did "
                            "not say where this app may write.");
    }
    // The failed call above must not have been cached: with a usable directory the next call has
    // to succeed in the same process.
    env.set("XDG_DATA_HOME", temp.path());
    // Used before the boot sets the id: the executable's name.
    auto early = fileStorage();
    auto directory = std::dynamic_pointer_cast<CVDirectoryStorageBackend>(early->backend());
    ASSERT_TRUE(directory);
    EXPECT_EQ(directory->root(), temp / "core_tests");
    EXPECT_EQ(fileStorage(), early);

    setFileStorageAppId("kestrine");
    EXPECT_EQ(fileStorageAppId(), "kestrine");
    auto later = fileStorage();
    // Setting the id drops the remembered storage, so the next call builds one for the new
    // directory. A caller that kept the early pointer still works below core_tests.
    EXPECT_NE(later, early);
    EXPECT_EQ(std::dynamic_pointer_cast<CVDirectoryStorageBackend>(later->backend())->root(), temp / "kestrine");
    EXPECT_EQ(fileStorage(), later);
    setFileStorageAppId(std::nullopt);
}

TEST_F(DirectoryStorage, KeysThatLeaveTheRootAreRefusedWith403)
{
    struct Case {
        std::string key;
        std::optional<std::string> resolved; // none: refused
    };
    // Keys are resolved as text before they are held against the root, so "../data/x.json" is
    // accepted: it leaves the root and comes back. "../data2/x" shows why comparing the beginning
    // of the string is not enough, since /data2 also begins with /data. The key with a zero byte
    // is built with its length, because the literal alone would end at "a".
    const std::vector<Case> cases {
        { "preferences.json", root() + "/preferences.json" },
        { "profiles/x.json", root() + "/profiles/x.json" },
        { "a//b.json", root() + "/a/b.json" },
        { "a/b/", root() + "/a/b" },
        { "a/../b.json", root() + "/b.json" },
        { "./a/./b.json", root() + "/a/b.json" },
        { "", root() },
        { "a/..", root() },
        { "../data/x.json", root() + "/x.json" },
        { "../x", std::nullopt },
        { "../data2/x", std::nullopt },
        { "a/../../x", std::nullopt },
        { "/etc/passwd", std::nullopt },
        { "..", std::nullopt },
        { std::string("a\0b", 3), std::nullopt },
    };
    for (const auto& c : cases) {
        if (c.resolved) {
            EXPECT_EQ(backend->resolveStorageKey(c.key, "get"), *c.resolved) << c.key;
            continue;
        }
        // The operation has no part in the decision; it is carried into the exception so that the
        // message names what was tried.
        for (std::string operation : { "get", "put", "delete", "exists" }) {
            try {
                backend->resolveStorageKey(c.key, operation);
                ADD_FAILURE() << c.key << " accepted";
            } catch (const CVFileStorageException& e) {
                EXPECT_EQ(e.status(), 403);
                EXPECT_EQ(e.operation(), operation);
                EXPECT_EQ(e.backend(), "local");
                EXPECT_EQ(e.key(), c.key);
            }
        }
    }
    // A root given with dot segments and a trailing slash resolves as its normal form.
    CVDirectoryStorageBackend dotted(std::string(temp / "x") + "/../data/./");
    EXPECT_EQ(dotted.resolveStorageKey("profiles/x.json", "get"), root() + "/profiles/x.json");
    EXPECT_EQ(dotted.resolveStorageKey("", "get"), root());
    EXPECT_THROW(dotted.resolveStorageKey("../x", "get"), CVFileStorageException);
    // Through the facade: the refusal's text form, and nothing is touched.
    auto refused = storage.read("../x");
    EXPECT_EQ(failureText(refused, *loop), "CVFileStorageException[local] get \"../x\" (HTTP 403)");
    auto put = storage.write("/tmp/cv-outside.json", bytesOf("x"));
    EXPECT_EQ(failureText(put, *loop), "CVFileStorageException[local] put \"/tmp/cv-outside.json\" (HTTP 403)");
    EXPECT_FALSE(fs::exists("/tmp/cv-outside.json"));
    // Even the root is still missing: the key is refused before a directory is created for it.
    EXPECT_FALSE(fs::exists(root()));
}

TEST_F(DirectoryStorage, MissingFilesAndTheRootItself)
{
    auto missing = storage.read("preferences.json");
    EXPECT_EQ(failureText(missing, *loop), "CVFileStorageException[local] get \"preferences.json\" (HTTP 404)");
    // Removing what is not there succeeds, so a removal can be repeated.
    auto gone = storage.remove("profiles/none.json");
    EXPECT_EQ(failureText(gone, *loop), "no failure");

    // Creates the root and the profiles folder, so that the checks below meet real directories.
    // Neither counts as a stored file: exists() says no, and reading the root answers 404.
    write("profiles/a.json", "{}");
    auto rootExists = storage.exists("");
    EXPECT_FALSE(finish(rootExists, *loop));
    auto folderExists = storage.exists("profiles");
    EXPECT_FALSE(finish(folderExists, *loop));
    auto rootRead = storage.read("");
    EXPECT_EQ(failureText(rootRead, *loop), "CVFileStorageException[local] get \"\" (HTTP 404)");
    auto rootWrite = storage.write("", bytesOf("x"));
    EXPECT_EQ(failureText(rootWrite, *loop), "Bad state: Cannot write " + root() + ": Is a directory");
    // With a folder in the file's place the write gets as far as replacing the name, and that step
    // fails. The listing afterwards shows that neither failed write left a key behind.
    auto folderWrite = storage.write("profiles", bytesOf("x"));
    EXPECT_NE(failureText(folderWrite, *loop).find("Bad state: Cannot replace " + root() + "/profiles"), std::string::npos);
    EXPECT_EQ(list(""), std::vector<std::string> { "profiles/a.json" });
}

TEST_F(DirectoryStorage, WritesAreOwnerOnlyAndReplaceWhole)
{
    write("rule-groups/A.json", "first version, longer");
    EXPECT_EQ(modeOf(root()), 0700u);
    EXPECT_EQ(modeOf(root() + "/rule-groups"), 0700u);
    EXPECT_EQ(modeOf(root() + "/rule-groups/A.json"), 0600u);
    write("rule-groups/A.json", "second");
    EXPECT_EQ(read("rule-groups/A.json"), "second");
    EXPECT_EQ(modeOf(root() + "/rule-groups/A.json"), 0600u);
    auto exists = storage.exists("rule-groups/A.json");
    EXPECT_TRUE(finish(exists, *loop));

    // A write that fails before its rename leaves the old file whole and no temporary file behind.
    failNextAtomicRenameForTesting();
    // One rename is made to fail; the writeStoredFile call further down goes through again. The
    // new content sits in the temporary file until the rename, so the name keeps pointing at the
    // old one.
    auto failing = storage.write("rule-groups/A.json", bytesOf("third, which never lands"));
    EXPECT_NE(failureText(failing, *loop).find("Cannot replace"), std::string::npos);
    EXPECT_EQ(read("rule-groups/A.json"), "second");
    // One entry is A.json itself; a temporary file left behind would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(root() + "/rule-groups"), fs::directory_iterator()), 1);

    auto removing = deleteStoredFile(std::make_shared<CVFileStorage>(backend), "rule-groups/A.json");
    finish(removing, *loop);
    EXPECT_FALSE(fs::exists(root() + "/rule-groups/A.json"));
    auto writing = writeStoredFile(std::make_shared<CVFileStorage>(backend), "on-demand.json", bytesOf("{}"));
    finish(writing, *loop);
    EXPECT_EQ(contentOf(root() + "/on-demand.json"), "{}");
}

TEST_F(DirectoryStorage, RefusalsOfTheFileSystemPassThrough)
{
    // Tests run as root, so the file system's refusals are injected.
    std::map<std::string, int> refuse;
    // The map is captured by reference, so filling it later changes what this backend refuses, and
    // it has to outlive the backend's use. The lookup goes through count() first because
    // operator[] would add an entry for each operation asked about.
    auto refusing = std::make_shared<CVDirectoryStorageBackend>(root(), kMaxStoredFileBytes,
        [&refuse](const std::string& operation, const std::string&) { return refuse.count(operation) ? refuse[operation] : 0; });
    CVFileStorage guarded(refusing);
    write("preferences.json", "kept");

    refuse = { { "get", EACCES }, { "put", EACCES }, { "delete", EPERM } };
    auto reading = guarded.read("preferences.json");
    EXPECT_EQ(failureText(reading, *loop), "Bad state: Cannot read " + root() + "/preferences.json: Permission denied");
    auto writing = guarded.write("preferences.json", bytesOf("lost"));
    EXPECT_EQ(failureText(writing, *loop), "Bad state: Cannot write " + root() + "/preferences.json: Permission denied");
    auto deleting = guarded.remove("preferences.json");
    EXPECT_EQ(failureText(deleting, *loop), "Bad state: Cannot delete " + root() + "/preferences.json: Operation not permitted");
    EXPECT_EQ(contentOf(root() + "/preferences.json"), "kept");
}

TEST_F(DirectoryStorage, ListingByPrefix)
{
    // A root that does not exist yet lists as empty rather than failing.
    EXPECT_TRUE(list("").empty());
    write("rule-groups/b.json", "b");
    write("preferences.json", "p");
    write("rule-groups/a.json", "a");
    write("profiles/deep/x.json", "x");
    // Neither links, nor directories, nor a temporary file left by an interrupted write are keys.
    fs::create_directories(root() + "/rule-groups/empty");
    fs::create_symlink(root() + "/preferences.json", root() + "/rule-groups/link.json");
    fs::create_directory_symlink(root() + "/profiles", root() + "/rule-groups/folder-link");
    writePlain(root() + "/rule-groups/c.json.tmp-0123456789ab", "half");
    EXPECT_EQ(list("rule-groups/"), (std::vector<std::string> { "rule-groups/a.json", "rule-groups/b.json" }));
    EXPECT_EQ(list(""), (std::vector<std::string> { "preferences.json", "profiles/deep/x.json", "rule-groups/a.json", "rule-groups/b.json" }));
    // The prefix is compared as text, not as a folder: "pr" matches a file at the top and a
    // folder's contents alike.
    EXPECT_EQ(list("pr"), (std::vector<std::string> { "preferences.json", "profiles/deep/x.json" }));
    // A prefix that names folders lists below them alone; one that names no real folder inside the
    // root lists nothing, links and ".." included.
    TemporaryDirectory outside;
    writePlain(outside / "stolen.json", "outside");
    fs::create_directory_symlink(outside.path(), root() + "/elsewhere");
    // Unlike a key, a prefix is not brought to its normal form: "rule-groups/../profiles/" and
    // "./profiles/" would otherwise name a real folder. "profiles/de" still lists, because what
    // follows the last slash is taken as the beginning of a name.
    const std::pair<std::string, std::vector<std::string>> prefixes[] = {
        { "profiles/", { "profiles/deep/x.json" } },
        { "profiles/deep/", { "profiles/deep/x.json" } },
        { "profiles/deep/x", { "profiles/deep/x.json" } },
        { "profiles/de", { "profiles/deep/x.json" } },
        { "profiles/deep/y", {} },
        { "missing/", {} },
        { "preferences.json/", {} },
        { "elsewhere/", {} },
        { "rule-groups/folder-link/", {} },
        { "../", {} },
        { "rule-groups/../profiles/", {} },
        { "./profiles/", {} },
        { "/profiles/", {} },
        { "profiles//", {} },
    };
    for (const auto& [prefix, keys] : prefixes)
        EXPECT_EQ(list(prefix), keys) << prefix;
}

TEST_F(DirectoryStorage, LinksInsideTheRootLeadNowhere)
{
    TemporaryDirectory outside;
    writePlain(outside / "secret.txt", "outside");
    fs::create_directories(root());
    fs::create_directory_symlink(outside.path(), root() + "/escape");
    fs::create_symlink(outside / "secret.txt", root() + "/secret.json");

    // The key stays below the root as text, so the refusal has to come from finding a link among
    // the folders on disk. Without that check the write would land in the outside directory.
    auto through = storage.write("escape/new.json", bytesOf("x"));
    EXPECT_EQ(failureText(through, *loop), "CVFileStorageException[local] put \"escape/new.json\" (HTTP 403)");
    EXPECT_FALSE(fs::exists(outside / "new.json"));
    auto readThrough = storage.read("escape/secret.txt");
    EXPECT_EQ(failureText(readThrough, *loop), "CVFileStorageException[local] get \"escape/secret.txt\" (HTTP 403)");
    // A link in a file's place is not a stored file; writing replaces the link, not its target.
    auto linked = storage.read("secret.json");
    EXPECT_EQ(failureText(linked, *loop), "CVFileStorageException[local] get \"secret.json\" (HTTP 404)");
    // The rename puts a new file in the link's place; opening the path for writing would have
    // followed the link to secret.txt.
    write("secret.json", "mine");
    EXPECT_EQ(contentOf(outside / "secret.txt"), "outside");
    EXPECT_EQ(read("secret.json"), "mine");
}

TEST_F(DirectoryStorage, SizeIsCheckedBeforeReading)
{
    // The limit is inclusive: 8 bytes pass and 9 do not. Both backends share the root, and the
    // fixture's one writes the files.
    CVFileStorage small(std::make_shared<CVDirectoryStorageBackend>(root(), 8));
    write("small.json", "12345678");
    write("large.json", "123456789");
    auto fits = small.read("small.json");
    EXPECT_EQ(finish(fits, *loop).size(), 8u);
    auto large = small.read("large.json");
    EXPECT_EQ(failureText(large, *loop), "Bad state: File too large: " + root() + "/large.json");
}

TEST(DocumentKeys, OnlyUpperCaseUuidsBecomeFileNames)
{
    EXPECT_EQ(documentStorageKey("profiles", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"), "profiles/0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D.json");
    // Lower case is refused, so one id has one file name. The last entry has the right length of
    // 36, its final character being a zero byte, so a check of the length alone would let it
    // through.
    for (std::string id : std::vector<std::string> { "../preferences", "", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "A/B", std::string("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4\0", 36) })
        EXPECT_THROW(documentStorageKey("profiles", id), ArgumentError) << id;
}

TEST(MemoryStorage, KeysInMemoryAndTheSharedFallback)
{
    ScopedVirtualScheduler loop;
    CVFileStorage first;
    CVFileStorage second;
    auto missing = first.read("x");
    EXPECT_EQ(failureText(missing, *loop), "CVFileStorageException[memory] get \"x\" (HTTP 404)");
    // "b/2" is written before "b/1", so the order of the listing below comes from sorting.
    auto put = first.write("b/2", bytesOf("two"));
    finish(put, *loop);
    auto put2 = first.write("b/1", bytesOf("one"));
    finish(put2, *loop);
    auto put3 = first.write("a", bytesOf("a"));
    finish(put3, *loop);
    // Every storage without a backend shares one fallback.
    auto read = second.read("b/2");
    EXPECT_EQ(finish(read, *loop), bytesOf("two"));
    auto listed = second.list("b/");
    EXPECT_EQ(finish(listed, *loop), (std::vector<std::string> { "b/1", "b/2" }));
    auto removing = second.remove("b/2");
    finish(removing, *loop);
    auto exists = first.exists("b/2");
    EXPECT_FALSE(finish(exists, *loop));
    // The fallback is shared beyond these two storages, so the keys left in it are taken out for
    // the sake of later tests.
    for (std::string key : { "a", "b/1" }) {
        auto cleanup = first.remove(key);
        finish(cleanup, *loop);
    }
}

TEST_F(DirectoryStorage, BatchWritesReportEachFileAndFlushEachFolderOnce)
{
    // The hook can run on a worker thread, so it locks before adding to the list. The test reads
    // the list after finish(), when the batch is done.
    std::mutex mutex;
    std::vector<std::string> flushed;
    std::string refusedFlush;
    // A flush is asked about with the folder's path, a write with the file's. refusedFlush is read
    // at each flush, so the test can change it between batches.
    auto batching = std::make_shared<CVDirectoryStorageBackend>(root(), kMaxStoredFileBytes,
        [&](const std::string& operation, const std::string& path) {
            std::lock_guard lock(mutex);
            if (operation == "flush") {
                flushed.push_back(path);
                return path == refusedFlush ? EIO : 0;
            }
            return path.ends_with("/refused.json") ? EACCES : 0;
        });
    CVFileStorage guarded(batching);
    write("profiles/A.json", "old A");

    std::vector<CVStoredFile> files {
        { "profiles/A.json", bytesOf("new A") },
        { "profiles/refused.json", bytesOf("never") },
        { "../outside.json", bytesOf("never") },
        { "rule-groups/R.json", bytesOf("R") },
        { "profiles/B.json", bytesOf("B") },
    };
    auto writing = guarded.writeAll(files);
    auto failures = finish(writing, *loop);
    // One entry for each file, in the order handed in; an empty one means written. A refused file
    // stops neither those before nor those after it.
    ASSERT_EQ(failures.size(), files.size());
    std::vector<std::string> texts;
    for (const auto& failure : failures)
        texts.push_back(failure ? errorText(failure) : "written");
    EXPECT_EQ(texts, (std::vector<std::string> { "written", "Bad state: Cannot write " + root() + "/profiles/refused.json: Permission denied",
                         "CVFileStorageException[local] put \"../outside.json\" (HTTP 403)", "written", "written" }));
    EXPECT_EQ(read("profiles/A.json"), "new A");
    EXPECT_EQ(read("profiles/B.json"), "B");
    EXPECT_EQ(read("rule-groups/R.json"), "R");
    EXPECT_EQ(modeOf(root() + "/profiles/B.json"), 0600u);
    EXPECT_EQ(modeOf(root() + "/rule-groups"), 0700u);
    EXPECT_FALSE(fs::exists(temp / "outside.json"));
    EXPECT_EQ(list(""), (std::vector<std::string> { "profiles/A.json", "profiles/B.json", "rule-groups/R.json" }));
    // Two files went into profiles, but the folder is flushed once. The key outside the root adds
    // no folder, so nothing is flushed for it.
    EXPECT_EQ(flushed, (std::vector<std::string> { root() + "/profiles", root() + "/rule-groups" }));

    // A folder that cannot be flushed fails every file written there, and only those.
    flushed.clear();
    refusedFlush = root() + "/profiles";
    auto unflushed = guarded.writeAll({ { "profiles/C.json", bytesOf("C") }, { "rule-groups/S.json", bytesOf("S") } });
    failures = finish(unflushed, *loop);
    ASSERT_EQ(failures.size(), 2u);
    ASSERT_TRUE(failures[0]);
    EXPECT_EQ(errorText(failures[0]), "Bad state: Cannot flush " + root() + "/profiles: Input/output error");
    EXPECT_FALSE(failures[1]);

    auto empty = guarded.writeAll({});
    EXPECT_TRUE(finish(empty, *loop).empty());
    // The count is still that of the batch before, which tried both folders although the first one
    // failed; an empty batch flushes nothing.
    EXPECT_EQ(flushed.size(), 2u);
}

TEST_F(DirectoryStorage, BatchFileWhoseDataCannotBeFlushedFailsAloneAndNeverTakesItsName)
{
    // "sync" is asked for a file's data and "flush", in the test above, for a folder. The path
    // given is the final name, although the data still sits in the temporary file.
    auto batching = std::make_shared<CVDirectoryStorageBackend>(root(), kMaxStoredFileBytes,
        [](const std::string& operation, const std::string& path) { return operation == "sync" && path.ends_with("/B.json") ? EIO : 0; });
    CVFileStorage guarded(batching);
    write("profiles/B.json", "old B");

    // More files than one worker call writes, so the failing one sits in a later slice.
    constexpr std::size_t count = kStoredFilesPerSlice * 4 + 3;
    std::vector<CVStoredFile> files;
    for (std::size_t i = 0; i < count; ++i)
        files.push_back({ "profiles/" + std::to_string(i) + ".json", bytesOf(std::to_string(i)) });
    // Index 2 * slice + 1 is the second place in the third slice, so full slices lie before and
    // after the failure.
    files.insert(files.begin() + static_cast<long>(kStoredFilesPerSlice * 2 + 1), { "profiles/B.json", bytesOf("new B") });
    auto writing = guarded.writeAll(files);
    auto failures = finish(writing, *loop);
    ASSERT_EQ(failures.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].key == "profiles/B.json") {
            ASSERT_TRUE(failures[i]);
            EXPECT_EQ(errorText(failures[i]), "Bad state: Cannot flush " + root() + "/profiles/B.json: Input/output error");
        } else {
            EXPECT_FALSE(failures[i]) << files[i].key;
        }
    }
    // The data is flushed before the rename, so a failure there leaves the old document under its
    // name. After a rename it would be too late to keep it.
    EXPECT_EQ(read("profiles/B.json"), "old B");
    EXPECT_EQ(read("profiles/0.json"), "0");
    EXPECT_EQ(read("profiles/" + std::to_string(count - 1) + ".json"), std::to_string(count - 1));
    // Neither the failed file nor any other leaves a temporary file behind.
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(root() + "/profiles")) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
        ++entries;
    }
    // The old B.json makes up for the one that failed, so the folder holds as many entries as the
    // batch had files.
    EXPECT_EQ(entries, files.size());
}

TEST_F(DirectoryStorage, ABatchHandedItsFilesOneAtATimeStagesThemAndShowsNoneBeforeFinish)
{
    auto temporaries = [&] {
        std::size_t found = 0;
        // The folder may not exist yet, and iterating a missing one would throw. Inside, each name
        // that contains the marker adds 1.
        if (fs::exists(root() + "/profiles")) {
            for (const auto& entry : fs::directory_iterator(root() + "/profiles"))
                found += entry.path().filename().string().find(".tmp-") != std::string::npos;
        }
        return found;
    };
    write("profiles/KEPT.json", "old");
    constexpr std::size_t count = kStoredFilesPerStagedSlice * 2 + 3;
    auto batch = storage.beginWriteAll();
    std::atomic<std::size_t> made = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The document is made when its slice is worked on, after this pass of the loop, so i is
        // captured by value; made lives until the batch has finished and can be a reference.
        batch->add("profiles/" + std::to_string(i) + ".json", [i, &made] {
            ++made;
            // Falls into the second slice, as its second file, so one document fails while its
            // neighbours are staged.
            if (i == kStoredFilesPerStagedSlice + 1)
                throw FormatError("no document");
            return bytesOf(std::to_string(i));
        });
    }
    // This maker does not touch made, so the final count covers the numbered files alone as long
    // as the refused key is left out.
    batch->add("profiles/KEPT.json", [] { return bytesOf("new"); });
    batch->add("../outside.json", [&made] {
        ++made;
        return bytesOf("never");
    });
    // The full slices are made and staged while the caller goes on; nothing is in place yet.
    loop->runUntilIdle();
    // The batch has 2 * slice + 5 entries, so two slices are full and 5 entries wait for finish().
    // If a slice were 16, 32 documents would have been made and 31 staged, as one of them threw.
    EXPECT_EQ(made.load(), kStoredFilesPerStagedSlice * 2);
    EXPECT_EQ(temporaries(), kStoredFilesPerStagedSlice * 2 - 1);
    EXPECT_EQ(read("profiles/KEPT.json"), "old");
    EXPECT_FALSE(fs::exists(root() + "/profiles/0.json"));

    auto finishing = batch->finish();
    auto failures = finish(finishing, *loop);
    // The failures follow the order of add(): the numbered files, then KEPT at count and the
    // outside key at count + 1.
    ASSERT_EQ(failures.size(), count + 2);
    for (std::size_t i = 0; i < count; ++i) {
        if (i == kStoredFilesPerStagedSlice + 1) {
            ASSERT_TRUE(failures[i]);
            EXPECT_EQ(errorText(failures[i]), "Format error: no document");
            EXPECT_FALSE(fs::exists(root() + "/profiles/" + std::to_string(i) + ".json"));
        } else {
            EXPECT_FALSE(failures[i]) << i;
            EXPECT_EQ(read("profiles/" + std::to_string(i) + ".json"), std::to_string(i));
        }
    }
    EXPECT_FALSE(failures[count]);
    EXPECT_EQ(read("profiles/KEPT.json"), "new");
    ASSERT_TRUE(failures[count + 1]);
    EXPECT_EQ(errorText(failures[count + 1]), "CVFileStorageException[local] put \"../outside.json\" (HTTP 403)");
    // A refused key is refused before its document is made.
    EXPECT_EQ(made.load(), count);
    EXPECT_EQ(temporaries(), 0u);

    // A batch dropped without finish leaves neither files nor temporary files.
    {
        // One more than a slice: the full slice is staged by the run of the loop, while the last
        // file is still waiting when the batch is destroyed. The second run gives the cleanup its
        // turn.
        auto dropped = storage.beginWriteAll();
        for (std::size_t i = 0; i < kStoredFilesPerStagedSlice + 1; ++i)
            dropped->add("profiles/DROPPED-" + std::to_string(i) + ".json", [] { return bytesOf("x"); });
        loop->runUntilIdle();
    }
    loop->runUntilIdle();
    EXPECT_EQ(temporaries(), 0u);
    EXPECT_FALSE(fs::exists(root() + "/profiles/DROPPED-0.json"));

    // The memory backend takes a batch handed over the same way.
    CVFileStorage memory(std::make_shared<CVMemoryStorageBackend>());
    auto inMemory = memory.beginWriteAll();
    inMemory->add("a.json", [] { return bytesOf("A"); });
    // The return type has to be written out: a lambda that only throws would otherwise return
    // void.
    inMemory->add("b.json", []() -> Bytes { throw FormatError("no b"); });
    auto memoryFinish = inMemory->finish();
    failures = finish(memoryFinish, *loop);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_FALSE(failures[0]);
    EXPECT_EQ(errorText(failures[1]), "Format error: no b");
    auto readBack = memory.read("a.json");
    EXPECT_EQ(finish(readBack, *loop), bytesOf("A"));
}

TEST_F(DirectoryStorage, BatchReadsAnswerEachFileInOrderAcrossSlices)
{
    TemporaryDirectory outside;
    writePlain(outside / "secret.json", "outside");
    auto reading = std::make_shared<CVDirectoryStorageBackend>(root(), kMaxStoredFileBytes,
        [](const std::string& operation, const std::string& path) { return operation == "get" && path.ends_with("/refused.json") ? EACCES : 0; });
    CVFileStorage guarded(reading);
    // More files than one worker call reads, so that the answers of several slices are put together.
    std::vector<std::string> keys;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < kStoredFilesPerSlice * 2 + 3; ++i) {
        keys.push_back("profiles/" + std::to_string(1000 + i) + ".json");
        write(keys.back(), "file " + std::to_string(i));
        expected.push_back("file " + std::to_string(i));
    }
    write("profiles/refused.json", "never");
    fs::create_directory_symlink(outside.path(), root() + "/escape");
    fs::create_symlink(outside / "secret.json", root() + "/profiles/link.json");
    const std::pair<std::string, std::string> odd[] = {
        { "profiles/missing.json", "CVFileStorageException[local] get \"profiles/missing.json\" (HTTP 404)" },
        { "profiles/refused.json", "Bad state: Cannot read " + root() + "/profiles/refused.json: Permission denied" },
        { "escape/secret.json", "CVFileStorageException[local] get \"escape/secret.json\" (HTTP 403)" },
        { "../outside.json", "CVFileStorageException[local] get \"../outside.json\" (HTTP 403)" },
        { "profiles/link.json", "CVFileStorageException[local] get \"profiles/link.json\" (HTTP 404)" },
    };
    // The odd keys sit among the others, in more than one slice.
    std::size_t at[] = { 5, 6, kStoredFilesPerSlice, kStoredFilesPerSlice + 1, keys.size() - 1 };
    // Each position refers to the list as it is at that moment. The positions grow, so a later
    // insertion does not move an earlier one: refused.json stays at index 6, where the comparison
    // for the storage without a hook puts its content.
    for (std::size_t i = 0; i < std::size(odd); ++i) {
        keys.insert(keys.begin() + static_cast<long>(at[i]), odd[i].first);
        expected.insert(expected.begin() + static_cast<long>(at[i]), odd[i].second);
    }

    for (CVFileStorage* storage : { &guarded, &this->storage }) {
        auto task = storage->readAll(keys);
        std::vector<CVReadFile> files = finish(task, *loop);
        ASSERT_EQ(files.size(), keys.size());
        std::vector<std::string> texts;
        for (const auto& file : files)
            texts.push_back(file.failure ? errorText(file.failure) : std::string(file.bytes.begin(), file.bytes.end()));
        if (storage == &guarded) {
            EXPECT_EQ(texts, expected);
        } else {
            // Without the injected refusal the file reads.
            auto plain = expected;
            plain[6] = "never";
            EXPECT_EQ(texts, plain);
        }
    }
    EXPECT_EQ(contentOf(outside / "secret.json"), "outside");

    // A backend without a batch read of its own reads one file at a time.
    CVFileStorage memory(std::make_shared<CVMemoryStorageBackend>());
    auto put = memory.write("a.json", bytesOf("A"));
    finish(put, *loop);
    auto task = memory.readAll({ "a.json", "b.json" });
    std::vector<CVReadFile> files = finish(task, *loop);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(std::string(files[0].bytes.begin(), files[0].bytes.end()), "A");
    EXPECT_FALSE(files[0].failure);
    ASSERT_TRUE(files[1].failure);
    EXPECT_EQ(errorText(files[1].failure), "CVFileStorageException[memory] get \"b.json\" (HTTP 404)");
    auto none = guarded.readAll({});
    EXPECT_TRUE(finish(none, *loop).empty());

    // The read hook sees each file read, where it was read, and may take its bytes; what it throws is
    // that file's failure, and a file that did not read never reaches it.
    for (CVFileStorage* storage : { &this->storage, &memory }) {
        std::vector<std::string> hookKeys = storage == &memory ? std::vector<std::string> { "a.json", "b.json" } : keys;
        // Sized before the read starts: each call of the hook writes its own element, so calls
        // from several workers need no lock, while growing the vector would move the elements.
        auto seen = std::make_shared<std::vector<std::string>>(hookKeys.size());
        // An ordinary file in the second slice, or the stored one in memory, so that the throw
        // meets a file that did read.
        std::size_t refusedAt = storage == &memory ? 0 : kStoredFilesPerSlice + 5;
        auto hooked = storage->readAll(hookKeys, [seen, refusedAt](std::size_t index, Bytes& bytes) {
            if (index == refusedAt)
                throw FormatError("not a profile");
            (*seen)[index] = std::string(bytes.begin(), bytes.end());
            bytes.clear();
        });
        std::vector<CVReadFile> read = finish(hooked, *loop);
        ASSERT_EQ(read.size(), hookKeys.size());
        for (std::size_t i = 0; i < read.size(); ++i) {
            SCOPED_TRACE(hookKeys[i]);
            if (i == refusedAt) {
                ASSERT_TRUE(read[i].failure);
                EXPECT_EQ(errorText(read[i].failure), "Format error: not a profile");
            } else if (read[i].failure) {
                // The hook was not called for a file that failed, so its place is still the empty
                // string it began with.
                EXPECT_EQ((*seen)[i], "");
            } else {
                EXPECT_TRUE(read[i].bytes.empty()) << "taken by the hook";
                EXPECT_FALSE((*seen)[i].empty());
            }
        }
    }
}

// What a write cut short leaves (a temporary file beside the document) is removed; what is not ours
// or not a plain file is kept, and what the listing passes over is reported.
TEST_F(DirectoryStorage, TheSweepRemovesOnlyStaleTemporariesAndReportsWhatTheListingRefuses)
{
    write("profiles/A.json", "{}");
    const std::string folder = root() + "/profiles";
    writePlain(folder + "/B.json.tmp-0123456789ab", "secret");
    // A stale temporary ends in .tmp- and 12 digits and letters, here hexadecimal in either case;
    // D has 4 and stays. E has such a name but is a folder, and F is a link.
    writePlain(folder + "/C.json.tmp-0123456789AB", "secret");
    writePlain(folder + "/D.json.tmp-0123", "not our pattern");
    writePlain(folder + "/notes.txt", "kept");
    writePlain(temp / "outside.json", "outside");
    fs::create_directories(folder + "/E.json.tmp-aaaaaaaaaaaa");
    fs::create_symlink(temp / "outside.json", folder + "/F.json.tmp-bbbbbbbbbbbb");
    fs::create_symlink(temp / "outside.json", folder + "/G.json");
    writePlain(root() + "/preferences.json.tmp-cccccccccccc", "{}");

    auto sweeping = storage.sweep("profiles");
    CVFolderSweep sweep = finish(sweeping, *loop);
    EXPECT_EQ(sweep.removedTemporaries, (std::vector<std::string> { "profiles/B.json.tmp-0123456789ab", "profiles/C.json.tmp-0123456789AB" }));
    // Links are reported; D, E and notes.txt are passed over in silence.
    EXPECT_EQ(sweep.refused, (std::vector<std::pair<std::string, std::string>> {
                                 { "profiles/F.json.tmp-bbbbbbbbbbbb", "a symbolic link is not followed" },
                                 { "profiles/G.json", "a symbolic link is not followed" } }));
    EXPECT_FALSE(fs::exists(folder + "/B.json.tmp-0123456789ab"));
    EXPECT_TRUE(fs::exists(folder + "/D.json.tmp-0123"));
    EXPECT_TRUE(fs::is_directory(folder + "/E.json.tmp-aaaaaaaaaaaa"));
    EXPECT_TRUE(fs::is_symlink(folder + "/F.json.tmp-bbbbbbbbbbbb"));
    EXPECT_EQ(contentOf(temp / "outside.json"), "outside") << "a link is never followed";
    EXPECT_TRUE(fs::exists(root() + "/preferences.json.tmp-cccccccccccc")) << "only the folder swept";
    EXPECT_EQ(read("profiles/A.json"), "{}");

    // The empty name stands for the root itself, and the key that comes back has no folder in
    // front.
    auto top = storage.sweep("");
    EXPECT_EQ(finish(top, *loop).removedTemporaries, std::vector<std::string> { "preferences.json.tmp-cccccccccccc" });
}

TEST_F(DirectoryStorage, AFolderThatIsALinkIsReportedAndNothingBehindItIsTouched)
{
    write("preferences.json", "{}");
    const std::string elsewhere = temp / "elsewhere";
    writePlain(elsewhere + "/A.json.tmp-0123456789ab", "secret");
    fs::create_symlink(elsewhere, root() + "/profiles");
    auto sweeping = storage.sweep("profiles");
    CVFolderSweep sweep = finish(sweeping, *loop);
    EXPECT_TRUE(sweep.removedTemporaries.empty());
    // The folder itself is reported under its own key. If the link were followed, the temporary
    // behind it would match the pattern and be removed.
    EXPECT_EQ(sweep.refused, (std::vector<std::pair<std::string, std::string>> { { "profiles", "a symbolic link is not followed" } }));
    EXPECT_TRUE(fs::exists(elsewhere + "/A.json.tmp-0123456789ab"));
    // A folder that was never created has nothing to report and is not a failure.
    auto missing = storage.sweep("rule-groups");
    EXPECT_TRUE(finish(missing, *loop).refused.empty());
}

// The start's read of a folder: its stale temporaries swept, the files with the suffix listed in
// order and read, each handed to the hook with its key; the directory does it in one worker call
// (one turn of the loop), the default backend call by call, with the same answer.
TEST_F(DirectoryStorage, AFolderIsSweptListedAndReadInOneTurnOfTheLoop)
{
    const std::string folder = root() + "/profiles";
    std::vector<std::string> expectedKeys;
    // Numbers from 1000 keep four digits, so their order as text is their order as numbers.
    for (std::size_t i = 0; i < kStoredFilesPerSlice * 2 + 5; ++i) {
        expectedKeys.push_back("profiles/" + std::to_string(1000 + i) + ".json");
        write(expectedKeys.back(), "file " + std::to_string(i));
    }
    writePlain(folder + "/1000.json.tmp-0123456789ab", "half");
    writePlain(folder + "/notes.txt", "not listed");
    writePlain(folder + "/deeper/2000.json", "below");
    writePlain(temp / "outside.json", "outside");
    fs::create_symlink(temp / "outside.json", folder + "/3000.json");
    expectedKeys.insert(expectedKeys.end() - 5, "profiles/deeper/2000.json");
    // Sorting decides the final place, not the insertion: the digits come before "d", so
    // deeper/2000.json ends up last.
    std::sort(expectedKeys.begin(), expectedKeys.end());
    // Has to be one of the files written above, so 2 * slice + 5 must be more than 70.
    const std::string refusedKey = "profiles/1070.json";

    // Collects what the hook was given, by key. The lock is needed in case slices are read on
    // several threads at once: a map, unlike a vector sized beforehand, changes its structure with
    // each new key.
    struct Seen {
        std::mutex mutex;
        std::map<std::string, std::string> byKey;
    };
    auto readWith = [&](CVFileStorage& from, std::size_t* turns) {
        auto seen = std::make_shared<Seen>();
        auto reading = from.readFolder("profiles", ".json", [seen, refusedKey](std::size_t, const std::string& key, Bytes& bytes) {
            if (key == refusedKey)
                throw FormatError("not a profile");
            std::lock_guard lock(seen->mutex);
            seen->byKey[key] = std::string(bytes.begin(), bytes.end());
            bytes.clear();
        });
        // The loop is run by hand instead of through finish() because the number of turns is what
        // is checked.
        std::size_t ran = loop->runUntilIdle();
        if (turns)
            *turns = ran;
        EXPECT_TRUE(reading.isDone());
        return std::pair { reading.result(), seen };
    };

    std::size_t turns = 0;
    auto [read, seen] = readWith(storage, &turns);
    EXPECT_EQ(turns, 1u) << "the loop is waited for once";
    EXPECT_EQ(read.sweep.removedTemporaries, std::vector<std::string> { "profiles/1000.json.tmp-0123456789ab" });
    EXPECT_EQ(read.sweep.refused, (std::vector<std::pair<std::string, std::string>> { { "profiles/3000.json", "a symbolic link is not followed" } }));
    EXPECT_FALSE(read.sweepFailure);
    EXPECT_EQ(read.keys, expectedKeys);
    ASSERT_EQ(read.files.size(), expectedKeys.size());
    for (std::size_t i = 0; i < expectedKeys.size(); ++i) {
        SCOPED_TRACE(expectedKeys[i]);
        if (expectedKeys[i] == refusedKey) {
            ASSERT_TRUE(read.files[i].failure);
            EXPECT_EQ(errorText(read.files[i].failure), "Format error: not a profile");
        } else {
            EXPECT_FALSE(read.files[i].failure);
            EXPECT_TRUE(read.files[i].bytes.empty()) << "taken by the hook";
            // Looks up keys that the hook accepted. For the refused key, operator[] would add an
            // empty entry and spoil the comparison with the memory backend below.
            EXPECT_EQ(seen->byKey[expectedKeys[i]], contentOf(root() + "/" + expectedKeys[i]));
        }
    }
    EXPECT_FALSE(fs::exists(folder + "/1000.json.tmp-0123456789ab"));
    EXPECT_EQ(contentOf(temp / "outside.json"), "outside");

    // A backend without a folder read of its own: its sweep (none), listing and reads in turn.
    CVFileStorage memory(std::make_shared<CVMemoryStorageBackend>());
    for (const auto& key : expectedKeys) {
        auto put = memory.write(key, bytesOf(contentOf(root() + "/" + key)));
        finish(put, *loop);
    }
    auto put = memory.write("profiles/notes.txt", bytesOf("not listed"));
    finish(put, *loop);
    auto [inMemory, seenInMemory] = readWith(memory, nullptr);
    EXPECT_TRUE(inMemory.sweep.removedTemporaries.empty());
    EXPECT_EQ(inMemory.keys, expectedKeys);
    EXPECT_EQ(seenInMemory->byKey, seen->byKey);

    // A folder outside the root is neither swept nor listed; a missing one reads as empty.
    writePlain(temp / "elsewhere/A.json.tmp-0123456789ab", "kept");
    auto outside = storage.readFolder("../elsewhere", ".json");
    CVFolderRead refused = finish(outside, *loop);
    // The refusal is returned in sweepFailure, not thrown by the task, so a caller has to look at
    // it to tell a refused folder from an empty one.
    ASSERT_TRUE(refused.sweepFailure);
    EXPECT_EQ(errorText(refused.sweepFailure), "CVFileStorageException[local] list \"../elsewhere\" (HTTP 403)");
    EXPECT_TRUE(refused.keys.empty());
    EXPECT_TRUE(fs::exists(temp / "elsewhere/A.json.tmp-0123456789ab"));
    auto missing = storage.readFolder("rule-groups", ".json");
    loop->runUntilIdle();
    EXPECT_TRUE(missing.result().keys.empty());
}
