#include "corvane_core/support/WorkerPool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace cv {

namespace {

// At exit a blocking call still running after this long is left behind rather than holding up
// the process; file work is always waited for.
std::atomic<std::chrono::milliseconds::rep> g_blockingExitWaitMs { 250 };

class Lane {
public:
    Lane(std::size_t capacity, const char* threadName) : m_capacity(capacity), m_threadName(threadName) { }

    std::size_t capacity() const { return m_capacity; }

    // False once the lane has stopped; the job is then left with the caller.
    bool submit(std::unique_ptr<detail::WorkerJob>& job)
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return false;
        m_queue.push_back(std::move(job));
        if (m_queue.size() <= m_idle || m_threads.size() >= m_capacity) {
            m_changed.notify_one();
            return true;
        }
        try {
            m_threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Without a new thread the queued job waits for a running one; with none at all the
            // failure is the caller's.
            if (m_threads.empty()) {
                job = std::move(m_queue.back());
                m_queue.pop_back();
                throw;
            }
        }
        return true;
    }

    // Lets the threads finish what is queued and joins them. With a limit, threads still busy
    // when it has passed are detached instead (the lane itself is never freed).
    void stop(std::optional<std::chrono::steady_clock::duration> limit)
    {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        m_changed.notify_all();
        auto allExited = [&] { return m_exited == m_threads.size(); };
        bool joinable = limit ? m_changed.wait_for(lock, *limit, allExited) : (m_changed.wait(lock, allExited), true);
        std::vector<std::thread> threads = std::move(m_threads);
        lock.unlock();
        for (auto& thread : threads) {
            if (joinable)
                thread.join();
            else
                thread.detach();
        }
    }

private:
    void work()
    {
        pthread_setname_np(pthread_self(), m_threadName);
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_changed.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            --m_idle;
            if (m_queue.empty())
                break;
            auto job = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            job->run();
            job.reset();
            lock.lock();
        }
        ++m_exited;
        m_changed.notify_all();
    }

    const std::size_t m_capacity;
    const char* const m_threadName;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<detail::WorkerJob>> m_queue;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    std::size_t m_exited = 0;
    bool m_stopping = false;
};

struct Lanes {
    Lane quick { std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4), "cv-worker" };
    Lane blocking { kBlockingLaneThreads, "cv-blocking" };

    Lane& of(WorkerLane lane) { return lane == WorkerLane::blocking ? blocking : quick; }
};

// Stops the lanes when static objects are destroyed at exit.
struct LanesAtExit {
    Lanes* lanes;
    ~LanesAtExit()
    {
        lanes->quick.stop(std::nullopt);
        lanes->blocking.stop(std::chrono::milliseconds(g_blockingExitWaitMs.load()));
    }
};

Lanes& lanes()
{
    // Never freed: a blocking call left running at exit may still reach its lane.
    static Lanes* instance = new Lanes;
    static LanesAtExit atExit { instance };
    return *instance;
}

// The parts of one runPartsOnQuickLane call: each thread taking part claims the next index until
// none is left. A helper that starts after the last was claimed leaves without touching part.
struct SharedParts {
    SharedParts(std::size_t count, const std::function<void(std::size_t)>& part) : count(count), part(part) { }

    void take()
    {
        std::size_t ran = 0;
        for (std::size_t index; (index = next.fetch_add(1)) < count; ++ran)
            part(index);
        if (ran == 0)
            return;
        std::lock_guard lock(mutex);
        done += ran;
        if (done == count)
            finished.notify_all();
    }

    const std::size_t count;
    const std::function<void(std::size_t)>& part;
    std::atomic<std::size_t> next { 0 };
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;
};

class PartsHelper final : public detail::WorkerJob {
public:
    explicit PartsHelper(std::shared_ptr<SharedParts> parts) : m_parts(std::move(parts)) { }
    void run() noexcept override { m_parts->take(); }

private:
    std::shared_ptr<SharedParts> m_parts;
};

} // namespace

void runPartsOnQuickLane(std::size_t count, const std::function<void(std::size_t)>& part)
{
    if (count == 0)
        return;
    auto parts = std::make_shared<SharedParts>(count, part);
    std::size_t helpers = std::min(count, lanes().quick.capacity()) - 1;
    for (std::size_t i = 0; i < helpers; ++i) {
        try {
            detail::submitWorkerJob(WorkerLane::quick, std::make_unique<PartsHelper>(parts));
        } catch (...) {
            // Without another thread the caller runs the parts left.
            break;
        }
    }
    parts->take();
    std::unique_lock lock(parts->mutex);
    parts->finished.wait(lock, [&] { return parts->done == count; });
}

std::size_t workerLaneCapacity(WorkerLane lane) { return lanes().of(lane).capacity(); }

void setBlockingLaneExitWait(std::chrono::milliseconds wait) { g_blockingExitWaitMs = wait.count(); }

namespace detail {

void submitWorkerJob(WorkerLane lane, std::unique_ptr<WorkerJob> job)
{
    if (!lanes().of(lane).submit(job))
        job->run();
}

} // namespace detail

} // namespace cv
