/*
 * Installs the error hooks, feeds what they catch to one CrashRecorder and takes the hooks out
 * again. installCrashReporting chooses the store and builds recorder and reporter;
 * installCrashReporter then claims the process-wide slot and calls installCrashHooks. The toolkit,
 * platform and worker hooks hold the reporter weakly and end in guarded(), which drops an error
 * that another hook has already brought and records the rest. Uninstalling clears m_installed
 * first, so a hook that still fires is ignored.
 */
#include "corvane_core/crashes/CrashReporter.h"

#include "corvane_core/crashes/InstallId.h"
#include "corvane_core/diagnostics/DiagnosticCatalogue.h"
#include "corvane_core/logging/BreadcrumbRing.h"
#include "corvane_core/support/Environment.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/WorkerErrors.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

namespace cv {

namespace {

// The slot holds the owning reference that keeps an installed reporter alive, as the hooks have
// only weak ones. It is returned by reference so that installing and uninstalling can assign it.
std::shared_ptr<CVCrashReporter>& reporterSlot()
{
    static std::shared_ptr<CVCrashReporter> reporter;
    return reporter;
}

std::optional<std::string>& rememberedInstallId()
{
    static std::optional<std::string> id;
    return id;
}

// The directory matters on the first call only; later calls answer the remembered id, which also
// survives an uninstall.
std::string processInstallId(const std::optional<std::string>& directory)
{
    if (!rememberedInstallId())
        rememberedInstallId() = installIdFile(directory);
    return *rememberedInstallId();
}

std::string demangledTypeName(const std::type_info& type)
{
    int status = 0;
    // __cxa_demangle allocates with malloc, so the buffer must go back through free. If it fails,
    // the mangled name is used.
    std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(type.name());
}

// Rethrowing is the way to look inside an exception_ptr. A null one must not be rethrown and gives
// "Unknown", as does a thrown value that is no std::exception. Error comes first so that its own
// typeName() is used.
std::string errorTypeName(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.typeName();
    } catch (const std::exception& e) {
        return demangledTypeName(typeid(e));
    } catch (...) {
    }
    return "Unknown";
}

std::string carriedStack(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorStack(e);
    } catch (...) {
    }
    return {};
}

std::string messagePartText(const Value& value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return value.get<std::string>();
    return dumpValue(value);
}

// The platform handler the reporter installs; its token tells it apart from any other handler.
struct PlatformHandler {
    // Compared by pointer; the number it points to is not used.
    std::shared_ptr<int> token;
    std::weak_ptr<CVCrashReporter> reporter;
    // Shared, because the earlier handler is known only once setUncaughtErrorHandler has returned,
    // when this object has already been handed over. installCrashHooks fills it in then.
    std::shared_ptr<UncaughtErrorHandler> previous;

    void operator()(std::exception_ptr error) const
    {
        if (auto current = reporter.lock()) {
            // A foreign exception carries no stack: the one here is where the firewall caught it.
            std::string stack = carriedStack(error);
            current->onPlatformError(error, stack.empty() ? captureStackText(2) : stack);
        }
        // The earlier handler is called even when the reporter is gone, so a handler left in
        // someone's chain still passes errors on.
        if (previous && *previous)
            (*previous)(error);
    }
};

Task<void> keepRecoveryOutcome(std::shared_ptr<CrashRecorder> recorder, Completer<int> outcome)
{
    Task<int> recovery = recoverPreviousCrashReports(std::move(recorder));
    int count = co_await recovery;
    outcome.complete(count);
}

// Marks the reporter busy while it records, so an error raised by the recording itself is not
// recorded in turn. The destructor clears the flag on an exception too. It does not restore an
// earlier value, so callers test m_busy first.
class BusyScope {
public:
    explicit BusyScope(bool& busy) : m_busy(busy) { m_busy = true; }
    ~BusyScope() { m_busy = false; }

private:
    bool& m_busy;
};

} // namespace

CVCrashReporter::CVCrashReporter(std::shared_ptr<CrashRecorder> recorder, std::string installId, CrashToolkitChain toolkit)
    : m_recorder(std::move(recorder))
    , m_installId(std::move(installId))
    , m_toolkit(std::move(toolkit))
{
}

CVCrashReporter::~CVCrashReporter() = default;

// Tells whether another hook has already brought this error. Worker errors come as texts only and
// are matched by them; the other hooks match the same exception object, or the texts of an entry
// without one. The same hook seeing an error again is a new event: after platform and toolkit have
// both brought one error, a second toolkit call finds its hook in the set, adds a fresh entry and
// is recorded.
bool CVCrashReporter::seenByAnotherHook(CVCrashHook hook, const std::exception_ptr& error, const std::string& errorText,
    const std::string& stackText)
{
    for (auto& entry : m_recent) {
        bool sameTexts = entry.errorText == errorText && entry.stackText == stackText;
        bool matches = hook == CVCrashHook::workerError ? sameTexts
                                                        : (error && entry.error == error) || (!entry.error && sameTexts);
        if (matches && entry.hooks.insert(hook).second)
            return true;
    }
    if (m_recent.size() >= kRecentErrors)
        m_recent.pop_front();
    // Keeping the exception_ptr keeps the exception object alive, so a later exception cannot take
    // its address and be mistaken for it.
    m_recent.push_back({ error, errorText, stackText, { hook } });
    return false;
}

