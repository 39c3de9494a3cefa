/*
 * Turns system_clock times into ISO 8601 texts and back. Both formatters go through one helper and
 * differ in the calendar call and the final "Z". The parser moves a single cursor through the
 * text, refuses it at the first field that does not fit, and hands whole seconds and microseconds
 * to systemTimeFromUnix, which decides whether the clock can hold the result. Nothing is kept
 * between calls.
 */
#include "corvane_core/support/TextForms.h"

#include <cstdio>
#include <ctime>

namespace cv {

namespace {

// "YYYY-MM-DDTHH:MM:SS.mmm", with three more digits when the microseconds within the millisecond are
// not zero, in UTC or local time.
std::string formatTime(SystemTime time, bool utc)
{
    using namespace std::chrono;
    // The cast drops whatever is finer than a microsecond, so a time with nanoseconds does not
    // survive a round trip exactly.
    auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
    auto seconds = micros / 1000000;
    auto fraction = micros % 1000000;
    // Division rounds toward zero, so a time before 1970 leaves a negative remainder. One second
    // is borrowed: -1 microsecond becomes second -1 with fraction 999999 and prints as
    // 1969-12-31T23:59:59.999999 in UTC.
    if (fraction < 0) {
        fraction += 1000000;
        seconds -= 1;
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm {};
    if (utc)
        gmtime_r(&t, &tm);
    else
        localtime_r(&t, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
        tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(fraction / 1000));
    std::string text = buffer;
    // A fraction of 678901 prints ".678" and then "901", while 678000 stops after ".678".
    if (fraction % 1000 != 0) {
        std::snprintf(buffer, sizeof buffer, "%03d", static_cast<int>(fraction % 1000));
        text += buffer;
    }
    return text;
}

} // namespace

std::string formatUtcTime(SystemTime time) { return formatTime(time, true) + "Z"; }

std::string formatLocalTime(SystemTime time) { return formatTime(time, false); }

std::optional<SystemTime> parseUtcTime(std::string_view text)
{
    // Strict: exactly the digits of each field, no blanks or signs inside, real calendar days and
    // offsets of at most 23:59. timegm would roll February 31 into March without a word.
    std::size_t pos = 0;
    // Reads exactly that many digits and moves the cursor only on success. The subtraction cannot
    // wrap, because pos never passes the end. After a failure the output may be half written, so
    // callers return at once.
    auto number = [&](std::size_t digits, int& out) {
        if (text.size() - pos < digits)
            return false;
        out = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            char c = text[pos + i];
            if (c < '0' || c > '9')
                return false;
            out = out * 10 + (c - '0');
        }
        pos += digits;
        return true;
    };
    auto literal = [&](char c) {
        if (pos >= text.size() || text[pos] != c)
            return false;
        ++pos;
        return true;
    };
    int year, month, day, hour, minute, second;
    if (!number(4, year) || !literal('-') || !number(2, month) || !literal('-') || !number(2, day) || !literal('T')
        || !number(2, hour) || !literal(':') || !number(2, minute) || !literal(':') || !number(2, second))
        return std::nullopt;
    long long micros = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        int digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Six digits carry the value. The seventh to ninth must be digits but are dropped, and
            // a tenth refuses the text.
            if (digits < 6) {
                micros = micros * 10 + (text[pos] - '0');
                ++digits;
            } else if (digits++ >= 9) {
                return std::nullopt;
            }
            ++pos;
        }
        if (digits == 0)
            return std::nullopt;
        // Scales a short fraction up to microseconds: ".5" is read as 5 with one digit, and five
        // more steps make it 500000.
        while (digits < 6) {
            micros *= 10;
            ++digits;
        }
    }
    long offsetSeconds = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int sign = text[pos] == '+' ? 1 : -1;
        ++pos;
        int offsetHours, offsetMinutes;
        if (!number(2, offsetHours) || !literal(':') || !number(2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        // "+02:00" gives 7200, which is subtracted at the end because local time runs ahead of
        // UTC: 04:00+02:00 is 02:00Z.
        offsetSeconds = sign * (offsetHours * 3600L + offsetMinutes * 60L);
    } else {
        return std::nullopt;
    }
    static constexpr int monthDays[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // The position must be at the end, so trailing characters are refused, as is a leap second
    // written as 60.
    if (pos != text.size() || month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // February gets its 29th day in 2000 and 2024 but not in 1900.
    int lastDay = monthDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day < 1 || day > lastDay)
        return std::nullopt;
    std::tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC whatever the process's time zone is; mktime would apply the
    // local one.
    std::time_t t = timegm(&tm);
    return systemTimeFromUnix(static_cast<long long>(t) - offsetSeconds, micros);
}

std::optional<SystemTime> systemTimeFromUnix(long long seconds, long long micros)
{
    using namespace std::chrono;
    // Rounding toward zero keeps both bounds inside the clock's range, so a total between them
    // converts back without overflow.
    constexpr long long kMinMicros = duration_cast<microseconds>(SystemTime::min().time_since_epoch()).count();
    constexpr long long kMaxMicros = duration_cast<microseconds>(SystemTime::max().time_since_epoch()).count();
    // Seconds beyond this multiply out of range; the check on the total then decides.
    constexpr long long kLimitSeconds = kMaxMicros / 1000000 + 1;
    if (seconds < -kLimitSeconds || seconds > kLimitSeconds)
        return std::nullopt;
    // The microseconds count forward from the second even before 1970: -1 second with 999999 gives
    // a total of -1.
    long long total = seconds * 1000000 + micros;
    if (total < kMinMicros || total > kMaxMicros)
        return std::nullopt;
    return SystemTime(duration_cast<SystemTime::duration>(microseconds(total)));
}

} // namespace cv
