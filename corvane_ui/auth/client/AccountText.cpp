/*
 * Formats times for display and sorts typed codes by their shape alone.
 */
#include "corvane_ui/auth/client/AccountText.h"

#include "corvane_core/support/TextTrim.h"

#include <cstdio>
#include <ctime>

namespace cv {

std::string formatUtcTimestamp(SystemTime time)
{
    // The floor rounds down before 1970 as well: half a second before the epoch becomes -1 and
    // prints as 1969-12-31 23:59 UTC.
    std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d UTC", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min);
    return text;
}

bool isAuthenticatorCode(std::string_view text)
{
    if (text.size() < 6 || text.size() > 8)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

CVTypedCode classifyTypedCode(std::string_view entry)
{
    std::string trimmed = trimmedText(entry);
    if (trimmed.empty())
        return {};
    // Trimming must come first: " 123456 " passes as an authenticator code, while "12345", one
    // digit short, goes out as a recovery code.
    if (isAuthenticatorCode(trimmed))
        return { trimmed, std::nullopt };
    return { std::nullopt, trimmed };
}

} // namespace cv
