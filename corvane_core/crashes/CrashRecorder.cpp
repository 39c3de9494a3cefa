/*
 * Turns an error's texts into a redacted, stored report, and in a later run gets stored reports to
 * the backend. record() samples, counts against the release budget, builds and saves. With
 * symbolizeOnWorker it also leaves the report in the pending map, from which either
 * symbolizeSavedReport or finish() takes it, so one of them does the second save. runRecovery
 * walks the store and uploads; a normal return from uploadCrashReport lets it delete the record.
 */
#include "corvane_core/crashes/CrashRecorder.h"

#include "corvane_core/crashes/CrashFrames.h"
#include "corvane_core/diagnostics/DiagnosticCatalogue.h"
#include "corvane_core/logging/LogRecord.h"
#include "corvane_core/logging/Logger.h"
#include "corvane_core/logging/Redaction.h"
#include "corvane_core/support/Environment.h"
#include "corvane_core/support/StackFrames.h"
#include "corvane_core/support/Task.h"

namespace cv {

namespace {

Task<int> runRecovery(std::shared_ptr<CrashRecorder> recorder)
{
    // The coroutine's own shared_ptr keeps the recorder, and with it this store, alive across the
    // awaits.
    CrashStore& store = recorder->store();
    int count = 0;
    for (const auto& entry : store.list()) {
        if (!entry.report) {
            logDiagnosticCode("CV-CRASH-005", "crash record " + entry.id + " was cut short by the crash that wrote it and was dropped");
            store.remove(entry.id);
            continue;
        }
        // A mark on a record that is still here can come from a run that ended between markSent
        // and remove below; uploading it again would double the report.
        if (store.isSent(entry.id)) {
            store.remove(entry.id);
            continue;
        }
        if (!recorder->uploader())
            continue;
        // The flag keeps two kinds of failure apart: a failed upload only skips this entry, while
        // an exception from the store calls after it ends the whole run.
        bool uploaded = false;
        Task<void> upload = uploadCrashReport(*recorder->uploader(), *entry.report);
        try {
            co_await upload;
            uploaded = true;
        } catch (...) {
        }
        if (!uploaded)
            continue;
        // Marked before it is removed, so that if the removal fails the next run deletes the
        // record instead of uploading it twice.
        store.markSent(entry.id);
        store.remove(entry.id);
        logDiagnosticCode("CV-CRASH-001", "report " + entry.id + " from the previous run was recovered and sent");
        ++count;
    }
    co_return count;
}

// The report saved again with the frames of the resolved stack and their fingerprint, unless it was
// sent or dropped meanwhile.
void saveSymbolized(CrashStore& store, CrashReport report, const std::string& resolved)
{
    // The pending stack is kept unredacted, so the resolved text has to be redacted here, before
    // it is split. The fingerprint covers the frames and must follow them.
    report.frames = parseStackFrames(redactText(resolved));
    report.fingerprint = crashFingerprint(crashFingerprintText(report.errorType, report.frames));
    try {
        if (store.isSent(report.id))
            return;
        // Saving a report that has left the store would bring it back for the next recovery to
        // upload.
        bool kept = false;
        for (const auto& entry : store.list())
            kept = kept || entry.id == report.id;
        if (kept)
            store.save(report);
    } catch (...) {
        // The record with raw addresses stays.
    }
}

} // namespace

// The reports of one recorder whose frames are still being looked up, with what finishes them.
struct CrashRecorder::PendingState {
    std::shared_ptr<CrashStore> store;
    std::function<std::string(std::string_view)> symbolize;
    std::map<std::string, PendingSymbols> reports;

