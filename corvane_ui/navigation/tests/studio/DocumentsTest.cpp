// Studio page documents: reading and writing, targets, ids, the registries and the loading of stored
// pages over a fake row source (and over the real facade, which has no adapter).

#include "corvane_ui/navigation/studio/StudioPages.h"

#include "corvane_core/database/Database.h"
#include "corvane_core/logging/Logger.h"
#include "corvane_core/logging/LogSink.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Scheduler.h"

#include <gtest/gtest.h>

#include <regex>

namespace cv::ui {
namespace {

// Checks studio page documents on their way from JSON to a lookup by route: parsing and writing,
// generated ids, deploy targets, and the pages loaded from generated texts or stored rows.
// Generated pages are available as soon as their call returns, while stored ones arrive through a
// task over a row source that a test can replace. Both are read through the same lookup. The
// fixture resets the page state and the root logger around each test, and its virtual scheduler
// lets a test look at the state while a loading is still waiting.
class RecordingLogSink : public CVLogSink {
public:
    void add(const CVLogRecordPtr& record) override { records.push_back(record); }
    std::vector<CVLogRecordPtr> records;
};

// The page's text is its own route, so textOf shows which document was served. extra is raw JSON
// that must start with a comma, as it follows the root member.
std::string pageText(const std::string& route, const std::string& extra = "")
{
    return R"({"route":")" + route + R"(","root":{"type":"text","properties":{"text":")" + route + "\"}}" + extra + "}";
}

// Both parts are Values rather than strings so that tests can build rows with a route or document
// of the wrong kind.
Value row(Value route, Value document) { return Value { { "route", std::move(route) }, { "document", std::move(document) } }; }

class StudioDocuments : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetStudioPagesForTesting();
        // At trace level the sink receives records of any level, so an empty list means that
        // nothing was logged at all.
        setRootLogger(std::make_shared<CVLogger>(std::vector<std::shared_ptr<CVLogSink>> { sink }, CVLogLevel::trace));
    }
    void TearDown() override
    {
        resetStudioPagesForTesting();
        setRootLogger(nullptr);
    }

    // Rows answered after one turn of the loop, so callers in between see the loading still running.
    void serveRows(std::vector<Value> rows)
    {
        setStudioPageRowSource([this, rows]() -> Task<std::vector<Value>> {
            // This lambda is no coroutine itself: the count rises at the moment of the call,
            // before the returned task has done any waiting.
            ++sourceCalls;
            return answerLater(rows);
        });
    }
    // Takes the rows by value because the coroutine frame must own them across the wait.
    static Task<std::vector<Value>> answerLater(std::vector<Value> rows)
    {
        // The wait is in virtual time, so it ends when the test advances the scheduler by a
        // millisecond, not on its own.
        co_await sleepFor(std::chrono::milliseconds(1));
        co_return rows;
    }

    std::string textOf(const std::string& route)
    {
        auto page = lookupStudioPage(route);
        // "(none)" stands for a route without a page, which keeps it apart from a page that merely
        // has no text.
        return page ? page->root.properties.value("text", std::string()) : std::string("(none)");
    }

    ScopedVirtualScheduler scheduler;
    std::shared_ptr<RecordingLogSink> sink = std::make_shared<RecordingLogSink>();
    int sourceCalls = 0;
};

TEST_F(StudioDocuments, RoundTripWritesTitleAndLayoutAndLeavesEmptyMembersOut)
{
    // Leaves out the title and the root's layout, gives "tablet" a number instead of a map, names
    // an unknown target and lists the targets in another order than they are written in.
    Value document = parseValue(R"({"route":"/a","root":{"id":"r","type":"box","properties":{},"breakpoints":{"mobile":{"padding":2},"tablet":3},
        "children":[{"id":"c","type":"text","layout":"row","properties":{"text":"hi"},"action":{"type":"navigate","to":"/b"},"children":[]}]},
        "targets":["tvs","desktop","moon"]})");
    StudioPage page = parseStudioPage(document);
    EXPECT_EQ(page.title, "");
    EXPECT_EQ(page.root.layout, "list");
    EXPECT_EQ(page.targets, (std::set<CVDeployTarget> { CVDeployTarget::desktop, CVDeployTarget::tvs }));
    Value written = studioPageToJson(page);
    // Defaults such as the empty title and the "list" layout are written out, while the empty
    // properties, the empty children and the malformed "tablet" entry are gone.
    EXPECT_EQ(dumpValue(written),
        R"({"route":"/a","title":"","root":{"id":"r","type":"box","layout":"list","breakpoints":{"mobile":{"padding":2}},)"
        R"("children":[{"id":"c","type":"text","layout":"row","properties":{"text":"hi"},"action":{"type":"navigate","to":"/b"}}]},)"
        R"("targets":["desktop","tvs"]})");
    // Reading the written form and writing it again changes nothing, so the first trip already
    // gives the settled form.
    EXPECT_EQ(dumpValue(studioPageToJson(parseStudioPage(written))), dumpValue(written));
}

