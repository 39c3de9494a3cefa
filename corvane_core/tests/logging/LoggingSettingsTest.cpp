#include "LoggingTestSupport.h"

#include "corvane_core/logging/LoggingSettings.h"

using namespace cv;

TEST(LoggingSettings, DefaultsFromAnEmptyMapAndFromTheCompiledInValues)
{
    auto compiled = Value::parse(R"({"level":"info","native":true,"file":{"maxBytes":1048576,"files":2,"retentionDays":7},
        "ship":{"enabled":false,"level":"warn","batch":50,"perInstallPerHour":600,"maxBytes":262144}})");
    for (const Value& value : { Value::object(), compiled }) {
        LoggingSettings s = parseLoggingSettings(value);
        EXPECT_EQ(s.level, CVLogLevel::info);
        EXPECT_TRUE(s.native);
        EXPECT_TRUE(s.fileEnabled);
        EXPECT_EQ(s.maxBytes, 1048576);
        EXPECT_EQ(s.files, 2);
        EXPECT_EQ(s.retention, std::chrono::hours(7 * 24));
        EXPECT_FALSE(s.shipEnabled);
        EXPECT_EQ(s.shipLevel, CVLogLevel::warn);
        EXPECT_EQ(s.batch, 50);
        EXPECT_EQ(s.shipPerInstallPerHour, 600);
        EXPECT_EQ(s.shipMaxBytes, 262144);
    }
}

TEST(LoggingSettings, ValuesAreTaken)
{
    LoggingSettings s = parseLoggingSettings(Value::parse(R"({"level":"trace","native":false,
        "file":{"maxBytes":4096,"files":16,"retentionDays":1},"ship":{"enabled":true,"level":"fatal","batch":500}})"));
    EXPECT_EQ(s.level, CVLogLevel::trace);
    EXPECT_FALSE(s.native);
    EXPECT_EQ(s.maxBytes, 4096);
    EXPECT_EQ(s.files, 16);
    EXPECT_EQ(s.retention, std::chrono::hours(24));
    EXPECT_TRUE(s.shipEnabled);
    EXPECT_EQ(s.shipLevel, CVLogLevel::fatal);
    EXPECT_EQ(s.batch, 500);

    EXPECT_FALSE(parseLoggingSettings(Value::parse(R"({"file":false})")).fileEnabled);
    auto withFile = parseLoggingSettings(Value::parse(R"({"file":true})"));
    EXPECT_TRUE(withFile.fileEnabled);
    EXPECT_EQ(withFile.maxBytes, 1048576);
    EXPECT_EQ(withFile.files, 2);
    // {"file": false} keeps the default numbers.
    EXPECT_EQ(parseLoggingSettings(Value::parse(R"({"file":false})")).files, 2);
}

TEST(LoggingSettings, ProblemsAreArgumentErrorsNamedByTheFullKey)
{
    struct Case {
        const char* settings;
        const char* name;
        const char* message;
        const char* value;
    };
    const Case cases[] = {
        { R"("info")", "corvane.logging", "must be a map of settings", R"("info")" },
        { R"({"level":"warning"})", "corvane.logging.level", "must be one of trace, debug, info, warn, error, fatal",
            R"("warning")" },
        { R"({"level":"INFO"})", "corvane.logging.level", "must be one of trace, debug, info, warn, error, fatal", R"("INFO")" },
        { R"({"level":3})", "corvane.logging.level", "must be one of trace, debug, info, warn, error, fatal", "3" },
        { R"({"native":"yes"})", "corvane.logging.native", "must be true or false", R"("yes")" },
        { R"({"file":{"files":17}})", "corvane.logging.file.files", "must be a whole number from 1 to 16", "17" },
        { R"({"file":{"files":0}})", "corvane.logging.file.files", "must be a whole number from 1 to 16", "0" },
        { R"({"file":{"files":2.0}})", "corvane.logging.file.files", "must be a whole number from 1 to 16", "2.0" },
        { R"({"file":{"maxBytes":4095}})", "corvane.logging.file.maxBytes", "must be a whole number, 4096 or more", "4095" },
        { R"({"file":{"retentionDays":0}})", "corvane.logging.file.retentionDays", "must be a whole number, 1 or more", "0" },
        { R"({"file":{"maxBytes":true}})", "corvane.logging.file.maxBytes", "must be a whole number, 4096 or more", "true" },
        { R"({"file":{"size":1}})", "corvane.logging.file.size",
            "is not a setting here; the settings are maxBytes, files, retentionDays", "1" },
        { R"({"file":"yes"})", "corvane.logging.file", "must be a map of settings", R"("yes")" },
        { R"({"ship":true})", "corvane.logging.ship", "must be a map of settings", "true" },
        { R"({"ship":{"batch":0}})", "corvane.logging.ship.batch", "must be a whole number from 1 to 500", "0" },
        { R"({"ship":{"batch":501}})", "corvane.logging.ship.batch", "must be a whole number from 1 to 500", "501" },
        { R"({"ship":{"level":"info"}})", "corvane.logging.ship.level", "must be one of warn, error, fatal", R"("info")" },
        { R"({"ship":{"enabled":1}})", "corvane.logging.ship.enabled", "must be true or false", "1" },
        { R"({"ship":{"perInstallPerHour":0}})", "corvane.logging.ship.perInstallPerHour", "must be a whole number, 1 or more",
            "0" },
        { R"({"ship":{"maxBytes":100}})", "corvane.logging.ship.maxBytes", "must be a whole number, 4096 or more", "100" },
        { R"({"ship":{"url":"x"}})", "corvane.logging.ship.url",
            "is not a setting here; the settings are enabled, level, batch, perInstallPerHour, maxBytes", R"("x")" },
        { R"({"verbose":true})", "corvane.logging.verbose", "is not a setting here; the settings are level, native, file, ship",
            "true" },
        // Unknown keys are found before any value is checked; then the order is level, native, file, ship.
        { R"({"level":"warning","verbose":true})", "corvane.logging.verbose",
            "is not a setting here; the settings are level, native, file, ship", "true" },
        { R"({"ship":true,"native":0})", "corvane.logging.native", "must be true or false", "0" },
        { R"({"file":{"files":99,"maxBytes":1}})", "corvane.logging.file.maxBytes", "must be a whole number, 4096 or more", "1" },
    };
    for (const auto& c : cases) {
        try {
            parseLoggingSettings(Value::parse(c.settings));
            ADD_FAILURE() << "accepted " << c.settings;
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.name(), c.name) << c.settings;
            EXPECT_EQ(e.message(), c.message) << c.settings;
            EXPECT_EQ(e.value(), c.value) << c.settings;
        }
    }
    try {
        parseLoggingSettings(Value::parse(R"({"level":"warning"})"));
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.text(),
            "Invalid argument (corvane.logging.level): must be one of trace, debug, info, warn, error, fatal: \"warning\"");
    }
}

TEST(LoggingSettings, NullCountsAsAbsent)
{
    auto s = parseLoggingSettings(Value::parse(R"({"level":null,"file":null,"ship":null})"));
    EXPECT_EQ(s.level, CVLogLevel::info);
    EXPECT_TRUE(s.fileEnabled);
    EXPECT_FALSE(s.shipEnabled);
}
