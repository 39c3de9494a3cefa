/*
 * Runs delayed and cross-thread callbacks, either as sources of the default GLib main context or
 * against a simulated clock. Callers reach the current implementation through scheduler(), which
 * creates the GLib one when none is installed. In both, a timer is removed from the bookkeeping
 * before its callback runs, so a callback may cancel its own id harmlessly. The virtual scheduler
 * keeps timers on the loop thread without a lock; worker threads touch just the posted queue and
 * the worker count, which share a mutex and a condition variable.
 */
#include "corvane_core/support/Scheduler.h"

#include "corvane_core/support/Firewall.h"

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

namespace cv {

namespace {

std::shared_ptr<Scheduler>& currentScheduler()
{
    static std::shared_ptr<Scheduler> instance;
    return instance;
}

class GLibScheduler final : public Scheduler {
public:
    TimerId schedule(Duration delay, std::function<void()> fn) override
    {
        TimerId id = ++m_next;
        auto* entry = new Entry { this, id, std::move(fn) };
        // The cast drops the fraction of a millisecond: 1500 µs waits 1 ms, and 500 µs becomes a
        // timeout of 0 ms.
        guint ms = static_cast<guint>(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count());
        guint source = delay.count() <= 0
            ? g_idle_add_full(G_PRIORITY_DEFAULT, &GLibScheduler::fire, entry, &GLibScheduler::release)
            : g_timeout_add_full(G_PRIORITY_DEFAULT, ms, &GLibScheduler::fire, entry, &GLibScheduler::release);
        m_sources[id] = source;
        return id;
    }

    void cancel(TimerId id) override
    {
        auto it = m_sources.find(id);
        if (it == m_sources.end())
            return;
        guint source = it->second;
        // The entry goes first because g_source_remove runs release, which destroys the callback
        // and whatever it captured. Code run by those destructors may call back into this
        // scheduler and must not find the id still listed.
        m_sources.erase(it);
        g_source_remove(source);
    }

    Clock::time_point now() const override { return Clock::now(); }

    void postFromThread(std::function<void()> fn) override
    {
        // Always queued on the default context: g_main_context_invoke would run it on the calling
        // thread whenever the loop's thread does not hold the context at that moment.
        auto* boxed = new std::function<void()>(std::move(fn));
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                auto* f = static_cast<std::function<void()>*>(data);
                guardCallback([&] { (*f)(); });
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        g_source_attach(source, g_main_context_default());
        // The context holds its own reference since the attach, so this gives up the creator's
        // one; the source lives until it has run.
        g_source_unref(source);
    }

private:
    struct Entry {
        GLibScheduler* owner;
        TimerId id;
        std::function<void()> fn;
    };

    static gboolean fire(gpointer data)
    {
        auto* entry = static_cast<Entry*>(data);
        // Erased before the call, so a cancel of this id from inside fn finds nothing and does not
        // remove the running source. The entry itself stays valid through the call, since GLib
        // runs release after the source is removed.
        entry->owner->m_sources.erase(entry->id);
        guardCallback([&] { entry->fn(); });
        return G_SOURCE_REMOVE;
    }

    static void release(gpointer data) { delete static_cast<Entry*>(data); }

    TimerId m_next = 0;
    std::unordered_map<TimerId, guint> m_sources;
};

} // namespace

Scheduler& scheduler()
{
    auto& current = currentScheduler();
    if (!current)
        current = makeGLibScheduler();
    return *current;
}

void setScheduler(std::shared_ptr<Scheduler> scheduler) { currentScheduler() = std::move(scheduler); }

std::shared_ptr<Scheduler> makeGLibScheduler() { return std::make_shared<GLibScheduler>(); }

void iterateMainContextUntil(const std::function<bool()>& done)
{
    // TRUE makes an iteration block until a source is ready, so done has to turn true through
    // something this context dispatches.
    while (!done())
        g_main_context_iteration(nullptr, TRUE);
}

// The mutex guards posted and workers. The clock, next, timers and dueOf are used without it and
// belong to the loop thread.
struct VirtualScheduler::State {
    Clock::time_point now { Clock::time_point() + std::chrono::hours(24) };
    TimerId next = 0;
    // Due time, then order of scheduling.
    std::map<std::pair<Clock::time_point, TimerId>, std::function<void()>> timers;
    std::unordered_map<TimerId, Clock::time_point> dueOf;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> posted;
    int workers = 0;
};

VirtualScheduler::VirtualScheduler() : m_state(std::make_unique<State>()) { }

VirtualScheduler::~VirtualScheduler()
{
    // A worker's job keeps a plain pointer to its scheduler, so destruction waits for the worker
    // count to reach zero.
    std::unique_lock lock(m_state->mutex);
    m_state->changed.wait(lock, [&] { return m_state->workers == 0; });
}

TimerId VirtualScheduler::schedule(Duration delay, std::function<void()> fn)
{
    TimerId id = ++m_state->next;
    auto due = m_state->now + (delay.count() > 0 ? delay : Duration::zero());
    m_state->timers.emplace(std::make_pair(due, id), std::move(fn));
    m_state->dueOf[id] = due;
    return id;
}

void VirtualScheduler::cancel(TimerId id)
{
    auto it = m_state->dueOf.find(id);
    if (it == m_state->dueOf.end())
        return;
    // The map is keyed by due time and id, and a caller knows just the id; dueOf supplies the
    // other half. Both containers must change together.
    m_state->timers.erase({ it->second, id });
    m_state->dueOf.erase(it);
}

Clock::time_point VirtualScheduler::now() const { return m_state->now; }

void VirtualScheduler::postFromThread(std::function<void()> fn)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->posted.push_back(std::move(fn));
    }
    m_state->changed.notify_all();
}

