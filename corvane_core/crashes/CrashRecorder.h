#pragma once
// Builds crash reports and stores them (sampling, then the per-release budget), and at start sends
// or drops what the previous run left.

#include "corvane_core/crashes/CrashReport.h"
#include "corvane_core/crashes/CrashStore.h"
#include "corvane_core/logging/BreadcrumbRing.h"
#include "corvane_core/support/Task.h"
#include "corvane_core/transport/BackendApi.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>

namespace cv {

// Where reports go when the sink is the application backend.
struct CrashUploader {
    using Post = std::function<Task<CVHttpResponse>(std::string url, std::string jsonText, Duration timeout)>;

    // apiUrl("/_corvane/crashes").
    std::function<std::string()> url = [] { return apiUrl("/_corvane/crashes"); };
    Duration timeout = kUploadTimeout;
    Post post = postJsonText;
};

// POSTs the report's JSON text within the uploader's time-out (on the scheduler's clock). 2xx is
// done; 400, 413 and 422 are done too (the backend will never take it; a warning goes to the crash
// logger); any other status fails with the StateError "the crash backend answered <status>", and a
// time-out or transport failure fails as it came.
Task<void> uploadCrashReport(CrashUploader uploader, CrashReport report);

class CrashRecorder {
public:
    struct Options {
        std::shared_ptr<CrashStore> store;
        // None: reports stay in the store.
        std::optional<CrashUploader> uploader;
        double nonFatalSampleRate = 1.0;
        int fullReportsPerRelease = 5;
        // The environment of each new report.
        std::function<CrashContext()> context;
        // Capacity from the settings; a ring of 64 when none is given.
        std::shared_ptr<BreadcrumbRing> breadcrumbs;
        // The values of the registered feature flags (none is registered in this program).
        std::function<Value()> flags;
        // Seeds the sampling and id generator; a random seed when none.
        std::optional<std::uint64_t> seed;
        // Turns a stack text into the frame form; symbolizeStackText by default.
        std::function<std::string(std::string_view)> symbolize;
        // The record is saved first with the stack's raw addresses, and symbolize runs on a worker,
        // the record saved again with its frames when it ends, so that neither the loop waits for
        // the lookup nor a run killed meanwhile loses the record. Off: symbolize runs before the save.
        bool symbolizeOnWorker = false;
    };

    explicit CrashRecorder(Options options);
    ~CrashRecorder();
    CrashRecorder(const CrashRecorder&) = delete;
    CrashRecorder& operator=(const CrashRecorder&) = delete;

    // A saved report whose frames are still being looked up, with the stack they come from.
    struct PendingSymbols {
        CrashReport report;
        std::string stack;
    };
    // Looks up, here and now, the stacks of the reports still waiting for their worker, and saves
    // them again: for the end of a run that ends in order (finishCrashRecords).
    void finishPendingSymbols() noexcept;
    struct PendingState;

    // Sampling (non-fatal only), the per-release budget, then a report with redacted texts, saved
    // in the store (with raw frames at first under symbolizeOnWorker). None when sampled out or over budget. Store failures pass on.
    std::optional<CrashReport> record(std::string errorType, std::string message, std::string stack, CVCrashKind kind);

    // The session starts now (scheduler clock); reports carry the time since.
    void startSession();

    CrashStore& store() const { return *m_options.store; }
    const std::shared_ptr<CrashStore>& storePtr() const { return m_options.store; }
    const std::optional<CrashUploader>& uploader() const { return m_options.uploader; }
    const std::shared_ptr<BreadcrumbRing>& breadcrumbs() const { return m_options.breadcrumbs; }
    const std::set<std::string>& releasesOverBudget() const { return m_overBudget; }

    // The note that there is no native crash handler goes out once per recorder.
    bool takeNativeHandlerNote();

private:
    Options m_options;
    std::mt19937_64 m_random;
    std::optional<Clock::time_point> m_sessionStart;
    std::set<std::string> m_overBudget;
    bool m_nativeHandlerNoted = false;
    std::shared_ptr<PendingState> m_pending;
};

// Over the store's list, in its order: unreadable records are dropped (CV-CRASH-005), records marked
// sent are deleted, unsent ones are kept without an uploader and uploaded otherwise (marked sent,
// deleted, CV-CRASH-001, counted; kept when the upload fails). Answers the count, 0 when the run
// as a whole fails.
Task<int> recoverPreviousCrashReports(std::shared_ptr<CrashRecorder> recorder);

// The current locale as a language tag ("en-US") from LC_ALL, LC_MESSAGES or LANG; "C", "POSIX"
// and nothing give "en-US".
std::string crashLocaleTag();

} // namespace cv