void CVCrashReporter::guarded(CVCrashHook hook, std::exception_ptr error, std::string errorType, std::string errorText,
    std::string stackText, CVCrashKind kind)
{
    if (seenByAnotherHook(hook, error, errorText, stackText))
        return;
    m_recorder->record(std::move(errorType), std::move(errorText), std::move(stackText), kind);
}

void CVCrashReporter::onToolkitError(const CrashToolkitError& report)
{
    if (!m_installed || m_busy)
        return;
    BusyScope busy(m_busy);
    // Whatever goes wrong while recording ends here and does not reach the hook that reported the
    // error. A silent error becomes non-fatal and is thereby subject to sampling.
    try {
        guarded(CVCrashHook::toolkitError, report.error, errorTypeName(report.error), cv::errorText(report.error),
            report.stack, report.silent ? CVCrashKind::nonFatal : CVCrashKind::fatal);
    } catch (...) {
    }
}

void CVCrashReporter::onPlatformError(std::exception_ptr error, std::string stack)
{
    if (!m_installed || m_busy)
        return;
    BusyScope busy(m_busy);
    try {
        guarded(CVCrashHook::platformError, error, errorTypeName(error), cv::errorText(error), std::move(stack),
            CVCrashKind::fatal);
    } catch (...) {
    }
}

// Expects a list of the error text and, optionally, its stack; other shapes are ignored. There is
// no exception object to pass on, so the error type is the same for all worker errors.
void CVCrashReporter::onWorkerError(const Value& message)
{
    if (!m_installed || m_busy || !message.is_array() || message.empty())
        return;
    BusyScope busy(m_busy);
    try {
        std::string text = messagePartText(message[0]);
        std::string stack = message.size() >= 2 ? messagePartText(message[1]) : std::string();
        guarded(CVCrashHook::workerError, nullptr, std::string(kWorkerErrorType), std::move(text), std::move(stack),
            CVCrashKind::fatal);
    } catch (...) {
    }
}

std::shared_ptr<CVCrashReporter> crashReporter() { return reporterSlot(); }

void installCrashHooks(const std::shared_ptr<CVCrashReporter>& reporter)
{
    // Set before the hooks go in, because the handlers ignore errors until it is true.
    reporter->m_installed = true;
    if (reporter->m_recorder->takeNativeHandlerNote())
        logDiagnosticCode("CV-CRASH-006",
            "this build has no native crash handler; only errors raised in the program's own runtime are captured");
    reporter->m_recorder->startSession();

    std::weak_ptr<CVCrashReporter> weak = reporter;
    if (reporter->m_toolkit) {
        reporter->m_removeToolkitHook = reporter->m_toolkit([weak](const CrashToolkitError& report) {
            if (auto current = weak.lock())
                current->onToolkitError(report);
        });
    }

    reporter->m_platformToken = std::make_shared<int>(0);
    // The handler gets this still empty function and tests it before calling; the assignment then
    // puts the replaced handler into it.
    reporter->m_previousPlatformHandler = std::make_shared<UncaughtErrorHandler>();
    *reporter->m_previousPlatformHandler
        = setUncaughtErrorHandler(PlatformHandler { reporter->m_platformToken, weak, reporter->m_previousPlatformHandler });

    // Without the worker listener the installation still goes on with the other hooks.
    try {
        reporter->m_removeWorkerListener = addWorkerErrorListener([weak](const Value& message) {
            if (auto current = weak.lock())
                current->onWorkerError(message);
        });
    } catch (...) {
        reporter->m_removeWorkerListener = {};
    }

    spawn(keepRecoveryOutcome(reporter->m_recorder, reporter->m_recovery));
}

// Also cleans up after an installation that failed halfway, so each part is tested before it is
// undone. exchange empties the members, which keeps a second call from removing a hook twice.
void uninstallCrashReporting(const std::shared_ptr<CVCrashReporter>& reporter)
{
    if (!reporter)
        return;
    reporter->m_installed = false;
    if (auto remove = std::exchange(reporter->m_removeToolkitHook, {}))
        remove();
    if (auto token = std::exchange(reporter->m_platformToken, {})) {
        // Puts the earlier handler back to learn which one was active. If that was not ours,
        // someone installed theirs later, and it is returned to its place; the token tells our
        // handler from another reporter's.
        UncaughtErrorHandler current = setUncaughtErrorHandler(*reporter->m_previousPlatformHandler);
        const PlatformHandler* handler = current.target<PlatformHandler>();
        if (!handler || handler->token != token)
            setUncaughtErrorHandler(std::move(current));
    }
    if (auto remove = std::exchange(reporter->m_removeWorkerListener, {}))
        remove();
    if (reporterSlot() == reporter)
        reporterSlot().reset();
    if (crashBreadcrumbRing() && crashBreadcrumbRing() == reporter->recorder().breadcrumbs())
        setCrashBreadcrumbRing(nullptr);
}

