/*
 * Opens SQLite stores and replays the changes of registered offline models, one pass at a time.
 * request() spawns runReplay(), which awaits replayQueue(); that opens each model through
 * openModel() and store() and hands it the sender hook. A pass in which a model failed arms a
 * timer that calls request() again after a growing delay. Until start() has supplied a sender and
 * a model is registered, a request does nothing. m_running and m_rerun tie overlapping requests
 * together.
 */
#include "corvane_core/database/OfflineReplay.h"

#include "corvane_core/database/SqliteLibrary.h"
#include "corvane_core/logging/Logger.h"
#include "corvane_core/support/Environment.h"
#include "corvane_core/support/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

namespace cv {

Broadcast<CVNetworkStatus>& connectivityStatus()
{
    static Broadcast<CVNetworkStatus> stream;
    return stream;
}

OfflineStore::OfflineStore(sqlite3* db, std::string path) : m_db(db), m_path(std::move(path)) { }

// The store owns the connection. Copying is deleted in the class, so it is closed once.
OfflineStore::~OfflineStore() { sqliteLibrary().sqlite3_close_v2(m_db); }

namespace {

sqlite3* openDatabase(const std::string& name)
{
    sqlite3* db = nullptr;
    int rc = sqliteLibrary().sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and must be closed.
        // The text is therefore copied first; without a handle it comes from the result code.
        std::string message = db ? sqliteLibrary().sqlite3_errmsg(db) : sqliteLibrary().sqlite3_errstr(rc);
        sqliteLibrary().sqlite3_close_v2(db);
        throw StateError("Cannot open the offline store " + name + ": " + message);
    }
    return db;
}

void run(sqlite3* db, const char* statement)
{
    char* error = nullptr;
    if (sqliteLibrary().sqlite3_exec(db, statement, nullptr, nullptr, &error) != SQLITE_OK) {
        // SQLite allocates the error text, so it is copied and freed before the throw.
        std::string message = error ? error : "unknown error";
        sqliteLibrary().sqlite3_free(error);
        throw StateError(std::string("SQLite refused \"") + statement + "\": " + message);
    }
}

void applySettings(sqlite3* db)
{
    // The timeout comes first so that it is already in force when the next statements need a lock.
    run(db, "PRAGMA busy_timeout = 5000;");
    run(db, "PRAGMA journal_mode = WAL;");
    // SQLite keeps this setting per connection, so it has to be repeated at every opening.
    run(db, "PRAGMA foreign_keys = ON;");
}

} // namespace

std::shared_ptr<OfflineStore> OfflineStore::openFile(const std::string& path)
{
    // Create the file owner-only before SQLite opens it.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The descriptor serves only to create the file with its mode. If that fails, openDatabase()
    // still tries the path and reports its own error.
    if (fd >= 0)
        close(fd);
    sqlite3* db = openDatabase(path);
    // No OfflineStore owns the handle yet, so a failing setting has to close it here.
    try {
        applySettings(db);
    } catch (...) {
        sqliteLibrary().sqlite3_close_v2(db);
        throw;
    }
    // The constructor is private, which rules out std::make_shared.
    return std::shared_ptr<OfflineStore>(new OfflineStore(db, path));
}

std::shared_ptr<OfflineStore> OfflineStore::inMemory()
{
    sqlite3* db = openDatabase(":memory:");
    run(db, "PRAGMA foreign_keys = ON;");
    // The empty path is what isInMemory() tests. WAL is not requested because in-memory databases
    // do not support it.
    return std::shared_ptr<OfflineStore>(new OfflineStore(db, ""));
}

