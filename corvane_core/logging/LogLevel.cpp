/*
 * Maps levels to names through the shared table and to syslog numbers, where a lower number is
 * more severe.
 */
#include "corvane_core/logging/LogLevel.h"

namespace cv {

std::string_view logLevelName(CVLogLevel level) { return kLogLevelNames.name(level); }

int syslogSeverity(CVLogLevel level)
{
    switch (level) {
    case CVLogLevel::trace:
    case CVLogLevel::debug:
        return 7;
    case CVLogLevel::info:
        return 6;
    case CVLogLevel::warn:
        return 4;
    case CVLogLevel::error:
        return 3;
    case CVLogLevel::fatal:
        return 2;
    }
    // Reached only by a value outside the enumeration.
    return 6;
}

} // namespace cv