void VirtualScheduler::workerStarted()
{
    std::lock_guard lock(m_state->mutex);
    ++m_state->workers;
}

void VirtualScheduler::workerFinished()
{
    {
        std::lock_guard lock(m_state->mutex);
        --m_state->workers;
    }
    m_state->changed.notify_all();
}

std::size_t VirtualScheduler::runUntilIdle()
{
    std::size_t ran = 0;
    for (;;) {
        // Posted work from threads first, waiting for workers that are still running.
        std::function<void()> posted;
        {
            std::unique_lock lock(m_state->mutex);
            // Blocks when there is nothing to run but a worker is still busy. A timer already due
            // skips the wait and runs first. The wait ends with a posted result or with the last
            // worker's finish.
            if (m_state->posted.empty() && m_state->workers > 0) {
                bool dueNow = !m_state->timers.empty() && m_state->timers.begin()->first.first <= m_state->now;
                if (!dueNow)
                    m_state->changed.wait(lock, [&] { return !m_state->posted.empty() || m_state->workers == 0; });
            }
            if (!m_state->posted.empty()) {
                posted = std::move(m_state->posted.front());
                m_state->posted.pop_front();
            }
        }
        if (posted) {
            // Called with the mutex released, so the callback may itself post or start workers
            // without deadlock.
            guardCallback([&] { posted(); });
            ++ran;
            continue;
        }
        if (m_state->timers.empty() || m_state->timers.begin()->first.first > m_state->now) {
            // A worker may have posted since the first check, so idleness is decided again under
            // the lock; otherwise that result would be left unrun.
            std::lock_guard lock(m_state->mutex);
            if (m_state->posted.empty() && m_state->workers == 0)
                return ran;
            continue;
        }
        // Taking the node out keeps the function alive while it runs and lets it schedule or
        // cancel timers without disturbing the one in progress.
        auto node = m_state->timers.extract(m_state->timers.begin());
        m_state->dueOf.erase(node.key().second);
        guardCallback([&] { node.mapped()(); });
        ++ran;
    }
}

void VirtualScheduler::advance(Duration delta)
{
    auto target = m_state->now + delta;
    runUntilIdle();
    // The clock stops at each due time on the way. Advancing 10 ms with a timer at 3 ms runs it
    // with now() at 3; if it schedules another 4 ms later, that one runs at 7, and the clock then
    // ends at 10.
    while (!m_state->timers.empty() && m_state->timers.begin()->first.first <= target) {
        m_state->now = std::max(m_state->now, m_state->timers.begin()->first.first);
        runUntilIdle();
    }
    m_state->now = target;
    runUntilIdle();
}

bool VirtualScheduler::runNext()
{
    // Work already due runs first and does not count towards the answer. Timers that share the
    // next due time all run in the one step.
    runUntilIdle();
    if (m_state->timers.empty())
        return false;
    m_state->now = std::max(m_state->now, m_state->timers.begin()->first.first);
    runUntilIdle();
    return true;
}

std::size_t VirtualScheduler::pendingTimers() const { return m_state->timers.size(); }

ScopedVirtualScheduler::ScopedVirtualScheduler() : m_scheduler(std::make_shared<VirtualScheduler>())
{
    setScheduler(m_scheduler);
}

ScopedVirtualScheduler::~ScopedVirtualScheduler()
{
    // Drained while still installed, so callbacks that ask for scheduler() reach this one. Timers
    // due later are not run.
    m_scheduler->runUntilIdle();
    setScheduler(nullptr);
}

} // namespace cv
