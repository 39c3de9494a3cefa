/*
 * Provides the plain sleeps and a bounded runner for many tasks. A few lanes share one BoundedRun
 * and pull indexes from it, and the last lane to end completes the run.
 */
#include "corvane_core/support/Task.h"

#include <algorithm>

namespace cv {

Task<void> sleepFor(Duration delay) { co_await SleepAwaiter { delay }; }

Task<void> yieldOnce() { co_await SleepAwaiter { Duration::zero() }; }

namespace {

struct BoundedRun {
    std::function<Task<void>(std::size_t)> start;
    std::size_t count = 0;
    std::size_t next = 0;
    std::size_t lanes = 0;
    std::vector<std::exception_ptr> failures;
    Completer<void> finished;
};

// One of the run's lanes: takes the next index until none is left.
Task<void> drainBoundedRun(std::shared_ptr<BoundedRun> run)
{
    while (run->next < run->count) {
        // Claimed before the suspension below, so another lane cannot take the same index.
        std::size_t index = run->next++;
        try {
            Task<void> step = run->start(index);
            co_await step;
        } catch (...) {
            run->failures[index] = std::current_exception();
        }
    }
    if (--run->lanes == 0)
        run->finished.complete();
}

} // namespace

Task<std::vector<std::exception_ptr>> settleEachBounded(std::size_t count, std::size_t inFlight,
    std::function<Task<void>(std::size_t)> start)
{
    auto run = std::make_shared<BoundedRun>();
    run->start = std::move(start);
    run->count = count;
    run->failures.resize(count);
    // An inFlight of 0 still gets one lane, and no more lanes start than there are items.
    run->lanes = std::min(count, std::max<std::size_t>(inFlight, 1));
    if (run->lanes == 0)
        co_return std::vector<std::exception_ptr>();
    auto finished = run->finished.wait();
    // The count is copied because a lane may finish inside spawn and lower run->lanes; with 3 such
    // lanes the loop would stop after 2 and the wait would never end.
    for (std::size_t lane = 0, lanes = run->lanes; lane < lanes; ++lane)
        spawn(drainBoundedRun(run));
    co_await finished;
    co_return std::move(run->failures);
}

} // namespace cv
