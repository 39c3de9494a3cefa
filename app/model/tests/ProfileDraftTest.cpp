/*
 * Drives the profile draft and the list of profiles through the global registry: tests register a
 * state, call a model function and read back the instance that is then registered. Draft edits
 * take effect at once, whereas saves return tasks that need the virtual scheduler to run before
 * their result is read. Comparing instance pointers shows whether a call registered something new
 * or left the old state in place.
 */
#include "app/model/ProfileDraft.h"
#include "app/model/ProfilesState.h"

#include "app/model/tests/support/ModelTestState.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Scheduler.h"

#include <gtest/gtest.h>

using namespace kestrine;

namespace {

// googletest builds a new fixture for each test. Members are destroyed in reverse order, so the
// scheduler goes before the model state it was working with. ProfilesStateTest is an alias, which
// gives the list tests their own suite name with the same set-up.
class ProfileDraftTest : public ::testing::Test {
protected:
    kestrine::testing::ModelTestState state;
    cv::ScopedVirtualScheduler loop;
};

using ProfilesStateTest = ProfileDraftTest;

// Each call makes a fresh id, so two profiles with the same name are still different profiles.
Profile named(std::string name)
{
    return Profile::empty(std::move(name));
}

} // namespace

TEST_F(ProfileDraftTest, UpdatingWithoutAProfileRegistersNothing)
{
    auto empty = resetProfileDraft();
    bool called = false;
    updateProfileDraft([&](const Profile& p) {
        called = true;
        return p;
    });
    putModuleInDraft(defaultModuleJson("DNS"));
    EXPECT_FALSE(called);
    // The same pointer as before proves that neither call registered a replacement draft.
    EXPECT_EQ(globalInstanceOf<ProfileDraft>(), empty);

    // Nothing registered at all is the same as no profile.
    appGlobals().resetForTesting();
    updateProfileDraft([](const Profile& p) { return p.copyWith(cv::Value { { "name", "x" } }); });
    EXPECT_FALSE(globalInstanceOrNull<ProfileDraft>());
}

TEST_F(ProfileDraftTest, NewDraftsAreNewAndUpdatesKeepTheFlag)
{
    Profile profile = startNewProfileDraft("Work");
    auto draft = globalInstanceOf<ProfileDraft>();
    ASSERT_TRUE(draft->profile);
    EXPECT_TRUE(draft->isNew);
    EXPECT_EQ(draft->profile->id(), profile.id());
    EXPECT_EQ(profile.name(), "Work");

    updateProfileDraft([](const Profile& p) { return p.copyWith(cv::Value { { "name", "Office" } }); });
    auto updated = globalInstanceOf<ProfileDraft>();
    // An update registers another instance and leaves the earlier one as it was, so the pointers
    // differ.
    EXPECT_NE(updated, draft);
    EXPECT_TRUE(updated->isNew);
    EXPECT_EQ(updated->profile->name(), "Office");

    // Starting from false shows that the flag is carried over from the previous draft and not set
    // to true by an update.
    globalInstanceOf(ProfileDraft { profile, false });
    updateProfileDraft([](const Profile& p) { return p; });
    EXPECT_FALSE(globalInstanceOf<ProfileDraft>()->isNew);
}

TEST_F(ProfileDraftTest, PutModuleInDraftLeavesActivationAlone)
{
    Module dns = defaultModuleJson("DNS");
    Module ip = defaultModuleJson("IP");
    // One module active and one inactive: putModuleInDraft takes no activation argument, so both
    // must come out as they went in.
    Profile profile = named("p").withModule(dns, true).withModule(ip, false);
    globalInstanceOf(ProfileDraft { profile, false });

    putModuleInDraft(dns.withValueKey("servers", cv::Value::array({ "1.1.1.1" })));
    putModuleInDraft(ip.withValueKey("mtu", cv::Value(1400)));
    Module added = defaultModuleJson("HTTPProxy");
    putModuleInDraft(added);

    Profile result = *globalInstanceOf<ProfileDraft>()->profile;
    auto modules = result.modules();
    ASSERT_EQ(modules.size(), 3u);
    EXPECT_EQ(modules[0].value()["servers"], cv::Value::array({ "1.1.1.1" }));
    EXPECT_EQ(modules[1].value()["mtu"], 1400);
    EXPECT_EQ(modules[2].id(), added.id());
    // The added HTTPProxy is appended as the third module but stays inactive, so the DNS id is
    // still the only active one.
    EXPECT_EQ(result.activeModulesIds().ids(), (std::vector<std::string> { dns.id() }));
}

TEST_F(ProfilesStateTest, ByIdFindsTheFirstProfileWithTheId)
{
    Profile a = named("A");
    Profile b = named("B");
    // copyWith changes just the name, so the first and third entries share an id and the lookup
    // must stop at the first.
    ProfilesState profiles { { a, b, a.copyWith(cv::Value { { "name", "A again" } }) }, true, "" };
    EXPECT_EQ(profiles.byId(a.id())->name(), "A");
    EXPECT_EQ(profiles.byId(b.id())->name(), "B");
    EXPECT_FALSE(profiles.byId("nope"));
}

