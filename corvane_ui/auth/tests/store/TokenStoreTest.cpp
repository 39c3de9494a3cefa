/*
 * Checks how a session token is sealed into a file under HOME, read back and deleted, and what
 * sign-in, restore and sign-out do when the key, the file or the home cannot be used. The tests
 * share the fixture's home directory, event loop, captured log and tokenChanges. The fixture's
 * store plants or inspects the file directly, while a client from makeClient meets that same file
 * through restore, signIn and signOutLocally. Most steps are awaited one at a time; where overlap
 * or a late failure matters, the task is kept and the loop is run by hand before its result is
 * taken.
 */
#include "../AuthTestSupport.h"

#include "corvane_core/tests/support/MissingLibrary.h"

namespace cv::testing {
namespace {

// The error code keeps a missing directory from throwing, so an empty result means either an empty
// directory or none at all. The names are sorted because the iteration order is unspecified, and a
// comparison with a fixed list needs a stable one.
std::vector<std::string> namesIn(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (auto& entry : std::filesystem::directory_iterator(dir, ignored))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

using TokenStore = AuthFixture;

// Without libcrypto the stored sign-in cannot be opened, which says nothing about the file: cv-auth
// (which, unlike this executable, links no libcrypto) restores with the library made unloadable: it
// is signed out for that run, the file stays as it is, and a later run with the library restores it.
TEST_F(TokenStore, ASignInStoredWithLibcryptoSurvivesARunWithout)
{
    const char* binaries = std::getenv("CV_BINARY_DIR");
    if (!binaries)
        GTEST_SKIP() << "CV_BINARY_DIR names the build folder under ctest";
    await(store->write("cvs_kept"));
    // The sealed text is kept to compare byte for byte after the child has run, which would reveal
    // a deletion as well as a file sealed anew.
    std::string before = readFile(tokenPath());
    // HOME is this test's home, so the child meets the file written just above and not the sign-in
    // of whoever runs the tests.
    auto child = runCommandWithoutLibrary("libcrypto.so.3",
        "HOME='" + home.path() + "' DBUS_SESSION_BUS_ADDRESS= '" + std::string(binaries) + "/corvane_ui/auth/cv-auth' --api-base http://127.0.0.1:9 restore");
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_NE(child.output.find("none"), std::string::npos) << child.output;
    EXPECT_EQ(child.output.find("Uncaught"), std::string::npos) << child.output;
    EXPECT_EQ(readFile(tokenPath()), before) << child.output;
    // Reading in this process, which does have the library, shows that the key survived the
    // child's run as well as the file.
    EXPECT_EQ(await(store->read()), "cvs_kept");
}

TEST_F(TokenStore, ARoundTripLeavesOneSealedOwnerOnlyFile)
{
    // The first pass starts without .corvane, so the write has to create the directories itself.
    // The second finds sessions already there with mode 0755 and has to narrow it to 0700.
    // Removing the tree at the start of each pass keeps the first from preparing the second.
    for (bool wideDirectory : { false, true }) {
        SCOPED_TRACE(wideDirectory);
        std::filesystem::remove_all(home.path() + "/.corvane");
        if (wideDirectory) {
            std::filesystem::create_directories(home.path() + "/.corvane/sessions");
            ::chmod((home.path() + "/.corvane/sessions").c_str(), 0755);
        }
        await(store->write("cvs_roundtrip"));
        std::string content = readFile(tokenPath());
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(content.rfind("cv1:", 0), 0u);
        EXPECT_EQ(content.find("cvs_"), std::string::npos);
        EXPECT_EQ(content.find('\n'), std::string::npos);
        // Comparing the whole listing also catches a temporary file left beside the token by the
        // write.
        EXPECT_EQ(namesIn(home.path() + "/.corvane/sessions"), std::vector<std::string> { "kestrine.token" });
        EXPECT_EQ(modeOf(tokenPath()), 0600u);
        EXPECT_EQ(modeOf(home.path() + "/.corvane/sessions"), 0700u);
        EXPECT_EQ(await(store->read()), "cvs_roundtrip");
    }
}

TEST_F(TokenStore, AFileSealedUnderAnotherKeyIsDeletedAndTheStartIsSignedOut)
{
    await(store->write("cvs_mine")); // makes this home's key
    CVAppKey other(newAppKeyBytes());
    // The file is well formed and holds a proper token, so the key is the only thing wrong with
    // it.
    writeFileAtomically(tokenPath(), sealValue(other, "cvs_theirs"));
    auto client = makeClient();
    EXPECT_EQ(await(client->restore()), std::nullopt);
    EXPECT_FALSE(client->token());
    // The client never held a token, so there is no change to report. A restore that the backend
    // refuses differs: there the token is first reported and then withdrawn.
    EXPECT_TRUE(tokenChanges.empty());
    EXPECT_FALSE(fileExists(tokenPath()));

    // Sealed under our key but no session token: deleted as well; an empty file too.
    for (std::string content : { sealValue(*await(store->loadKey()), "not a token"), std::string() }) {
        writeFileAtomically(tokenPath(), content);
        EXPECT_EQ(await(store->read()), std::nullopt);
        EXPECT_FALSE(fileExists(tokenPath()));
    }
}

TEST_F(TokenStore, AShortKeyIsReplacedAndTheOldTokenNoLongerOpens)
{
    await(store->write("cvs_before"));
    CVKeyFileStore keyFile(keyPath());
    // Sixteen bytes take the place of the 32-byte key that sealed the token. The read below finds
    // the wrong size and makes a new key, under which the old token cannot be opened, so that one
    // read both replaces the key and deletes the file.
    await(keyFile.write(Bytes(16, 7)));
    EXPECT_EQ(await(store->read()), std::nullopt);
    EXPECT_FALSE(fileExists(tokenPath()));
    EXPECT_EQ(await(keyFile.read())->size(), 32u);
}

// A key store that answers what it was given.
class MemoryKeyStore : public CVAppKeyStore {
public:
    explicit MemoryKeyStore(std::optional<Bytes> key) : stored(std::move(key)) { }
    Task<std::optional<Bytes>> read() override { co_return stored; }
    Task<void> write(Bytes key) override
    {
        stored = std::move(key);
        ++writes;
        co_return;
    }
    std::string describe() const override { return "MemoryKeyStore"; }
    std::optional<Bytes> stored;
    // Counts calls of write() but not the key given to the constructor, so 0 means the key was
    // kept and 1 that a new one was stored.
    int writes = 0;
};

TEST_F(TokenStore, AStoredKeyOfTheWrongSizeIsReplacedWithAWarning)
{
    struct Case {
        const char* name;
        std::optional<Bytes> stored;
        int writes;
        std::vector<std::string> warnings;
    };
    Bytes good = newAppKeyBytes();
    // A good key is used as it is: no write, no warning. With none stored, one is made silently,
    // as on any first start. A 16-byte key is also replaced by one write, but with a warning,
    // because whatever was sealed under it is lost.
    for (auto& c : { Case { "32 bytes", good, 0, {} }, Case { "none", std::nullopt, 1, {} },
             Case { "16 bytes", Bytes(16, 7), 1, { "The stored application key was not 32 bytes long; a new key was made." } } }) {
        SCOPED_TRACE(c.name);
        // The sink outlives each pass, so a warning from one case would otherwise be counted in
        // the next.
        captured.sink->records.clear();
        auto memory = std::make_shared<MemoryKeyStore>(c.stored);
        CVAppKey key = await(loadOrCreateAppKey(memory));
        EXPECT_EQ(key.bytes().size(), 32u);
        // The key handed out must be the one stored, or the next run could not open what this run
        // seals.
        EXPECT_EQ(memory->stored, key.bytes());
        EXPECT_EQ(memory->writes, c.writes);
        if (c.stored && c.stored->size() == 32) {
            EXPECT_EQ(key.bytes(), good);
        }
        EXPECT_EQ(messages(CVLogLevel::warn), c.warnings);
    }
}

TEST_F(TokenStore, WithoutAUsableKeyStoreTheSignInLastsForThisRunOnly)
{
    std::filesystem::create_directories(home.path() + "/.corvane/sessions");
    // An earlier sign-in's file is planted to show that a new sign-in removes it even though it
    // cannot write its own. Left there, it would outlive the sign-in that replaced it.
    writeFileAtomically(tokenPath(), "cv1:an old token");
    // A regular file under this name keeps the key directory from being created, so no key can be
    // stored.
    writeFileAtomically(home.path() + "/.corvane/keys", "a file where the key directory belongs");

    FakeSender backend;
    backend.answerJson(200, Value { { "session", sessionJson() }, { "token", "cvs_live" }, { "user", { { "id", "usr_1" } } } });
    auto client = makeClient(backend.sender());
    await(client->signIn("a@example.com", "correct horse 42"));
    EXPECT_EQ(client->token(), "cvs_live");
    EXPECT_EQ(tokenChanges, (std::vector<std::optional<std::string>> { std::string("cvs_live") }));
    EXPECT_FALSE(fileExists(tokenPath()));
    auto warnings = messages(CVLogLevel::warn);
    // Asserted rather than expected, because the lines below index the first warning.
    ASSERT_EQ(warnings.size(), 1u) << allLogText();
    // The text in the brackets depends on the cause, so only the fixed words before and after it
    // are compared.
    EXPECT_EQ(warnings[0].rfind("The application key store could not be used (", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find("); the session token is not written down."), std::string::npos);
}

TEST_F(TokenStore, WithoutAHomeNothingIsWrittenAnywhere)
{
    TemporaryDirectory temporary("cv-auth-tmp");
    env.unset("HOME");
    // TMPDIR points to an empty directory, so a fallback to the temporary directory would show up
    // in its listing.
    env.set("TMPDIR", temporary.path());
    FakeSender backend;
    backend.answerJson(200, Value { { "session", sessionJson() }, { "token", "cvs_memory" } });
    auto client = makeClient(backend.sender());
    await(client->signIn("a@example.com", "correct horse 42"));
    EXPECT_EQ(client->token(), "cvs_memory");
    EXPECT_TRUE(client->currentSession());
    EXPECT_TRUE(namesIn(temporary.path()).empty());
    EXPECT_TRUE(namesIn(home.path()).empty());
    // A relative HOME counts as no home. Otherwise the token would land below whatever directory
    // the process was started in.
    env.set("HOME", "relative/home");
    await(store->write("cvs_memory"));
    EXPECT_FALSE(fileExists("relative/home/.corvane/sessions/kestrine.token"));
    EXPECT_EQ(await(store->read()), std::nullopt);
}

TEST_F(TokenStore, AFailedDeleteTruncatesTheFile)
{
    // The injected remover stands for a delete that the system refuses: it sets errno and returns
    // false without touching the file. Writing and truncating still work on the real path.
    auto failing = std::make_shared<CVSessionTokenStore>(
        CVSessionTokenFile(CVSessionTokenFile::defaultPath, [](const std::string&) {
            errno = EACCES;
            return false;
        }),
        [] { return openAppKeyStore(); });
    await(failing->write("cvs_kept"));
    auto client = std::make_shared<CVSessionClient>(failing, nullptr, FakeSender().sender());
    await(failing->remove());
    EXPECT_TRUE(fileExists(tokenPath()));
    // Truncation is the fallback: the name stays, but the sealed token is gone from it.
    EXPECT_EQ(readFile(tokenPath()), "");
    // The next read of a working store finds no token and removes the empty file.
    EXPECT_EQ(await(store->read()), std::nullopt);
    EXPECT_FALSE(fileExists(tokenPath()));
}

TEST_F(TokenStore, ASignOutThatCannotRemoveOrTruncateWarnsAndStillCompletes)
{
    auto failing = std::make_shared<CVSessionTokenStore>(
        CVSessionTokenFile(CVSessionTokenFile::defaultPath, [](const std::string&) {
            errno = EBUSY;
            return false;
        }),
        [] { return openAppKeyStore(); });
    FakeSender backend;
    backend.answerJson(200, Value { { "session", sessionJson() }, { "token", "cvs_stuck" } });
    auto client = std::make_shared<CVSessionClient>(failing, [this](std::optional<std::string> t) { tokenChanges.push_back(t); }, backend.sender());
    await(client->signIn("a@example.com", "pw"));
    // A directory in the file's place can be neither removed (injected) nor truncated.
    std::filesystem::remove(tokenPath());
    std::filesystem::create_directory(tokenPath());
    await(client->signOutLocally());
    // Memory is cleared and the change reported although the disk refused, so a failed delete
    // cannot keep the user signed in during this run.
    EXPECT_FALSE(client->token());
    EXPECT_FALSE(client->currentSession());
    EXPECT_EQ(tokenChanges.back(), std::nullopt);
    EXPECT_EQ(messages(CVLogLevel::warn),
        std::vector<std::string> { "The stored sign-in could not be removed (StateError); this device may sign in again at the next start." });
}

TEST_F(TokenStore, AWriteFollowedAtOnceByADeleteLeavesNoFile)
{
    // Neither task is awaited before the next one starts, so both are pending at once and the
    // store has to carry them out in the order of the calls. If the delete overtook the write, the
    // file would remain.
    Task<void> writing = store->write("cvs_raced");
    Task<void> removing = store->remove();
    loop->runUntilIdle();
    // result() throws if the task failed, so these two lines also check that both operations
    // succeeded.
    writing.result();
    removing.result();
    EXPECT_FALSE(fileExists(tokenPath()));

    // And the other way round the last write stays.
    Task<void> first = store->remove();
    Task<void> second = store->write("cvs_last");
    loop->runUntilIdle();
    second.result();
    EXPECT_EQ(await(store->read()), "cvs_last");
}

TEST_F(TokenStore, RestoreTakesTheTokenAndChecksIt)
{
    await(store->write("cvs_stored"));
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool signedOut;
    };
    // Three answers, three outcomes: 200 gives a session, 401 ends the sign-in, and 500 makes
    // restore throw but keeps the token.
    for (auto& c : { Case { "live", 200, Value { { "session", sessionJson() } }.dump(), false }, Case { "401", 401, "", true },
             Case { "500", 500, "<html>down</html>", false } }) {
        SCOPED_TRACE(c.name);
        await(store->write("cvs_stored"));
        tokenChanges.clear();
        FakeSender backend;
        backend.answer(c.status, c.body);
        auto client = makeClient(backend.sender());
        // The task is kept instead of awaited, so the request can be checked first and the failure
        // of the 500 case is thrown inside the try block below.
        Task<std::optional<CVSession>> restoring = client->restore();
        loop->runUntilIdle();
        ASSERT_EQ(backend.count(), 1u);
        EXPECT_EQ(backend.sent()[0].url, apiUrl("/auth/session"));
        EXPECT_EQ(backend.sent()[0].header("authorization"), "Bearer cvs_stored");
        if (c.status == 500) {
            try {
                restoring.result();
                ADD_FAILURE() << "no failure";
            } catch (const CVSessionRequestFailed& failed) {
                EXPECT_EQ(failed.text(), "CVSessionRequestFailed(500 at /auth/session)");
            }
            // A server error says nothing about the token, so it stays in memory and on disk for a
            // later try; only the session remains unknown.
            EXPECT_EQ(client->token(), "cvs_stored");
            EXPECT_FALSE(client->currentSession());
            EXPECT_TRUE(fileExists(tokenPath()));
        } else if (c.signedOut) {
            EXPECT_EQ(restoring.result(), std::nullopt);
            EXPECT_FALSE(client->token());
            EXPECT_FALSE(fileExists(tokenPath()));
            // The stored token is published before the backend has confirmed it, so a refusal
            // shows as two changes: the token, then none.
            EXPECT_EQ(tokenChanges, (std::vector<std::optional<std::string>> { std::string("cvs_stored"), std::nullopt }));
            bool logged = false;
            for (auto& record : captured.sink->records)
                logged |= record->code == "CV-SESSION-002" && record->level == CVLogLevel::info &&
                          record->message == "CV-SESSION-002: this device's session is no longer live; it was signed out.";
            EXPECT_TRUE(logged) << allLogText();
        } else {
            EXPECT_EQ(restoring.result()->id, "ses_1");
            EXPECT_EQ(client->currentSession()->id, "ses_1");
            EXPECT_EQ(tokenChanges, (std::vector<std::optional<std::string>> { std::string("cvs_stored") }));
        }
    }
}

TEST_F(TokenStore, ASignOutWithoutATokenStillDeletesALeftoverFile)
{
    await(store->write("cvs_leftover"));
    // This client has not restored, so it knows of no token. The delete must not depend on that,
    // or the leftover file would sign the device in at the next start.
    auto client = makeClient(FakeSender().sender());
    await(client->signOutLocally());
    EXPECT_FALSE(fileExists(tokenPath()));
    EXPECT_TRUE(tokenChanges.empty());
}

} // namespace
} // namespace cv::testing