TEST_F(StudioDocuments, MalformedDocumentsFailToParse)
{
    // Each document breaks one rule. A title may be missing but not null, and a single bad child
    // makes the whole page fail.
    const char* documents[] = {
        R"({"root":{"type":"box"}})",
        R"({"route":"/a"})",
        R"({"route":7,"root":{"type":"box"}})",
        R"({"route":"/a","title":null,"root":{"type":"box"}})",
        R"({"route":"/a","root":"box"})",
        R"({"route":"/a","root":{"id":3,"type":"box"}})",
        R"({"route":"/a","root":{"layout":"row"}})",
        R"({"route":"/a","root":{"type":"box","layout":false}})",
        R"({"route":"/a","root":{"type":"box","children":{"type":"text"}}})",
        R"({"route":"/a","root":{"type":"box","children":[1]}})",
    };
    for (const char* text : documents)
        EXPECT_THROW(parseStudioPage(parseValue(text)), FormatError) << text;
    // Wrong forms of optional maps only lose their key.
    StudioPage lenient = parseStudioPage(parseValue(R"({"route":"/a","root":{"type":"box","properties":[1],"action":"go","breakpoints":5}})"));
    EXPECT_TRUE(lenient.root.properties.empty());
    EXPECT_FALSE(lenient.root.action);
    EXPECT_TRUE(lenient.root.breakpoints.empty());
}

TEST_F(StudioDocuments, NodeTreesDeeperThan128LevelsAreRefused)
{
    // Wraps a text node in the given number of boxes, so the tree is one level deeper than the
    // argument: 127 boxes and the text make exactly 128 levels.
    auto nested = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += R"({"type":"box","children":[)";
        text += R"({"type":"text"})";
        for (int i = 0; i < levels; ++i)
            text += "]}";
        return R"({"route":"/deep","root":)" + text + "}";
    };
    EXPECT_NO_THROW(parseStudioPage(parseValue(nested(127))));
    EXPECT_THROW(parseStudioPage(parseValue(nested(128))), FormatError);
    EXPECT_THROW(parseStudioPage(parseValue(nested(200))), FormatError);
    // When loading, the document that is too deep is skipped by itself and the one after it still
    // arrives.
    loadGeneratedStudioPages({ nested(200), pageText("/ok") });
    EXPECT_EQ(lookupStudioPage("/deep"), nullptr);
    EXPECT_EQ(textOf("/ok"), "/ok");
}

TEST_F(StudioDocuments, GeneratedIdsCountUpAcrossDocuments)
{
    StudioPage first = parseStudioPage(parseValue(R"({"route":"/a","root":{"type":"box","children":[{"type":"text"}]}})"));
    StudioPage second = parseStudioPage(parseValue(R"({"route":"/b","root":{"type":"box","id":"given"}})"));
    StudioPage third = parseStudioPage(parseValue(R"({"route":"/c","root":{"type":"box"}})"));
    std::vector<std::string> ids { first.root.id, first.root.children[0].id, third.root.id };
    // The second number is the running counter; the first is matched but not compared.
    std::regex shape("n([0-9]+)-([0-9]+)");
    std::vector<long long> counters;
    for (auto& id : ids) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(id, match, shape)) << id;
        counters.push_back(std::stoll(match[2]));
    }
    EXPECT_EQ(second.root.id, "given");
    // A node takes its number before its children do, so the child directly follows its parent.
    EXPECT_EQ(counters[1], counters[0] + 1);
    // The page with the given id lies between these two and used up no number.
    EXPECT_EQ(counters[2], counters[1] + 1);
}

