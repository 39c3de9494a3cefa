/*
 * Runs jobs on the two worker lanes, quick and blocking, and checks that they leave the loop's
 * thread, hand results back to it, respect the thread limits and do not hold each other up. Apart
 * from the exit test, each test owns a ScopedVirtualScheduler: it starts the work, drives the loop
 * and only then reads results. LaneWatch and watchedJob measure overlap on the worker threads with
 * atomics. The settleEachBounded tests use coroutines on the loop and virtual time, so their probe
 * needs no locking.
 */
#include "corvane_core/support/Task.h"
#include "corvane_core/support/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

using namespace cv;
using namespace std::chrono_literals;

namespace {

// A failure-path bound only: a correct pool never waits this long.
constexpr auto kHangGuard = 30s;

const char* laneName(WorkerLane lane) { return lane == WorkerLane::blocking ? "blocking" : "quick"; }

// Counts the threads that run a job of the lane for the first time, and the most jobs of the lane
// running at once.
struct LaneWatch {
    std::atomic<int> newThreads { 0 };
    std::atomic<int> running { 0 };
    std::atomic<int> mostRunning { 0 };
};
// Set once per thread and not reset, so a thread counted by one watch is not counted by a later
// one. The count therefore suits an upper limit, not an exact number.
thread_local bool t_counted = false;

int watchedJob(LaneWatch* watch, int value)
{
    if (!t_counted) {
        t_counted = true;
        ++watch->newThreads;
    }
    // The value returned by the increment is used, not a second read, so a job that ends in
    // between cannot hide the peak.
    int now = ++watch->running;
    int most = watch->mostRunning.load();
    // A failed exchange reloads most. If now is 3 and another thread has just stored 4, the loop
    // ends and the higher peak stays.
    while (now > most && !watch->mostRunning.compare_exchange_weak(most, now)) { }
    std::this_thread::yield();
    --watch->running;
    return value * 2;
}

Task<std::thread::id> resumedThreadOf(Task<int> work)
{
    // The thread is read after the await, so the result tells where the coroutine was resumed, not
    // where the job ran.
    co_await work;
    co_return std::this_thread::get_id();
}

Task<void> releaseWhenAllDone(std::vector<Task<int>>* work, std::promise<void>* release)
{
    // Waiting one by one is enough, since the release only needs the last of them to be done. Both
    // pointers must stay valid until then.
    for (auto& task : *work)
        co_await task;
    release->set_value();
}

} // namespace

TEST(WorkerPool, EachLaneHandsResultsAndFailuresBackOnTheLoop)
{
    for (WorkerLane lane : { WorkerLane::quick, WorkerLane::blocking }) {
        SCOPED_TRACE(laneName(lane));
        ScopedVirtualScheduler loop;
        // Atomic because the job writes it on a worker thread while the test reads it on the
        // loop's.
        std::atomic<bool> offTheLoop { false };
        auto loopThread = std::this_thread::get_id();
        auto value = resumedThreadOf(runOnWorker(
            [&offTheLoop, loopThread] {
                offTheLoop = std::this_thread::get_id() != loopThread;
                return 5;
            },
            lane));
        // The exception is thrown on the worker and must come out of result() with its type
        // intact.
        auto failing = runOnWorker([]() -> std::string { throw FormatError("bad bytes"); }, lane);
        auto nothing = runOnWorker([] { }, lane);
        loop->runUntilIdle();
        EXPECT_TRUE(offTheLoop);
        EXPECT_EQ(value.result(), loopThread);
        EXPECT_THROW(failing.result(), FormatError);
        EXPECT_NO_THROW(nothing.result());
    }
}

TEST(WorkerPool, ABurstOfCallsRunsOnTheLanesBoundedThreads)
{
    EXPECT_GE(workerLaneCapacity(WorkerLane::quick), 1u);
    EXPECT_LE(workerLaneCapacity(WorkerLane::quick), 4u);
    EXPECT_EQ(workerLaneCapacity(WorkerLane::blocking), kBlockingLaneThreads);
    // 300 calls against at most four quick threads force a long queue, so a pool that started a
    // thread per call would break the limits below.
    for (auto [lane, calls] : { std::pair { WorkerLane::quick, 300 }, std::pair { WorkerLane::blocking, 60 } }) {
        SCOPED_TRACE(laneName(lane));
        ScopedVirtualScheduler loop;
        LaneWatch watch;
        std::vector<Task<int>> work;
        for (int i = 0; i < calls; ++i)
            work.push_back(runOnWorker([&watch, i] { return watchedJob(&watch, i); }, lane));
        loop->runUntilIdle();
        // Jobs may finish in any order, but each task must still hold the result of its own call.
        for (int i = 0; i < calls; ++i)
            ASSERT_EQ(work[static_cast<std::size_t>(i)].result(), i * 2);
        EXPECT_LE(watch.newThreads.load(), static_cast<int>(workerLaneCapacity(lane)));
        EXPECT_LE(watch.mostRunning.load(), static_cast<int>(workerLaneCapacity(lane)));
    }
}

