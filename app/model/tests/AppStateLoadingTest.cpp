/*
 * Checks how the app's state is set up at the start: default records are registered first, then
 * preferences, profiles, rule groups and the on-demand state are loaded from the document store,
 * and the tray and the remote PCs engine are started when the platform offers them. Platform parts
 * are replaced through AppStartServices, time by a virtual scheduler, and the store by in-memory,
 * failing, slow or real file versions. Loaders report unreadable documents as log lines, which the
 * tests compare through logLines. Tests call registerAppState before a loader, except the one for
 * init, which covers that step itself.
 */
#include "app/model/AppLog.h"
#include "app/model/AppPreferences.h"
#include "app/model/AppStateLoading.h"
#include "app/model/FileStorageDocumentStore.h"
#include "app/model/Localization.h"
#include "app/model/NetworkReader.h"
#include "app/model/OnDemandCheck.h"
#include "app/model/ProfileDraft.h"
#include "app/model/ProfilesState.h"
#include "app/model/RuleGroups.h"
#include "app/model/TunnelState.h"

#include "app/model/tests/support/ModelTestState.h"

#include "corvane_core/storage/FileStorage.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_core/support/Scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace kestrine {
namespace {

// The first id sorts before the second, and the tests count on it: documents are loaded and warned
// about in key order.
constexpr const char* kGoodId = "0B7E5F1C-3C7D-4F0A-9B6E-2D9A1C3E5F70";
constexpr const char* kOtherId = "7A1D0C2B-5E4F-4A3B-8C9D-0E1F2A3B4C5D";

// Puts the id and name into the JSON text without escaping, so neither may hold a quote or a
// backslash.
std::string profileText(const char* id, const char* name)
{
    return std::string(R"({"id":")") + id + R"(","name":")" + name + R"(","modules":[],"activeModulesIds":[]})";
}

struct FakeTray : TrayController {
    std::vector<bool> refreshes;
    // Forwards to a static coroutine that gets the object as a plain pointer, so the tray has to
    // live until the task is done.
    cv::Task<void> refresh(bool force) override { return record(this, force); }
    static cv::Task<void> record(FakeTray* self, bool force)
    {
        self->refreshes.push_back(force);
        co_return;
    }
};

class AppStateLoadingTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the scheduler still exists when the timer is
    // stopped. Clearing the services drops callbacks that refer to a test's locals or to fields of
    // a derived fixture, which are gone by now.
    ~AppStateLoadingTest() override
    {
        stopOnDemandTimer();
        setAppStartServices({});
    }

    // Drives a task to its end without moving the virtual clock, so a loader that sleeps needs
    // loop->advance first. A failed ASSERT_TRUE leaves only this function, not the calling test;
    // result throws again what the task failed with.
    void run(cv::Task<void> task)
    {
        loop->runUntilIdle();
        ASSERT_TRUE(task.isDone());
        task.result();
    }

    // Leaves out the time stamps, so expected lines do not depend on a clock. Without a registered
    // log the list is empty.
    std::vector<std::string> logLines() const
    {
        std::vector<std::string> lines;
        if (auto log = globalInstanceOrNull<AppLog>())
            for (const auto& entry : log->entries)
                lines.push_back(entry.level + " " + entry.message);
        return lines;
    }

    testing::ModelTestState model;
    cv::ScopedVirtualScheduler loop;
};

TEST_F(AppStateLoadingTest, RegisterAppStateRegistersEveryDefaultRecord)
{
    // Receives the function that registerAppState installs for tunnel log lines. The service
    // lambda holds it by reference, so that service may be called only while this test body runs.
    std::function<void(std::string_view, std::string_view)> hook;
    AppStartServices services;
    services.setTunnelLogHook = [&](auto installed) { hook = std::move(installed); };
    setAppStartServices(services);
    // An armed profile, a running timer and a log line are left behind on purpose, to show that
    // registering also clears what was there.
    publishOnDemandState(OnDemandState { "X", std::nullopt, std::nullopt });
    startOnDemandTimer();
    appLog("info", "old line");

    registerAppState();

    EXPECT_FALSE(onDemandTimerRunning());
    EXPECT_FALSE(onDemandState().armedProfileId);
    EXPECT_TRUE(globalInstanceOf<AppLog>()->entries.empty());
    auto profiles = globalInstanceOf<ProfilesState>();
    EXPECT_TRUE(profiles->profiles.empty());
    EXPECT_FALSE(profiles->loaded);
    auto tunnel = globalInstanceOf<TunnelState>();
    EXPECT_EQ(tunnel->status, TunnelStatus::disconnected);
    EXPECT_EQ(tunnel->received, 0);
    EXPECT_FALSE(tunnel->profileId || tunnel->error || tunnel->connectedSince);
    EXPECT_EQ(*globalInstanceOf<AppPreferences>(), AppPreferences {});
    EXPECT_FALSE(globalInstanceOf<ProfileDraft>()->profile);
    EXPECT_FALSE(globalInstanceOf<RuleGroupsState>()->loaded);
    EXPECT_NE(currentLocale().code, "en-US");

    ASSERT_TRUE(hook);
    hook("info", "tunnel line");
    EXPECT_EQ(logLines(), std::vector<std::string> { "info tunnel line" });
}

TEST_F(AppStateLoadingTest, ProfilesSkipUnreadableFilesAndKeepTheSearchText)
{
    registerAppState();
    // In key order the five documents are broken JSON, the good profile, the one with a differing
    // id, the one whose name is not valid UTF-8, and notes.txt. The last is passed over without a
    // warning, so one profile and three warnings remain.
    model.store->put(std::string("profiles/") + kGoodId + ".json", profileText(kGoodId, "Good"));
    model.store->put("profiles/0000AAAA-0000-4000-8000-000000000000.json", "{not json");
    model.store->put("profiles/notes.txt", "hello");
    model.store->put(std::string("profiles/") + kOtherId + ".json", "{\"name\":\"\xff\"}");
    // The document's id is not its file name: a save or delete would miss it.
    model.store->put("profiles/1111BBBB-0000-4000-8000-000000000000.json", profileText(kOtherId, "Moved"));
    publishProfilesState(ProfilesState { {}, false, "wor" });

    run(loadProfiles());

    auto state = globalInstanceOf<ProfilesState>();
    ASSERT_EQ(state->profiles.size(), 1u);
    EXPECT_EQ(state->profiles[0].name(), "Good");
    EXPECT_TRUE(state->loaded);
    EXPECT_EQ(state->searchQuery, "wor");
    auto lines = logLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("warning Skipping unreadable profile profiles/0000AAAA-0000-4000-8000-000000000000.json: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("warning Skipping unreadable profile profiles/1111BBBB-", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind(std::string("warning Skipping unreadable profile profiles/") + kOtherId + ".json: ", 0), 0u) << lines[2];
    for (const auto& line : lines)
        EXPECT_EQ(line.find("notes.txt"), std::string::npos);
}

class FailingListStore : public MemoryDocumentStore {
public:
    cv::Task<std::vector<std::string>> list(std::string prefix) override { return fail(std::move(prefix)); }
    static cv::Task<std::vector<std::string>> fail(std::string prefix)
    {
        throw cv::StateError("cannot list " + prefix);
        co_return std::vector<std::string> {};
    }
};

TEST_F(AppStateLoadingTest, AListingFailureIsAnErrorAndStillLoads)
{
    registerAppState();
    setDocumentStore(std::make_shared<FailingListStore>());
    run(loadProfiles());
    run(loadRuleGroups());
    // The flag tells that the attempt is over, not that it worked: it is set although nothing
    // could be listed. The failure is logged as an error, where a single bad document is a
    // warning.
    EXPECT_TRUE(globalInstanceOf<ProfilesState>()->loaded);
    EXPECT_TRUE(globalInstanceOf<RuleGroupsState>()->loaded);
    EXPECT_EQ(logLines(), (std::vector<std::string> { "error Unable to list profiles: Bad state: cannot list profiles/",
                              "error Unable to list rule groups: Bad state: cannot list rule-groups/" }));
}

// Reads that take their time (later keys sooner), counting how many are under way at once.
class SlowReadStore : public MemoryDocumentStore {
public:
    int running = 0;
    int mostRunning = 0;
    int reads = 0;
    cv::Task<cv::Bytes> read(std::string key) override { return slowRead(this, std::move(key)); }
    static cv::Task<cv::Bytes> slowRead(SlowReadStore* self, std::string key)
    {
        // Numbers the reads in the order of the calls. The delays run from 50 ms down to 44 ms and
        // start over, so of seven reads begun together the seventh finishes first.
        int order = self->reads++;
        self->mostRunning = std::max(self->mostRunning, ++self->running);
        co_await cv::sleepFor(std::chrono::milliseconds(50 - order % 7));
        // Taken back before the error below, so a failed read does not stay counted.
        --self->running;
        // 0000000D is 13 in hexadecimal, the key of ids[13] in the test that follows.
        if (key.find("0000000D") != std::string::npos)
            throw cv::StateError("disk error");
        // The qualified name calls the base class; a plain read would come back to this override.
        auto answer = self->MemoryDocumentStore::read(std::move(key));
        co_return co_await answer;
    }
};

TEST_F(AppStateLoadingTest, ProfilesAreReadSeveralAtATimeAndKeepTheirKeyOrder)
{
    registerAppState();
    auto slow = std::make_shared<SlowReadStore>();
    setDocumentStore(slow);
    std::vector<std::string> ids;
    for (int i = 0; i < 40; ++i) {
        char id[37];
        std::snprintf(id, sizeof id, "%08X-0000-4000-8000-000000000000", i);
        ids.push_back(id);
        slow->put("profiles/" + ids.back() + ".json", profileText(id, id));
    }

    auto loading = loadProfiles();
    // Ample time: even one after another, 40 reads of at most 50 ms take two seconds. The run
    // below then only collects the result.
    loop->advance(std::chrono::seconds(10));
    run(std::move(loading));

    EXPECT_GT(slow->mostRunning, 1);
    EXPECT_LE(slow->mostRunning, static_cast<int>(kDocumentsInFlight));
    auto state = globalInstanceOf<ProfilesState>();
    std::vector<std::string> loaded;
    for (const auto& profile : state->profiles)
        loaded.push_back(profile.id());
    std::vector<std::string> expected = ids;
    // Takes out the failing document; the other 39 must come in key order although their reads
    // ended in another order.
    expected.erase(expected.begin() + 13);
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ(logLines(), std::vector<std::string> { "warning Skipping unreadable profile profiles/" + ids[13] + ".json: Bad state: disk error" });
}

TEST_F(AppStateLoadingTest, RuleGroupsLoadInKeyOrder)
{
    registerAppState();
    // B is stored first, so the order A, B in the result does not follow the order of storing.
    model.store->put(std::string("rule-groups/") + kOtherId + ".json",
        std::string(R"({"id":")") + kOtherId + R"(","name":"B","included":["10.0.0.0/8"],"excluded":[]})");
    model.store->put(std::string("rule-groups/") + kGoodId + ".json",
        std::string(R"({"id":")") + kGoodId + R"(","name":"A","included":[],"excluded":[]})");
    model.store->put("rule-groups/0000AAAA-0000-4000-8000-000000000000.json", "[1]");
    run(loadRuleGroups());
    auto state = globalInstanceOf<RuleGroupsState>();
    ASSERT_EQ(state->groups.size(), 2u);
    EXPECT_EQ(state->groups[0].name, "A");
    EXPECT_EQ(state->groups[1].name, "B");
    auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("warning Skipping unreadable rule group rule-groups/0000AAAA-0000-4000-8000-000000000000.json: ", 0), 0u);
}

TEST_F(AppStateLoadingTest, PreferencesTable)
{
    // A file is taken as a whole or not at all: one wrong-typed flag turns down the grid layout as
    // well, although AppPreferences::fromJson alone would keep it. A missing file is the one case
    // that falls back without a warning.
    struct Case {
        std::optional<std::string> file;
        bool loads;
    };
    const Case cases[] = {
        { std::nullopt, false },
        { R"({"layout":"grid","appearance":"dark"})", true },
        { R"({"layout":"grid","keepsInMenu":"yes"})", false },
        { "[]", false },
        { "{\"layout\":\"\xff\"}", false },
    };
    for (const auto& c : cases) {
        // Registers fresh defaults and an empty log, so nothing carries over from the row before.
        registerAppState();
        model.store->remove("preferences.json").detach();
        if (c.file)
            model.store->put("preferences.json", *c.file);
        run(loadPreferences());
        auto preferences = *globalInstanceOf<AppPreferences>();
        auto lines = logLines();
        if (c.loads) {
            EXPECT_EQ(preferences.layout, ProfilesLayout::grid);
            EXPECT_EQ(preferences.appearance, SystemAppearance::dark);
            EXPECT_TRUE(preferences.keepsInMenu);
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_EQ(preferences, AppPreferences {}) << c.file.value_or("(missing)");
            if (c.file) {
                ASSERT_EQ(lines.size(), 1u) << *c.file;
                EXPECT_EQ(lines[0].rfind("warning Unable to read preferences: ", 0), 0u) << lines[0];
            } else {
                EXPECT_TRUE(lines.empty());
            }
        }
    }
}

class TrayProbeTest : public AppStateLoadingTest {
protected:
    void SetUp() override
    {
        AppStartServices services;
        // The lambdas read the fixture's fields when called, so a test can set registeredAfter or
        // the login flags after SetUp. With registeredAfter at 5, the sixth check is the first to
        // answer true.
        services.hasNativeBinding = [this](const std::string& name) {
            if (name == "tray.show") {
                ++trayChecks;
                return trayChecks > registeredAfter;
            }
            return name == "launchAtLogin.isEnabled" && loginBinding;
        };
        services.afterNextFrame = [this](std::function<void()> callback) { frames.push_back(std::move(callback)); };
        services.isLaunchAtLoginEnabled = [this] { return loginAnswer(this); };
        services.trayController = tray;
        setAppStartServices(services);
    }

    static cv::Task<bool> loginAnswer(TrayProbeTest* self)
    {
        if (self->loginFails)
            throw cv::StateError("no login item");
        co_return true;
    }

    // Runs the loop, drawing the frame 100 ms after it was asked for.
    void drawFrameAfter100ms()
    {
        loop->runUntilIdle();
        ASSERT_EQ(frames.size(), 1u);
        loop->advance(std::chrono::milliseconds(100));
        // Moved out and the list cleared before the call, so the callback may ask for another
        // frame without disturbing the vector it came from.
        auto frame = std::move(frames.front());
        frames.clear();
        frame();
        loop->runUntilIdle();
    }

    std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
    std::vector<std::function<void()>> frames;
    int trayChecks = 0;
    // More than the 41 checks of a whole probe, so by default the tray never appears.
    int registeredAfter = 1000;
    bool loginBinding = false;
    bool loginFails = false;
};

TEST_F(TrayProbeTest, RegisteredBetweenTheFifthAndSixthChecks)
{
    registerAppState();
    registeredAfter = 5;
    auto start = loop->now();
    auto task = startTrayWhenAvailable(tray);
    drawFrameAfter100ms();
    loop->advance(std::chrono::milliseconds(999));
    EXPECT_TRUE(tray->refreshes.empty());
    loop->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(task.isDone());
    task.result();
    // 100 ms for the frame and 1000 ms of probing. This fits one check before the frame, one right
    // after it and the rest 250 ms apart: checks 3 to 6 add 4 times 250.
    EXPECT_EQ(loop->now() - start, std::chrono::milliseconds(1100));
    EXPECT_EQ(trayChecks, 6);
    EXPECT_EQ(tray->refreshes, std::vector<bool> { true });
    ASSERT_TRUE(tray->timer);

    // Then a refresh without force every 250 ms; a second start adds no second timer.
    loop->advance(std::chrono::milliseconds(500));
    EXPECT_EQ(tray->refreshes, (std::vector<bool> { true, false, false }));
    auto again = startTrayWhenAvailable(tray);
    loop->runUntilIdle();
    again.result();
    loop->advance(std::chrono::milliseconds(250));
    // Three refreshes so far, one from the second start and one from a single timer tick make 5; a
    // second timer would make it 6.
    EXPECT_EQ(tray->refreshes.size(), 5u);
    // The repeating timer is ended here, since the fixture's destructor stops only the on-demand
    // timer.
    cv::scheduler().cancel(*tray->timer);
    tray->timer.reset();
}

TEST_F(TrayProbeTest, NeverRegisteredWarnsAfterTheWholeProbe)
{
    registerAppState();
    auto start = loop->now();
    auto task = startTrayWhenAvailable(tray);
    drawFrameAfter100ms();
    loop->advance(std::chrono::milliseconds(9749));
    EXPECT_FALSE(task.isDone());
    loop->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(task.isDone());
    // The same spacing as in the test before: 100 ms for the frame and 39 times 250, or 9750 ms,
    // up to check 41, after which the probe gives up.
    EXPECT_EQ(loop->now() - start, std::chrono::milliseconds(9850));
    EXPECT_EQ(trayChecks, 41);
    EXPECT_EQ(logLines(), std::vector<std::string> { "warning No tray on this desktop: the tray binding is not registered." });
    EXPECT_TRUE(tray->refreshes.empty());
    EXPECT_FALSE(tray->timer);
}

TEST_F(TrayProbeTest, ReadLaunchAtLogin)
{
    registerAppState();
    globalInstanceOf(AppPreferences {}.copyWith({ .launchesOnLogin = true }));
    auto answer = [this] {
        auto task = readLaunchAtLogin();
        loop->runUntilIdle();
        return task.result();
    };
    // No platform method: the preference.
    EXPECT_TRUE(answer());
    // The preference stays false from here on, so a true below is the platform's answer and the
    // last false is the fallback.
    globalInstanceOf(AppPreferences {});
    EXPECT_FALSE(answer());
    // The method answers.
    loginBinding = true;
    EXPECT_TRUE(answer());
    EXPECT_TRUE(logLines().empty());
    // The method fails: a warning and the preference.
    loginFails = true;
    EXPECT_FALSE(answer());
    EXPECT_EQ(logLines(), std::vector<std::string> { "warning Unable to read the login item: Bad state: no login item" });
}

class RemotePcsStartTest : public AppStateLoadingTest {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/kestrine-autostart-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        AppStartServices services;
        services.remotePcsAutostartPath = [this] { return directory + "/corvane-vpn-remote-pcs.desktop"; };
        services.remotePcsEngine = [this] { return engine(this); };
        setAppStartServices(services);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    static cv::Task<void> engine(RemotePcsStartTest* self)
    {
        ++self->starts;
        if (self->engineFails)
            throw cv::StateError("engine missing");
        co_return;
    }

    std::string directory;
    int starts = 0;
    bool engineFails = false;
};

TEST_F(RemotePcsStartTest, StartsOnlyWithTheAutostartEntryAndIgnoresFailures)
{
    registerAppState();
    run(startRemotePcsIfAutostarted());
    EXPECT_EQ(starts, 0);

    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the state is loaded.
    std::ofstream(directory + "/corvane-vpn-remote-pcs.desktop") << "[Desktop Entry]\n";
    run(loadAppStateAtStart());
    EXPECT_EQ(starts, 1);

    // A failing start is still counted, but its error neither comes out of the task nor reaches
    // the log.
    engineFails = true;
    run(loadAppStateAtStart());
    EXPECT_EQ(starts, 2);
    EXPECT_TRUE(logLines().empty());
}

TEST_F(AppStateLoadingTest, InitAppStateLoadsEverythingWithoutWaiting)
{
    model.store->put(std::string("profiles/") + kGoodId + ".json", profileText(kGoodId, "Good"));
    model.store->put("preferences.json", R"({"layout":"grid"})");
    model.store->put("on-demand.json", std::string(R"({"armedProfileId":")") + kGoodId + "\"}");

    auto init = appStatePlugin().init(cv::CVPluginContext {});
    // Checked before the loop runs: init does not wait for the loading, which is completed by
    // runUntilIdle below.
    ASSERT_TRUE(init.isDone());
    init.result();
    loop->runUntilIdle();

    EXPECT_EQ(globalInstanceOf<AppPreferences>()->layout, ProfilesLayout::grid);
    auto profiles = globalInstanceOf<ProfilesState>();
    EXPECT_TRUE(profiles->loaded);
    ASSERT_EQ(profiles->profiles.size(), 1u);
    EXPECT_TRUE(globalInstanceOf<RuleGroupsState>()->loaded);
    EXPECT_EQ(onDemandState().armedProfileId, kGoodId);
    EXPECT_TRUE(onDemandTimerRunning());
    EXPECT_TRUE(appStatePlugin().entryKinds.empty());
}

} // namespace
} // namespace kestrine

namespace kestrine {
namespace {

// The start over the real file storage: what a write cut short left beside the documents is removed
// with one line, and each entry the loader refuses (a link, the folder itself a link) is said once.
class StoredFilesStartTest : public AppStateLoadingTest {
protected:
    // The base fixture and its in-memory store exist by now, so the file storage set here replaces
    // that store. The variable and the app id together give the folder that data names: the
    // temporary directory plus kestrine.
    StoredFilesStartTest()
    {
        environment.set("XDG_DATA_HOME", temp.path());
        cv::setFileStorageAppId("kestrine");
        setDocumentStore(std::make_shared<FileStorageDocumentStore>());
    }
    // Undone here, while temp and environment still exist and before the base class is taken down.
    ~StoredFilesStartTest() override
    {
        setDocumentStore(model.store);
        cv::setFileStorageAppId(std::nullopt);
    }
    // Writes straight to the disk, past the store, so a test can leave files that no finished
    // write would leave.
    void put(const std::string& key, const std::string& text)
    {
        std::filesystem::create_directories(std::filesystem::path(data / key).parent_path());
        std::ofstream(data / key) << text;
    }