TEST_F(StudioDocuments, TargetsDecideWhetherAPageIsShown)
{
    // An empty list hides the page everywhere, whereas "targets" that is a string instead of a
    // list counts as not given and the page is shown.
    loadGeneratedStudioPages({ pageText("/none", R"(,"targets":[])"), pageText("/desktop", R"(,"targets":["desktop"])"),
        pageText("/phones", R"(,"targets":["phones"])"), pageText("/text", R"(,"targets":"desktop")"), pageText("/all") });
    // The expectations below hold for a desktop build, so this is checked first to make a run
    // elsewhere easy to understand.
    EXPECT_EQ(currentDeployTarget(), CVDeployTarget::desktop);
    EXPECT_EQ(textOf("/none"), "(none)");
    EXPECT_EQ(textOf("/desktop"), "/desktop");
    EXPECT_EQ(textOf("/phones"), "(none)");
    EXPECT_EQ(textOf("/text"), "/text");
    EXPECT_EQ(textOf("/all"), "/all");
}

TEST_F(StudioDocuments, DeployTargetForPlatform)
{
    struct Case {
        bool extensionHost;
        bool tv;
        const char* os;
        CVDeployTarget target;
    };
    // The TV flag wins over the extension host and the system name. The extension flag matters on
    // "web" but not on "android", and names are matched exactly, so "Linux" falls through to
    // devices.
    const Case cases[] = {
        { false, true, "linux", CVDeployTarget::tvs },
        { true, true, "web", CVDeployTarget::tvs },
        { false, false, "visionos", CVDeployTarget::headsets },
        { false, false, "horizon", CVDeployTarget::headsets },
        { true, false, "web", CVDeployTarget::extensions },
        { false, false, "web", CVDeployTarget::web },
        { true, false, "android", CVDeployTarget::phones },
        { false, false, "ios", CVDeployTarget::phones },
        { false, false, "fireos", CVDeployTarget::phones },
        { false, false, "linux", CVDeployTarget::desktop },
        { false, false, "macos", CVDeployTarget::desktop },
        { false, false, "windows", CVDeployTarget::desktop },
        { false, false, "webos", CVDeployTarget::tvs },
        { false, false, "amazon", CVDeployTarget::tvs },
        { false, false, "Linux", CVDeployTarget::devices },
        { false, false, "", CVDeployTarget::devices },
    };
    for (const Case& c : cases)
        EXPECT_EQ(deployTargetForPlatform(c.extensionHost, c.tv, c.os), c.target) << c.os << " " << c.tv << c.extensionHost;
    EXPECT_FALSE(isTvDevice());
    EXPECT_FALSE(isTvDevice(platformDeviceSignals()));
    // One signal is enough to count as a TV.
    EXPECT_TRUE(isTvDevice(CVDeviceSignals { .setTopBoxModel = true }));
}

TEST_F(StudioDocuments, GeneratedPagesAreReplacedWholeAndSkipBadDocuments)
{
    // The three bad entries fail at different stages: text that is not JSON, JSON that is not an
    // object, and an object without a root.
    loadGeneratedStudioPages({ pageText("/a"), "not json", "[1]", R"({"route":"/b"})", pageText("/c") });
    EXPECT_EQ(textOf("/a"), "/a");
    EXPECT_EQ(textOf("/c"), "/c");
    loadGeneratedStudioPages({ pageText("/c") });
    EXPECT_EQ(textOf("/a"), "(none)");
    // Bad generated documents are skipped without a log record, unlike bad stored rows, which are
    // warned about.
    EXPECT_TRUE(sink->records.empty());
}

