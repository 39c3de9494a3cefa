#include "corvane_core/database/Database.h"
#include "corvane_core/database/OfflineReplay.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

using namespace cv;
using namespace std::chrono_literals;

namespace {

template<typename T>
std::string failureOf(Task<T> task)
{
    try {
        task.result();
    } catch (const std::exception& e) {
        return errorText(e);
    }
    return "no failure";
}

const std::string kNoAdapter = "Bad state: CV.Database has no configured adapter. Configure SQLite or another database adapter before use.";

} // namespace

TEST(Database, EveryOperationEndsWithoutAnAdapter)
{
    EXPECT_EQ(failureOf(ensurePagesCollection()), kNoAdapter);
    EXPECT_EQ(selectStatement("corvane_pages", { "route", "document" }), "SELECT route, document FROM corvane_pages");
    EXPECT_EQ(failureOf(buildSelect(database(), "corvane_pages", { "route", "document" })), kNoAdapter);
    EXPECT_EQ(selectStatement("main.corvane_pages", { "route" }), "SELECT route FROM main.corvane_pages");
}

TEST(Database, NamesAreCheckedBeforeAnySql)
{
    struct Case {
        std::string collection;
        std::vector<std::string> fields;
        std::string expected;
    };
    std::vector<Case> cases = {
        { "a.b.c", { "route" }, "Invalid argument (name): Not a collection name: a.b.c" },
        { "pages", { "1x" }, "Invalid argument (name): Not a collection or field name: 1x" },
        { "pages; DROP TABLE x", { "route" }, "Invalid argument (name): Not a collection or field name: pages; DROP TABLE x" },
        { "pages", { "route, secret" }, "Invalid argument (name): Not a collection or field name: route, secret" },
        { "a.", { "route" }, "Invalid argument (name): Not a collection or field name: " },
    };
    for (auto& c : cases) {
        try {
            selectStatement(c.collection, c.fields);
            ADD_FAILURE() << c.collection;
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.text(), c.expected);
        }
    }
}

TEST(Database, TenantPredicateWholeWords)
{
    EXPECT_NO_THROW(checkTenantPredicate("SELECT * FROM orders"));
    tenantOwnedCollections() = { "orders" };
    try {
        checkTenantPredicate("SELECT * FROM Orders WHERE id = ?");
        ADD_FAILURE();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "This statement names orders, whose rows belong to a tenant, and does not mention cv_tenant -- so it reads "
                               "or writes across every tenant. Add the predicate, or say so with CV.Database.acrossTenants(() => ...) if "
                               "crossing tenants is what this is for.");
    }
    EXPECT_NO_THROW(checkTenantPredicate("SELECT * FROM orders WHERE cv_tenant = ?"));
    EXPECT_NO_THROW(checkTenantPredicate("SELECT * FROM orders_archive"));
    EXPECT_NO_THROW(CVDatabase::acrossTenants([] { checkTenantPredicate("SELECT * FROM orders"); }));
    EXPECT_EQ(failureOf(database().query("SELECT * FROM orders")).rfind("Bad state: This statement names orders", 0), 0u);
    tenantOwnedCollections().clear();
}

