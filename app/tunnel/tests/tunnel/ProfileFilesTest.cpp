// Profile files: reading documents, saving, removing (with the tunnel of the profile), confirming and
// duplicating, over a memory store that can fail and over the real file storage.

#include "app/tunnel/ProfileFiles.h"

#include "app/model/FileStorageDocumentStore.h"
#include "app/model/Localization.h"
#include "app/model/StorageKeys.h"
#include "app/tunnel/tests/tunnel/TunnelTestSupport.h"

#include "corvane_core/storage/FileStorage.h"

#include <gtest/gtest.h>

using namespace kestrine;
using namespace kestrine::testing;
using namespace std::chrono_literals;

namespace {

// Checks that the stored documents and the published ProfilesState stay in step when profiles are
// saved, removed or duplicated, and what each failure leaves behind. Most tests seed both sides
// with storeProfiles, run an operation through finish, then compare the error text, the listed
// names and the stored keys. A failed write or delete must leave the list alone, whereas a failed
// disconnect comes after the deletion and must not bring the profile back. Tests with a tunnel
// also check the states it publishes.
const std::string kId = "6F9619FF-8B86-4011-B42D-00C04FC964FF";

class ProfileFiles : public TunnelSandbox {
protected:
    // Takes the task by reference so the caller can still read its result afterwards. Success
    // gives the text "no error", which lets one comparison cover both outcomes.
    template<typename T>
    std::string finish(cv::Task<T>& task)
    {
        EXPECT_TRUE(pumpUntilDone(task));
        return failureText(task);
    }

    // Stores the profiles as loaded.
    void storeProfiles(const std::vector<Profile>& profiles, std::string searchQuery = "")
    {
        for (auto& profile : profiles) {
            store->put(profileStorageKey(profile.id()), cv::dumpValue(profile.json()));
            remember(profile);
        }
        // The search query is seeded so tests can check that saving and removing carry it over to
        // the new state.
        publishProfilesState(ProfilesState { profiles, true, std::move(searchQuery) });
    }

    // Keeps the list's order, so comparisons also check the position of each profile.
    std::vector<std::string> listedNames() const
    {
        std::vector<std::string> out;
        for (auto& profile : globalInstanceOf<ProfilesState>()->profiles)
            out.push_back(profile.name());
        return out;
    }

    // Looks only for the key; tests that care about the content parse the stored text themselves.
    bool stored(const Profile& profile) const { return store->files().count(profileStorageKey(profile.id())) > 0; }
};

} // namespace

TEST_F(ProfileFiles, ParseTable)
{
    // The unknown member "extra" must survive the round trip, and the text comparison below also
    // requires the members to keep their order.
    const std::string minimal = R"({"id":")" + kId + R"(","name":"N","modules":[],"activeModulesIds":[],"extra":{"k":1}})";
    Profile profile = parseProfile(minimal);
    EXPECT_EQ(profile.id(), kId);
    EXPECT_EQ(cv::dumpValue(profile.json()), minimal);

    struct Case {
        std::string text;
        std::string error;
    };
    // Each error is a required prefix, not the full text. The empty one for "[]" therefore accepts
    // any cv::Error, and the one for "{" leaves the JSON parser's own wording open.
    const std::vector<Case> failures = {
        { R"({"id":1,"name":"N","modules":[],"activeModulesIds":[]})", "Format error: Invalid Lumetra profile" },
        { R"({"id":")" + kId + R"(","name":"N","modules":[]})", "Format error: Invalid Lumetra profile" },
        { R"({"id":")" + kId + R"(","name":"N","modules":{},"activeModulesIds":[]})", "Format error: Invalid Lumetra profile" },
        // An id is a file name: only the UUID shape gets through.
        { R"({"id":"../preferences","name":"N","modules":[],"activeModulesIds":[]})", "Format error: Invalid Lumetra profile" },
        // Not an object: refused (the two readings of the rule differ on the kind of error).
        { "[]", "" },
        { "{", "Format error: " },
    };
    for (auto& c : failures) {
        SCOPED_TRACE(c.text);
        try {
            parseProfile(c.text);
            // Reached only when parsing succeeds, which is itself a failure for each of these
            // texts.
            ADD_FAILURE() << "parsed";
        } catch (const cv::Error& error) {
            // rfind with position 0 can match only at the start, so the result 0 means the message
            // begins with the expected text.
            EXPECT_EQ(cv::errorText(error).rfind(c.error, 0), 0u) << cv::errorText(error);
        }
    }
}

