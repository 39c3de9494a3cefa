#pragma once
// The application lifecycle holder and the startup trace.

#include "corvane_core/support/Broadcast.h"
#include "corvane_core/support/TextForms.h"
#include "corvane_core/support/Value.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cv {

enum class CVAppLifecycle { uninitialized, initializing, booting, ready, backgrounded, shuttingDown, failed };

inline constexpr EnumTable<CVAppLifecycle, 7> kAppLifecycleNames { "CVAppLifecycle",
    { { { CVAppLifecycle::uninitialized, "uninitialized" }, { CVAppLifecycle::initializing, "initializing" },
        { CVAppLifecycle::booting, "booting" }, { CVAppLifecycle::ready, "ready" },
        { CVAppLifecycle::backgrounded, "backgrounded" }, { CVAppLifecycle::shuttingDown, "shuttingDown" },
        { CVAppLifecycle::failed, "failed" } } } };

// The process-wide lifecycle holder, uninitialized at first use, never replaced.
ObservableValue<CVAppLifecycle>& appLifecycle();
void setAppLifecycle(CVAppLifecycle state);

struct StartupPhase {
    std::string name;
    std::int64_t atMicros = 0;
    std::int64_t elapsedMicros = 0;
    Value toJson() const;
};

class StartupTrace {
public:
    static StartupTrace& current();

    // Microseconds since the trace's stopwatch started; the first read starts it.
    std::int64_t elapsedMicros();
    void mark(const std::string& name);
    std::chrono::microseconds total() const;
    Value toJson() const;
    const std::vector<StartupPhase>& phases() const { return m_phases; }

    using ListenerId = std::uint64_t;
    ListenerId addListener(std::function<void()> listener);
    void removeListener(ListenerId id);

    // Clears the trace (tests). The clock source may be replaced to make times exact.
    void resetForTesting(std::function<std::int64_t()> clock = {});

private:
    std::vector<StartupPhase> m_phases;
    std::int64_t m_lastMark = 0;
    std::optional<std::chrono::steady_clock::time_point> m_start;
    std::function<std::int64_t()> m_clock;
    std::vector<std::pair<ListenerId, std::function<void()>>> m_listeners;
    ListenerId m_nextListener = 0;
};

void markStartupPhase(const std::string& name);

} // namespace cv