std::string OfflineStore::pragma(const std::string& name) const
{
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            throw ArgumentError("Not a pragma name", std::string("name"), name);
    sqlite3_stmt* statement = nullptr;
    std::string sql = "PRAGMA " + name + ";";
    if (sqliteLibrary().sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw StateError(std::string("SQLite refused ") + sql + ": " + sqliteLibrary().sqlite3_errmsg(m_db));
    std::string out;
    if (sqliteLibrary().sqlite3_step(statement) == SQLITE_ROW) {
        // The text belongs to the statement and is gone after finalize, so it is copied now. A
        // NULL value, like a missing row, gives an empty string.
        auto* text = sqliteLibrary().sqlite3_column_text(statement, 0);
        out = text ? reinterpret_cast<const char*>(text) : "";
    }
    sqliteLibrary().sqlite3_finalize(statement);
    return out;
}

void OfflineStore::execute(const std::string& sql, const std::vector<std::string>& parameters)
{
    sqlite3_stmt* statement = nullptr;
    if (sqliteLibrary().sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw StateError(std::string("SQLite refused the statement: ") + sqliteLibrary().sqlite3_errmsg(m_db));
    // SQLite numbers parameters from 1, hence i + 1. SQLITE_TRANSIENT makes it take its own copy
    // of the text.
    for (std::size_t i = 0; i < parameters.size(); ++i)
        sqliteLibrary().sqlite3_bind_text(statement, static_cast<int>(i + 1), parameters[i].c_str(), -1, SQLITE_TRANSIENT);
    int rc;
    // Rows are discarded, but stepping goes on to the end so that the whole statement runs.
    while ((rc = sqliteLibrary().sqlite3_step(statement)) == SQLITE_ROW) { }
    // Read before finalize, because later calls on the connection may replace the message.
    std::string message = rc == SQLITE_DONE ? "" : sqliteLibrary().sqlite3_errmsg(m_db);
    sqliteLibrary().sqlite3_finalize(statement);
    if (rc != SQLITE_DONE)
        throw StateError("SQLite failed: " + message);
}

std::shared_ptr<OfflineStore> openSqliteStore(const std::string& path) { return OfflineStore::openFile(path); }

namespace {

// Trimmed, trailing slashes and backslashes removed down to one character; none when empty or a lone
// separator.
std::optional<std::string> countingDirectory(const std::optional<std::string>& raw)
{
    if (!raw)
        return std::nullopt;
    std::string value = *raw;
    auto first = value.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::nullopt;
    value = value.substr(first, value.find_last_not_of(" \t\r\n") - first + 1);
    while (value.size() > 1 && (value.back() == '/' || value.back() == '\\'))
        value.pop_back();
    if (value.empty() || value == "/" || value == "\\")
        return std::nullopt;
    return value;
}

} // namespace

std::optional<std::string> appDataSubdirectory(const std::string& variable, const std::string& subdirectory)
{
    // The variable's directory is used without the subdirectory: "/srv/off/" gives "/srv/off",
    // whereas HOME "/home/u" gives "/home/u/.local/share/kestrine/" plus the subdirectory.
    if (auto value = countingDirectory(envValue(variable)))
        return value;
    if (auto data = absoluteBaseDirectory(envValue("XDG_DATA_HOME")))
        return *data + "/kestrine/" + subdirectory;
    if (auto home = absoluteBaseDirectory(envValue("HOME")))
        return *home + "/.local/share/kestrine/" + subdirectory;
    return std::nullopt;
}

Task<std::shared_ptr<OfflineStore>> openOfflineStore()
{
    // Decided before any directory is looked up or created, so test mode leaves the disk alone.
    if (isTestMode())
        co_return OfflineStore::inMemory();
    auto directory = appDataSubdirectory("CORVANE_OFFLINE_DIR", "corvane-offline");
    if (!directory)
        co_return OfflineStore::inMemory();
    ensureDirectory(*directory, 0700);
    co_return openSqliteStore(*directory + "/kestrine.offline.sqlite");
}

OfflineReplay& OfflineReplay::instance()
{
    static OfflineReplay replay;
    return replay;
}

void OfflineReplay::start(OfflineReplayHooks hooks, Broadcast<bool>& notifications)
{
    m_hooks = std::move(hooks);
    if (!m_hooks.warn)
        m_hooks.warn = [](const std::string& message) { logMessage(message, { .level = CVLogLevel::warn }); };
    // Dropped so that the next store() call uses the opener from the new hooks.
    m_store.reset();
    m_minDelay = std::chrono::seconds(2);
    m_maxDelay = std::chrono::seconds(300);
    // Without this, a second start() would leave two listeners, each asking for a replay on every
    // notification.
    m_subscription.cancel();
    m_subscription = notifications.listen([this](const bool& online) {
        if (online)
            request();
    });
    request();
}

void OfflineReplay::request()
{
    if (!m_hooks.sender || m_models.empty())
        return;
    // Requests during a pass collapse into one flag: three of them lead to one further pass, not
    // three.
    if (m_running) {
        m_rerun = true;
        return;
    }
    // Set before spawning, so a request made while the task is starting already sees a pass under
    // way.
    m_running = true;
    spawn(runReplay(this));
}

Task<void> OfflineReplay::runReplay(OfflineReplay* self)
{
    // Nobody awaits the spawned task, so errors are turned into a warning here and the flags below
    // are still updated.
    try {
        Task<void> pass = self->replayQueue();
        co_await pass;
    } catch (...) {
        if (self->m_hooks.warn)
            self->m_hooks.warn("Offline sync could not run: " + errorText(std::current_exception()));
    }
    // Must be cleared before request() is called again, or that call would only set m_rerun and no
    // pass would start.
    self->m_running = false;
    if (self->m_rerun) {
        self->m_rerun = false;
        self->request();
    }
}

Task<std::shared_ptr<OfflineStore>> OfflineReplay::store()
{
    if (!m_store) {
        // The lambda takes its own copy of the opener, so it does not depend on m_hooks staying
        // unchanged.
        auto opener = m_hooks.storeOpener;
        m_store = std::make_shared<SharedTask<std::shared_ptr<OfflineStore>>>([opener]() -> Task<std::shared_ptr<OfflineStore>> {
            if (opener)
                return opener();
            // This inner lambda captures nothing, so its coroutine needs nothing from the lambda
            // object, which is gone after the call.
            return []() -> Task<std::shared_ptr<OfflineStore>> { co_return OfflineStore::inMemory(); }();
        });
    }
    return m_store->get();
}

namespace {

// Both parameters are taken by value, so they live in the coroutine's frame across each
// suspension.
Task<std::shared_ptr<OfflineModel>> openWith(OfflineModelFactory factory, Task<std::shared_ptr<OfflineStore>> storeOpening)
{
    std::shared_ptr<OfflineStore> opened = co_await storeOpening;
    Task<std::shared_ptr<OfflineModel>> model = factory(opened);
    co_return co_await model;
}

} // namespace

Task<std::shared_ptr<OfflineModel>> OfflineReplay::openModel(std::string name)
{
    auto it = m_openings.find(name);
    if (it == m_openings.end()) {
        OfflineModelFactory factory;
        // The loop runs to the end, so when a name was registered twice the later factory is used.
        for (auto& [modelName, modelFactory] : m_models)
            if (modelName == name)
                factory = modelFactory;
        if (!factory)
            throw StateError(name + " is not a registered offline data model");
        auto opening = std::make_shared<SharedTask<std::shared_ptr<OfflineModel>>>([this, factory]() { return openWith(factory, store()); });
        it = m_openings.emplace(name, opening).first;
    }
    Task<std::shared_ptr<OfflineModel>> opened = it->second->get();
    co_return co_await opened;
}

void OfflineReplay::scheduleRetry()
{
    // One timer at a time: a failure while a retry is pending neither adds another nor lengthens
    // the delay.
    if (m_retryTimer)
        return;
    Duration delay = m_retryDelay.value_or(m_minDelay);
    // Holds the next wait, not the current one. With the default limits, repeated failures wait 2,
    // 4, 8, 16, 32, 64, 128, 256 and then 300 seconds.
    m_retryDelay = std::min(delay * 2, m_maxDelay);
    m_retryTimer = scheduler().schedule(delay, [this] {
        // Cleared before the request so that a pass failing again can arm a new timer.
        m_retryTimer.reset();
        request();
    });
}

Task<void> OfflineReplay::replayQueue()
{
    // A missing onlineCheck counts as online. When offline, the pass ends without arming a timer,
    // and the delay reached so far is kept.
    if (!m_hooks.sender || !(m_hooks.onlineCheck ? m_hooks.onlineCheck() : true))
        co_return;
    // The names are copied because the loop suspends, and a model registered meanwhile could move
    // the vector's elements.
    std::vector<std::string> names;
    for (auto& [name, _] : m_models)
        names.push_back(name);
    bool failed = false;
    for (auto& name : names) {
        std::string failure;
        // Caught per model, so one failure does not keep the remaining models from being replayed.
        try {
            Task<std::shared_ptr<OfflineModel>> opening = openModel(name);
            std::shared_ptr<OfflineModel> model = co_await opening;
            Task<void> replayed = model->replay(m_hooks.sender);
            co_await replayed;
        } catch (...) {
            failure = errorText(std::current_exception());
        }
        if (!failure.empty()) {
            failed = true;
            if (m_hooks.warn)
                m_hooks.warn("Offline sync for " + name + " could not run: " + failure);
        }
    }
    // One retry covers the whole pass, including models that succeeded. A pass without failures
    // resets the delay, so the next failure waits the minimum again.
    if (failed)
        scheduleRetry();
    else
        m_retryDelay.reset();
}

void OfflineReplay::registerModel(const std::string& name, OfflineModelFactory factory)
{
    m_models.emplace_back(name, std::move(factory));
}

void OfflineReplay::resetForTesting()
{
    // The callback holds this object and would issue a request after the reset, so it is cancelled
    // while its id is still known.
    if (m_retryTimer)
        scheduler().cancel(*m_retryTimer);
    m_retryTimer.reset();
    m_retryDelay.reset();
    m_subscription.cancel();
    m_models.clear();
    m_openings.clear();
    m_store.reset();
    m_hooks = {};
    m_running = false;
    m_rerun = false;
}

} // namespace cv
