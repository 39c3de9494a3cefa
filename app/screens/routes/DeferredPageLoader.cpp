/*
 * Keeps one shared load per loader: load() creates a Memo, spawns runUnit to fill it and hands
 * callers a task that waits on the memo's completer, so a preload and a page join the same attempt
 * and see the same outcome. A failure stays in the memo until a reset callback drops it, after
 * which the next load() starts afresh. Those callbacks sit in a process-wide list that a loader
 * joins at its first load() and leaves in its destructor.
 */
#include "app/screens/routes/DeferredPageLoader.h"

#include "corvane_core/support/Errors.h"

#include <cstdint>
#include <list>
#include <set>
#include <utility>

namespace kestrine {

namespace {

std::set<std::string>& failingUnits()
{
    static std::set<std::string> patterns;
    return patterns;
}

struct ResetEntry {
    std::uint64_t id;
    std::function<void()> callback;
};

// Never destroyed: the loaders of the static route table unregister from it during the exit.
std::list<ResetEntry>& resetEntries()
{
    static auto* entries = new std::list<ResetEntry>();
    return *entries;
}

cv::Task<void> loadCompiledUnit(std::string pattern)
{
    if (failingUnits().count(pattern))
        throw cv::StateError("The page unit of " + pattern + " could not be loaded.");
    co_return;
}

} // namespace

PageUnitLoad compiledPageUnit(std::string pattern)
{
    return [pattern = std::move(pattern)] { return loadCompiledUnit(pattern); };
}

void failPageUnitForTesting(const std::string& pattern) { failingUnits().insert(pattern); }

void clearPageUnitFailuresForTesting() { failingUnits().clear(); }

struct DeferredPageLoader::Memo {
    cv::Completer<void> done;
    bool finished = false;
    std::exception_ptr error;
};

DeferredPageLoader::DeferredPageLoader(std::string pattern, PageUnitLoad unit)
    : m_pattern(std::move(pattern))
    , m_unit(std::move(unit))
{
}

DeferredPageLoader::~DeferredPageLoader()
{
    if (m_removeReset)
        m_removeReset();
}

cv::Task<void> DeferredPageLoader::runUnit(std::shared_ptr<Memo> memo, PageUnitLoad unit)
{
    try {
        cv::Task<void> loading = unit();
        co_await loading;
    } catch (...) {
        memo->error = std::current_exception();
    }
    // Set before the completer fires, so a waiter resumed by it already finds finished() true and
    // failure() filled in.
    memo->finished = true;
    if (memo->error)
        memo->done.completeError(memo->error);
    else
        memo->done.complete();
}

cv::Task<void> DeferredPageLoader::awaitMemo(std::shared_ptr<Memo> memo)
{
    cv::Task<void> waiting = memo->done.task();
    co_await waiting;
}

cv::Task<void> DeferredPageLoader::load()
{
    if (!m_resetRegistered) {
        m_resetRegistered = true;
        // Callers of deferredResetCallbacks() hold copies that can outlive this loader; the weak
        // token keeps such a copy from touching a destroyed one.
        std::weak_ptr<bool> alive = m_alive;
        m_removeReset = registerDeferredReset([this, alive] {
            if (alive.lock())
                m_memo.reset();
        });
    }
    if (!m_memo) {
        // Stored before the spawn, so that a unit which asks for load() again while it runs joins
        // this attempt instead of starting another.
        m_memo = std::make_shared<Memo>();
        ++m_unitLoads;
        cv::spawn(runUnit(m_memo, m_unit));
    }
    return awaitMemo(m_memo);
}

bool DeferredPageLoader::finished() const { return m_memo && m_memo->finished; }

std::exception_ptr DeferredPageLoader::failure() const { return m_memo ? m_memo->error : nullptr; }

std::vector<std::function<void()>> deferredResetCallbacks()
{
    std::vector<std::function<void()>> callbacks;
    for (auto& entry : resetEntries())
        callbacks.push_back(entry.callback);
    return callbacks;
}

std::function<void()> registerDeferredReset(std::function<void()> callback)
{
    static std::uint64_t nextId = 0;
    std::uint64_t id = ++nextId;
    resetEntries().push_back(ResetEntry { id, std::move(callback) });
    // Removal goes by id because std::function objects cannot be compared with each other; a
    // second call finds nothing and does nothing.
    return [id] {
        resetEntries().remove_if([id](const ResetEntry& entry) { return entry.id == id; });
    };
}

} // namespace kestrine
