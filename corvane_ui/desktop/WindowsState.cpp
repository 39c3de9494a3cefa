/*
 * Gathers timings and degradation counts for window opens and writes them, with the list of open
 * windows and the startup trace, to a JSON snapshot. One monitor per process holds the counts;
 * recordOpen adds to them and then emits, which makes a running writer rebuild the whole snapshot
 * from current state. Findings are not stored but worked out from the counts whenever a snapshot
 * is taken. A caller first asks for the path, which may be absent, then starts the writer and
 * keeps the returned function to stop it.
 */
#include "corvane_ui/desktop/WindowsState.h"

#include "corvane_core/logging/Logger.h"
#include "corvane_core/run/GeneratedBootstrap.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Files.h"
#include "corvane_core/support/Lifecycle.h"
#include "corvane_ui/desktop/Windowing.h"

#include <chrono>
#include <memory>

namespace cv {

namespace {

// The slot is allocated once and never deleted, so no static destructor takes the monitor away
// while exit code may still use it. The unique_ptr inside lets resetForTesting swap the monitor.
std::unique_ptr<CVWindowPerformanceMonitor>& monitorSlot()
{
    static auto* slot = new std::unique_ptr<CVWindowPerformanceMonitor>();
    return *slot;
}

// The steady clock does not jump when the wall clock is set. Its epoch is arbitrary, so a reading
// means something only as a difference from another one.
std::int64_t steadyMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Finds or inserts by linear search, so a list keeps the order in which its keys were first seen.
// The returned reference holds only until the next insertion into the same list, which may move
// the elements.
template<typename V>
V& entry(std::vector<std::pair<std::string, V>>& list, const std::string& key)
{
    for (auto& [k, v] : list)
        if (k == key)
            return v;
    list.emplace_back(key, V {});
    return list.back().second;
}

} // namespace

CVWindowPerformanceMonitor::CVWindowPerformanceMonitor(std::function<std::int64_t()> clock)
    : m_clock(clock ? std::move(clock) : steadyMicros)
{
}

// Creates the monitor on first use. The constructor is private, hence the plain new instead of
// make_unique.
CVWindowPerformanceMonitor& CVWindowPerformanceMonitor::instance()
{
    auto& slot = monitorSlot();
    if (!slot)
        slot.reset(new CVWindowPerformanceMonitor({}));
    return *slot;
}

// Destroys the previous monitor with its records and its opensRecorded broadcast. References taken
// from instance() before the call dangle afterwards, and a writer has to be started after the
// reset to hear the new monitor.
void CVWindowPerformanceMonitor::resetForTesting(std::function<std::int64_t()> clock)
{
    monitorSlot().reset(new CVWindowPerformanceMonitor(std::move(clock)));
}

std::int64_t CVWindowPerformanceMonitor::nowMicros()
{
    std::int64_t now = m_clock();
    // The first reading becomes zero: with clock values 5000 and then 5300, the calls return 0 and
    // 300.
    if (!m_startedAt)
        m_startedAt = now;
    return now - *m_startedAt;
}

// startMicros must be an earlier nowMicros() reading of this same monitor, since the duration is
// the difference of the two. A present code marks the open as degraded.
void CVWindowPerformanceMonitor::recordOpen(std::int64_t startMicros, std::optional<std::string> code, std::string route, bool presentedInPlace)
{
    m_opens.push_back({ route, presentedInPlace, nowMicros() - startMicros, code });
    // The reference into m_routes stays valid below, because the second entry() call grows
    // counts.codes, a different vector.
    auto& counts = entry(m_routes, route);
    ++counts.opens;
    if (code) {
        ++counts.degraded;
        ++entry(counts.codes, *code);
    }
    // Emitted last: a listener that calls toJson() at once must already see this open in both the
    // list and the route counts.
    m_opensRecorded.emit(static_cast<std::int64_t>(m_opens.size()));
}

void CVWindowPerformanceMonitor::recordOwnedCloseForTesting(std::string owner, std::int64_t owned, std::int64_t micros)
{
    m_ownedCloses.push_back({ std::move(owner), owned, micros });
}

void CVWindowPerformanceMonitor::recordBurstWritesForTesting(std::string key, std::int64_t count) { entry(m_burstWrites, key) += count; }

std::vector<CVWindowPerformanceFinding> CVWindowPerformanceMonitor::findings() const
{
    std::vector<CVWindowPerformanceFinding> out;
    for (auto& [route, counts] : m_routes) {
        // One open without a code is enough to clear a route. Three opens with codes a, a, b give
        // 3 of 3 and the text "a, b"; a fourth clean open makes it 3 of 4 and the finding
        // disappears.
        if (counts.opens < kMinimumOpens || counts.degraded != counts.opens)
            continue;
        std::string codes;
        for (auto& [code, _] : counts.codes)
            codes += (codes.empty() ? "" : ", ") + code;
        out.push_back({ CVWindowPerformanceIssue::alwaysDegrades, route, counts.opens,
            "every open of " + route + " degraded (" + codes + "); the call site never gets a window" });
    }
    for (auto& [key, count] : m_burstWrites)
        out.push_back({ CVWindowPerformanceIssue::writtenWithinFrame, key, count,
            "shared key \"" + key + "\" was written " + std::to_string(count) + " time(s) within "
                + std::to_string(kFrameBudgetMicros / 1000) + "ms of its previous write; coalescing is absorbing a per-frame signal" });
    for (auto& close : m_ownedCloses) {
        // Exactly 16000 microseconds is still within budget. The message uses whole milliseconds,
        // so 24500 is reported as 24ms over the 16ms budget.
        if (close.micros <= kFrameBudgetMicros)
            continue;
        out.push_back({ CVWindowPerformanceIssue::ownedOutliveFrame, close.owner, close.owned,
            std::to_string(close.owned) + " window(s) owned by " + close.owner + " outlived their owner by "
                + std::to_string(close.micros / 1000) + "ms, over the " + std::to_string(kFrameBudgetMicros / 1000) + "ms frame budget" });
    }
    return out;
}

Value CVWindowPerformanceMonitor::toJson() const
{
    Value opens = Value::array();
    for (auto& open : m_opens) {
        Value item = Value::object();
        item["route"] = open.route;
        item["virtual"] = open.presentedInPlace;
        item["micros"] = open.micros;
        // The key is left out, not set to null, when the open did not degrade.
        if (open.code)
            item["code"] = *open.code;
        opens.push_back(std::move(item));
    }
    Value ownedCloses = Value::array();
    for (auto& close : m_ownedCloses)
        ownedCloses.push_back(Value { { "owner", close.owner }, { "owned", close.owned }, { "micros", close.micros } });
    Value degradations = Value::object();
    for (auto& [route, counts] : m_routes) {
        Value codes = Value::object();
        for (auto& [code, count] : counts.codes)
            codes[code] = count;
        degradations[route] = Value { { "opens", counts.opens }, { "degraded", counts.degraded }, { "codes", codes } };
    }
    Value burst = Value::object();
    for (auto& [key, count] : m_burstWrites)
        burst[key] = count;
    // Apart from burstWrites these values are constants, as are the empty tearOuts and restores
    // below: the monitor holds no data for them.
    Value store = Value::object();
    store["writes"] = 0;
    store["flushes"] = 0;
    store["coalescingRatio"] = 0.0;
    store["sizeBytes"] = 0;
    store["spills"] = 0;
    store["burstWrites"] = burst;
    Value findingsOut = Value::array();
    for (auto& finding : findings())
        findingsOut.push_back(Value { { "kind", std::string(kWindowPerformanceIssueNames.name(finding.kind)) },
            { "subject", finding.subject }, { "count", finding.count }, { "message", finding.message } });
    Value out = Value::object();
    out["opens"] = opens;
    out["tearOuts"] = Value::array();
    out["restores"] = Value::array();
    out["ownedCloses"] = ownedCloses;
    out["degradations"] = degradations;
    out["store"] = store;
    out["findings"] = findingsOut;
    return out;
}

std::optional<std::string> windowsStateFilePath()
{
    auto directory = privateRuntimeDirectory();
    if (!directory) {
        // Callers may ask repeatedly; the static flag keeps the warning to one per process.
        static bool warned = false;
        if (!warned) {
            warned = true;
            logMessage("No private runtime directory: the windows state file is not written.",
                { .level = CVLogLevel::warn, .tag = "corvane.windowing" });
        }
        return std::nullopt;
    }
    return *directory + "/corvane-kestrine.windows.json";
}

void writeWindowsState(const std::string& path)
{
    Value windows = Value::array();
    for (auto& record : CVWindowing::openWindows().value()) {
        Value item = Value::object();
        item["route"] = record->target;
        item["kind"] = std::string(kWindowKindNames.name(record->kind));
        item["presentation"] = std::string(kWindowPresentationNames.name(record->presentation));
        if (record->nativeId)
            item["nativeId"] = *record->nativeId;
        item["external"] = record->external;
        windows.push_back(std::move(item));
    }
    Value state = Value::object();
    state["app"] = std::string(kAppId);
    state["at"] = formatUtcTime(std::chrono::system_clock::now());
    state["windows"] = windows;
    state["performance"] = CVWindowPerformanceMonitor::instance().toJson();
    state["startup"] = StartupTrace::current().toJson();
    std::string text = dumpValue(state, 2);
    try {
        // The parent is created only when the path names one below the root: "/run/a/b.json" gives
        // "/run/a", while "b.json" and "/b.json" skip the step. Modes 0700 and 0600 limit
        // directory and file to their owner.
        auto slash = path.find_last_of('/');
        if (slash != std::string::npos && slash > 0)
            ensureDirectory(path.substr(0, slash), 0700);
        // Rewritten on every change and read only while the process runs: never waited on the disk.
        replaceFileAtomically(path, text, 0600);
    } catch (const StateError&) {
        // The next trigger writes again.
    }
}

// The first write happens before any subscription, so a snapshot is attempted even if nothing
// changes later. Each listener keeps its own copy of the path.
std::function<void()> startWindowsStateWriter(std::string path)
{
    writeWindowsState(path);
    auto subscription = std::make_shared<Subscription>(
        CVWindowing::openWindows().changes().listen([path](const std::vector<CVWindowHandleRef>&) { writeWindowsState(path); }));
    // The open's performance record comes after the list changed: the file shows it too.
    auto opens = std::make_shared<Subscription>(
        CVWindowPerformanceMonitor::instance().opensRecorded().listen([path](const std::int64_t&) { writeWindowsState(path); }));
    auto listener = StartupTrace::current().addListener([path] { writeWindowsState(path); });
    // A std::function must be copyable, so the subscriptions are held through shared_ptr and all
    // copies of the stopper refer to the same two.
    return [subscription, opens, listener] {
        subscription->cancel();
        opens->cancel();
        StartupTrace::current().removeListener(listener);
    };
}

} // namespace cv
