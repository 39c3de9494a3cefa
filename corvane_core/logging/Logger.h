#pragma once
// The logger: redacts each record, counts it in logs_total, filters it by level and hands it to its
// sinks in order. logMessage() logs through the process's root logger.
//
// All logging happens on the main loop's thread.

#include "corvane_core/logging/LogLevel.h"
#include "corvane_core/logging/LogRecord.h"
#include "corvane_core/logging/LogSink.h"
#include "corvane_core/support/Value.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

// The optional fields of a record, as the caller gives them (before redaction).
struct LogFields {
    std::optional<std::string> tag {};
    std::optional<std::string> code {};
    // A map (null counts as empty).
    Value context = Value::object();
    // Text forms of the error and the stack, e.g. errorText(e) and errorStack(e).
    std::optional<std::string> error {};
    std::optional<std::string> stack {};
};

// logMessage's named arguments, in this order:
//   logMessage("Tunnel up", {.level = CVLogLevel::warn, .tag = "tunnel", .context = {{"mtu", 1420}}});
struct LogOptions {
    CVLogLevel level = CVLogLevel::info;
    std::optional<std::string> tag {};
    std::optional<std::string> code {};
    Value context = Value::object();
    std::optional<std::string> error {};
    std::optional<std::string> stack {};
};

class CVLogger {
public:
    // countsLogs: whether each record is counted in logs_total (the root logger's hook).
    explicit CVLogger(std::vector<std::shared_ptr<CVLogSink>> sinks = {}, CVLogLevel level = CVLogLevel::info,
        bool countsLogs = true);

    void log(std::string_view message, CVLogLevel level, LogFields fields = {});

    CVLogLevel threshold() const { return m_threshold; }
    // Records below the level are dropped from now on; the sinks stay as they are.
    void setThreshold(CVLogLevel level) { m_threshold = level; }
    bool countsLogs() const { return m_countsLogs; }
    const std::vector<std::shared_ptr<CVLogSink>>& sinks() const { return m_sinks; }
    void addSink(std::shared_ptr<CVLogSink> sink);
    // Removes every occurrence of the sink; false when it was not there.
    bool removeSink(const CVLogSink* sink);

    // The redacted record log() would hand to the sinks (time now).
    static CVLogRecordPtr buildRecord(std::string_view message, CVLogLevel level, LogFields fields);

private:
    std::vector<std::shared_ptr<CVLogSink>> m_sinks;
    CVLogLevel m_threshold;
    bool m_countsLogs;
};

// The root logger. Until the configured sinks are installed it is created on first use with
// threshold info, the logs_total count and one sink, the default CVLogBuffer.
CVLogger& rootLogger();
std::shared_ptr<CVLogger> rootLoggerPtr();
// Replaces the root logger (the sink installation does; tests too). nullptr goes back to a fresh
// default root logger at the next use.
void setRootLogger(std::shared_ptr<CVLogger> logger);

// The diagnostics logger (logDiagnosticCode) and the crash logger (crash reporting's upload
// messages): threshold info, no sinks, no count. Replaceable, e.g. to give them the root's sinks.
CVLogger& diagnosticsLogger();
void setDiagnosticsLogger(std::shared_ptr<CVLogger> logger);
CVLogger& crashLogger();
void setCrashLogger(std::shared_ptr<CVLogger> logger);

// Logs through the current root logger.
void logMessage(std::string_view message, LogOptions options = {});

} // namespace cv
