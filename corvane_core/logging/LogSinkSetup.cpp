/*
 * Builds the process's sinks from the logging settings and remembers what was installed. The
 * installer registers the file sink first, then makes the console sink and shipper the settings
 * ask for, and finally replaces the root logger with one that lists them all. The installation and
 * the registered file sink share one process-wide state, which the accessors read and the test
 * reset clears.
 */
#include "corvane_core/logging/LogSinkSetup.h"

#include "corvane_core/logging/BreadcrumbLogSink.h"
#include "corvane_core/logging/LogBuffer.h"
#include "corvane_core/logging/NativeLogSink.h"
#include "corvane_core/support/Bytes.h"
#include "corvane_core/support/Environment.h"
#include "corvane_core/support/TextTrim.h"

namespace cv {

namespace {

struct SinkState {
    std::shared_ptr<const InstalledLogSinks> installed;
    std::shared_ptr<RotatingLogFiles> file;
};

// Constructed on the first call, so code running during static initialisation can use it too.
SinkState& sinkState()
{
    static SinkState state;
    return state;
}

} // namespace

std::string newLogInstallId() { return hexEncode(secureRandomBytes(16)); }

std::optional<std::string> logDirectory()
{
    if (auto configured = envValue("CORVANE_LOG_DIR")) {
        // Trimming comes before the checks, so a value of " / " counts as "/" and falls through to
        // the data home.
        std::string directory = trimmedAscii(*configured);
        if (!directory.empty() && directory != "/")
            return directory;
    }
    if (auto data = xdgDataHome())
        return joinPath(*data, "kestrine/corvane-logs");
    return std::nullopt;
}

std::shared_ptr<RotatingLogFiles> openLogFileSink(const LoggingSettings& settings)
{
    auto directory = logDirectory();
    if (!directory)
        return nullptr;
    auto sink = std::make_shared<RotatingLogFiles>(*directory, settings.maxBytes, settings.files, settings.retention);
    sink->pruneLogFiles();
    return sink;
}

std::shared_ptr<RotatingLogFiles> logFileSink() { return sinkState().file; }

// Reads the level stored at installation, so a later setThreshold on the root logger does not show
// here.
CVLogLevel configuredLogLevel()
{
    auto& state = sinkState();
    return state.installed ? state.installed->level : CVLogLevel::info;
}

void setLogFileSink(std::shared_ptr<RotatingLogFiles> sink)
{
    auto& state = sinkState();
    // The old sink leaves the root logger before it is closed, so no record is handed to a closed
    // file. A null argument just unregisters it.
    if (state.file) {
        rootLogger().removeSink(state.file.get());
        state.file->close();
    }
    state.file = std::move(sink);
    if (state.file)
        rootLogger().addSink(state.file);
}

void configureLogSinks(CVLogLevel level, std::vector<std::shared_ptr<CVLogSink>> extra)
{
    std::vector<std::shared_ptr<CVLogSink>> sinks { renewDefaultLogBuffer() };
    if (auto file = sinkState().file)
        sinks.push_back(file);
    // Null entries are skipped, which lets the installer pass sinks that the settings turned off.
    for (auto& sink : extra)
        if (sink)
            sinks.push_back(std::move(sink));
    setRootLogger(std::make_shared<CVLogger>(std::move(sinks), level));
}

std::shared_ptr<const InstalledLogSinks> installLogSinks(const LoggingSettings& settings, LogSinkHooks hooks)
{
    auto& state = sinkState();
    if (state.installed)
        return state.installed;
    if (isTestMode())
        return nullptr;
    try {
        auto installed = std::make_shared<InstalledLogSinks>();
        if (settings.fileEnabled) {
            // A failure to open the file costs the file sink alone; the other sinks are still
            // installed.
            try {
                installed->file = openLogFileSink(settings);
            } catch (...) {
                installed->file = nullptr;
            }
            // This must come before configureLogSinks, which takes the file sink from the shared
            // state and not from its arguments.
            if (installed->file)
                setLogFileSink(installed->file);
        }
        if (settings.native)
            installed->console = NativeLogSink::fromEnvironment();
        if (settings.shipEnabled) {
            CVLogShipper::Options options;
            options.installId = hooks.installId ? hooks.installId() : newLogInstallId();
            options.level = settings.shipLevel;
            options.batch = settings.batch;
            if (hooks.post)
                options.post = hooks.post;
            installed->shipper = CVLogShipper::create(std::move(options));
        }
        installed->breadcrumbs = std::make_shared<BreadcrumbLogSink>();
        configureLogSinks(settings.level, { installed->console, installed->shipper, installed->breadcrumbs });
        // Read after configureLogSinks, otherwise it would name the logger that was just replaced.
        installed->root = rootLoggerPtr();
        installed->level = settings.level;
        installed->buffer = defaultLogBuffer();
        // Stored last, so a throw above leaves no installation behind and a later call tries
        // again.
        state.installed = installed;
        return state.installed;
    } catch (...) {
        return nullptr;
    }
}

void resetLogSinksForTesting()
{
    auto& state = sinkState();
    if (state.file)
        state.file->close();
    state.installed = nullptr;
    state.file = nullptr;
    renewDefaultLogBuffer();
    setRootLogger(nullptr);
}

} // namespace cv
