// "corvane.crashes" checks, the crash directory and the install id.

#include "CrashTestSupport.h"

#include "corvane_core/support/Regex.h"

#include <map>

using namespace cv;
using namespace cv::testing;

namespace {

struct Refusal {
    std::string name;
    std::string message;
    std::optional<std::string> value;
};

Refusal refusal(const char* json)
{
    try {
        parseCrashSettings(Value::parse(json));
    } catch (const ArgumentError& e) {
        return { e.name().value_or(""), e.message(), e.value() };
    }
    return { "accepted", "", std::nullopt };
}

} // namespace

TEST(CrashSettings, EmptyMapAndCompiledInMapGiveTheDefaults)
{
    for (const char* json : { "{}", "null",
             R"({"sink":"none","nonFatalSampleRate":1.0,"breadcrumbs":64,"fullReportsPerRelease":5,
                 "ingest":{"perInstallPerHour":30,"perSourcePerHour":300,"maxBytes":262144}})" }) {
        CrashSettings s = parseCrashSettings(Value::parse(json));
        EXPECT_TRUE(s.disabledModes.empty()) << json;
        EXPECT_EQ(s.sink, CVCrashSinkChoice::none);
        EXPECT_EQ(s.nonFatalSampleRate, 1.0);
        EXPECT_EQ(s.breadcrumbs, 64);
        EXPECT_EQ(s.fullReportsPerRelease, 5);
        EXPECT_FALSE(s.identity);
        EXPECT_FALSE(s.symbolsUrl);
    }
}

TEST(CrashSettings, ValuesAreTaken)
{
    CrashSettings s = parseCrashSettings(Value::parse(R"({"enabled":true,"disabledIn":["debug","profile"],"sink":"corvane",
        "nonFatalSampleRate":0.25,"breadcrumbs":0,"fullReportsPerRelease":1,"identity":{"consent":" analytics "},
        "symbols":{"url":" http://localhost:9000 ","upload":true}})"));
    EXPECT_EQ(s.disabledModes, (std::set<CVCrashBuildMode> { CVCrashBuildMode::debug, CVCrashBuildMode::profile }));
    EXPECT_EQ(s.sink, CVCrashSinkChoice::corvane);
    EXPECT_EQ(s.nonFatalSampleRate, 0.25);
    EXPECT_EQ(s.breadcrumbs, 0);
    EXPECT_EQ(s.fullReportsPerRelease, 1);
    ASSERT_TRUE(s.identity);
    EXPECT_EQ(s.identity->name(), "analytics");
    EXPECT_EQ(s.symbolsUrl, std::optional<std::string>("http://localhost:9000"));

    EXPECT_EQ(parseCrashSettings(Value::parse(R"({"enabled":false,"disabledIn":[]})")).disabledModes.size(), 3u);
    EXPECT_EQ(parseCrashSettings(Value::parse(R"({"nonFatalSampleRate":0})")).nonFatalSampleRate, 0.0);
    EXPECT_EQ(parseCrashSettings(Value::parse(R"({"nonFatalSampleRate":1})")).nonFatalSampleRate, 1.0);
}