void installCrashReporter(const std::shared_ptr<CVCrashReporter>& reporter)
{
    if (reporterSlot())
        throw StateError("CV.Crashes is already installed. Uninstall the current installation first: installing again "
                         "would chain every error hook twice and record each error twice.");
    reporterSlot() = reporter;
    setCrashBreadcrumbRing(reporter->recorder().breadcrumbs());
    // Slot and ring are already set here, so a failing hook has to undo them, or the next attempt
    // would be refused as a second installation.
    try {
        installCrashHooks(reporter);
    } catch (...) {
        uninstallCrashReporting(reporter);
        throw;
    }
}

std::shared_ptr<CVCrashReporter> installCrashReporting(const CrashSettings& settings, CrashReportingHooks hooks)
{
    if (isTestMode() && !hooks.allowInTestMode)
        return nullptr;
    // An installed reporter is returned as it is, and the new settings and hooks have no effect.
    if (auto current = crashReporter())
        return current;
    if (settings.disabledModes.contains(kCrashBuildMode)) {
        logDiagnosticCode("CV-CRASH-009", "crash reporting is disabled for release builds, as corvane.crashes declares");
        return nullptr;
    }

    std::optional<CrashUploader> uploader;
    // With another sink the uploader stays empty, and recovery leaves unsent reports in the store.
    if (settings.sink == CVCrashSinkChoice::corvane)
        uploader.emplace();

    auto directory = crashDirectory();
    std::shared_ptr<CrashStore> store = hooks.store;
    if (!store) {
        if (directory) {
            store = std::make_shared<DirectoryCrashStore>(*directory);
        } else {
            std::fprintf(stderr, "[corvane] CV.Crashes has nowhere on this platform that survives a restart; reports are "
                                 "kept in memory and a crash that ends the process is lost.\n");
            store = std::make_shared<MemoryCrashStore>();
        }
    }

    std::string installId = processInstallId(directory);
    CrashRecorder::Options options;
    options.store = std::move(store);
    options.uploader = std::move(uploader);
    options.nonFatalSampleRate = settings.nonFatalSampleRate;
    options.fullReportsPerRelease = settings.fullReportsPerRelease;
    options.breadcrumbs = std::make_shared<BreadcrumbRing>(settings.breadcrumbs);
    options.symbolizeOnWorker = true;
    // Runs for each report, so the locale is read from the environment anew while the install id
    // stays the captured one.
    options.context = [installId] {
        CrashContext context;
        context.release = std::string(kCrashRelease);
        context.installId = installId;
        context.platform = "linux";
        context.locale = crashLocaleTag();
        return context;
    };
    auto recorder = std::make_shared<CrashRecorder>(std::move(options));
    auto reporter = std::make_shared<CVCrashReporter>(recorder, installId, std::move(hooks.chainToolkitErrors));
    installCrashReporter(reporter);
    return reporter;
}

// A null result can mean a failure, test mode or a disabled build mode; only the failure prints
// the line below.
std::shared_ptr<CVCrashReporter> tryInstallCrashReporting(const CrashSettings& settings, CrashReportingHooks hooks) noexcept
{
    try {
        return installCrashReporting(settings, std::move(hooks));
    } catch (...) {
        auto error = std::current_exception();
        std::fprintf(stderr, "[corvane] CV.Crashes could not be installed (%s: %s); this launch records no crash.\n",
            errorTypeName(error).c_str(), errorText(error).c_str());
    }
    return nullptr;
}

std::string crashInstallId()
{
    if (auto reporter = crashReporter())
        return reporter->installId();
    if (isTestMode()) {
        // Test mode makes an id without asking for the crash directory. It goes into the same slot
        // processInstallId reads, so a later installation in this process gets the same id.
        if (!rememberedInstallId())
            rememberedInstallId() = newInstallId();
        return *rememberedInstallId();
    }
    return processInstallId(crashDirectory());
}

// Works through the installed reporter, so it has to be called before uninstalling. It blocks
// until the waiting stacks are looked up.
void finishCrashRecords() noexcept
{
    if (auto reporter = crashReporter())
        reporter->recorder().finishPendingSymbols();
}

void resetCrashReportingForTesting()
{
    // crashReporter() gives a copy of the pointer, which keeps the reporter alive while its slot
    // is cleared.
    uninstallCrashReporting(crashReporter());
    rememberedInstallId().reset();
}

} // namespace cv
