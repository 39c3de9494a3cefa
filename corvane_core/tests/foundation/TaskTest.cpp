#include "corvane_core/support/Broadcast.h"
#include "corvane_core/support/Task.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace cv;
using namespace std::chrono_literals;

namespace {

Task<int> answerAfter(Duration delay, int value)
{
    co_await sleepFor(delay);
    co_return value;
}

Task<int> failAfter(Duration delay)
{
    co_await sleepFor(delay);
    throw StateError("boom");
}

Task<int> addUp()
{
    int a = co_await answerAfter(1s, 20);
    int b = co_await answerAfter(2s, 22);
    co_return a + b;
}

Task<std::string> catchIt(Task<int> task)
{
    try {
        co_await task;
    } catch (const std::exception& e) {
        co_return errorText(e);
    }
    co_return "no error";
}

Task<int> immediate(int value) { co_return value; }

Task<void> recordYield(std::vector<std::string>* log)
{
    log->push_back("before");
    co_await yieldOnce();
    log->push_back("after");
}

} // namespace

TEST(Task, EagerStartRunsUntilFirstSuspension)
{
    ScopedVirtualScheduler loop;
    auto task = immediate(7);
    EXPECT_TRUE(task.isDone());
    EXPECT_EQ(task.result(), 7);

    std::vector<std::string> log;
    auto yielding = recordYield(&log);
    EXPECT_EQ(log, std::vector<std::string>({ "before" }));
    EXPECT_FALSE(yielding.isDone());
    loop->runUntilIdle();
    EXPECT_EQ(log, std::vector<std::string>({ "before", "after" }));
    EXPECT_TRUE(yielding.isDone());
}

TEST(Task, ChainsValuesAndExceptionsOnVirtualTime)
{
    ScopedVirtualScheduler loop;
    auto sum = addUp();
    loop->advance(1s);
    EXPECT_FALSE(sum.isDone());
    loop->advance(2s);
    ASSERT_TRUE(sum.isDone());
    EXPECT_EQ(sum.result(), 42);

    auto caught = catchIt(failAfter(5s));
    loop->advance(5s);
    ASSERT_TRUE(caught.isDone());
    EXPECT_EQ(caught.result(), "Bad state: boom");
}

TEST(Task, NinetySecondTimeoutFiresInVirtualTime)
{
    ScopedVirtualScheduler loop;
    auto never = Completer<int>();
    auto guarded = catchIt(withTimeout(never.task(), 90s, "Helper did not become ready"));
    loop->advance(89s);
    EXPECT_FALSE(guarded.isDone());
    loop->advance(1s);
    ASSERT_TRUE(guarded.isDone());
    EXPECT_EQ(guarded.result(), "Timeout error: Helper did not become ready");
    // A timeout that is not reached leaves the value alone and its timer cancelled.
    auto fast = withTimeout(answerAfter(1s, 5), 90s);
    loop->advance(1s);
    EXPECT_EQ(fast.result(), 5);
    EXPECT_EQ(loop->pendingTimers(), 0u);
}

TEST(Task, SpawnReportsFailuresToTheUncaughtHandler)
{
    ScopedVirtualScheduler loop;
    std::vector<std::string> reported;
    auto previous = setUncaughtErrorHandler([&](std::exception_ptr e) { reported.push_back(errorText(e)); });
    spawn(failAfter(1s));
    spawn(catchIt(failAfter(1s)));
    loop->advance(1s);
    setUncaughtErrorHandler(previous);
    EXPECT_EQ(reported, std::vector<std::string>({ "Bad state: boom" }));
}

TEST(Completer, SecondCompletionIsIgnoredAndAllWaitersGetTheValue)
{
    ScopedVirtualScheduler loop;
    Completer<int> completer;
    auto first = completer.task();
    auto second = completer.task();
    completer.complete(1);
    completer.complete(2);
    completer.completeError(std::make_exception_ptr(StateError("late")));
    EXPECT_EQ(first.result(), 1);
    EXPECT_EQ(second.result(), 1);
    EXPECT_EQ(completer.task().result(), 1);
}

namespace {
int g_starts = 0;
Task<int> countedStart()
{
    ++g_starts;
    co_return co_await answerAfter(1s, 9);
}
} // namespace

TEST(SharedTask, FirstCallStartsLaterCallsShare)
{
    ScopedVirtualScheduler loop;
    g_starts = 0;
    SharedTask<int> shared(countedStart);
    EXPECT_FALSE(shared.started());
    auto a = shared.get();
    auto b = shared.get();
    loop->advance(1s);
    auto c = shared.get();
    EXPECT_EQ(g_starts, 1);
    EXPECT_EQ(a.result(), 9);
    EXPECT_EQ(b.result(), 9);
    EXPECT_EQ(c.result(), 9);
}