TEST(WorkerPool, HungBlockingCallsDoNotDelayFileWork)
{
    ScopedVirtualScheduler loop;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Every blocking thread hangs, and one more call waits in their queue.
    std::vector<Task<bool>> hung;
    // The wait yields true only if the release arrives before the guard runs out. If file work
    // were stuck behind these calls, they would time out with false, so the test fails instead of
    // hanging.
    for (std::size_t i = 0; i <= kBlockingLaneThreads; ++i)
        hung.push_back(runOnWorker([released] { return released.wait_for(kHangGuard) == std::future_status::ready; }, WorkerLane::blocking));
    std::vector<Task<int>> files;
    for (int i = 0; i < 100; ++i)
        files.push_back(runOnWorker([i] { return i; }));
    auto releasing = releaseWhenAllDone(&files, &release);
    loop->runUntilIdle();
    ASSERT_TRUE(releasing.isDone());
    for (auto& call : hung)
        EXPECT_TRUE(call.result()) << "file work waited behind the hung calls";
}

// A worker call that splits its work runs every part once, side by side on the lane's threads, and
// still finishes when every other thread of the lane is busy: the caller then runs them all.
TEST(WorkerPool, PartsOfAWorkerCallRunOnceEachEvenWithTheLaneBusy)
{
    ScopedVirtualScheduler loop;
    // No parts, one part, a few, and far more than the lane has threads. With zero the call must
    // return without running anything.
    for (std::size_t count : { std::size_t(0), std::size_t(1), std::size_t(3), std::size_t(257) }) {
        SCOPED_TRACE(count);
        auto runs = std::make_shared<std::vector<std::atomic<int>>>(count);
        LaneWatch watch;
        auto split = runOnWorker([runs, count, &watch] {
            runPartsOnQuickLane(count, [&](std::size_t index) {
                watchedJob(&watch, 0);
                ++(*runs)[index];
            });
            return count;
        });
        loop->runUntilIdle();
        EXPECT_EQ(split.result(), count);
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ((*runs)[i].load(), 1) << "part " << i;
        EXPECT_LE(watch.mostRunning.load(), static_cast<int>(workerLaneCapacity(WorkerLane::quick)));
    }

    // Every quick thread but the caller's waits on a release that only comes after the parts ran.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> waiting { 0 };
    std::vector<Task<bool>> held;
    // Written as i + 1 < capacity so that a lane with one thread holds nothing, with no unsigned
    // subtraction. Four threads give three held jobs.
    for (std::size_t i = 0; i + 1 < workerLaneCapacity(WorkerLane::quick); ++i)
        held.push_back(runOnWorker([released, &waiting] {
            ++waiting;
            return released.wait_for(kHangGuard) == std::future_status::ready;
        }));
    // The held jobs must be running, not merely queued; otherwise a free thread could pick up
    // parts and onlyCaller would be false by chance.
    while (waiting.load() + 1 < static_cast<int>(workerLaneCapacity(WorkerLane::quick)))
        std::this_thread::yield();
    std::atomic<int> ran { 0 };
    auto alone = runOnWorker([&ran, &release] {
        auto caller = std::this_thread::get_id();
        std::atomic<bool> onlyCaller { true };
        runPartsOnQuickLane(40, [&](std::size_t) {
            if (std::this_thread::get_id() != caller)
                onlyCaller = false;
            ++ran;
        });
        // Releasing only after the parts have run keeps the other threads busy throughout. If the
        // split waited for their help, the held jobs would time out and report false.
        release.set_value();
        return onlyCaller.load();
    });
    loop->runUntilIdle();
    EXPECT_TRUE(alone.result()) << "the busy threads took no part";
    EXPECT_EQ(ran.load(), 40);
    for (auto& call : held)
        EXPECT_TRUE(call.result());
}

