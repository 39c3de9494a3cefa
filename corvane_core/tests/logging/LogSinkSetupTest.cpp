#include "LoggingTestSupport.h"

#include "corvane_core/logging/BreadcrumbLogSink.h"
#include "corvane_core/logging/LogBuffer.h"
#include "corvane_core/logging/LogSinkSetup.h"
#include "corvane_core/logging/NativeLogSink.h"
#include "corvane_core/support/Environment.h"
#include "corvane_core/support/Files.h"

using namespace cv;
using namespace cv::testing;
using namespace std::chrono_literals;

namespace {

// Leaves the test environment for the life of the object and puts the default logging back after.
class OutsideTestMode {
public:
    OutsideTestMode() : m_testMode("CORVANE_TEST_MODE", std::nullopt), m_logDir("CORVANE_LOG_DIR", dir.path) { }
    ~OutsideTestMode() { resetLogSinksForTesting(); }
    TempDir dir;

private:
    ScopedEnv m_testMode;
    ScopedEnv m_logDir;
};

LoggingSettings quietSettings()
{
    LoggingSettings settings;
    settings.native = false;
    return settings;
}

} // namespace

TEST(LogSinkSetup, NothingIsInstalledInTestMode)
{
    ASSERT_TRUE(isTestMode());
    auto before = rootLoggerPtr();
    EXPECT_EQ(installLogSinks(LoggingSettings {}), nullptr);
    EXPECT_EQ(rootLoggerPtr(), before);
    EXPECT_EQ(logFileSink(), nullptr);
}

TEST(LogSinkSetup, InstallsBufferFileConsoleAndBreadcrumbsOnce)
{
    OutsideTestMode outside;
    ScopedEnv journal("JOURNAL_STREAM", std::nullopt);
    auto installed = installLogSinks(LoggingSettings {});
    ASSERT_NE(installed, nullptr);
    const auto& sinks = rootLogger().sinks();
    ASSERT_EQ(sinks.size(), 4u);
    EXPECT_EQ(sinks[0], defaultLogBuffer());
    EXPECT_EQ(sinks[1], installed->file);
    EXPECT_TRUE(std::dynamic_pointer_cast<NativeLogSink>(sinks[2]));
    EXPECT_TRUE(std::dynamic_pointer_cast<BreadcrumbLogSink>(sinks[3]));
    EXPECT_EQ(installed->shipper, nullptr);
    EXPECT_EQ(installed->file->directory(), outside.dir.path);
    EXPECT_EQ(rootLogger().threshold(), CVLogLevel::info);

    LoggingSettings other = quietSettings();
    other.level = CVLogLevel::error;
    EXPECT_EQ(installLogSinks(other), installed);
    EXPECT_EQ(rootLogger().threshold(), CVLogLevel::info);
}

TEST(LogSinkSetup, SettingsChooseTheSinks)
{
    OutsideTestMode outside;
    LoggingSettings settings = quietSettings();
    settings.fileEnabled = false;
    settings.level = CVLogLevel::debug;
    settings.shipEnabled = true;
    settings.shipLevel = CVLogLevel::error;
    settings.batch = 7;
    auto installed = installLogSinks(settings, { .installId = [] { return std::string("install-1"); }, .post = {} });
    ASSERT_NE(installed, nullptr);
    EXPECT_EQ(installed->file, nullptr);
    EXPECT_EQ(installed->console, nullptr);
    ASSERT_NE(installed->shipper, nullptr);
    EXPECT_EQ(installed->shipper->options().installId, "install-1");
    EXPECT_EQ(installed->shipper->options().level, CVLogLevel::error);
    EXPECT_EQ(installed->shipper->options().batch, 7);
    const auto& sinks = rootLogger().sinks();
    ASSERT_EQ(sinks.size(), 3u);
    EXPECT_EQ(sinks[1], installed->shipper);
    EXPECT_EQ(rootLogger().threshold(), CVLogLevel::debug);
    EXPECT_EQ(configuredLogLevel(), CVLogLevel::debug) << "kept for whoever moves the threshold later";
}

TEST(LogSinkSetup, TheThresholdMovesWithoutTouchingTheSinksAndTheConfiguredLevelStays)
{
    EXPECT_EQ(configuredLogLevel(), CVLogLevel::info) << "nothing installed";
    OutsideTestMode outside;
    LoggingSettings settings = quietSettings();
    settings.level = CVLogLevel::warn;
    ASSERT_NE(installLogSinks(settings), nullptr);
    auto sinks = rootLogger().sinks();
    rootLogger().setThreshold(CVLogLevel::debug);
    EXPECT_EQ(rootLogger().sinks(), sinks);
    auto before = defaultLogBuffer()->records().size();
    logMessage("detail", { .level = CVLogLevel::debug });
    EXPECT_EQ(defaultLogBuffer()->records().size(), before + 1);
    rootLogger().setThreshold(configuredLogLevel());
    logMessage("detail", { .level = CVLogLevel::info });
    EXPECT_EQ(defaultLogBuffer()->records().size(), before + 1) << "back at warn";
}

