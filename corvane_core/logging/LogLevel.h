#pragma once
// Log levels, ordered by severity.

#include "corvane_core/support/TextForms.h"

#include <string_view>

namespace cv {

// Compared by position: trace < debug < info < warn < error < fatal.
enum class CVLogLevel { trace, debug, info, warn, error, fatal };

inline constexpr EnumTable<CVLogLevel, 6> kLogLevelNames { "CVLogLevel",
    { { { CVLogLevel::trace, "trace" }, { CVLogLevel::debug, "debug" }, { CVLogLevel::info, "info" },
        { CVLogLevel::warn, "warn" }, { CVLogLevel::error, "error" }, { CVLogLevel::fatal, "fatal" } } } };

// "trace" … "fatal".
std::string_view logLevelName(CVLogLevel level);

// The syslog severity the console sink prefixes under journald: 7, 7, 6, 4, 3, 2.
int syslogSeverity(CVLogLevel level);

} // namespace cv
