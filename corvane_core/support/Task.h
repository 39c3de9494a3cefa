#pragma once
// Coroutine tasks on the main loop.
//
// Task<T> starts when called (eager), runs until its first suspension and delivers its value or
// exception to one awaiter. Completer<T> is a one-shot source of a value that many may await.
// SharedTask<T> starts its work at the first call and shares it with later callers.
// Write coroutine functions that take their arguments by value (g++ 12 mishandles coroutine lambdas
// with captures).

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Firewall.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/WorkerPool.h"

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace cv {

template<typename T = void>
class Task;

namespace detail {

template<typename T>
struct TaskState {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    bool detached = false;
    std::coroutine_handle<> continuation;
};

template<>
struct TaskState<void> {
    std::exception_ptr error;
    bool done = false;
    bool detached = false;
    std::coroutine_handle<> continuation;
};

template<typename T>
struct PromiseBase {
    std::shared_ptr<TaskState<T>> state = std::make_shared<TaskState<T>>();
    template<typename U>
    void return_value(U&& value) { state->value.emplace(std::forward<U>(value)); }
};

template<>
struct PromiseBase<void> {
    std::shared_ptr<TaskState<void>> state = std::make_shared<TaskState<void>>();
    void return_void() { }
};

template<typename T>
void finishState(const std::shared_ptr<TaskState<T>>& state)
{
    state->done = true;
    if (state->detached && state->error)
        reportUncaughtError(state->error);
}

} // namespace detail

template<typename T>
class [[nodiscard]] Task {
public:
    using ValueType = T;

    struct promise_type : detail::PromiseBase<T> {
        Task get_return_object() { return Task(this->state); }
        std::suspend_never initial_suspend() noexcept { return {}; }

        struct FinalAwaiter {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> handle) noexcept
            {
                auto state = std::move(handle.promise().state);
                handle.destroy();
                detail::finishState(state);
                auto next = std::exchange(state->continuation, {});
                return next ? next : std::noop_coroutine();
            }
            void await_resume() noexcept { }
        };
        FinalAwaiter final_suspend() noexcept { return {}; }
        void unhandled_exception() { this->state->error = std::current_exception(); }

        // A frame destroyed before it finished (its resumer was dropped: a cancelled timer, a
        // completer nobody will complete) tears down the coroutine that awaits it too, so an
        // abandoned chain frees itself instead of leaking.
        ~promise_type()
        {
            if (this->state && !this->state->done) {
                if (auto next = std::exchange(this->state->continuation, {}))
                    next.destroy();
            }
        }
    };

    Task() = default;
    Task(Task&&) noexcept = default;
    Task& operator=(Task&&) noexcept = default;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    bool valid() const { return static_cast<bool>(m_state); }
    bool isDone() const { return m_state && m_state->done; }
    bool hasError() const { return m_state && m_state->error; }

    // The result of a finished task; rethrows its failure.
    decltype(auto) result()
    {
        if (!m_state || !m_state->done)
            throw StateError("Task has not completed.");
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*m_state->value);
    }

    struct Awaiter {
        std::shared_ptr<detail::TaskState<T>> state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { state->continuation = handle; }
        T await_resume()
        {
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return std::move(*state->value);
        }
    };
    Awaiter operator co_await() && { return Awaiter { m_state }; }
    Awaiter operator co_await() & { return Awaiter { m_state }; }

    // Fire and forget: a failure goes to the uncaught-error handler.
    void detach() &&
    {
        if (!m_state)
            return;
        if (m_state->done) {
            if (m_state->error)
                reportUncaughtError(m_state->error);
        } else {
            m_state->detached = true;
        }
        m_state.reset();
    }

private:
    explicit Task(std::shared_ptr<detail::TaskState<T>> state) : m_state(std::move(state)) { }
    std::shared_ptr<detail::TaskState<T>> m_state;
};

// Fire and forget.
template<typename T>
void spawn(Task<T> task)
{
    std::move(task).detach();
}