TEST(OfflineStoreFile, PragmasAndOwnerOnlyFile)
{
    auto dir = std::filesystem::temp_directory_path() / ("cv-offline-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto store = openSqliteStore((dir / "kestrine.offline.sqlite").string());
    EXPECT_EQ(store->pragma("journal_mode"), "wal");
    EXPECT_EQ(store->pragma("foreign_keys"), "1");
    EXPECT_EQ(store->pragma("busy_timeout"), "5000");
    store->execute("CREATE TABLE t (v TEXT)");
    store->execute("INSERT INTO t (v) VALUES (?)", { "x'); DROP TABLE t; --" });
    struct stat st {};
    stat((dir / "kestrine.offline.sqlite").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_THROW(store->pragma("journal_mode; DROP TABLE t"), ArgumentError);
    store.reset();
    std::filesystem::remove_all(dir);
}

TEST(OfflineStoreFile, DirectoryRules)
{
    std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", "/home/u", 1);
    unsetenv("XDG_DATA_HOME");
    struct Case {
        const char* value;
        std::string expected;
    };
    std::vector<Case> cases = {
        { "/var/offline/", "/var/offline" },
        { "/var/offline//", "/var/offline" },
        { "/", "/home/u/.local/share/kestrine/corvane-offline" },
        { " ", "/home/u/.local/share/kestrine/corvane-offline" },
        { "/srv/x", "/srv/x" },
    };
    for (auto& c : cases) {
        setenv("CORVANE_OFFLINE_DIR", c.value, 1);
        EXPECT_EQ(appDataSubdirectory("CORVANE_OFFLINE_DIR", "corvane-offline"), c.expected) << c.value;
    }
    unsetenv("CORVANE_OFFLINE_DIR");
    unsetenv("CORVANE_ANALYTICS_DIR");
    setenv("XDG_DATA_HOME", "/data/", 1);
    EXPECT_EQ(appDataSubdirectory(), "/data/kestrine/corvane-analytics");
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", savedHome.c_str(), 1);
    // In test mode the store stays in memory.
    auto store = openOfflineStore();
    EXPECT_TRUE(store.result()->isInMemory());
}

namespace {

class FailingModel : public OfflineModel {
public:
    explicit FailingModel(int* runs, bool* fail) : m_runs(runs), m_fail(fail) { }
    Task<void> replay(Sender) override
    {
        ++*m_runs;
        if (*m_fail)
            throw StateError("backend said 503");
        co_return;
    }

private:
    int* m_runs;
    bool* m_fail;
};

class SlowModel : public OfflineModel {
public:
    explicit SlowModel(int* runs) : m_runs(runs) { }
    Task<void> replay(Sender) override
    {
        ++*m_runs;
        co_await sleepFor(1s);
    }

private:
    int* m_runs;
};

Task<int> acceptEverything(Value) { co_return 200; }

Task<std::shared_ptr<OfflineModel>> makeFailing(int* runs, bool* fail)
{
    co_return std::make_shared<FailingModel>(runs, fail);
}

Task<std::shared_ptr<OfflineModel>> makeSlow(int* runs) { co_return std::make_shared<SlowModel>(runs); }

class Replay : public ::testing::Test {
protected:
    void SetUp() override { OfflineReplay::instance().resetForTesting(); }
    void TearDown() override { OfflineReplay::instance().resetForTesting(); }
    OfflineReplayHooks hooks()
    {
        return { [] { return true; }, {}, acceptEverything, [this](const std::string& m) { warnings.push_back(m); } };
    }
    ScopedVirtualScheduler loop;
    Broadcast<bool> notifications;
    std::vector<std::string> warnings;
};

} // namespace

TEST_F(Replay, WithoutModelsNothingHappens)
{
    auto& replay = OfflineReplay::instance();
    replay.start(hooks(), notifications);
    notifications.emit(true);
    loop->runUntilIdle();
    EXPECT_FALSE(replay.running());
    EXPECT_FALSE(replay.retryPending());
    EXPECT_EQ(loop->pendingTimers(), 0u);
}

TEST_F(Replay, FailedPassesBackOffAndASuccessResets)
{
    auto& replay = OfflineReplay::instance();
    int runs = 0;
    bool fail = true;
    replay.registerModel("notes", [&](std::shared_ptr<OfflineStore>) { return makeFailing(&runs, &fail); });
    replay.start(hooks(), notifications);
    loop->runUntilIdle();
    ASSERT_EQ(runs, 1);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Offline sync for notes could not run: Bad state: backend said 503");

    std::vector<long> delays;
    for (int i = 0; i < 10; ++i) {
        auto before = loop->now();
        int runsBefore = runs;
        while (runs == runsBefore)
            ASSERT_TRUE(loop->runNext());
        delays.push_back(std::chrono::duration_cast<std::chrono::seconds>(loop->now() - before).count());
        EXPECT_EQ(loop->pendingTimers(), 1u) << "at most one retry timer";
    }
    EXPECT_EQ(delays, std::vector<long>({ 2, 4, 8, 16, 32, 64, 128, 256, 300, 300 }));

    fail = false;
    loop->runNext();
    EXPECT_FALSE(replay.retryDelay().has_value());
    EXPECT_EQ(loop->pendingTimers(), 0u);
    fail = true;
    replay.request();
    loop->runUntilIdle();
    EXPECT_EQ(replay.retryDelay(), Duration(4s)) << "the next retry starts again at 2 s";
}

TEST_F(Replay, RequestsDuringARunGiveExactlyOneMoreRun)
{
    auto& replay = OfflineReplay::instance();
    int runs = 0;
    replay.registerModel("slow", [&](std::shared_ptr<OfflineStore>) { return makeSlow(&runs); });
    replay.start(hooks(), notifications);
    EXPECT_TRUE(replay.running());
    notifications.emit(true);
    replay.request();
    loop->advance(1s);
    EXPECT_EQ(runs, 2);
    loop->advance(5s);
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(replay.running());
}

TEST_F(Replay, OfflineCheckSkipsThePassWithoutRetry)
{
    auto& replay = OfflineReplay::instance();
    int runs = 0;
    bool fail = true;
    replay.registerModel("notes", [&](std::shared_ptr<OfflineStore>) { return makeFailing(&runs, &fail); });
    auto offline = hooks();
    offline.onlineCheck = [] { return false; };
    replay.start(offline, notifications);
    loop->runUntilIdle();
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(replay.retryPending());
}