TEST_F(ProfileFiles, SavingMovesTheProfileToTheEndAndAFailedWriteChangesNothing)
{
    Profile a = testProfile("A");
    Profile b = testProfile("B");
    storeProfiles({ a, b }, "typed");
    // The copy keeps A's id, so it overwrites the same key. In the list the old entry goes and the
    // new one is appended: A, B becomes B, A2.
    auto save = saveProfile(a.copyWith(cv::Value { { "name", "A2" } }));
    EXPECT_EQ(finish(save), "no error");
    EXPECT_EQ(listedNames(), (std::vector<std::string> { "B", "A2" }));
    EXPECT_EQ(globalInstanceOf<ProfilesState>()->searchQuery, "typed");
    EXPECT_EQ(parseProfile(store->text(profileStorageKey(a.id()))).name(), "A2");

    store->failWrites = true;
    // The state object itself is compared later, so publishing a new state with equal contents
    // would also fail the test.
    auto before = globalInstanceOf<ProfilesState>();
    Profile c = testProfile("C");
    auto failed = saveProfile(c);
    EXPECT_EQ(finish(failed), "Bad state: Cannot write " + profileStorageKey(c.id()) + ": No space left on device");
    EXPECT_EQ(globalInstanceOf<ProfilesState>(), before);
}

// The real file storage: one owner-only file per profile in an owner-only folder, written whole,
// and no key built from an id that is not UUID-shaped.
TEST_F(ProfileFiles, FilesAreOwnerOnlyAndWrittenWhole)
{
    // Together with the app id this puts the real storage under root/data/kestrine, inside the
    // sandbox.
    environment.set("XDG_DATA_HOME", (root / "data").string());
    cv::setFileStorageAppId("kestrine");
    setDocumentStore(std::make_shared<FileStorageDocumentStore>());
    Profile profile = testProfile("Secret");
    auto save = saveProfile(profile);
    EXPECT_EQ(finish(save), "no error");
    // Saves over an existing file; the directory listing below then shows that no temporary file
    // stays next to it.
    auto again = saveProfile(profile.copyWith(cv::Value { { "name", "Secret 2" } }));
    EXPECT_EQ(finish(again), "no error");

    fs::path folder = root / "data/kestrine/profiles";
    fs::path file = folder / (profile.id() + ".json");
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(parseProfile(readText(file)).name(), "Secret 2");
    std::vector<std::string> entries;
    for (auto& entry : fs::directory_iterator(folder))
        entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, (std::vector<std::string> { profile.id() + ".json" }));

    Profile hostile(profile.json());
    // copyWith accepts the id without parsing it, so the refusal has to come from saveProfile.
    hostile = hostile.copyWith(cv::Value { { "id", "../preferences" } });
    auto refused = saveProfile(hostile);
    EXPECT_EQ(finish(refused).rfind("Invalid argument", 0), 0u);
    // This is where "../preferences" would lead from the profiles folder if the key were built
    // from the id unchecked.
    EXPECT_FALSE(fs::exists(root / "data/kestrine/preferences.json"));
    auto removal = removeProfile("../preferences");
    EXPECT_EQ(finish(removal).rfind("Invalid argument", 0), 0u);

    // The document store and the app id are global to the process, so both are put back for the
    // tests that follow.
    setDocumentStore(store);
    cv::setFileStorageAppId(std::nullopt);
}

TEST_F(ProfileFiles, RemovalDeletesTheFileAndPublishes)
{
    Profile a = testProfile("A");
    Profile b = testProfile("B");
    storeProfiles({ a, b }, "q");
    auto remove = removeProfile(a.id());
    EXPECT_EQ(finish(remove), "no error");
    EXPECT_FALSE(stored(a));
    EXPECT_TRUE(stored(b));
    EXPECT_EQ(listedNames(), (std::vector<std::string> { "B" }));
    EXPECT_EQ(globalInstanceOf<ProfilesState>()->searchQuery, "q");
    // No tunnel belongs to the removed profile, so its removal publishes no tunnel state.
    EXPECT_TRUE(published.empty());

    // A delete that fails leaves everything as it was.
    store->failRemovals = true;
    // The delete comes before the publish: when it fails, the same state object must still be in
    // place and the document still stored.
    auto before = globalInstanceOf<ProfilesState>();
    auto failed = removeProfile(b.id());
    EXPECT_EQ(finish(failed), "Bad state: Cannot delete " + profileStorageKey(b.id()) + ": Permission denied");
    EXPECT_EQ(globalInstanceOf<ProfilesState>(), before);
    EXPECT_TRUE(stored(b));
}