TEST(WorkerPoolDeathTest, ExitFinishesFileWorkAndLeavesAHungCallBehind)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from its start: it takes the parent's marker name along.
    const char* inherited = std::getenv("CV_TEST_EXIT_MARKER");
    // The child has a different process id and would build another name by itself, so the name
    // travels in the environment.
    std::string marker = inherited ? inherited : ::testing::TempDir() + "worker-exit-" + std::to_string(getpid());
    setenv("CV_TEST_EXIT_MARKER", marker.c_str(), 1);
    if (!inherited)
        unlink(marker.c_str());
    // std::exit does not unwind the stack, so the promise never is not destroyed and the blocking
    // call really hangs. One more slow job than there are quick threads goes in before the marker
    // job: with four threads, five sleeps keep it queued when the exit begins.
    EXPECT_EXIT(
        {
            setBlockingLaneExitWait(10ms);
            std::promise<void> never;
            auto hang = std::make_shared<std::shared_future<void>>(never.get_future().share());
            spawn(runOnWorker([hang] { hang->wait(); }, WorkerLane::blocking));
            // Queued behind a slow job; the exit must still write the marker.
            spawn(runOnWorker([] { std::this_thread::sleep_for(20ms); }));
            for (std::size_t i = 0; i < workerLaneCapacity(WorkerLane::quick); ++i)
                spawn(runOnWorker([] { std::this_thread::sleep_for(20ms); }));
            spawn(runOnWorker([marker] {
                // The file stays empty; its existence alone shows that the job ran.
                int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                if (fd >= 0)
                    close(fd);
            }));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(access(marker.c_str(), F_OK), 0);
    unlink(marker.c_str());
}

namespace {

struct BoundedProbe {
    int running = 0;
    int mostRunning = 0;
    std::vector<std::size_t> started;
};

Task<void> probeStep(BoundedProbe* probe, std::size_t index, bool fails)
{
    probe->started.push_back(index);
    probe->mostRunning = std::max(probe->mostRunning, ++probe->running);
    // Indexes 0 to 4 sleep 1, 3, 5, 2 and 4 ms, so steps end in a different order from the one
    // they started in.
    co_await sleepFor(std::chrono::milliseconds(1 + (index * 7) % 5));
    // Counted down before the throw, so a failing step gives up its place like any other.
    --probe->running;
    if (fails)
        throw StateError("step " + std::to_string(index));
}

} // namespace

TEST(SettleEachBounded, KeepsAtMostTheLimitInFlightAndReportsEachFailure)
{
    struct Case {
        std::size_t count;
        std::size_t inFlight;
        int expectedMost;
    };
    // A limit of 0 acts as 1, and a limit above the number of steps is capped by that number: 5
    // steps with room for 50 reach 5.
    for (Case c : { Case { 0, 4, 0 }, Case { 1, 4, 1 }, Case { 10, 3, 3 }, Case { 10, 0, 1 }, Case { 5, 50, 5 } }) {
        SCOPED_TRACE(std::to_string(c.count) + " steps, " + std::to_string(c.inFlight) + " in flight");
        ScopedVirtualScheduler loop;
        BoundedProbe probe;
        auto failsAt = [](std::size_t index) { return index % 4 == 1; };
        auto settling = settleEachBounded(c.count, c.inFlight, [&probe, failsAt](std::size_t index) {
            return probeStep(&probe, index, failsAt(index));
        });
        // Virtual time: even one after another, the ten steps sleep 30 ms in total, well inside
        // this second.
        loop->advance(1s);
        ASSERT_TRUE(settling.isDone());
        auto failures = settling.result();
        // There is one slot per step, in index order; an empty slot means success. Steps 1, 5 and
        // 9 fail here without stopping those after them.
        ASSERT_EQ(failures.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(static_cast<bool>(failures[i]), failsAt(i)) << i;
            if (failures[i]) {
                EXPECT_EQ(errorText(failures[i]), "Bad state: step " + std::to_string(i));
            }
        }
        EXPECT_EQ(probe.mostRunning, c.expectedMost);
        std::vector<std::size_t> inOrder(c.count);
        for (std::size_t i = 0; i < c.count; ++i)
            inOrder[i] = i;
        EXPECT_EQ(probe.started, inOrder);
    }
}

TEST(SettleEachBounded, AStartThatThrowsIsThatStepsFailure)
{
    ScopedVirtualScheduler loop;
    auto settling = settleEachBounded(3, 2, [](std::size_t index) -> Task<void> {
        // Thrown before a task exists. It must fill slot 1 and free its place in flight, so that
        // step 2 still runs.
        if (index == 1)
            throw ArgumentError("no such step");
        return sleepFor(1ms);
    });
    loop->advance(1s);
    auto failures = settling.result();
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_FALSE(failures[0]);
    EXPECT_TRUE(failures[1]);
    EXPECT_FALSE(failures[2]);
}