    void finish()
    {
        // The map is emptied before the slow lookups, so a symbolizeSavedReport that resumes later
        // finds no entry and stops. A lookup that throws costs only its own report's frames.
        auto waiting = std::exchange(reports, {});
        for (auto& [id, one] : waiting) {
            try {
                saveSymbolized(*store, std::move(one.report), symbolize(one.stack));
            } catch (...) {
            }
        }
    }
};

namespace {

// The lookup of a saved report's stack on a worker (a symbol lookup over the debug information takes
// seconds the loop must not wait), then the save on the loop.
Task<void> symbolizeSavedReport(std::shared_ptr<CrashRecorder::PendingState> state, std::string id)
{
    auto found = state->reports.find(id);
    if (found == state->reports.end())
        co_return;
    std::string stack = found->second.stack;
    auto symbolize = state->symbolize;
    Task<std::string> resolving = runOnWorker([symbolize, stack] { return symbolize(stack); });
    std::string resolved;
    bool failed = false;
    try {
        resolved = co_await resolving;
    } catch (...) {
        failed = true;
    }
    // Looked up anew after the await, because finish() may have emptied the map and the old
    // iterator with it.
    found = state->reports.find(id);
    if (found == state->reports.end())
        co_return;
    CrashReport report = std::move(found->second.report);
    state->reports.erase(found);
    if (!failed)
        saveSymbolized(*state->store, std::move(report), resolved);
}

std::string trimmedText(std::string text)
{
    auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

} // namespace

// The arguments are taken by value because they must live in the coroutine across the await. A
// normal return makes runRecovery delete the record; an exception, as for status 500, keeps it for
// the next start.
Task<void> uploadCrashReport(CrashUploader uploader, CrashReport report)
{
    std::string url = uploader.url();
    Task<CVHttpResponse> post = uploader.post(url, report.toJsonText(), uploader.timeout);
    Task<CVHttpResponse> limited = withTimeout(std::move(post), uploader.timeout, "the crash upload did not finish in time");
    CVHttpResponse response = co_await limited;
    if (response.status >= 200 && response.status <= 299)
        co_return;
    if (response.status == 400 || response.status == 413 || response.status == 422) {
        crashLogger().log("the crash backend refused report " + report.id + " (" + std::to_string(response.status)
                + "); it is not sent again",
            CVLogLevel::warn);
        co_return;
    }
    throw StateError("the crash backend answered " + std::to_string(response.status));
}

// Fills in the store, the ring and the symbolizer so that the other methods can use them
// unchecked; context and flags may stay empty and are tested at use. One generator serves both
// sampling and ids.
CrashRecorder::CrashRecorder(Options options) : m_options(std::move(options))
{
    if (!m_options.store)
        m_options.store = std::make_shared<MemoryCrashStore>();
    if (!m_options.breadcrumbs)
        m_options.breadcrumbs = std::make_shared<BreadcrumbRing>(64);
    if (!m_options.symbolize)
        m_options.symbolize = symbolizeStackText;
    m_random.seed(m_options.seed ? *m_options.seed : std::random_device {}());
}

CrashRecorder::~CrashRecorder() = default;

void CrashRecorder::finishPendingSymbols() noexcept
{
    if (m_pending)
        m_pending->finish();
}

void CrashRecorder::startSession() { m_sessionStart = scheduler().now(); }

bool CrashRecorder::takeNativeHandlerNote() { return !std::exchange(m_nativeHandlerNoted, true); }

std::optional<CrashReport> CrashRecorder::record(std::string errorType, std::string message, std::string stack, CVCrashKind kind)
{
    // A rate of 0.25 keeps a draw of 0.1 and drops one of 0.4; at 1.0 nothing is drawn. Sampling
    // comes before the count, so dropped errors use up no budget.
    if (kind == CVCrashKind::nonFatal && m_options.nonFatalSampleRate < 1.0) {
        double draw = std::generate_canonical<double, 53>(m_random);
        if (!(draw < m_options.nonFatalSampleRate)) {
            logDiagnosticCode("CV-CRASH-008", "a non-fatal " + errorType + " was dropped by the sampling rate");
            return std::nullopt;
        }
    }

    CrashContext context = m_options.context ? m_options.context() : CrashContext {};
    // With a budget of 5, a count of 5 still gives a full report and 6 does not. The set lets the
    // log line out once per release.
    std::int64_t count = store().incrementCount(context.release);
    if (count > m_options.fullReportsPerRelease) {
        if (m_overBudget.insert(context.release).second)
            logDiagnosticCode("CV-CRASH-004", "crashes on this device for " + context.release + " are past "
                    + std::to_string(m_options.fullReportsPerRelease) + " full reports; further ones are counted");
        return std::nullopt;
    }

    CrashReport report;
    report.occurredAt = logClockNow();
    report.kind = kind;
    report.errorType = std::move(errorType);
    report.message = redactText(message);
    report.frames = parseStackFrames(redactText(m_options.symbolizeOnWorker ? stack : m_options.symbolize(stack)));
    report.id = newCrashId(report.occurredAt, m_random);
    report.fingerprint = crashFingerprint(crashFingerprintText(report.errorType, report.frames));
    report.context = std::move(context);
    if (m_sessionStart)
        report.sessionLength = std::chrono::duration_cast<Duration>(scheduler().now() - *m_sessionStart);
    Value flags = m_options.flags ? m_options.flags() : Value::object();
    report.flags = flags.is_object() ? redactValue(BreadcrumbRing::redactMap(flags)) : Value::object();
    // Each breadcrumb is a copy, so the redaction leaves the ring's own entries as they were.
    for (auto breadcrumb : m_options.breadcrumbs->breadcrumbs()) {
        breadcrumb.category = redactText(breadcrumb.category);
        breadcrumb.message = redactText(breadcrumb.message);
        Value data = redactValue(BreadcrumbRing::redactMap(breadcrumb.data));
        breadcrumb.data = data.is_object() ? std::move(data) : Value::object();
        report.breadcrumbs.push_back(std::move(breadcrumb));
    }
    store().save(report);
    if (m_options.symbolizeOnWorker) {
        if (!m_pending)
            m_pending = std::make_shared<PendingState>(PendingState { m_options.store, m_options.symbolize, {} });
        // Queued before the spawn, because the coroutine gives up when it finds no entry for its
        // id.
        m_pending->reports.insert_or_assign(report.id, PendingSymbols { report, std::move(stack) });
        spawn(symbolizeSavedReport(m_pending, report.id));
    }
    return report;
}

// An exception that ends the run gives 0, even when some reports had already been sent and
// deleted.
Task<int> recoverPreviousCrashReports(std::shared_ptr<CrashRecorder> recorder)
{
    int count = 0;
    bool failed = false;
    Task<int> run = runRecovery(std::move(recorder));
    try {
        count = co_await run;
    } catch (...) {
        failed = true;
    }
    co_return failed ? 0 : count;
}

std::string crashLocaleTag()
{
    std::optional<std::string> value;
    for (const char* name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        value = envValue(name);
        if (value)
            break;
    }
    std::string tag = value ? trimmedText(*value) : std::string();
    // "de_DE.UTF-8@euro" is cut to "de_DE" and ends as "de-DE". The cut comes before the test
    // below, so "C.UTF-8" counts as "C".
    for (char stop : { '.', '@' })
        if (auto at = tag.find(stop); at != std::string::npos)
            tag.erase(at);
    if (tag.empty() || tag == "C" || tag == "POSIX")
        return "en-US";
    for (auto& c : tag)
        if (c == '_')
            c = '-';
    return tag;
}

} // namespace cv
