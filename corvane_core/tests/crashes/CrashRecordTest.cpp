// Crash records: the JSON writer and reader, the memory and directory stores.

#include "CrashTestSupport.h"

#include "corvane_core/diagnostics/FrameworkEnumerations.h"
#include "corvane_core/support/Files.h"

using namespace cv;
using namespace cv::testing;
using namespace std::chrono_literals;

namespace {

CrashReport fullReport()
{
    CrashReport report = bareReport("18f2a3b4c5d6-0-00ab-cdef");
    report.kind = CVCrashKind::hang;
    report.frames = { { "main", "app/main.cpp", 12, 3 }, { "start", std::nullopt, std::nullopt, std::nullopt } };
    report.context.platform = "linux";
    report.context.locale = "en-US";
    report.context.patch = "p2";
    report.context.role = "admin";
    report.sessionLength = std::chrono::microseconds(1999);
    report.flags = Value::parse(R"({"newTray":true})");
    report.breadcrumbs = { Breadcrumb { utc("2025-03-04T10:15:29.000001Z"), "tunnel", "handshake failed", Value::parse(R"({"attempt":3})") },
        Breadcrumb { utc("2025-03-04T10:15:30Z"), "log", "second", Value::object() } };
    report.symbolicated = false;
    return report;
}

Value bareRecord() { return bareReport().toJson(); }

} // namespace

TEST(CrashRecord, EnumerationsMatchTheFrameworkTable)
{
    auto* kinds = findFrameworkEnumeration("CVCrashKind");
    ASSERT_NE(kinds, nullptr);
    ASSERT_EQ(kinds->values.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(kinds->values[i].name, kCrashKindNames.entries[i].second);
    EXPECT_EQ(kCrashKindNames.print(CVCrashKind::nonFatal), "CVCrashKind.nonFatal");

    CVConsentCategory category("  analytics ");
    EXPECT_EQ(category.text(), "CVConsentCategory(analytics)");
    EXPECT_EQ(category, CVConsentCategory("analytics"));
    EXPECT_NE(category, CVConsentCategory("ads"));
    EXPECT_THROW(CVConsentCategory("  "), ArgumentError);
}

TEST(CrashRecord, BareReportWritesTheAlwaysKeysOnly)
{
    EXPECT_EQ(bareReport().toJsonText(),
        R"({"v":1,"id":"r1","kind":"fatal","errorType":"StateError","message":"Bad state: boom","frames":[],)"
        R"("fingerprint":"0123456789abcdef","context":{"release":"0.0.1","installId":"0123456789abcdef0123456789abcdef"},)"
        R"("occurredAt":"2025-03-04T10:15:30.250Z","breadcrumbs":[]})");
}

TEST(CrashRecord, FullReportKeysInOrderAndRoundTrip)
{
    CrashReport report = fullReport();
    Value json = report.toJson();
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string> { "v", "id", "kind", "errorType", "message", "frames", "fingerprint", "context",
                        "occurredAt", "sessionLengthMs", "flags", "breadcrumbs", "symbolicated" }));
    EXPECT_EQ(dumpValue(json["frames"]), R"([{"function":"main","uri":"app/main.cpp","line":12,"column":3},{"function":"start"}])");
    EXPECT_EQ(dumpValue(json["context"]),
        R"({"release":"0.0.1","installId":"0123456789abcdef0123456789abcdef","patch":"p2","platform":"linux","locale":"en-US","role":"admin"})");
    EXPECT_EQ(json["sessionLengthMs"], 1);
    EXPECT_EQ(dumpValue(json["breadcrumbs"]),
        R"([{"time":"2025-03-04T10:15:29.000001Z","category":"tunnel","message":"handshake failed","data":{"attempt":3}},)"
        R"({"time":"2025-03-04T10:15:30.000Z","category":"log","message":"second"}])");

    auto back = decodeCrashRecord(report.toJsonText());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, report.id);
    EXPECT_EQ(back->kind, CVCrashKind::hang);
    EXPECT_EQ(back->frames, report.frames);
    EXPECT_EQ(back->context, report.context);
    EXPECT_EQ(back->occurredAt, report.occurredAt);
    EXPECT_EQ(back->sessionLength, std::optional<Duration>(1ms));
    EXPECT_EQ(back->flags, report.flags);
    ASSERT_EQ(back->breadcrumbs.size(), 2u);
    EXPECT_EQ(back->breadcrumbs[0].time, report.breadcrumbs[0].time);
    EXPECT_EQ(back->breadcrumbs[0].data, report.breadcrumbs[0].data);
    EXPECT_EQ(back->breadcrumbs[1].data, Value::object());
    EXPECT_EQ(back->symbolicated, std::optional<bool>(false));
    EXPECT_EQ(back->toJsonText(), report.toJsonText()) << "a second write gives the same bytes";
}