TEST(CrashSettings, EachProblemNamesItsKeyWithTheExactMessage)
{
    const std::string settingsList = "is not a crash reporting setting; the settings are enabled, disabledIn, sink, "
                                     "nonFatalSampleRate, breadcrumbs, fullReportsPerRelease, identity, ingest, symbols";
    struct Case {
        const char* json;
        Refusal expected;
    };
    std::vector<Case> cases {
        { R"({"Enabled":true})", { "corvane.crashes.Enabled", settingsList, "true" } },
        { R"({"enabled":"yes"})", { "corvane.crashes.enabled", "must be true or false", "\"yes\"" } },
        { R"({"disabledIn":"release"})", { "corvane.crashes.disabledIn", "must be a list of build modes: debug, profile, release", "\"release\"" } },
        { R"({"disabledIn":["Release"]})",
            { "corvane.crashes.disabledIn", "names a build mode that does not exist; the modes are debug, profile and release", "\"Release\"" } },
        { R"({"sink":"sentry"})", { "corvane.crashes.sink", "is not a crash sink this build has; the sinks are none, corvane", "\"sentry\"" } },
        { R"({"nonFatalSampleRate":1.5})", { "corvane.crashes.nonFatalSampleRate", "must be a number from 0 to 1 -- 0.25 keeps a quarter", "1.5" } },
        { R"({"nonFatalSampleRate":-0.1})", { "corvane.crashes.nonFatalSampleRate", "must be a number from 0 to 1 -- 0.25 keeps a quarter", "-0.1" } },
        { R"({"nonFatalSampleRate":"1"})", { "corvane.crashes.nonFatalSampleRate", "must be a number from 0 to 1 -- 0.25 keeps a quarter", "\"1\"" } },
        { R"({"breadcrumbs":-1})", { "corvane.crashes.breadcrumbs", "must be a whole number of breadcrumbs, 0 or more", "-1" } },
        { R"({"breadcrumbs":64.0})", { "corvane.crashes.breadcrumbs", "must be a whole number of breadcrumbs, 0 or more", "64.0" } },
        { R"({"fullReportsPerRelease":0})", { "corvane.crashes.fullReportsPerRelease", "must be a whole number, 1 or more", "0" } },
        { R"({"identity":"analytics"})",
            { "corvane.crashes.identity", "must be a map naming the consent category: identity: {consent: <category>}", "\"analytics\"" } },
        { R"({"identity":{"consent":"a","user":"b"}})",
            { "corvane.crashes.identity.user", "is not an identity setting; the one setting is consent", "\"b\"" } },
        { R"({"identity":{"consent":"  "}})",
            { "corvane.crashes.identity.consent", "must name the consent category a report may carry a user id under", "\"  \"" } },
        { R"({"ingest":[]})",
            { "corvane.crashes.ingest", "must be a map of what the backend accepts: perInstallPerHour, perSourcePerHour, maxBytes", "[]" } },
        { R"({"ingest":{"perInstallPerHour":0,"perHour":5}})",
            { "corvane.crashes.ingest.perHour", "is not an ingest setting; the settings are perInstallPerHour, perSourcePerHour and maxBytes", "5" } },
        { R"({"ingest":{"perInstallPerHour":0}})", { "corvane.crashes.ingest.perInstallPerHour", "must be a whole number of reports, 1 or more", "0" } },
        { R"({"ingest":{"perInstallPerHour":50,"perSourcePerHour":40}})",
            { "corvane.crashes.ingest.perSourcePerHour",
                "must be at least perInstallPerHour (50): below it one install behind an address could never store its own budget", "40" } },
        { R"({"ingest":{"perSourcePerHour":20}})",
            { "corvane.crashes.ingest.perSourcePerHour",
                "must be at least perInstallPerHour (30): below it one install behind an address could never store its own budget", "20" } },
        { R"({"ingest":{"maxBytes":1023}})", { "corvane.crashes.ingest.maxBytes", "must be a whole number of bytes, 1024 or more", "1023" } },
        { R"({"symbols":true})",
            { "corvane.crashes.symbols", "must be a map: symbols: {url: https://backend.example.com, upload: true}", "true" } },
        { R"({"symbols":{"path":"/x"}})", { "corvane.crashes.symbols.path", "is not a symbols setting; the settings are url and upload", "\"/x\"" } },
        { R"({"symbols":{"upload":"yes"}})", { "corvane.crashes.symbols.upload", "must be true or false", "\"yes\"" } },
        { R"({"symbols":{"upload":true}})",
            { "corvane.crashes.symbols.url", "is required with upload: true -- the build has nowhere to send the symbols", "null" } },
        { R"({"symbols":{"url":"http://10.0.0.1"}})",
            { "corvane.crashes.symbols.url", "must be https (or http to this machine): the upload carries a token", "\"http://10.0.0.1\"" } },
    };
    for (const auto& c : cases) {
        Refusal got = refusal(c.json);
        EXPECT_EQ(got.name, c.expected.name) << c.json;
        EXPECT_EQ(got.message, c.expected.message) << c.json;
        EXPECT_EQ(got.value, c.expected.value) << c.json;
    }
    EXPECT_EQ(refusal(R"({"ingest":{"perInstallPerHour":50,"perSourcePerHour":50,"maxBytes":1024}})").name, "accepted");
}

