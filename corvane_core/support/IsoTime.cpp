/*
 * Turns ISO 8601 style text into a SystemTime and answers none for malformed text. A cursor walks
 * the text once, left to right: a required date, then an optional time with optional seconds,
 * fraction and zone, after which nothing may follow. The checked fields then go through the C
 * calendar functions, as UTC corrected by the offset when a zone was read, otherwise as the
 * process's local time.
 */
#include "corvane_core/support/TextForms.h"

#include <ctime>

namespace cv {

namespace {

class Cursor {
public:
    explicit Cursor(std::string_view text) : m_text(text) { }
    bool atEnd() const { return m_pos == m_text.size(); }
    char peek() const { return atEnd() ? '\0' : m_text[m_pos]; }
    bool take(char c)
    {
        // peek() answers NUL at the end, so without the atEnd() test a NUL would match there and
        // move the cursor past the text.
        if (peek() != c || atEnd())
            return false;
        ++m_pos;
        return true;
    }
    // Exactly `count` decimal digits.
    std::optional<int> digits(int count)
    {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            char c = peek();
            // A failure leaves the cursor after the digits already read; nothing rewinds it, so
            // the parser gives up at once on none.
            if (atEnd() || c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
            ++m_pos;
        }
        return value;
    }
    bool digitNext() const { return !atEnd() && peek() >= '0' && peek() <= '9'; }
    void advance() { ++m_pos; }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month)
{
    static const int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

} // namespace

std::optional<SystemTime> parseIsoTime(std::string_view text)
{
    Cursor in(text);
    auto year = in.digits(4);
    if (!year || !in.take('-'))
        return std::nullopt;
    auto month = in.digits(2);
    if (!month || !in.take('-'))
        return std::nullopt;
    auto day = in.digits(2);
    // The month is tested before daysInMonth() uses it as an array index. 2023-02-29 is refused
    // here, 2024-02-29 passes.
    if (!day || *month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month))
        return std::nullopt;

    int hour = 0, minute = 0, second = 0;
    long long micros = 0;
    bool hasZone = false;
    long offsetSeconds = 0;
    // A date alone keeps the zero time and no zone, so it means local midnight.
    if (!in.atEnd()) {
        if (!in.take('T') && !in.take(' '))
            return std::nullopt;
        auto h = in.digits(2);
        if (!h || !in.take(':'))
            return std::nullopt;
        auto m = in.digits(2);
        if (!m)
            return std::nullopt;
        hour = *h;
        minute = *m;
        if (in.take(':')) {
            auto s = in.digits(2);
            if (!s)
                return std::nullopt;
            second = *s;
            if (in.take('.')) {
                int count = 0;
                while (in.digitNext()) {
                    // Digits after the sixth are read but dropped, not rounded: ".1234567" gives
                    // 123456. Shorter fractions are scaled up below: ".5" gives 5, then five
                    // multiplications make 500000.
                    if (count < 6)
                        micros = micros * 10 + (in.peek() - '0');
                    ++count;
                    in.advance();
                }
                if (count == 0)
                    return std::nullopt;
                for (int i = count; i < 6; ++i)
                    micros *= 10;
            }
        }
        if (hour > 23 || minute > 59 || second > 59)
            return std::nullopt;
        if (in.take('Z') || in.take('z')) {
            hasZone = true;
        } else if (in.peek() == '+' || in.peek() == '-') {
            int sign = in.peek() == '+' ? 1 : -1;
            in.advance();
            auto oh = in.digits(2);
            if (!oh)
                return std::nullopt;
            // The colon is optional, so "+05:30" and "+0530" both give 19800 seconds.
            in.take(':');
            auto om = in.digits(2);
            if (!om || *oh > 23 || *om > 59)
                return std::nullopt;
            hasZone = true;
            offsetSeconds = sign * (*oh * 3600L + *om * 60L);
        }
        if (!in.atEnd())
            return std::nullopt;
    }

    std::tm tm {};
    tm.tm_year = *year - 1900;
    tm.tm_mon = *month - 1;
    tm.tm_mday = *day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    long long t;
    if (hasZone) {
        // A zone ahead of UTC shows a later clock, so its offset is subtracted: 12:00+02:00
        // becomes 10:00 UTC.
        t = static_cast<long long>(timegm(&tm)) - offsetSeconds;
    } else {
        // A negative flag lets mktime work out whether daylight saving applies on that date; the
        // zero from the initializer would claim standard time.
        tm.tm_isdst = -1;
        t = std::mktime(&tm);
    }
    // Years the time type cannot hold are malformed here, not wrapped into another century.
    return systemTimeFromUnix(t, micros);
}

} // namespace cv