TEST(CrashRecord, TimesWithAnOffsetComeBackInUtc)
{
    Value record = bareRecord();
    record["occurredAt"] = "2025-03-04T12:15:30.25+02:00";
    EXPECT_EQ(formatUtcTime(CrashReport::fromJson(record).occurredAt), "2025-03-04T10:15:30.250Z");
}

TEST(CrashRecord, ReaderRefusals)
{
    struct Case {
        const char* what;
        std::function<void(Value&)> change;
        std::string message;
    };
    std::vector<Case> cases {
        { "other version", [](Value& r) { r["v"] = 2; }, "crash record format 2" },
        { "no version", [](Value& r) { r.erase("v"); }, "crash record format null" },
        { "no breadcrumbs", [](Value& r) { r.erase("breadcrumbs"); }, "not a whole crash record: Type error: breadcrumbs is missing" },
        { "unknown kind", [](Value& r) { r["kind"] = "freeze"; }, "not a whole crash record: Type error: kind is not a crash kind: freeze" },
        { "bad time", [](Value& r) { r["occurredAt"] = "yesterday"; },
            "not a whole crash record: Type error: occurredAt is not an ISO 8601 time: yesterday" },
        { "frame without function", [](Value& r) { r["frames"] = Value::parse(R"([{"uri":"x"}])"); },
            "not a whole crash record: Type error: frames[0].function is missing" },
        { "real line", [](Value& r) { r["frames"] = Value::parse(R"([{"function":"f","line":1.5}])"); },
            "not a whole crash record: Type error: frames[0].line must be a whole number, not double" },
        { "context without install id", [](Value& r) { r["context"].erase("installId"); },
            "not a whole crash record: Type error: context.installId is missing" },
        { "session length text", [](Value& r) { r["sessionLengthMs"] = "5"; },
            "not a whole crash record: Type error: sessionLengthMs must be a whole number, not String" },
        { "breadcrumb data list", [](Value& r) { r["breadcrumbs"] = Value::parse(R"([{"time":"2025-01-01T00:00:00Z","category":"c","message":"m","data":[]}])"); },
            "not a whole crash record: Type error: breadcrumbs[0].data must be a map, not List" },
    };
    for (const auto& c : cases) {
        Value record = bareRecord();
        c.change(record);
        try {
            CrashReport::fromJson(record);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.message(), c.message) << c.what;
        }
    }
    Value nullLength = bareRecord();
    nullLength["sessionLengthMs"] = nullptr;
    EXPECT_FALSE(CrashReport::fromJson(nullLength).sessionLength);
}

TEST(CrashRecord, DecodeGivesNoneForWhatIsNotARecord)
{
    std::string whole = bareReport().toJsonText();
    for (std::string text : { std::string(), std::string("not json"), std::string("[1]"), whole.substr(0, whole.size() / 2),
             std::string(R"({"v":2})") })
        EXPECT_FALSE(decodeCrashRecord(text)) << text;
    EXPECT_TRUE(decodeCrashRecord(whole));
}

TEST(MemoryCrashStore, KeepsInsertionOrderSentMarksAndCounters)
{
    MemoryCrashStore store;
    store.save(bareReport("b"));
    store.save(bareReport("a"));
    CrashReport changed = bareReport("b");
    changed.message = "second";
    store.save(changed);
    store.putRecordText("c", "{");
    auto entries = store.list();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].id, "b");
    EXPECT_EQ(entries[0].report->message, "second");
    EXPECT_EQ(entries[1].id, "a");
    EXPECT_FALSE(entries[2].report);

    store.markSent("a");
    EXPECT_TRUE(store.isSent("a"));
    store.remove("a");
    EXPECT_FALSE(store.isSent("a"));
    EXPECT_EQ(store.list().size(), 2u);
    store.remove("unknown");

    EXPECT_EQ(store.incrementCount("0.0.1"), 1);
    EXPECT_EQ(store.incrementCount("0.0.1"), 2);
    EXPECT_EQ(store.incrementCount("0.0.2"), 1);
}

TEST(DirectoryCrashStore, ListsRecordFilesSortedAndSkipsEverythingElse)
{
    TempDir dir;
    DirectoryCrashStore store(dir.path);
    store.save(bareReport("b"));
    store.save(bareReport("a"));
    store.markSent("a");
    writeText(dir / "counts.json", R"({"0.0.1":1})");
    writeText(dir / "install-id", "0123456789abcdef0123456789abcdef");
    std::filesystem::create_directory(dir / "sub.crash");
    std::filesystem::create_symlink(dir / "a.crash", dir / "link.crash");
    writeText(dir / "c.crash.tmp-0a0b", "{");

    auto entries = store.list();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, "a");
    EXPECT_EQ(entries[1].id, "b");
    EXPECT_TRUE(entries[0].report && entries[1].report);
    EXPECT_TRUE(store.isSent("a"));
    EXPECT_FALSE(store.isSent("b"));

    EXPECT_TRUE(DirectoryCrashStore(dir / "missing").list().empty());
}

