#pragma once
// The on-demand load of each app page's unit, remembered for the life of the process. Page units
// are compiled in, so a unit's load finishes at once; the memo still makes "loaded at most once,
// failed stays failed" hold for a preload and the page itself alike.

#include "corvane_core/support/Task.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrine {

// Loads one page unit: finishes without a value or fails.
using PageUnitLoad = std::function<cv::Task<void>()>;

// The compiled-in unit of a route pattern: finishes at once, unless a test made it fail.
PageUnitLoad compiledPageUnit(std::string pattern);
// Test seam: from now on, every new load of the pattern's compiled-in unit fails (StateError).
void failPageUnitForTesting(const std::string& pattern);
void clearPageUnitFailuresForTesting();

class DeferredPageLoader {
public:
    DeferredPageLoader(std::string pattern, PageUnitLoad unit);
    ~DeferredPageLoader();
    DeferredPageLoader(const DeferredPageLoader&) = delete;
    DeferredPageLoader& operator=(const DeferredPageLoader&) = delete;

    // The first call registers the memo's reset with registerDeferredReset; a call without a memo
    // starts the unit's load and keeps it; every call answers the kept load.
    cv::Task<void> load();

    const std::string& pattern() const { return m_pattern; }
    // Whether a load was started and is kept.
    bool started() const { return m_memo != nullptr; }
    bool finished() const;
    // The kept load's failure, none while pending, after a success or before any load.
    std::exception_ptr failure() const;
    // How many times the unit's load was started.
    int unitLoads() const { return m_unitLoads; }

private:
    struct Memo;
    static cv::Task<void> runUnit(std::shared_ptr<Memo> memo, PageUnitLoad unit);
    static cv::Task<void> awaitMemo(std::shared_ptr<Memo> memo);

    std::string m_pattern;
    PageUnitLoad m_unit;
    std::shared_ptr<Memo> m_memo;
    std::function<void()> m_removeReset;
    bool m_resetRegistered = false;
    int m_unitLoads = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The process-wide list of reset callbacks (each sets its loader's memo back to none).
std::vector<std::function<void()>> deferredResetCallbacks();
// Appends the callback; answers the function that removes exactly that one again.
std::function<void()> registerDeferredReset(std::function<void()> callback);

} // namespace kestrine
