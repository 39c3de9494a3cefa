/*
 * Checks the preferences record at three levels: its JSON form, the decoding of a whole file, and
 * updatePreferences, which registers a change and then writes preferences.json. Reading single
 * fields is lenient, while decoding a file throws for bytes that are not a JSON map. The update
 * tests run on a virtual scheduler: runUntilIdle drives the task, and its result call hands over
 * an error from the write.
 */
#include "app/model/AppPreferences.h"
#include "app/model/DocumentStore.h"

#include "app/model/tests/support/FakeViewHost.h"
#include "app/model/tests/support/ModelTestState.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Scheduler.h"

#include <gtest/gtest.h>

using namespace kestrine;
using kestrine::testing::FakeFrames;
using kestrine::testing::FakeView;

namespace {

class AppPreferencesTest : public ::testing::Test {
protected:
    kestrine::testing::ModelTestState state;
    cv::ScopedVirtualScheduler loop;
};

class FailingStore : public MemoryDocumentStore {
public:
    // The co_return is never reached but makes this function a coroutine, so the error is carried
    // by the returned task instead of leaving the call to write.
    cv::Task<void> write(std::string key, cv::Bytes) override
    {
        throw cv::StateError("disk full writing " + key);
        co_return;
    }
};

// Compared as text, so the order of the keys counts as well as the values.
const char* const kDefaultsJson = R"({"layout":"list","pinsActiveProfile":true,"keepsInMenu":true,"launchesOnLogin":false,"dnsFallsBack":true,"appearance":"system","logsPrivateData":false,"extensiveLogging":false})";

} // namespace

TEST_F(AppPreferencesTest, DefaultsAndKeyOrder)
{
    EXPECT_EQ(cv::dumpValue(AppPreferences {}.toJson()), kDefaultsJson);
    // Changes the four named fields and leaves the other four at their values.
    AppPreferences changed = AppPreferences {}.copyWith({ .layout = ProfilesLayout::grid, .keepsInMenu = false,
        .appearance = SystemAppearance::dark, .extensiveLogging = true });
    EXPECT_EQ(cv::dumpValue(changed.toJson()),
        R"({"layout":"grid","pinsActiveProfile":true,"keepsInMenu":false,"launchesOnLogin":false,"dnsFallsBack":true,"appearance":"dark","logsPrivateData":false,"extensiveLogging":true})");
    EXPECT_EQ(AppPreferences::fromJson(changed.toJson()), changed);
}

TEST_F(AppPreferencesTest, FromJsonReadsEachFieldOnItsOwn)
{
    // In these rows an unknown or wrong-typed layout or appearance, or a null flag, gives the
    // default without being listed as rejected. A flag is listed when it holds a value of another
    // type, such as "yes" or 0. A document that is no map gives all defaults.
    struct Case {
        const char* json;
        const char* expected;
        std::vector<std::string> rejected;
    } cases[] = {
        { R"({"layout":"grid","appearance":"dark"})",
            R"({"layout":"grid","pinsActiveProfile":true,"keepsInMenu":true,"launchesOnLogin":false,"dnsFallsBack":true,"appearance":"dark","logsPrivateData":false,"extensiveLogging":false})",
            {} },
        { R"({"layout":"Grid","appearance":"Dark"})", kDefaultsJson, {} },
        { R"({"layout":3,"appearance":null})", kDefaultsJson, {} },
        { R"({"keepsInMenu":null,"launchesOnLogin":null})", kDefaultsJson, {} },
        // A wrong-typed flag falls back to its own default; the other fields are kept.
        { R"({"keepsInMenu":"yes","launchesOnLogin":true,"dnsFallsBack":0,"layout":"grid"})",
            R"({"layout":"grid","pinsActiveProfile":true,"keepsInMenu":true,"launchesOnLogin":true,"dnsFallsBack":true,"appearance":"system","logsPrivateData":false,"extensiveLogging":false})",
            { "keepsInMenu", "dnsFallsBack" } },
        { R"([true])", kDefaultsJson, {} },
    };
    for (const auto& c : cases) {
        std::vector<std::string> rejected;
        AppPreferences preferences = AppPreferences::fromJson(cv::parseValue(c.json), &rejected);
        EXPECT_EQ(cv::dumpValue(preferences.toJson()), c.expected) << c.json;
        EXPECT_EQ(rejected, c.rejected) << c.json;
    }
}

TEST_F(AppPreferencesTest, FileDecodingRejectsWhatIsNotAJsonMap)
{
    EXPECT_THROW(parsePreferencesFile(textBytes("[1]")), cv::FormatError);
    EXPECT_THROW(parsePreferencesFile(textBytes("{nope")), cv::FormatError);
    // The byte 0xFF cannot occur in UTF-8, so the otherwise well-formed map is refused as a whole.
    EXPECT_THROW(parsePreferencesFile(cv::Bytes { '{', '"', 0xFF, '"', ':', '1', '}' }), cv::FormatError);
    // One wrong-typed flag does not refuse the file; its key is reported and the layout is still
    // read.
    PreferencesFile file = parsePreferencesFile(textBytes(R"({"logsPrivateData":"on","layout":"grid"})"));
    EXPECT_EQ(file.preferences.layout, ProfilesLayout::grid);
    EXPECT_EQ(file.rejectedKeys, (std::vector<std::string> { "logsPrivateData" }));
}

TEST_F(AppPreferencesTest, UpdateRegistersThenWritesTheFile)
{
    globalInstanceOf(AppPreferences {});
    FakeFrames frames;
    FakeView& view = frames.mount([](FakeView& v) { watchGlobal<AppPreferences>(v); });
    frames.pump();

    auto task = updatePreferences([](const AppPreferences& p) { return p.copyWith({ .appearance = SystemAppearance::light }); });
    loop->runUntilIdle();
    task.result();
    EXPECT_EQ(globalInstanceOf<AppPreferences>()->appearance, SystemAppearance::light);
    // One request, because the update registers a single new record.
    EXPECT_EQ(view.rebuildRequests(), 1);
    std::string written = state.store->text("preferences.json");
    EXPECT_EQ(written, cv::dumpValue(globalInstanceOf<AppPreferences>()->toJson()));
    EXPECT_EQ(parsePreferencesFile(textBytes(written)).preferences, *globalInstanceOf<AppPreferences>());
}

TEST_F(AppPreferencesTest, AFailingWriteReachesTheCallerAndTheChangeStaysRegistered)
{
    setDocumentStore(std::make_shared<FailingStore>());
    globalInstanceOf(AppPreferences {});
    auto task = updatePreferences([](const AppPreferences& p) { return p.copyWith({ .keepsInMenu = false }); });
    loop->runUntilIdle();
    try {
        task.result();
        FAIL() << "no error";
    } catch (const cv::StateError& e) {
        EXPECT_EQ(e.message(), "disk full writing preferences.json");
    }
    // Registration comes before the write and is not undone when the write fails.
    EXPECT_FALSE(globalInstanceOf<AppPreferences>()->keepsInMenu);
}