    cv::testing::TemporaryDirectory temp;
    cv::testing::ScopedEnvironment environment;
    std::filesystem::path data = std::filesystem::path(temp.path()) / "kestrine";
};

TEST_F(StoredFilesStartTest, TemporariesOfCutShortWritesGoAndRefusedFilesAreSaidOnce)
{
    registerAppState();
    put(std::string("profiles/") + kGoodId + ".json", profileText(kGoodId, "Good"));
    // One leftover belongs to a document that exists and the next to one that is only a link; both
    // go, which makes the 2 in the expected line.
    put(std::string("profiles/") + kGoodId + ".json.tmp-0123456789ab", profileText(kGoodId, "Half"));
    put(std::string("profiles/") + kOtherId + ".json.tmp-ba9876543210", profileText(kOtherId, "Other"));
    put("preferences.json.tmp-aaaaaaaaaaaa", "{}");
    put("rule-groups/x.json.tmp-bbbbbbbbbbbb", "{}");
    put("elsewhere.json", profileText(kOtherId, "Linked"));
    // The link's name and the id inside its target agree, so the profile would load if the link
    // were followed. The single loaded profile shows that it was not.
    std::filesystem::create_symlink(data / "elsewhere.json", data / "profiles" / (std::string(kOtherId) + ".json"));

    // The order of these calls sets the order of the expected lines. Each loader clears its own
    // folder: the first reports 1 file and leaves those in the subfolders to the others.
    run(loadPreferences());
    run(loadProfiles());
    run(loadRuleGroups());

    auto state = globalInstanceOf<ProfilesState>();
    ASSERT_EQ(state->profiles.size(), 1u);
    EXPECT_EQ(state->profiles[0].name(), "Good");
    for (const char* left : { "preferences.json.tmp-aaaaaaaaaaaa", "rule-groups/x.json.tmp-bbbbbbbbbbbb" })
        EXPECT_FALSE(std::filesystem::exists(data / left)) << left;
    for (const auto& entry : std::filesystem::directory_iterator(data / "profiles"))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    EXPECT_TRUE(std::filesystem::exists(data / "elsewhere.json"));
    std::vector<std::string> expected {
        "info Removed 1 temporary file left by an unfinished write in the documents' folder.",
        "info Removed 2 temporary files left by an unfinished write in profiles/.",
        std::string("warning Skipping unreadable profile profiles/") + kOtherId + ".json: Bad state: a symbolic link is not followed",
        "info Removed 1 temporary file left by an unfinished write in rule-groups/.",
    };
    EXPECT_EQ(logLines(), expected);
}

TEST_F(StoredFilesStartTest, AProfilesFolderThatIsALinkIsSaid)
{
    registerAppState();
    std::filesystem::create_directories(std::filesystem::path(temp.path()) / "real");
    std::ofstream(std::filesystem::path(temp.path()) / "real" / (std::string(kGoodId) + ".json")) << profileText(kGoodId, "Good");
    std::filesystem::create_directories(data);
    // The folder behind the link holds a valid profile, so the empty list shows that the link was
    // not followed. The single warning names the folder and not a file in it.
    std::filesystem::create_symlink(std::filesystem::path(temp.path()) / "real", data / "profiles");
    run(loadProfiles());
    EXPECT_TRUE(globalInstanceOf<ProfilesState>()->profiles.empty());
    EXPECT_EQ(logLines(), std::vector<std::string> { "warning Skipping unreadable profile profiles: Bad state: a symbolic link is not followed" });
}

} // namespace
} // namespace kestrine
