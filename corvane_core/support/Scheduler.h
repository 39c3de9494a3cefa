#pragma once
// Every timer and delay of the program goes through one Scheduler: GLib sources in production, a
// virtual clock in tests.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace cv {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::microseconds;
using TimerId = std::uint64_t;

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Runs fn on the loop after the delay (zero: at the next turn of the loop).
    virtual TimerId schedule(Duration delay, std::function<void()> fn) = 0;
    // Cancels a timer that has not fired yet; unknown ids are ignored.
    virtual void cancel(TimerId id) = 0;
    // Monotonic time of this scheduler.
    virtual Clock::time_point now() const = 0;
    // Thread-safe: runs fn on the loop thread soon. Used by workers to hand results back.
    virtual void postFromThread(std::function<void()> fn) = 0;
    // Called by runOnWorker when it hands a call to a worker and once the call's outcome is posted,
    // so a virtual loop can wait for it.
    virtual void workerStarted() { }
    virtual void workerFinished() { }
};

// The process's scheduler. Defaults to the GLib scheduler of the default main context.
Scheduler& scheduler();
// Replaces the process's scheduler (tests); nullptr restores the GLib one.
void setScheduler(std::shared_ptr<Scheduler> scheduler);

// A GLib main-context scheduler.
std::shared_ptr<Scheduler> makeGLibScheduler();

// Iterates the default GLib main context until done answers true (command-line tools).
void iterateMainContextUntil(const std::function<bool()>& done);

// A scheduler whose clock only moves when the test says so.
class VirtualScheduler : public Scheduler {
public:
    VirtualScheduler();
    ~VirtualScheduler() override;
    TimerId schedule(Duration delay, std::function<void()> fn) override;
    void cancel(TimerId id) override;
    Clock::time_point now() const override;
    void postFromThread(std::function<void()> fn) override;
    void workerStarted() override;
    void workerFinished() override;

    // Runs everything that is due now (including what that schedules for now), waiting for
    // running workers to hand their results back. Returns the number of callbacks run.
    std::size_t runUntilIdle();
    // Moves the clock forward by delta, firing timers in order of their due time.
    void advance(Duration delta);
    // Moves the clock to the next timer and runs it; false when none is pending.
    bool runNext();
    // Number of timers not yet fired.
    std::size_t pendingTimers() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Installs a fresh VirtualScheduler as the process's scheduler for the life of this object.
class ScopedVirtualScheduler {
public:
    ScopedVirtualScheduler();
    ~ScopedVirtualScheduler();
    VirtualScheduler& operator*() { return *m_scheduler; }
    VirtualScheduler* operator->() { return m_scheduler.get(); }

private:
    std::shared_ptr<VirtualScheduler> m_scheduler;
};

} // namespace cv
