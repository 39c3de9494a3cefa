/*
 * Pins the two text forms of a log record, JSON and the one-line console format, along with the
 * names, order and syslog numbers of the levels. The helpers build records with a fixed UTC time,
 * so the expected output can be written out as literals. The cases concentrate on the difference
 * between a missing text and an empty one, which the two formats treat differently.
 */
#include "LoggingTestSupport.h"

#include <ctime>

using namespace cv;
using namespace cv::testing;

namespace {

// Builds the time from UTC fields. timegm ignores the local zone, which mktime would not; tm
// counts years from 1900 and months from zero, hence the two subtractions.
SystemTime utc(int year, int month, int day, int hour, int minute, int second, int micros)
{
    std::tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return SystemTime(std::chrono::seconds(timegm(&tm))) + std::chrono::microseconds(micros);
}

CVLogRecord record(CVLogLevel level, std::string message)
{
    CVLogRecord r;
    // 42000 microseconds is 42 ms, printed as ".042".
    r.time = utc(2025, 1, 31, 9, 5, 7, 42000);
    r.level = level;
    r.message = std::move(message);
    return r;
}

} // namespace

TEST(LogRecord, JsonHasFixedKeyOrderAndUtcTimeWhateverTheZone)
{
    ScopedEnv zone("TZ", "IST-5:30");
    // The C library rereads TZ when told to. In this zone, 5:30 ahead of UTC, local time would be
    // 14:35:07, so output that used it could not match the expected 09:05:07.
    tzset();
    CVLogRecord full = record(CVLogLevel::warn, "m");
    full.tag = "t";
    full.code = "CV-X-001";
    // Inserted as b then a to show that context keys keep their insertion order and are not
    // sorted.
    full.context = { { "b", 1 }, { "a", 2 } };
    full.error = "e";
    full.stack = "s";
    EXPECT_EQ(dumpValue(full.toJson()),
        R"({"time":"2025-01-31T09:05:07.042Z","level":"warn","message":"m","tag":"t","code":"CV-X-001",)"
        R"("context":{"b":1,"a":2},"error":"e","stack":"s"})");

    CVLogRecord bare = record(CVLogLevel::info, "m");
    // 42000 plus 123 microseconds no longer makes whole milliseconds, so the fraction grows from
    // three digits to six: ".042123".
    bare.time += std::chrono::microseconds(123);
    EXPECT_EQ(dumpValue(bare.toJson()), R"({"time":"2025-01-31T09:05:07.042123Z","level":"info","message":"m"})");

    // Present but empty texts are written; an empty context is not.
    CVLogRecord empty = record(CVLogLevel::debug, "");
    empty.tag = "";
    empty.error = "";
    empty.stack = "";
    EXPECT_EQ(dumpValue(empty.toJson()),
        R"({"time":"2025-01-31T09:05:07.042Z","level":"debug","message":"","tag":"","error":"","stack":""})");
    tzset();
}

TEST(LogRecord, JsonOfInvalidUtf8IsReplacedNotThrown)
{
    // 0xC3 opens a two-byte UTF-8 sequence, but a blank follows. That one byte becomes U+FFFD, the
    // bytes EF BF BD, and the text around it survives.
    CVLogRecord r = record(CVLogLevel::info, "bad \xC3 byte");
    EXPECT_EQ(dumpValue(r.toJson()), R"({"time":"2025-01-31T09:05:07.042Z","level":"info","message":"bad )"
                                     "\xEF\xBF\xBD"
                                     R"( byte"})");
}

TEST(LogRecord, FormatLogLine)
{
    struct Case {
        const char* name;
        Value context;
        const char* expected;
    };
    // A text value is quoted when it is empty or holds a blank, a tab, an equals sign or a double
    // quote; otherwise key=value could not be split again. Maps and lists are written as compact
    // JSON without outer quotes, even with a blank inside.
    const Case cases[] = {
        { "plain values", { { "route", "/settings" }, { "count", 3 } }, "WARN corvane.windowing: window degraded route=/settings count=3" },
        { "blank inside", { { "who", "two words" } }, R"(WARN corvane.windowing: window degraded who="two words")" },
        { "empty", { { "who", "" } }, R"(WARN corvane.windowing: window degraded who="")" },
        { "equals sign", { { "q", "a=b" } }, R"(WARN corvane.windowing: window degraded q="a=b")" },
        { "double quote", { { "q", "say \"hi\"" } }, R"(WARN corvane.windowing: window degraded q="say \"hi\"")" },
        { "tab", { { "q", "a\tb" } }, R"(WARN corvane.windowing: window degraded q="a\tb")" },
        { "map and list", { { "m", { { "a", 1 }, { "b", "x y" } } }, { "l", Value::array({ 1, 2 }) } },
            R"(WARN corvane.windowing: window degraded m={"a":1,"b":"x y"} l=[1,2])" },
        { "other values", { { "ok", true }, { "none", nullptr }, { "ratio", 0.5 } },
            "WARN corvane.windowing: window degraded ok=true none=null ratio=0.5" },
    };
    for (const auto& c : cases) {
        CVLogRecord r = record(CVLogLevel::warn, "window degraded");
        r.tag = "corvane.windowing";
        r.context = c.context;
        EXPECT_EQ(formatLogLine(r), c.expected) << c.name;
    }
}

TEST(LogRecord, FormatLogLineTagErrorAndStackLines)
{
    CVLogRecord r = record(CVLogLevel::error, "failed");
    // An empty tag prints like a missing one, with no stray ": ", and an empty stack adds no line.
    r.tag = "";
    r.stack = "";
    EXPECT_EQ(formatLogLine(r), "ERROR failed");
    // An empty error still counts as present and adds its line break, unlike the empty stack.
    r.error = "";
    EXPECT_EQ(formatLogLine(r), "ERROR failed\n");
    r.error = "Bad state: x";
    // The trailing line of blanks and the final line break are trimmed from the stack.
    r.stack = "#0 a\n#1 b\n  \n";
    EXPECT_EQ(formatLogLine(r), "ERROR failed\nBad state: x\n#0 a\n#1 b");
    EXPECT_EQ(formatLogLine(record(CVLogLevel::trace, "t")), "TRACE t");
    EXPECT_EQ(formatLogLine(record(CVLogLevel::fatal, "f")), "FATAL f");
}

TEST(LogLevel, NamesOrderAndSyslogSeverities)
{
    // Syslog has nothing below debug, so trace shares 7 with it. Lower numbers are more severe,
    // the reverse of the level order checked below.
    const std::pair<CVLogLevel, int> severities[] = { { CVLogLevel::trace, 7 }, { CVLogLevel::debug, 7 }, { CVLogLevel::info, 6 },
        { CVLogLevel::warn, 4 }, { CVLogLevel::error, 3 }, { CVLogLevel::fatal, 2 } };
    for (auto [level, severity] : severities)
        EXPECT_EQ(syslogSeverity(level), severity) << logLevelName(level);
    EXPECT_LT(CVLogLevel::trace, CVLogLevel::debug);
    EXPECT_LT(CVLogLevel::error, CVLogLevel::fatal);
    EXPECT_EQ(kLogLevelNames.print(CVLogLevel::warn), "CVLogLevel.warn");
}