// A one-shot completion that any number of coroutines may await. Copies share one state.
template<typename T = void>
class Completer {
    struct State {
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value {};
        std::exception_ptr error;
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
        // Every producer is gone without completing: the waiters can never resume.
        ~State()
        {
            for (auto handle : std::exchange(waiters, {}))
                handle.destroy();
        }
    };

public:
    Completer() : m_state(std::make_shared<State>()) { }

    bool isCompleted() const { return m_state->done; }

    template<typename U = T>
        requires(!std::is_void_v<U>)
    void complete(U value)
    {
        if (m_state->done)
            return;
        m_state->value.emplace(std::move(value));
        finish();
    }

    template<typename U = T>
        requires std::is_void_v<U>
    void complete()
    {
        if (m_state->done)
            return;
        finish();
    }

    void completeError(std::exception_ptr error)
    {
        if (m_state->done)
            return;
        m_state->error = std::move(error);
        finish();
    }

    // Waiting does not keep the completer alive: only producers (the holders of a Completer) do.
    struct Awaiter {
        std::weak_ptr<State> weak;
        std::shared_ptr<State> ready;
        bool await_ready() noexcept
        {
            auto state = weak.lock();
            if (state && state->done)
                ready = std::move(state);
            return static_cast<bool>(ready);
        }
        void await_suspend(std::coroutine_handle<> handle) { weak.lock()->waiters.push_back(handle); }
        T await_resume()
        {
            auto state = ready ? ready : weak.lock();
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return *state->value;
        }
    };
    Awaiter wait() const { return Awaiter { m_state, nullptr }; }
    Awaiter operator co_await() const { return wait(); }

    // A task that finishes with this completer.
    Task<T> task() const { return awaitCompleter(wait()); }
    // task() for the completer's only consumer: the value is moved to it, not copied.
    Task<T> soleTask() const { return takeCompleted(TakingAwaiter { { m_state, nullptr } }); }

private:
    static Task<T> awaitCompleter(Awaiter awaiter) { co_return co_await awaiter; }

    struct TakingAwaiter : Awaiter {
        T await_resume()
        {
            auto state = this->ready ? this->ready : this->weak.lock();
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return std::move(*state->value);
        }
    };
    static Task<T> takeCompleted(TakingAwaiter awaiter) { co_return co_await awaiter; }

    void finish()
    {
        m_state->done = true;
        auto waiters = std::move(m_state->waiters);
        auto keep = m_state;
        for (auto handle : waiters)
            handle.resume();
    }

    std::shared_ptr<State> m_state;
};

namespace detail {

template<typename T>
Task<void> forwardTo(Task<T> task, Completer<T> completer)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            completer.complete();
        } else {
            completer.complete(co_await task);
        }
    } catch (...) {
        completer.completeError(std::current_exception());
    }
}

} // namespace detail

// Runs a task's work once and shares its outcome: the first call of get() starts it.
template<typename T>
class SharedTask {
public:
    explicit SharedTask(std::function<Task<T>()> start) : m_start(std::move(start)) { }

    Task<T> get()
    {
        if (!m_started) {
            m_started = true;
            spawn(detail::forwardTo(m_start(), m_completer));
        }
        return m_completer.task();
    }
    bool started() const { return m_started; }
    bool isCompleted() const { return m_completer.isCompleted(); }

private:
    std::function<Task<T>()> m_start;
    Completer<T> m_completer;
    bool m_started = false;
};

namespace detail {

// Owns a suspended coroutine until it is resumed; dropped unresumed (a timer that never fires
// because its scheduler went away) it destroys the frame.
class ResumeOnce {
public:
    explicit ResumeOnce(std::coroutine_handle<> handle) : m_handle(handle) { }
    ResumeOnce(const ResumeOnce&) = delete;
    ResumeOnce& operator=(const ResumeOnce&) = delete;
    ~ResumeOnce()
    {
        if (m_handle)
            m_handle.destroy();
    }
    void resume()
    {
        if (auto handle = std::exchange(m_handle, {}))
            handle.resume();
    }

private:
    std::coroutine_handle<> m_handle;
};

} // namespace detail

