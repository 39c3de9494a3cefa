#pragma once
// The worker threads behind runOnWorker: two lanes of a bounded number of threads each, created on
// first use and joined at exit. The quick lane takes file work and computation; the blocking lane
// takes calls that may wait for seconds on something outside the process (HTTP, D-Bus, the Remote
// PCs engine start, child processes), so a hung request never holds up a burst of file reads.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace cv {

enum class WorkerLane {
    // Bounded work: file reads and writes, decoding. min(4, processors) threads.
    quick,
    // Calls that may block for seconds. kBlockingLaneThreads threads.
    blocking,
};

inline constexpr std::size_t kBlockingLaneThreads = 8;

// The most threads the lane ever runs at once.
std::size_t workerLaneCapacity(WorkerLane lane);

// How long the exit waits for blocking calls still running before it leaves their threads behind
// (250 ms). Queued and running file work is always finished and joined.
void setBlockingLaneExitWait(std::chrono::milliseconds wait);

// Runs part(0) … part(count - 1) spread over the quick lane's threads and the calling thread, and
// returns once every part has run: for a job on a worker that splits its own work without a turn of
// the loop in between. The caller always takes parts too, so it finishes even when every other
// thread is busy. part must not throw.
void runPartsOnQuickLane(std::size_t count, const std::function<void(std::size_t)>& part);

namespace detail {

class WorkerJob {
public:
    virtual ~WorkerJob() = default;
    // Never throws: a job hands its failure to its awaiter.
    virtual void run() noexcept = 0;
};

// Queues the job on the lane; a lane that has stopped (the process is exiting) runs it at once on
// the calling thread.
void submitWorkerJob(WorkerLane lane, std::unique_ptr<WorkerJob> job);

} // namespace detail

} // namespace cv