TEST_F(StudioDocuments, StoredRowsLoadByRouteSkippingBadRowsWithOneWarningEach)
{
    // Good and bad rows alternate to show that a bad one does not end the loading. Route "/b"
    // comes twice, and the later row wins.
    serveRows({
        row("/a", pageText("/ignored-own-route")),
        row("/bad-json", "{not json"),
        row("/b", pageText("/b")),
        row(5, pageText("/x")),
        row("/bad-page", R"({"route":"/p","root":{"type":"box","secret":"s3cr3t","children":7}})"),
        row("/no-text", Value { { "route", "/q" } }),
        Value("not a row"),
        row("/b", R"({"route":"/b","root":{"type":"text","properties":{"text":"later"}}})"),
    });
    loadGeneratedStudioPages({ pageText("/c", R"(,"title":"generated")"), pageText("/b") });
    auto loading = ensureStudioPagesLoaded();
    // The loading has started but is waiting in the row source, so it does not count as loaded
    // yet.
    EXPECT_FALSE(studioPagesLoaded());
    scheduler->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(loading.isDone());
    EXPECT_TRUE(studioPagesLoaded());

    // A stored page is filed under the route of its row; the route inside its document is not used
    // for the lookup.
    EXPECT_EQ(textOf("/a"), "/ignored-own-route");
    EXPECT_EQ(textOf("/b"), "later");
    EXPECT_EQ(textOf("/c"), "/c");
    EXPECT_EQ(lookupStudioPage("/ignored-own-route"), nullptr);

    std::vector<std::string> routes;
    for (auto& record : sink->records) {
        EXPECT_EQ(record->level, CVLogLevel::warn);
        // Warnings must not repeat document content: neither the value inside the malformed page
        // nor the unreadable text may show up in a message.
        EXPECT_EQ(record->message.find("s3cr3t"), std::string::npos);
        EXPECT_EQ(record->message.find("not json"), std::string::npos);
        routes.push_back(record->context.value("route", std::string()));
    }
    // The warnings follow the order of the rows. A route that is not a string is reported in its
    // dumped form, and "(none)" was written by the loader, since the fallback used above is an
    // empty string.
    EXPECT_EQ(routes, (std::vector<std::string> { "/bad-json", "5", "/bad-page", "/no-text", "(none)" }));
}

TEST_F(StudioDocuments, StoredPagesComeFirstAndHideGeneratedOnesForOtherTargets)
{
    loadGeneratedStudioPages({ pageText("/shared"), pageText("/hidden") });
    serveRows({ row("/shared", R"({"route":"/shared","root":{"type":"text","properties":{"text":"stored"}}})"),
        row("/hidden", pageText("/hidden", R"(,"targets":["phones"])")) });
    auto loading = ensureStudioPagesLoaded();
    scheduler->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(textOf("/shared"), "stored");
    // The stored page decides for its route even when its targets hide it: the lookup does not
    // fall back to the generated page.
    EXPECT_EQ(textOf("/hidden"), "(none)");
}

TEST_F(StudioDocuments, ConcurrentCallersShareOneLoadingAndLaterCallsFinishAtOnce)
{
    serveRows({ row("/a", pageText("/a")) });
    auto first = ensureStudioPagesLoaded();
    auto second = ensureStudioPagesLoaded();
    // The first call already reached the source before returning, and the second joined the
    // running loading instead of asking again.
    EXPECT_EQ(sourceCalls, 1);
    EXPECT_FALSE(first.isDone());
    scheduler->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(first.isDone());
    EXPECT_TRUE(second.isDone());
    auto third = ensureStudioPagesLoaded();
    EXPECT_TRUE(third.isDone());
    // Once loaded, another call finishes without waiting and does not read the rows again.
    EXPECT_EQ(sourceCalls, 1);
}

TEST_F(StudioDocuments, FailingSourcesEndTheLoadingSilently)
{
    // The default source meets the facade without adapter.
    auto loading = ensureStudioPagesLoaded();
    scheduler->runUntilIdle();
    ASSERT_TRUE(loading.isDone());
    EXPECT_NO_THROW(loading.result());
    // A failed loading still counts as loaded.
    EXPECT_TRUE(studioPagesLoaded());
    EXPECT_TRUE(sink->records.empty());
    EXPECT_EQ(lookupStudioPage("/a"), nullptr);

    resetStudioPagesForTesting();
    // The lambda throws during the call itself, before any task exists, so the loader has to cover
    // that as well as a task that fails later.
    setStudioPageRowSource([]() -> Task<std::vector<Value>> { throw StateError(kNoDatabaseAdapter); });
    auto failing = ensureStudioPagesLoaded();
    scheduler->runUntilIdle();
    EXPECT_TRUE(failing.isDone());
    EXPECT_TRUE(studioPagesLoaded());
    EXPECT_TRUE(sink->records.empty());
}

} // namespace
} // namespace cv::ui
