#pragma once
// Time for the helper's timers and waits; tests use a virtual clock that only moves when told.

#include <chrono>

namespace kestrine::helper {

using Millis = std::chrono::milliseconds;

class Clock {
public:
    virtual ~Clock() = default;
    virtual Millis now() = 0;
    virtual void sleepFor(Millis duration) = 0;
};

class SystemClock final : public Clock {
public:
    Millis now() override;
    void sleepFor(Millis duration) override;
};

class VirtualClock final : public Clock {
public:
    Millis now() override { return m_now; }
    void sleepFor(Millis duration) override { m_now += duration; }
    void advanceTo(Millis time)
    {
        if (time > m_now)
            m_now = time;
    }

private:
    Millis m_now { 0 };
};

} // namespace kestrine::helper