TEST(LogSinkSetup, AFileSinkThatCannotBeUsedLeavesTheOthers)
{
    OutsideTestMode outside;
    // Without any directory there is no file sink, and the rest is installed.
    ScopedEnv logDir("CORVANE_LOG_DIR", std::nullopt);
    ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    auto installed = installLogSinks(quietSettings());
    ASSERT_NE(installed, nullptr);
    EXPECT_EQ(installed->file, nullptr);
    EXPECT_EQ(rootLogger().sinks().size(), 2u);
}

TEST(LogSinkSetup, ASmallRunLeavesRotatedJsonLineFilesOwnerOnly)
{
    OutsideTestMode outside;
    std::string directory = outside.dir / "logs";
    ScopedEnv logDir("CORVANE_LOG_DIR", "  " + directory + " ");
    LoggingSettings settings = quietSettings();
    settings.maxBytes = 4096;
    ASSERT_NE(installLogSinks(settings), nullptr);
    for (int i = 0; i < 100; ++i)
        logMessage("record " + std::to_string(i), { .level = CVLogLevel::warn, .context = { { "i", i }, { "token", "t" } } });
    logMessage("not written", { .level = CVLogLevel::debug });

    EXPECT_EQ(fileMode(directory), 0700u);
    std::vector<std::string> all;
    for (const char* name : { "corvane.1.log", "corvane.log" }) {
        std::string path = directory + "/" + name;
        ASSERT_TRUE(fileExists(path)) << name;
        EXPECT_EQ(fileMode(path), 0600u) << name;
        std::string text = readText(path);
        EXPECT_LE(text.size(), 4096u);
        EXPECT_EQ(text.back(), '\n');
        for (const auto& line : lines(text)) {
            Value record = Value::parse(line);
            EXPECT_EQ(record["level"], "warn");
            EXPECT_EQ(record["context"]["token"], "[redacted]");
            all.push_back(record["message"]);
        }
    }
    EXPECT_FALSE(fileExists(directory + "/corvane.2.log"));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), "record 99");
    // The lines that are kept are the newest, in order.
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_EQ(std::stoi(all[i].substr(7)), std::stoi(all[i - 1].substr(7)) + 1);
}

TEST(LogSinkSetup, SetLogFileSinkReplacesTheRegisteredSink)
{
    TempDir dir;
    CapturedRoot root;
    auto first = std::make_shared<RotatingLogFiles>(dir / "a", 4096, 2, 168h);
    auto second = std::make_shared<RotatingLogFiles>(dir / "b", 4096, 2, 168h);
    setLogFileSink(first);
    logMessage("to a");
    EXPECT_TRUE(first->isOpen());
    setLogFileSink(second);
    EXPECT_FALSE(first->isOpen());
    logMessage("to b");
    ASSERT_EQ(rootLogger().sinks().size(), 2u);
    EXPECT_EQ(rootLogger().sinks()[1], second);
    EXPECT_EQ(lines(readText(dir / "a/corvane.log")).size(), 1u);
    EXPECT_EQ(lines(readText(dir / "b/corvane.log")).size(), 1u);
    EXPECT_EQ(root.sink->records.size(), 2u);

    // configureLogSinks puts a fresh buffer first and keeps the registered file sink.
    auto oldBuffer = defaultLogBuffer();
    configureLogSinks(CVLogLevel::warn, {});
    ASSERT_EQ(rootLogger().sinks().size(), 2u);
    EXPECT_NE(rootLogger().sinks()[0], oldBuffer);
    EXPECT_EQ(rootLogger().sinks()[0], defaultLogBuffer());
    EXPECT_EQ(rootLogger().sinks()[1], second);
    resetLogSinksForTesting();
}

TEST(LogSinkSetup, LogDirectory)
{
    struct Case {
        std::optional<std::string> logDir;
        std::optional<std::string> dataHome;
        std::optional<std::string> home;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        { " /var/tmp/logs ", "/data", "/home/u", "/var/tmp/logs" },
        { "/", "/data", "/home/u", "/data/kestrine/corvane-logs" },
        { "   ", "/data", "/home/u", "/data/kestrine/corvane-logs" },
        { std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/kestrine/corvane-logs" },
        { std::nullopt, std::nullopt, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        ScopedEnv logDir("CORVANE_LOG_DIR", c.logDir);
        ScopedEnv data("XDG_DATA_HOME", c.dataHome);
        ScopedEnv home("HOME", c.home);
        ScopedEnv profile("USERPROFILE", std::nullopt);
        EXPECT_EQ(logDirectory(), c.expected) << c.logDir.value_or("(unset)");
    }
}

TEST(LogSinkSetup, OpenLogFileSinkPrunesAtOnceAndOpensLazily)
{
    TempDir dir;
    ScopedEnv logDir("CORVANE_LOG_DIR", dir.path);
    writeText(dir / "corvane.5.log", "left over\n");
    LoggingSettings settings;
    settings.files = 3;
    auto sink = openLogFileSink(settings);
    ASSERT_NE(sink, nullptr);
    EXPECT_FALSE(fileExists(dir / "corvane.5.log"));
    EXPECT_FALSE(sink->isOpen());
    EXPECT_FALSE(fileExists(dir / "corvane.log"));
    EXPECT_EQ(sink->maxBytes(), 1048576);
    EXPECT_EQ(sink->files(), 3);
    EXPECT_EQ(sink->retention(), std::chrono::hours(7 * 24));
}