TEST(DirectoryCrashStore, WritesOwnerOnlyFilesInAnOwnerOnlyDirectory)
{
    TempDir dir;
    std::string crashes = dir / "data/kestrine/corvane-crashes";
    DirectoryCrashStore store(crashes);
    store.save(bareReport("r1"));
    store.markSent("r1");
    store.incrementCount("0.0.1");
    EXPECT_EQ(fileMode(crashes), 0700u);
    EXPECT_EQ(fileMode(crashes + "/r1.crash"), 0600u);
    EXPECT_EQ(fileMode(crashes + "/r1.sent"), 0600u);
    EXPECT_EQ(fileMode(crashes + "/counts.json"), 0600u);
    EXPECT_EQ(readText(crashes + "/r1.sent"), "");
    EXPECT_EQ(readText(crashes + "/r1.crash"), bareReport("r1").toJsonText());
}

TEST(DirectoryCrashStore, AFailedWriteLeavesTheOldRecordWhole)
{
    TempDir dir;
    DirectoryCrashStore store(dir.path);
    store.save(bareReport("r1"));
    CrashReport changed = bareReport("r1");
    changed.message = "changed";
    failNextAtomicRenameForTesting();
    EXPECT_THROW(store.save(changed), StateError);
    EXPECT_EQ(readText(dir / "r1.crash"), bareReport("r1").toJsonText());
    EXPECT_EQ(dir.names(), std::vector<std::string> { "r1.crash" });
}

TEST(DirectoryCrashStore, UnreadableRecordsListWithoutAReport)
{
    TempDir dir;
    std::string whole = bareReport("whole").toJsonText();
    writeText(dir / "cut.crash", whole.substr(0, whole.size() - 5));
    writeText(dir / "empty.crash", "");
    writeText(dir / "v2.crash", R"({"v":2})");
    writeText(dir / "whole.crash", whole);
    auto entries = DirectoryCrashStore(dir.path).list();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_FALSE(entries[0].report);
    EXPECT_FALSE(entries[1].report);
    EXPECT_FALSE(entries[2].report);
    EXPECT_TRUE(entries[3].report);
}

TEST(DirectoryCrashStore, RemoveDeletesRecordAndMarkAndIgnoresUnknownIds)
{
    TempDir dir;
    DirectoryCrashStore store(dir.path);
    store.save(bareReport("r1"));
    store.markSent("r1");
    store.remove("r1");
    store.remove("never-there");
    EXPECT_TRUE(dir.names().empty());
}

TEST(DirectoryCrashStore, IdsThatAreNotPlainFileNamesAreRefused)
{
    TempDir dir;
    DirectoryCrashStore store(dir / "crashes");
    for (std::string id : { std::string("../escape"), std::string(".."), std::string(""), std::string("a/b") }) {
        EXPECT_THROW(store.save(bareReport(id)), ArgumentError) << id;
        EXPECT_THROW(store.remove(id), ArgumentError) << id;
        EXPECT_THROW(store.markSent(id), ArgumentError) << id;
    }
    EXPECT_TRUE(dir.names().empty());
}

TEST(DirectoryCrashStore, CountsPerReleaseOnDisk)
{
    TempDir dir;
    DirectoryCrashStore store(dir / "crashes");
    EXPECT_EQ(store.incrementCount("0.0.1"), 1);
    EXPECT_EQ(store.incrementCount("0.0.1"), 2);
    EXPECT_EQ(readText(dir / "crashes/counts.json"), R"({"0.0.1":2})");
    EXPECT_EQ(store.incrementCount("0.0.2"), 1);
    EXPECT_EQ(readText(dir / "crashes/counts.json"), R"({"0.0.1":2,"0.0.2":1})");
}

TEST(DirectoryCrashStore, DamagedCountsStartAgainAndAreRewritten)
{
    struct Case {
        const char* stored;
        const char* after;
    };
    for (const Case& c : {
             Case { "not json", R"({"0.0.1":1})" },
             Case { "[3]", R"({"0.0.1":1})" },
             Case { R"({"0.0.1":"three","0.0.2":4})", R"({"0.0.1":1,"0.0.2":4})" },
             Case { R"({"0.0.1":2.5})", R"({"0.0.1":1})" },
             Case { R"({"0.0.1":{"n":1}})", R"({"0.0.1":1})" },
             Case { R"({"0.0.1":null})", R"({"0.0.1":1})" },
         }) {
        TempDir dir;
        writeText(dir / "counts.json", c.stored);
        DirectoryCrashStore store(dir.path);
        EXPECT_EQ(store.incrementCount("0.0.1"), 1) << c.stored;
        EXPECT_EQ(readText(dir / "counts.json"), c.after) << c.stored;
        EXPECT_EQ(store.incrementCount("0.0.1"), 2) << c.stored << ": counting goes on";
    }
}