TEST(CrashSettings, SymbolsUrlChecks)
{
    for (const char* url : { "https://backend.example.com", "http://localhost:9000", "http://127.0.0.1/x", "http://[::1]:8080",
             "HTTPS://Backend.Example.com" })
        EXPECT_NO_THROW(validateSymbolsUrl(Value(url))) << url;
    struct Case {
        Value value;
        std::string message;
    };
    for (const auto& c : std::vector<Case> {
             { Value("  "), "must be the backend's origin, such as https://backend.example.com" },
             { Value(7), "must be the backend's origin, such as https://backend.example.com" },
             { Value("backend.example.com"), "must be an absolute URL such as https://backend.example.com" },
             { Value("file:///etc/passwd"), "must be an absolute URL such as https://backend.example.com" },
             { Value("http://10.0.0.1"), "must be https (or http to this machine): the upload carries a token" },
             { Value("http://localhost.example.com"), "must be https (or http to this machine): the upload carries a token" },
             { Value("ftp://localhost"), "must be https (or http to this machine): the upload carries a token" },
         }) {
        try {
            validateSymbolsUrl(c.value);
            ADD_FAILURE() << dumpValue(c.value) << " accepted";
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.name(), std::optional<std::string>("corvane.crashes.symbols.url"));
            EXPECT_EQ(e.message(), c.message) << dumpValue(c.value);
        }
    }
}

TEST(CrashDirectory, NormalisesEachVariableAndFallsBackInOrder)
{
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        std::optional<std::string> expected;
    };
    std::vector<Case> cases {
        { { { "CORVANE_CRASH_DIR", "/tmp/c" }, { "XDG_DATA_HOME", "/x" }, { "HOME", "/h" } }, "/tmp/c" },
        { { { "CORVANE_CRASH_DIR", "  /tmp/c//  " } }, "/tmp/c" },
        { { { "CORVANE_CRASH_DIR", "C:\\crashes\\\\" } }, "C:\\crashes" },
        { { { "CORVANE_CRASH_DIR", "/" }, { "XDG_DATA_HOME", "/x/" } }, "/x/kestrine/corvane-crashes" },
        { { { "CORVANE_CRASH_DIR", "\\" }, { "XDG_DATA_HOME", "" }, { "HOME", "/h" } }, "/h/.local/share/kestrine/corvane-crashes" },
        { { { "CORVANE_CRASH_DIR", "///" }, { "HOME", "/h" } }, "/h/.local/share/kestrine/corvane-crashes" },
        { { { "HOME", "  " } }, std::nullopt },
        { {}, std::nullopt },
    };
    for (const auto& c : cases) {
        auto env = c.env;
        auto got = crashDirectory([&](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        });
        EXPECT_EQ(got, c.expected) << (c.env.empty() ? "(empty)" : c.env.begin()->second);
    }
}

TEST(InstallId, FreshIdsAreLowerCaseHex)
{
    Regex shape("^[0-9a-f]{32}$");
    std::string a = newInstallId();
    EXPECT_TRUE(shape.fullMatch(a)) << a;
    EXPECT_NE(a, newInstallId());
}

TEST(InstallId, ReadKeepsAWellFormedIdAndReplacesAnythingElse)
{
    const std::string good = "0123456789abcdef0123456789abcdef";
    struct Case {
        std::optional<std::string> stored;
        bool kept;
    };
    for (const auto& c : std::vector<Case> {
             { good, true },
             { good + "\n", true },
             { "  " + good + "  ", true },
             { "0123456789ABCDEF0123456789ABCDEF", false },
             { good.substr(1), false },
             { good + "0", false },
             { "", false },
             { std::nullopt, false },
         }) {
        std::vector<std::string> written;
        std::string id = readInstallId([&] { return c.stored; }, [&](const std::string& w) { written.push_back(w); });
        if (c.kept) {
            EXPECT_EQ(id, good);
            EXPECT_TRUE(written.empty());
        } else {
            EXPECT_NE(id, good);
            EXPECT_EQ(written, std::vector<std::string> { id }) << c.stored.value_or("(none)");
        }
    }
    std::string id = readInstallId([]() -> std::optional<std::string> { throw StateError("unreadable"); },
        [](const std::string&) { throw StateError("unwritable"); });
    EXPECT_EQ(id.size(), 32u) << "failures on both sides still give an id";
}

TEST(InstallId, FileInTheCrashDirectory)
{
    TempDir dir;
    std::string crashes = dir / "a/b/crashes";
    std::string first = installIdFile(crashes);
    EXPECT_EQ(readText(crashes + "/install-id"), first);
    EXPECT_EQ(fileMode(crashes), 0700u);
    EXPECT_EQ(fileMode(crashes + "/install-id"), 0600u);
    EXPECT_EQ(installIdFile(crashes), first);

    writeText(crashes + "/install-id", "0123456789ABCDEF0123456789ABCDEF");
    std::string replaced = installIdFile(crashes);
    EXPECT_NE(replaced, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(readText(crashes + "/install-id"), replaced);
}

TEST(InstallId, NoDirectoryGivesANewIdEachTimeAndWritesNothing)
{
    EXPECT_NE(installIdFile(std::nullopt), installIdFile(std::nullopt));
}