TEST_F(ProfilesStateTest, UniqueProfileNameTakesTheFirstFreeNumberFromTwo)
{
    ProfilesState profiles { { named("Work"), named("Work 2"), named("Work 4"), named("Home 3") }, true, "" };
    // "Work" and "Work 2" are taken, so 3 is the first free number even though 4 is in use. "Home"
    // is free because "Home 3" is another name. A name that already ends in a number gets a
    // further suffix: "Work 2" becomes "Work 2 2", not "Work 3".
    EXPECT_EQ(uniqueProfileName(profiles, "Work"), "Work 3");
    EXPECT_EQ(uniqueProfileName(profiles, "Home"), "Home");
    EXPECT_EQ(uniqueProfileName(profiles, "Work 2"), "Work 2 2");
    EXPECT_EQ(uniqueProfileName(ProfilesState {}, ""), "");
}

TEST_F(ProfilesStateTest, SaveProfileWritesTheFileAndReplacesItsNamesake)
{
    Profile a = named("A");
    Profile b = named("B");
    // Registered as not loaded, so the true value read later must come from the save, while the
    // search query has to survive it.
    publishProfilesState(ProfilesState { { a, b }, false, "query" });

    Profile renamed = a.copyWith(cv::Value { { "name", "A2" } });
    auto task = saveProfile(renamed);
    loop->runUntilIdle();
    task.result();

    // The key is built from the id, so a renamed profile overwrites its own file.
    EXPECT_EQ(state.store->text("profiles/" + a.id() + ".json"), cv::dumpValue(renamed.json()));
    auto stored = globalInstanceOf<ProfilesState>();
    ASSERT_EQ(stored->profiles.size(), 2u);
    // The old entry is matched by id and removed, and the saved profile goes to the end: A, B
    // becomes B, A2.
    EXPECT_EQ(stored->profiles[0].name(), "B");
    EXPECT_EQ(stored->profiles[1].name(), "A2");
    EXPECT_TRUE(stored->loaded);
    EXPECT_EQ(stored->searchQuery, "query");
}

// Refuses the write of one key.
class RefusingStore : public MemoryDocumentStore {
public:
    std::string refusedKey;
    cv::Task<void> write(std::string key, cv::Bytes bytes) override
    {
        if (key == refusedKey)
            return refuse();
        return MemoryDocumentStore::write(std::move(key), std::move(bytes));
    }
    // The co_return is never reached but makes this a coroutine, so the exception is raised inside
    // the task and not by the call to write.
    static cv::Task<void> refuse()
    {
        throw cv::StateError("disk full");
        co_return;
    }
};

TEST_F(ProfilesStateTest, SaveProfilesWritesABatchAndRegistersTheWrittenOnesOnce)
{
    auto refusing = std::make_shared<RefusingStore>();
    setDocumentStore(refusing);
    Profile a = named("A");
    Profile b = named("B");
    publishProfilesState(ProfilesState { { a, b }, false, "query" });
    Profile forged(cv::Value { { "id", "../preferences" }, { "name", "x" }, { "modules", cv::Value::array() },
        { "activeModulesIds", cv::Value::array() } });
    Profile lost = named("Lost");
    refusing->refusedKey = "profiles/" + lost.id() + ".json";
    Profile c = named("C");
    Profile renamed = a.copyWith(cv::Value { { "name", "A2" } });

    // One good profile, one with an unusable id, one whose write fails and one rename. The results
    // line up with the input by index, null meaning success, and the last entry shows that earlier
    // failures do not stop the batch.
    auto task = saveProfiles({ c, forged, lost, renamed });
    loop->runUntilIdle();
    auto failures = task.result();

    ASSERT_EQ(failures.size(), 4u);
    EXPECT_FALSE(failures[0]);
    EXPECT_THROW(std::rethrow_exception(failures[1]), cv::ArgumentError);
    EXPECT_EQ(cv::errorText(failures[2]), "Bad state: disk full");
    EXPECT_FALSE(failures[3]);
    auto stored = globalInstanceOf<ProfilesState>();
    std::vector<std::string> names;
    for (const auto& profile : stored->profiles)
        names.push_back(profile.name());
    // A is replaced by id, and the written profiles follow B in batch order.
    EXPECT_EQ(names, (std::vector<std::string> { "B", "C", "A2" }));
    EXPECT_TRUE(stored->loaded);
    EXPECT_EQ(stored->searchQuery, "query");
    EXPECT_EQ(refusing->files().size(), 2u);

    // Nothing written: nothing registered.
    auto none = saveProfiles({ lost.copyWith(cv::Value { { "name", "Lost again" } }) });
    loop->runUntilIdle();
    // The renamed copy keeps its id and so still maps to the refused key.
    EXPECT_TRUE(none.result()[0]);
    EXPECT_EQ(globalInstanceOf<ProfilesState>(), stored);
}

TEST_F(ProfilesStateTest, SaveProfileRefusesIdsThatAreNoStorageKeys)
{
    auto before = publishProfilesState(ProfilesState {});
    Profile forged(cv::Value { { "id", "../preferences" }, { "name", "x" }, { "modules", cv::Value::array() },
        { "activeModulesIds", cv::Value::array() } });
    auto task = saveProfile(forged);
    loop->runUntilIdle();
    // The refusal comes out of the task's result, not out of the call to saveProfile.
    EXPECT_THROW(task.result(), cv::ArgumentError);
    EXPECT_TRUE(state.store->files().empty());
    EXPECT_EQ(globalInstanceOf<ProfilesState>(), before);
}
