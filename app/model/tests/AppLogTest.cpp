/*
 * Checks the app log in its two forms: the entries kept in the registered AppLog record and the
 * lines copied to the console. The logging helpers return the registered record, so a test reads
 * the new entry from there and the console copy from ModelTestState. Times are made repeatable by
 * an installed clock and a UTC zone held for the length of each test.
 */
#include "app/model/AppLog.h"

#include "app/model/tests/support/ModelTestState.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

using namespace kestrine;
using namespace std::chrono;

namespace {

// Runs the test body with TZ set to UTC and restores the old zone afterwards.
class ScopedUtc {
public:
    ScopedUtc()
    {
        // Copied, because the setenv below may overwrite the string getenv points to. An empty
        // m_old means TZ was not set, so the destructor unsets it.
        if (const char* tz = std::getenv("TZ"))
            m_old = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~ScopedUtc()
    {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_old;
};

class AppLogTest : public ::testing::Test {
protected:
    kestrine::testing::ModelTestState state;
    ScopedUtc utc;
};

// 2026-03-04T09:05:03 UTC plus the given microseconds.
cv::SystemTime at(long micros)
{
    return cv::SystemTime(seconds(1772615103)) + microseconds(micros);
}

} // namespace

TEST_F(AppLogTest, LineFormatWithMillisecondsAndOptionalMicroseconds)
{
    // The microsecond digits are written only when they are not zero: 120000 gives .120, 120456
    // gives .120456, and 7 keeps its leading zeros as .000007.
    struct Case {
        long micros;
        const char* line;
    } cases[] = {
        { 120000, "2026-03-04T09:05:03.120 [warning] m" },
        { 120456, "2026-03-04T09:05:03.120456 [warning] m" },
        { 0, "2026-03-04T09:05:03.000 [warning] m" },
        { 7, "2026-03-04T09:05:03.000007 [warning] m" },
    };
    for (const auto& c : cases) {
        setAppLogClock([&] { return at(c.micros); });
        auto log = logWarning("m");
        EXPECT_EQ(log->entries.back().text(), c.line);
        EXPECT_EQ(state.consoleLines.back(), c.line);
    }
}

TEST_F(AppLogTest, LevelsOfTheHelpers)
{
    clearAppLog();
    appLog("info", "a");
    logWarning("b");
    auto log = appLogError("c");
    ASSERT_EQ(log->entries.size(), 3u);
    EXPECT_EQ(log->entries[0].level, "info");
    EXPECT_EQ(log->entries[1].level, "warning");
    EXPECT_EQ(log->entries[2].level, "error");
    EXPECT_EQ(log->entries[2].message, "c");
    EXPECT_EQ(globalInstanceOf<AppLog>(), log);
    EXPECT_TRUE(clearAppLog()->entries.empty());
}

TEST_F(AppLogTest, KeepsTheLast2000Entries)
{
    for (int total : { 1999, 2000, 2001 }) {
        clearAppLog();
        for (int i = 0; i < total; ++i)
            appLog("info", std::to_string(i));
        auto log = globalInstanceOf<AppLog>();
        std::size_t expected = std::min(total, 2000);
        ASSERT_EQ(log->entries.size(), expected) << total;
        // With 2001 entries the front is number 1, since the oldest, 0, was dropped to stay at
        // 2000. With 1999 or 2000 it is still 0.
        EXPECT_EQ(log->entries.front().message, std::to_string(total - static_cast<int>(expected))) << total;
        EXPECT_EQ(log->entries.back().message, std::to_string(total - 1)) << total;
    }
}

TEST_F(AppLogTest, ConsoleCopyEscapesControlCharacters)
{
    setAppLogClock([] { return at(120000); });
    auto log = logWarning("Profile \"a\nb\"\r\t\x1b[31m\x7f" "\xff");
    // The record keeps the message as given; the console line cannot be split or recoloured.
    EXPECT_EQ(log->entries.back().message, "Profile \"a\nb\"\r\t\x1b[31m\x7f" "\xff");
    // The control characters become visible text, while quotes stay as they are. The byte 0xFF is
    // not valid UTF-8 and turns into U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(state.consoleLines.back(), "2026-03-04T09:05:03.120 [warning] Profile \"a\\nb\"\\r\\t\\x1B[31m\\x7F\xEF\xBF\xBD");
}