// The state still names a profile whose start failed: removing it disconnects all the same.
TEST_F(ProfileFiles, RemovingTheProfileOfAFailedStartDisconnects)
{
    useHelper("missing-helper");
    Profile a = testProfile("A");
    storeProfiles({ a });
    auto connect = connectTunnel(a);
    // The returned text is ignored because the failure is checked through the tunnel state on the
    // next line.
    finish(connect);
    EXPECT_EQ(now(), "A:disconnected!Unsupported operation: " + std::string(kHelperInstallHint));
    // Drops the states of the failed start, so the sequence below holds only what the removal
    // publishes.
    published.clear();

    auto remove = removeProfile(a.id());
    EXPECT_EQ(finish(remove), "no error");
    // The dash stands for no profile: the final state no longer names A.
    EXPECT_EQ(sequence(), (std::vector<std::string> { "A:disconnecting", "-:disconnected" }));
    EXPECT_TRUE(listedNames().empty());
}

// F5: the file is gone, so the list drops the profile even when its tunnel does not stop.
TEST_F(ProfileFiles, RemovalIsPublishedWhenTheDisconnectFails)
{
    // With this helper the disconnect fails, so the error arrives after the document has already
    // been deleted.
    useHelper("ignores-all", HelperTimings { 20s, 50ms, 50ms });
    Profile a = testProfile("A");
    storeProfiles({ a });
    auto connect = connectTunnel(a);
    EXPECT_EQ(finish(connect), "no error");
    // Recorded while the connection is up, because the failed disconnect below leaves this process
    // running.
    strayChildren.push_back(host()->runningHelper->process);

    auto remove = removeProfile(a.id());
    // The caller still gets the disconnect error, although the file, the list entry and the
    // profile in the tunnel state are all gone.
    EXPECT_EQ(finish(remove), "Bad state: Helper did not stop; privileged cleanup required");
    EXPECT_TRUE(listedNames().empty());
    EXPECT_FALSE(stored(a));
    EXPECT_EQ(now(), "-:disconnected");
}

TEST_F(ProfileFiles, ConfirmedRemovalOnly)
{
    Profile a = testProfile("Office");
    storeProfiles({ a });
    std::vector<ConfirmationRequest> asked;
    bool answer = false;
    // Captures by reference, so changing answer later changes the next reply, and each request is
    // kept for inspection. The reply is completed before its task is returned, so the caller does
    // not wait for a user.
    AskConfirmation ask = [&](ConfirmationRequest request) {
        asked.push_back(request);
        cv::Completer<bool> reply;
        reply.complete(answer);
        return reply.task();
    };

    auto cancelled = confirmRemoveProfile(ask, a);
    ASSERT_TRUE(pumpUntilDone(cancelled));
    // Declining is a normal result of false, not an error, and leaves both the document and the
    // list as they were.
    EXPECT_FALSE(cancelled.result());
    EXPECT_TRUE(stored(a));
    EXPECT_EQ(listedNames(), (std::vector<std::string> { "Office" }));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, localize("global.actions.remove"));
    EXPECT_EQ(asked[0].message, "Office");
    EXPECT_EQ(asked[0].confirmLabel, localize("global.actions.remove"));

    answer = true;
    auto confirmed = confirmRemoveProfile(ask, a);
    ASSERT_TRUE(pumpUntilDone(confirmed));
    EXPECT_TRUE(confirmed.result());
    EXPECT_FALSE(stored(a));
    EXPECT_TRUE(listedNames().empty());
}

TEST_F(ProfileFiles, DuplicateGetsAFreeNameAndFreshIds)
{
    Profile work = testProfile("Work", true);
    // "Work 2" is already taken, so the copy of "Work" has to move on to "Work 3".
    storeProfiles({ work, testProfile("Work 2") });
    auto duplicate = duplicateProfile(work.id());
    EXPECT_EQ(finish(duplicate), "no error");
    Profile copy = duplicate.result();
    EXPECT_EQ(copy.name(), "Work 3");
    EXPECT_NE(copy.id(), work.id());
    EXPECT_TRUE(isStorageId(copy.id()));
    // Fatal, because the lines below index both modules.
    ASSERT_EQ(copy.modules().size(), 2u);
    EXPECT_NE(copy.modules()[0].id(), work.modules()[0].id());
    EXPECT_EQ(copy.activeModulesIds().size(), 2u);
    // The modules get new ids, so the active set must be translated to them; ids copied unchanged
    // would keep the count of two but leave this module inactive.
    EXPECT_TRUE(copy.isModuleActive(copy.modules()[1].id()));
    EXPECT_TRUE(stored(copy));
    EXPECT_EQ(listedNames(), (std::vector<std::string> { "Work", "Work 2", "Work 3" }));

    // No document was stored under this id, so the task fails with an argument error that names
    // it.
    auto missing = duplicateProfile(kId);
    EXPECT_EQ(finish(missing), "Invalid argument (id): No stored profile has this id: " + kId);
}
