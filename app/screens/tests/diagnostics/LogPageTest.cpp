// The log page in a real window: the app log by every other source, a chosen and an unlisted
// tunnel log, the live view on the virtual clock, Delete of the app log, and Copy.

#include "app/screens/tests/diagnostics/DiagnosticsTestSupport.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"

using namespace kestrine;
using namespace kestrine::testing;
using namespace cv::ui;

namespace {

// Adds a recording clipboard to the shared fixture, and reads the page back through its labels.
class LogPageTest : public DiagnosticsScreens {
protected:
    void SetUp() override
    {
        DiagnosticsScreens::SetUp();
        // Answers true as a successful copy would, and keeps the text instead of touching the
        // desktop's clipboard.
        cv::registerNativeBinding("clipboard.copy", [this](cv::Value argument) -> cv::Task<cv::Value> {
            copied.push_back(argument["text"].get<std::string>());
            co_return cv::Value(true);
        });
    }
    // Relies on the page's title being the first label in the window.
    std::string title() { return texts().empty() ? std::string() : texts().front(); }
    std::string pageText()
    {
        // The text widget may be missing, as on a page without content; that reads as an empty
        // string, so both cases compare alike.
        GtkWidget* text = tester.find("log/text");
        return text ? labelTexts(text).at(0) : std::string();
    }
    std::vector<std::string> copied;
};

} // namespace

TEST_F(LogPageTest, EverySourceButTunnelShowsTheAppLogWithDeleteAndTheTunnelFormsTheirTitles)
{
    writeLog("1700000000000000.log", "a\n\nb\n");
    // A null text stands for the app log, whose expected text is taken from the entry itself once
    // it is written.
    struct Case {
        const char* location;
        const char* title;
        const char* text;
        bool remove;
    };
    // The source is matched by exact case, so "Tunnel" falls back to the app log, and a file name
    // without source=tunnel is ignored. The blank line of "a\n\nb\n" is dropped, which leaves
    // "a\nb".
    const Case cases[] = {
        { "/settings/diagnostics/log", "App", nullptr, true },
        { "/settings/diagnostics/log?source=app", "App", nullptr, true },
        { "/settings/diagnostics/log?source=Tunnel", "App", nullptr, true },
        { "/settings/diagnostics/log?source=tunnel&file=1700000000000000.log", "Tue, Nov 14 22:13", "a\nb", false },
        { "/settings/diagnostics/log?source=tunnel&file=nope.log", "Tunnel", "", false },
        { "/settings/diagnostics/log?file=1700000000000000.log", "App", nullptr, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        clearAppLog();
        kestrine::appLog("info", "started");
        std::string expected = c.text ? c.text : globalInstance<AppLog>()->entries.at(0).text();
        mount(c.location);
        waitUntil([&] { return pageText() == expected; });
        EXPECT_EQ(title(), c.title);
        EXPECT_EQ(pageText(), expected);
        EXPECT_EQ(shows("No content"), expected.empty());
        EXPECT_EQ(tester.find("cv-control:Delete") != nullptr, c.remove);
        EXPECT_TRUE(tester.find("cv-control:Copy"));
        EXPECT_FALSE(tester.find("cv-control:Share")) << "no share handler on this system";
    }
}

TEST_F(LogPageTest, TheLiveViewShowsANewLogWithinOneTickThenOnlyWhatWasAppended)
{
    mount("/settings/diagnostics/log?source=tunnel");
    // Nothing will change on an empty page, so there is no condition to wait for.
    pumpBriefly();
    EXPECT_TRUE(shows("No content"));
    EXPECT_EQ(title(), "Tunnel");

    writeLog("1700000000000000.log", "up\n");
    // Advancing the clock only starts the refresh; the wait below lets its file read finish.
    tester.advance(kLiveLogPeriod);
    waitUntil([&] { return pageText() == "up"; });
    EXPECT_EQ(pageText(), "up");
    EXPECT_EQ(title(), "Tunnel") << "the live view keeps its title";

    writeLog("1700000000000000.log", "data\n", std::ios::app);
    tester.advance(kLiveLogPeriod);
    waitUntil([&] { return pageText() == "up\ndata"; });
    EXPECT_EQ(pageText(), "up\ndata");
    // "up\n" is 3 bytes, so the read after the append starts at 3.
    EXPECT_EQ(readOffsets.back(), 3u) << "only the appended part is read";

    // The larger number in the name is the later date, which makes this file the newest.
    writeLog("1800000000000000.log", "next tunnel\n");
    tester.advance(kLiveLogPeriod);
    waitUntil([&] { return pageText() == "next tunnel"; });
    EXPECT_EQ(pageText(), "next tunnel") << "a new tunnel's log takes over";
}

TEST_F(LogPageTest, DeleteClearsTheAppLogAndALaterEntryShows)
{
    clearAppLog();
    kestrine::appLog("info", "first");
    mount("/settings/diagnostics/log");
    // The app log is in memory, so its text is there right after the mount, without a wait.
    ASSERT_FALSE(pageText().empty());
    tester.tap("cv-control:Delete");
    tester.settle();
    EXPECT_TRUE(shows("No content"));
    EXPECT_TRUE(globalInstance<AppLog>()->entries.empty());
    // The page has to go on watching the record after the deletion for this entry to appear.
    logWarning("after the clearing");
    tester.settle();
    EXPECT_EQ(pageText(), globalInstance<AppLog>()->entries.at(0).text());
}

TEST_F(LogPageTest, CopyOnAnEmptyPageCopiesNothingAndOtherwiseThePageText)
{
    // An unlisted name gives an empty page that still has its Copy button.
    mount("/settings/diagnostics/log?source=tunnel&file=nope.log");
    pumpBriefly();
    tester.tap("cv-control:Copy");
    pumpBriefly();
    EXPECT_TRUE(copied.empty());
    EXPECT_FALSE(shows("Copied"));

    writeLog("1700000000000000.log", "x\ny\n");
    mount("/settings/diagnostics/log?source=tunnel&file=1700000000000000.log");
    waitUntil([&] { return pageText() == "x\ny"; });
    tester.tap("cv-control:Copy");
    waitUntil([&] { return shows("Copied"); });
    // One tap gives exactly one copy: the shown lines joined by newlines, without the file's final
    // newline.
    EXPECT_EQ(copied, std::vector<std::string> { "x\ny" });
    EXPECT_TRUE(shows("Copied"));
}
