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

} // namespace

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