TEST(Worker, RunsOffTheLoopAndResumesOnIt)
{
    ScopedVirtualScheduler loop;
    auto loopThread = std::this_thread::get_id();
    std::thread::id workerThread;
    auto task = runOnWorker([&workerThread] {
        workerThread = std::this_thread::get_id();
        return 11;
    });
    loop->runUntilIdle();
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result(), 11);
    EXPECT_NE(workerThread, loopThread);

    auto failing = runOnWorker([]() -> int { throw FormatError("bad"); });
    loop->runUntilIdle();
    EXPECT_THROW(failing.result(), FormatError);

    // The result is moved to its awaiter, never copied: a buffer keeps its storage, and a value that
    // cannot be copied comes through.
    const int* made = nullptr;
    auto buffer = runOnWorker([&made] {
        std::vector<int> values(100000, 7);
        made = values.data();
        return values;
    });
    auto owned = runOnWorker([] { return std::make_unique<int>(5); });
    loop->runUntilIdle();
    std::vector<int> values = buffer.result();
    EXPECT_EQ(values.data(), made);
    EXPECT_EQ(*owned.result(), 5);
}

TEST(GLibScheduler, TimersAndWorkersRunOnTheMainContext)
{
    setScheduler(nullptr);
    auto task = answerAfter(10ms, 3);
    auto worker = runOnWorker([] { return std::string("from worker"); });
    while (!task.isDone() || !worker.isDone())
        g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(task.result(), 3);
    EXPECT_EQ(worker.result(), "from worker");
}

TEST(Broadcast, ListenersInOrderAndUnsubscribe)
{
    Broadcast<int> stream;
    std::vector<std::string> seen;
    auto a = stream.listen([&](int v) { seen.push_back("a" + std::to_string(v)); });
    auto b = stream.listen([&](int v) { seen.push_back("b" + std::to_string(v)); });
    stream.emit(1);
    b.cancel();
    stream.emit(2);
    stream.close();
    stream.emit(3);
    EXPECT_EQ(seen, std::vector<std::string>({ "a1", "b1", "a2" }));
}

TEST(ObservableValue, EqualValueEmitsNothingAndClosedStreamStaysQuiet)
{
    ObservableValue<int> value(0);
    std::vector<int> seen;
    auto sub = value.changes().listen([&](int v) { seen.push_back(v); });
    value.set(0);
    value.set(1);
    value.set(1);
    value.close();
    value.set(2);
    EXPECT_EQ(seen, std::vector<int>({ 1 }));
    EXPECT_EQ(value.value(), 2);
}

TEST(Firewall, GuardedCallbackNeverThrows)
{
    std::vector<std::string> reported;
    auto previous = setUncaughtErrorHandler([&](std::exception_ptr e) { reported.push_back(errorText(e)); });
    guardCallback([] { throw UnsupportedError("no tray"); });
    int answer = guardCallbackOr(-1, []() -> int { throw std::runtime_error("plain"); });
    setUncaughtErrorHandler(previous);
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(reported, std::vector<std::string>({ "Unsupported operation: no tray", "plain" }));
}

namespace {
Task<void> sleepForAnHour(bool* finished)
{
    co_await answerAfter(std::chrono::hours(1), 0);
    *finished = true;
}
} // namespace

TEST(Task, ChainAbandonedByItsSchedulerIsFreed)
{
    // The chain sleeps past the scheduler's life; dropping the scheduler destroys the frames
    // (the sanitizer build reports a leak otherwise).
    bool finished = false;
    {
        ScopedVirtualScheduler loop;
        spawn(sleepForAnHour(&finished));
        auto held = sleepForAnHour(&finished);
        EXPECT_EQ(loop->pendingTimers(), 2u);
    }
    EXPECT_FALSE(finished);
}

namespace {

// The GLib scheduler, telling the test when a worker has handed its result over.
class SignallingScheduler : public Scheduler {
public:
    SignallingScheduler() : m_inner(makeGLibScheduler()) { }
    TimerId schedule(Duration delay, std::function<void()> fn) override { return m_inner->schedule(delay, std::move(fn)); }
    void cancel(TimerId id) override { m_inner->cancel(id); }
    Clock::time_point now() const override { return m_inner->now(); }
    void postFromThread(std::function<void()> fn) override { m_inner->postFromThread(std::move(fn)); }
    void workerFinished() override
    {
        std::lock_guard lock(m_mutex);
        ++m_finished;
        m_changed.notify_all();
    }
    void waitForWorkers(int count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_finished >= count; });
    }

private:
    std::shared_ptr<Scheduler> m_inner;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_finished = 0;
};

Task<std::thread::id> threadAfterWorker()
{
    Task<int> work = runOnWorker([] { return 1; });
    co_await work;
    co_return std::this_thread::get_id();
}

} // namespace

TEST(GLibScheduler, WorkerResultsResumeOnTheLoopThreadEvenWhenTheLoopIsIdle)
{
    // The workers hand their results over while the loop's thread is not iterating; the results
    // must still wait for the loop, never run on the worker.
    auto signalling = std::make_shared<SignallingScheduler>();
    setScheduler(signalling);
    std::vector<Task<std::thread::id>> tasks;
    for (int i = 0; i < 8; ++i)
        tasks.push_back(threadAfterWorker());
    signalling->waitForWorkers(8);
    auto allDone = [&] {
        for (auto& t : tasks)
            if (!t.isDone())
                return false;
        return true;
    };
    while (!allDone())
        g_main_context_iteration(nullptr, TRUE);
    for (auto& t : tasks)
        EXPECT_EQ(t.result(), std::this_thread::get_id());
    setScheduler(nullptr);
}
