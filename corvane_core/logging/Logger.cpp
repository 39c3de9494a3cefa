/*
 * Makes one redacted record per message and shares it between the sinks. Free functions keep three
 * process-wide loggers: root, diagnostics and crash. Each is created at its first use, and setting
 * one to null makes the next use create a default again. The root starts with the default buffer
 * as its sink, while the other two start with none.
 */
#include "corvane_core/logging/Logger.h"

#include "corvane_core/logging/LogBuffer.h"
#include "corvane_core/logging/Metrics.h"
#include "corvane_core/logging/Redaction.h"

namespace cv {

CVLogger::CVLogger(std::vector<std::shared_ptr<CVLogSink>> sinks, CVLogLevel level, bool countsLogs)
    : m_sinks(std::move(sinks))
    , m_threshold(level)
    , m_countsLogs(countsLogs)
{
}

void CVLogger::addSink(std::shared_ptr<CVLogSink> sink)
{
    if (sink)
        m_sinks.push_back(std::move(sink));
}

bool CVLogger::removeSink(const CVLogSink* sink)
{
    auto before = m_sinks.size();
    // Compares addresses, so an equal but separate sink object stays.
    std::erase_if(m_sinks, [&](const std::shared_ptr<CVLogSink>& s) { return s.get() == sink; });
    return m_sinks.size() != before;
}

namespace {

// Gives a map whatever the caller passed: null becomes an empty map, and a bare 5 becomes
// {"context": 5}.
Value redactContext(const Value& context)
{
    if (context.is_null() || (context.is_object() && context.empty()))
        return Value::object();
    if (!context.is_object())
        return Value::object({ { "context", redactValue(context, 0) } });
    Value out = Value::object();
    // A sensitive key hides its whole value, nested maps included. Other members start at depth 0,
    // so the context map itself uses up no depth.
    for (auto it = context.begin(); it != context.end(); ++it)
        out[it.key()] = isSensitiveLogKey(it.key()) ? Value(std::string(kRedacted)) : redactValue(it.value(), 0);
    return out;
}

} // namespace

CVLogRecordPtr CVLogger::buildRecord(std::string_view message, CVLogLevel level, LogFields fields)
{
    auto record = std::make_shared<CVLogRecord>();
    record->time = logClockNow();
    record->level = level;
    record->message = redactText(message);
    record->tag = std::move(fields.tag);
    record->context = redactContext(fields.context);
    record->code = std::move(fields.code);
    if (fields.error)
        record->error = redactText(*fields.error);
    if (fields.stack)
        record->stack = redactText(*fields.stack);
    return record;
}

void CVLogger::log(std::string_view message, CVLogLevel level, LogFields fields)
{
    CVLogRecordPtr record = buildRecord(message, level, std::move(fields));
    // Counting comes before the level filter: with threshold info, a debug record still raises the
    // debug series although no sink sees it.
    if (m_countsLogs)
        registerLogsTotalMetric({ { "level", std::string(logLevelName(level)) } }).increment();
    if (level < m_threshold)
        return;
    // A copy: the list must not change under the loop, even if a sink misbehaves.
    auto sinks = m_sinks;
    // The sinks receive the same record object, in list order; the copied list also keeps them
    // alive until the loop ends.
    for (const auto& sink : sinks)
        sink->add(record);
}

namespace {

struct ProcessLoggers {
    std::shared_ptr<CVLogger> root;
    std::shared_ptr<CVLogger> diagnostics;
    std::shared_ptr<CVLogger> crash;
};

ProcessLoggers& loggers()
{
    static ProcessLoggers instance;
    return instance;
}

// The final false turns counting off, so messages of these loggers do not add to logs_total.
std::shared_ptr<CVLogger> sinklessLogger() { return std::make_shared<CVLogger>(std::vector<std::shared_ptr<CVLogSink>> {}, CVLogLevel::info, false); }

} // namespace

std::shared_ptr<CVLogger> rootLoggerPtr()
{
    auto& root = loggers().root;
    if (!root)
        root = std::make_shared<CVLogger>(std::vector<std::shared_ptr<CVLogSink>> { defaultLogBuffer() });
    return root;
}

// The reference stays valid while something owns the logger; after setRootLogger it may dangle, so
// code that spans such a call should hold rootLoggerPtr() instead.
CVLogger& rootLogger() { return *rootLoggerPtr(); }

void setRootLogger(std::shared_ptr<CVLogger> logger) { loggers().root = std::move(logger); }

CVLogger& diagnosticsLogger()
{
    auto& logger = loggers().diagnostics;
    if (!logger)
        logger = sinklessLogger();
    return *logger;
}

void setDiagnosticsLogger(std::shared_ptr<CVLogger> logger) { loggers().diagnostics = std::move(logger); }

CVLogger& crashLogger()
{
    auto& logger = loggers().crash;
    if (!logger)
        logger = sinklessLogger();
    return *logger;
}

void setCrashLogger(std::shared_ptr<CVLogger> logger) { loggers().crash = std::move(logger); }

void logMessage(std::string_view message, LogOptions options)
{
    // Holds the logger for the call, in case a sink replaces the root meanwhile.
    auto root = rootLoggerPtr();
    root->log(message, options.level,
        LogFields { std::move(options.tag), std::move(options.code), std::move(options.context), std::move(options.error),
            std::move(options.stack) });
}

} // namespace cv
