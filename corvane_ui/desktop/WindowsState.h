#pragma once
// The primary instance's diagnostic snapshot "corvane-kestrine.windows.json" (window records, window
// performance monitor, startup trace) and the window performance monitor.

#include "corvane_core/support/Broadcast.h"
#include "corvane_core/support/TextForms.h"
#include "corvane_core/support/Value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cv {

enum class CVWindowPerformanceIssue { writtenWithinFrame, alwaysDegrades, ownedOutliveFrame };
inline constexpr EnumTable<CVWindowPerformanceIssue, 3> kWindowPerformanceIssueNames { "CVWindowPerformanceIssue",
    { { { CVWindowPerformanceIssue::writtenWithinFrame, "writtenWithinFrame" },
        { CVWindowPerformanceIssue::alwaysDegrades, "alwaysDegrades" },
        { CVWindowPerformanceIssue::ownedOutliveFrame, "ownedOutliveFrame" } } } };

struct CVWindowPerformanceFinding {
    CVWindowPerformanceIssue kind;
    std::string subject;
    std::int64_t count = 0;
    std::string message;
};

class CVWindowPerformanceMonitor {
public:
    static constexpr std::int64_t kFrameBudgetMicros = 16000;
    static constexpr std::int64_t kMinimumOpens = 3;

    // The process's monitor.
    static CVWindowPerformanceMonitor& instance();
    // A fresh monitor for the process, on the given microsecond clock (tests).
    static void resetForTesting(std::function<std::int64_t()> clock = {});

    // Microseconds on the monitor's clock (a monotonic stopwatch started at its first use).
    std::int64_t nowMicros();
    void recordOpen(std::int64_t startMicros, std::optional<std::string> code, std::string route, bool presentedInPlace);
    std::vector<CVWindowPerformanceFinding> findings() const;
    Value toJson() const;
    // Told after every recorded open (the state file is written again).
    Broadcast<std::int64_t>& opensRecorded() { return m_opensRecorded; }

    // The collections that nothing in the client records into; tests fill them to see the findings.
    void recordOwnedCloseForTesting(std::string owner, std::int64_t owned, std::int64_t micros);
    void recordBurstWritesForTesting(std::string key, std::int64_t count);

private:
    explicit CVWindowPerformanceMonitor(std::function<std::int64_t()> clock);

    struct Open {
        std::string route;
        bool presentedInPlace = false;
        std::int64_t micros = 0;
        std::optional<std::string> code;
    };
    struct RouteCounts {
        std::int64_t opens = 0;
        std::int64_t degraded = 0;
        std::vector<std::pair<std::string, std::int64_t>> codes;
    };
    struct OwnedClose {
        std::string owner;
        std::int64_t owned = 0;
        std::int64_t micros = 0;
    };

    std::function<std::int64_t()> m_clock;
    std::optional<std::int64_t> m_startedAt;
    std::vector<Open> m_opens;
    std::vector<std::pair<std::string, RouteCounts>> m_routes;
    std::vector<OwnedClose> m_ownedCloses;
    std::vector<std::pair<std::string, std::int64_t>> m_burstWrites;
    Broadcast<std::int64_t> m_opensRecorded;
};

// "corvane-kestrine.windows.json" in the private runtime directory; none (one warning logged) when no
// private directory can be had.
std::optional<std::string> windowsStateFilePath();
// Writes the snapshot now (whole files only; a failure is swallowed and the next trigger tries again).
void writeWindowsState(const std::string& path);
// Writes now, on every change of the open windows (and once more when the open's performance record is
// in) and after every startup phase; the answer removes the subscriptions.
std::function<void()> startWindowsStateWriter(std::string path);

} // namespace cv
