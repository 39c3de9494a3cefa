#pragma once
// CV.Crashes: the process's crash reporter. It chains itself into the three places where uncaught
// errors surface (the UI toolkit's error hook, the platform's uncaught-error handler of
// Firewall.h, the worker-error listener of WorkerErrors.h), records each error once, and at
// install recovers what the previous run left.

#include "corvane_core/crashes/CrashRecorder.h"
#include "corvane_core/crashes/CrashSettings.h"
#include "corvane_core/support/Firewall.h"
#include "corvane_core/support/TextForms.h"

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace cv {

enum class CVCrashHook { toolkitError, platformError, workerError };
inline constexpr EnumTable<CVCrashHook, 3> kCrashHookNames { "CVCrashHook",
    { { { CVCrashHook::toolkitError, "toolkitError" }, { CVCrashHook::platformError, "platformError" },
        { CVCrashHook::workerError, "workerError" } } } };

// What the toolkit's error hook hands the reporter.
struct CrashToolkitError {
    std::exception_ptr error;
    // Where the error was made, or where the toolkit caught it; may be empty.
    std::string stack;
    // A silent report is recorded as non-fatal.
    bool silent = false;
};
using CrashToolkitRecorder = std::function<void(const CrashToolkitError&)>;
// Puts the recorder in front of the toolkit's error hook (the new hook calls the recorder, then the
// hook it replaced) and answers the function that takes it out again.
using CrashToolkitChain = std::function<std::function<void()>(CrashToolkitRecorder)>;

// A CrashToolkitChain over a toolkit whose hook slot is exchanged like setToolkitErrorHook: the
// exchange installs a hook and answers the one it replaced. Details needs `error` and `stack`
// members, and may have `silent`. Taking the chain out puts the replaced hook back only while the
// chained one is still installed.
template<typename Details>
CrashToolkitChain chainToolkitErrorHook(
    std::function<std::function<void(const Details&)>(std::function<void(const Details&)>)> exchange);

struct CrashReportingHooks {
    // The boot's link to the UI toolkit (chainToolkitErrorHook); none: the toolkit is not a source.
    CrashToolkitChain chainToolkitErrors {};
    // Tests: install although CORVANE_TEST_MODE is "true".
    bool allowInTestMode = false;
    // Tests: this store in place of the crash directory's.
    std::shared_ptr<CrashStore> store {};
};

// The error type of errors from the worker listener; their message is the text they carried.
inline constexpr std::string_view kWorkerErrorType = "WorkerError";

// The release this program reports.
inline constexpr std::string_view kCrashRelease = "0.0.1";

class CVCrashReporter : public std::enable_shared_from_this<CVCrashReporter> {
public:
    static constexpr std::size_t kRecentErrors = 32;

    CVCrashReporter(std::shared_ptr<CrashRecorder> recorder, std::string installId, CrashToolkitChain toolkit = {});
    ~CVCrashReporter();

    CrashRecorder& recorder() const { return *m_recorder; }
    const std::shared_ptr<CrashRecorder>& recorderPtr() const { return m_recorder; }
    const std::string& installId() const { return m_installId; }
    bool isInstalled() const { return m_installed; }
    bool isBusy() const { return m_busy; }
    // The count of reports the start-up recovery sent (0 when it failed); pending until it ends.
    Task<int> recoveryOutcome() const { return m_recovery.task(); }
    bool recoveryFinished() const { return m_recovery.isCompleted(); }
    std::size_t recentErrorCount() const { return m_recent.size(); }

    // The three sources. Errors arriving while not installed or while an error is being recorded
    // are dropped; a failure inside recording is swallowed.
    void onToolkitError(const CrashToolkitError& report);
    void onPlatformError(std::exception_ptr error, std::string stack);
    // [error text, stack text]; anything but a non-empty list is ignored.
    void onWorkerError(const Value& message);

private:
    friend void installCrashHooks(const std::shared_ptr<CVCrashReporter>& reporter);
    friend void uninstallCrashReporting(const std::shared_ptr<CVCrashReporter>& reporter);

    struct RecentError {
        std::exception_ptr error;
        std::string errorText;
        std::string stackText;
        std::set<CVCrashHook> hooks;
    };

    void guarded(CVCrashHook hook, std::exception_ptr error, std::string errorType, std::string errorText,
        std::string stackText, CVCrashKind kind);
    bool seenByAnotherHook(CVCrashHook hook, const std::exception_ptr& error, const std::string& errorText,
        const std::string& stackText);

    std::shared_ptr<CrashRecorder> m_recorder;
    std::string m_installId;
    CrashToolkitChain m_toolkit;
    bool m_installed = false;
    bool m_busy = false;
    std::deque<RecentError> m_recent;
    std::function<void()> m_removeToolkitHook;
    std::shared_ptr<UncaughtErrorHandler> m_previousPlatformHandler;
    std::shared_ptr<int> m_platformToken;
    std::function<void()> m_removeWorkerListener;
    Completer<int> m_recovery;
};

// The installed reporter (CV.Crashes), none while crash reporting is off.
std::shared_ptr<CVCrashReporter> crashReporter();

// For the end of a run, after its loop: the records of the installed reporter whose frames are still
// being looked up get them now (a run killed before keeps them with raw addresses).
void finishCrashRecords() noexcept;

// Under CORVANE_TEST_MODE=true: nothing, silently (unless hooks.allowInTestMode). An installed
// reporter is answered as it is. Settings that disable release builds: CV-CRASH-009, nothing. Else a
// reporter over the crash directory's store (memory without one, said on the console), with the
// install id read from that directory and an uploader when the sink is corvane, made the process's
// reporter and hooked in. Failures pass on.
std::shared_ptr<CVCrashReporter> installCrashReporting(const CrashSettings& settings, CrashReportingHooks hooks = {});
// installCrashReporting, printing any failure with "[corvane] " and answering none.
std::shared_ptr<CVCrashReporter> tryInstallCrashReporting(const CrashSettings& settings, CrashReportingHooks hooks = {}) noexcept;

// Makes the reporter the process's one and runs installCrashHooks; a StateError while another one is
// installed. If hooking in fails, the reporter is uninstalled again and the failure passes on.
void installCrashReporter(const std::shared_ptr<CVCrashReporter>& reporter);
// Marks the reporter installed (CV-CRASH-006 once per recorder), starts the session, chains the
// toolkit hook, the platform handler and the worker listener, and starts the recovery.
void installCrashHooks(const std::shared_ptr<CVCrashReporter>& reporter);
// Takes the hooks out (each only while it is still the reporter's) and clears the process's
// reporter and breadcrumb ring when they are this reporter's.
void uninstallCrashReporting(const std::shared_ptr<CVCrashReporter>& reporter);

// The install id shared with shipped logs: the installed reporter's; else the one in the crash
// directory (read once per process); a fresh one per process in test mode or without a directory.
std::string crashInstallId();

// Tests: uninstalls the process's reporter and forgets the remembered install id.
void resetCrashReportingForTesting();

template<typename Details>
CrashToolkitChain chainToolkitErrorHook(
    std::function<std::function<void(const Details&)>(std::function<void(const Details&)>)> exchange)
{
    using Hook = std::function<void(const Details&)>;
    struct Chained {
        std::shared_ptr<int> token;
        CrashToolkitRecorder record;
        std::shared_ptr<Hook> previous;
        void operator()(const Details& details) const
        {
            CrashToolkitError report { details.error, details.stack, false };
            if constexpr (requires { details.silent; })
                report.silent = details.silent;
            record(report);
            if (*previous)
                (*previous)(details);
        }
    };
    return [exchange](CrashToolkitRecorder record) -> std::function<void()> {
        auto token = std::make_shared<int>(0);
        auto previous = std::make_shared<Hook>();
        *previous = exchange(Hook(Chained { token, std::move(record), previous }));
        return [exchange, token, previous] {
            Hook current = exchange(*previous);
            const Chained* chained = current.template target<Chained>();
            if (!chained || chained->token != token)
                exchange(std::move(current));
        };
    };
}

} // namespace cv