// Suspends for the delay on the process's scheduler.
struct SleepAwaiter {
    Duration delay;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        auto owner = std::make_shared<detail::ResumeOnce>(handle);
        scheduler().schedule(delay, [owner] { owner->resume(); });
    }
    void await_resume() const noexcept { }
};

Task<void> sleepFor(Duration delay);
template<typename Rep, typename Period>
Task<void> sleepFor(std::chrono::duration<Rep, Period> delay)
{
    return sleepFor(std::chrono::duration_cast<Duration>(delay));
}

// Really returns to the loop once before going on.
Task<void> yieldOnce();

// Awaits the task, failing with a TimeoutError when it has not finished within the limit. The task
// itself goes on; its late outcome is dropped.
template<typename T>
Task<T> withTimeout(Task<T> task, Duration limit, std::string message = "Future not completed")
{
    Completer<T> completer;
    TimerId timer = scheduler().schedule(limit, [completer, message]() mutable {
        completer.completeError(std::make_exception_ptr(TimeoutError(message)));
    });
    spawn(detail::forwardTo(std::move(task), completer));
    // Only the producers (the timer and the forwarder) hold the completer.
    auto outcome = completer.wait();
    completer = Completer<T>();
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await outcome;
        } catch (...) {
            failure = std::current_exception();
        }
        scheduler().cancel(timer);
        if (failure)
            std::rethrow_exception(failure);
    } else {
        std::optional<T> value;
        try {
            value.emplace(co_await outcome);
        } catch (...) {
            failure = std::current_exception();
        }
        scheduler().cancel(timer);
        if (failure)
            std::rethrow_exception(failure);
        co_return std::move(*value);
    }
}

// Iterates the default GLib main context until the task is done and answers its result
// (command-line tools).
template<typename T>
T finishOnMainContext(Task<T>& task)
{
    iterateMainContextUntil([&task] { return task.isDone(); });
    if constexpr (std::is_void_v<T>)
        task.result();
    else
        return task.result();
}

// Starts start(0) … start(count - 1), at most inFlight of them unfinished at any moment, and answers
// the failure of each (null for one that succeeded) in index order once all have finished. A failure
// never stops the others.
Task<std::vector<std::exception_ptr>> settleEachBounded(std::size_t count, std::size_t inFlight,
    std::function<Task<void>(std::size_t)> start);

namespace detail {

// One runOnWorker call: runs fn on a lane's thread and posts its outcome to the loop.
template<typename F, typename R>
class CallOnWorker final : public WorkerJob {
public:
    CallOnWorker(F fn, Completer<R> completer, Scheduler* loop)
        : m_fn(std::move(fn))
        , m_completer(std::move(completer))
        , m_loop(loop)
    {
    }

    void run() noexcept override
    {
        std::function<void()> deliver;
        try {
            if constexpr (std::is_void_v<R>) {
                m_fn();
                deliver = [completer = std::move(m_completer)]() mutable { completer.complete(); };
            } else {
                auto value = std::make_shared<R>(m_fn());
                deliver = [completer = std::move(m_completer), value]() mutable { completer.complete(std::move(*value)); };
            }
        } catch (...) {
            deliver = [completer = std::move(m_completer), error = std::current_exception()]() mutable { completer.completeError(error); };
        }
        m_loop->postFromThread(std::move(deliver));
        m_loop->workerFinished();
    }

private:
    F m_fn;
    Completer<R> m_completer;
    Scheduler* m_loop;
};

} // namespace detail

// Runs fn on a thread of the lane's pool and resumes on the loop with its result or failure. fn must
// use only the values it was given and hand back plain values. A call that may block for seconds
// (HTTP, D-Bus, a child process, an engine start) goes to WorkerLane::blocking.
template<typename F>
auto runOnWorker(F fn, WorkerLane lane = WorkerLane::quick) -> Task<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    Completer<R> completer;
    Scheduler* loop = &scheduler();
    loop->workerStarted();
    try {
        detail::submitWorkerJob(lane, std::make_unique<detail::CallOnWorker<F, R>>(std::move(fn), completer, loop));
    } catch (...) {
        loop->workerFinished();
        throw;
    }
    return completer.soleTask();
}

} // namespace cv
