/*
 * Holds the process-wide lifecycle state and records when named startup phases were reached. Each
 * mark reads the trace's stopwatch, stores the phase with its distance from the one before, and
 * then tells the listeners, which can read the updated trace.
 */
#include "corvane_core/support/Lifecycle.h"

namespace cv {

ObservableValue<CVAppLifecycle>& appLifecycle()
{
    static ObservableValue<CVAppLifecycle> holder(CVAppLifecycle::uninitialized);
    return holder;
}

void setAppLifecycle(CVAppLifecycle state) { appLifecycle().set(state); }

Value StartupPhase::toJson() const
{
    Value out = Value::object();
    out["name"] = name;
    out["atMicros"] = atMicros;
    out["elapsedMicros"] = elapsedMicros;
    return out;
}

StartupTrace& StartupTrace::current()
{
    static StartupTrace trace;
    return trace;
}

std::int64_t StartupTrace::elapsedMicros()
{
    if (m_clock)
        return m_clock();
    auto now = std::chrono::steady_clock::now();
    // The first read starts the stopwatch and therefore answers 0; a replaced clock bypasses it.
    if (!m_start)
        m_start = now;
    return std::chrono::duration_cast<std::chrono::microseconds>(now - *m_start).count();
}

void StartupTrace::mark(const std::string& name)
{
    std::int64_t now = elapsedMicros();
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < m_phases.size(); ++i)
        if (m_phases[i].name == name) {
            index = i;
            break;
        }
    // A new name is measured from the latest mark, a repeated one from its predecessor in the
    // list, or from 0 if it is first. With a at 0, b at 300 and c at 500, marking b again at 900
    // stores 900 in b's old place and leaves c unchanged.
    std::int64_t previous = !index ? m_lastMark : (*index > 0 ? m_phases[*index - 1].atMicros : 0);
    StartupPhase phase { name, now, now - previous };
    if (index)
        m_phases[*index] = phase;
    else
        m_phases.push_back(phase);
    m_lastMark = now;
    // Iterating over a copy lets a listener add or remove listeners; one removed during the round
    // is still called in it. The guard lets the rest run when one throws.
    auto listeners = m_listeners;
    for (auto& entry : listeners)
        guardCallback([&] { entry.second(); });
}

std::chrono::microseconds StartupTrace::total() const
{
    return std::chrono::microseconds(m_phases.empty() ? 0 : m_phases.back().atMicros);
}

Value StartupTrace::toJson() const
{
    Value phases = Value::array();
    for (auto& phase : m_phases)
        phases.push_back(phase.toJson());
    Value out = Value::object();
    out["totalMicros"] = total().count();
    out["phases"] = phases;
    return out;
}

StartupTrace::ListenerId StartupTrace::addListener(std::function<void()> listener)
{
    auto id = ++m_nextListener;
    m_listeners.emplace_back(id, std::move(listener));
    return id;
}

void StartupTrace::removeListener(ListenerId id)
{
    std::erase_if(m_listeners, [id](auto& entry) { return entry.first == id; });
}

void StartupTrace::resetForTesting(std::function<std::int64_t()> clock)
{
    m_phases.clear();
    m_lastMark = 0;
    m_start.reset();
    m_clock = std::move(clock);
    // The id counter is not reset, so an id from before the reset cannot remove a listener added
    // later.
    m_listeners.clear();
}

void markStartupPhase(const std::string& name) { StartupTrace::current().mark(name); }

} // namespace cv
