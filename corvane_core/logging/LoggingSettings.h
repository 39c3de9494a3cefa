#pragma once
// The validated "corvane.logging" settings map.

#include "corvane_core/logging/LogLevel.h"
#include "corvane_core/support/Value.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

struct LoggingSettings {
    CVLogLevel level = CVLogLevel::info;
    bool native = true;
    bool fileEnabled = true;
    std::int64_t maxBytes = 1048576;
    int files = 2;
    std::chrono::hours retention { 7 * 24 };
    bool shipEnabled = false;
    CVLogLevel shipLevel = CVLogLevel::warn;
    int batch = 50;
    // Validated, then not used by the client.
    std::int64_t shipPerInstallPerHour = 600;
    std::int64_t shipMaxBytes = 262144;
};

// Throws ArgumentError on the first problem: its name is the full dotted key (for example
// "corvane.logging.file.files"), its message says what is allowed and its value is the offending
// value's JSON text.
LoggingSettings parseLoggingSettings(const Value& value);

// The checks parseLoggingSettings is made of, for other settings maps of the same style.
// settingsMap: value must be a map whose keys are all allowed.
void settingsMap(const Value& value, std::string_view name, const std::vector<std::string_view>& allowed);
// An absent (null) value gives the default.
std::string settingChoice(const Value* value, std::string_view name, const std::vector<std::string_view>& allowed,
    std::string_view fallback);
bool settingBool(const Value* value, std::string_view name, bool fallback);
std::int64_t settingWholeNumber(const Value* value, std::string_view name, std::int64_t fallback, std::int64_t minimum,
    std::optional<std::int64_t> maximum = std::nullopt);

} // namespace cv
