#pragma once
// The offline store and the replay scheduler. No offline data model is registered in this
// application, so a request returns at once; the back-off is exercised with test models.

#include "corvane_core/support/Broadcast.h"
#include "corvane_core/support/Task.h"
#include "corvane_core/support/TextForms.h"
#include "corvane_core/support/Value.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace cv {

enum class CVNetworkStatus { unknown, offline };
inline constexpr EnumTable<CVNetworkStatus, 2> kNetworkStatusNames { "CVNetworkStatus",
    { { { CVNetworkStatus::unknown, "unknown" }, { CVNetworkStatus::offline, "offline" } } } };

// The connectivity notifications; nothing in this application publishes a status.
Broadcast<CVNetworkStatus>& connectivityStatus();

// An offline store: an SQLite file or an in-memory database.
class OfflineStore {
public:
    // Opens or creates the file and runs busy_timeout 5000, WAL and foreign keys, in that order.
    static std::shared_ptr<OfflineStore> openFile(const std::string& path);
    static std::shared_ptr<OfflineStore> inMemory();
    ~OfflineStore();
    OfflineStore(const OfflineStore&) = delete;
    OfflineStore& operator=(const OfflineStore&) = delete;

    bool isInMemory() const { return m_path.empty(); }
    const std::string& path() const { return m_path; }
    // The value of a PRAGMA as text ("wal", "1", "5000").
    std::string pragma(const std::string& name) const;
    // Runs one statement with bound text parameters only.
    void execute(const std::string& statement, const std::vector<std::string>& parameters = {});

private:
    OfflineStore(sqlite3* db, std::string path);
    sqlite3* m_db;
    std::string m_path;
};

std::shared_ptr<OfflineStore> openSqliteStore(const std::string& path);

// The directory a CORVANE_*_DIR variable or the data directory gives ("<data>/kestrine/<sub>").
std::optional<std::string> appDataSubdirectory(const std::string& variable = "CORVANE_ANALYTICS_DIR",
    const std::string& subdirectory = "corvane-analytics");

// In test mode, or without a directory, an in-memory store; otherwise the owner-only file
// "<dir>/kestrine.offline.sqlite".
Task<std::shared_ptr<OfflineStore>> openOfflineStore();

// A registered offline data model after its opening.
class OfflineModel {
public:
    virtual ~OfflineModel() = default;
    using Sender = std::function<Task<int>(Value change)>;
    // Replays the model's pending changes; a failure is logged and retried with the back-off.
    virtual Task<void> replay(Sender sender) = 0;
};
using OfflineModelFactory = std::function<Task<std::shared_ptr<OfflineModel>>(std::shared_ptr<OfflineStore>)>;

struct OfflineReplayHooks {
    std::function<bool()> onlineCheck;
    std::function<Task<std::shared_ptr<OfflineStore>>()> storeOpener;
    OfflineModel::Sender sender;
    // Where warn-level messages go; the root logger by default.
    std::function<void(const std::string&)> warn;
};

class OfflineReplay {
public:
    static OfflineReplay& instance();

    // notifications: true means "ask for a replay".
    void start(OfflineReplayHooks hooks, Broadcast<bool>& notifications);
    void request();
    Task<void> replayQueue();
    void scheduleRetry();

    // Test-only registration of a model.
    void registerModel(const std::string& name, OfflineModelFactory factory);
    void resetForTesting();

    bool running() const { return m_running; }
    std::optional<Duration> retryDelay() const { return m_retryDelay; }
    bool retryPending() const { return m_retryTimer.has_value(); }

private:
    Task<std::shared_ptr<OfflineModel>> openModel(std::string name);
    Task<std::shared_ptr<OfflineStore>> store();
    static Task<void> runReplay(OfflineReplay* self);

    OfflineReplayHooks m_hooks;
    std::vector<std::pair<std::string, OfflineModelFactory>> m_models;
    std::map<std::string, std::shared_ptr<SharedTask<std::shared_ptr<OfflineModel>>>> m_openings;
    std::shared_ptr<SharedTask<std::shared_ptr<OfflineStore>>> m_store;
    Subscription m_subscription;
    bool m_running = false;
    bool m_rerun = false;
    std::optional<Duration> m_retryDelay;
    std::optional<TimerId> m_retryTimer;
    Duration m_minDelay = std::chrono::seconds(2);
    Duration m_maxDelay = std::chrono::seconds(300);
};

} // namespace cv
