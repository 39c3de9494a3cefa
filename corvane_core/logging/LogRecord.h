#pragma once
// One log record, immutable once built, and its two text forms.

#include "corvane_core/logging/LogLevel.h"
#include "corvane_core/support/TextForms.h"
#include "corvane_core/support/Value.h"

#include <memory>
#include <optional>
#include <string>

namespace cv {

struct CVLogRecord {
    // Wall-clock time at construction, at microseconds.
    SystemTime time;
    CVLogLevel level = CVLogLevel::info;
    // Already redacted.
    std::string message;
    // A channel or logger name such as "corvane.windowing"; not redacted.
    std::optional<std::string> tag;
    // Always a map (empty when the caller gave none); already redacted.
    Value context = Value::object();
    // A diagnostic code; not redacted.
    std::optional<std::string> code;
    // The redacted text forms of the error and the stack given.
    std::optional<std::string> error;
    std::optional<std::string> stack;

    // Keys in order: time, level, message, tag?, code?, context (when not empty), error?, stack?.
    Value toJson() const;
};

using CVLogRecordPtr = std::shared_ptr<const CVLogRecord>;

// The current time at microsecond precision.
SystemTime logClockNow();

// The human-readable form: "LEVEL tag: message key=value …", then the error line and the stack.
std::string formatLogLine(const CVLogRecord& record);

} // namespace cv
