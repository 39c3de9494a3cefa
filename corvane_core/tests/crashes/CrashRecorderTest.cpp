// Recording: sampling, the per-release budget, and what a report carries.

#include "CrashTestSupport.h"

#include <thread>

using namespace cv;
using namespace cv::testing;
using namespace std::chrono_literals;

namespace {

class Recording : public ::testing::Test {
protected:
    std::shared_ptr<CrashRecorder> makeRecorder(double rate = 1.0, int budget = 5, std::uint64_t seed = 42)
    {
        CrashRecorder::Options options;
        options.store = store;
        options.nonFatalSampleRate = rate;
        options.fullReportsPerRelease = budget;
        options.breadcrumbs = ring;
        options.seed = seed;
        options.context = [] {
            CrashContext context;
            context.release = "0.0.1";
            context.installId = "0123456789abcdef0123456789abcdef";
            context.platform = "linux";
            context.locale = "en-US";
            return context;
        };
        return std::make_shared<CrashRecorder>(std::move(options));
    }

    ScopedVirtualScheduler loop;
    CapturedCrashLogs logs;
    std::shared_ptr<MemoryCrashStore> store = std::make_shared<MemoryCrashStore>();
    std::shared_ptr<BreadcrumbRing> ring = std::make_shared<BreadcrumbRing>(3);
};

} // namespace

TEST_F(Recording, BuildsAndSavesAWholeReport)
{
    auto recorder = makeRecorder();
    recorder->startSession();
    ring->add("tunnel", "handshake failed", Value::parse(R"({"attempt":3})"));
    loop->advance(1500ms);
    std::string stack = frameStack({ "corvane_core/support/Firewall.h", "app/tunnel/Tunnel.cpp" });
    auto report = recorder->record("StateError", "Bad state: boom", stack, CVCrashKind::fatal);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->errorType, "StateError");
    EXPECT_EQ(report->message, "Bad state: boom");
    EXPECT_EQ(report->kind, CVCrashKind::fatal);
    ASSERT_EQ(report->frames.size(), 2u);
    EXPECT_EQ(report->frames[1], (CrashFrame { "f1", "app/tunnel/Tunnel.cpp", 11, std::nullopt }));
    EXPECT_EQ(report->fingerprint, crashFingerprint("StateError\napp/tunnel/Tunnel.cpp#f1"));
    EXPECT_EQ(report->context.platform, std::optional<std::string>("linux"));
    EXPECT_EQ(report->sessionLength, std::optional<Duration>(1500ms));
    ASSERT_EQ(report->breadcrumbs.size(), 1u);
    EXPECT_EQ(report->breadcrumbs[0].message, "handshake failed");
    EXPECT_FALSE(report->symbolicated);
    EXPECT_TRUE(report->flags.empty());

    auto entries = store->list();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, report->id);
    EXPECT_EQ(entries[0].report->toJsonText(), report->toJsonText());
}

TEST_F(Recording, SecretsAreRedactedFromEveryText)
{
    CrashRecorder::Options options;
    options.store = store;
    options.breadcrumbs = ring;
    options.context = [] { return CrashContext { .release = "0.0.1", .installId = "id" }; };
    options.flags = [] { return Value::parse(R"({"endpoint":"https://u:hunter2@h.example/x","apiKey":"k-123"})"); };
    CrashRecorder recorder(std::move(options));
    ring->add("auth", "retrying with Bearer abcdefgh12345678", Value::parse(R"({"url":"https://u:hunter2@h.example/"})"));
    auto report = recorder.record("StateError", "Bad state: refused https://admin:hunter2@backend.example/api Bearer abcdefgh12345678",
        "#0 login(Bearer abcdefgh12345678) (app/a.cpp:1)\n", CVCrashKind::fatal);
    ASSERT_TRUE(report);
    std::string text = store->list().at(0).report->toJsonText();
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find("abcdefgh12345678"), std::string::npos) << text;
    EXPECT_EQ(text.find("k-123"), std::string::npos) << text;
    EXPECT_EQ(report->message, "Bad state: refused https://admin:[redacted]@backend.example/api Bearer [redacted]");
    EXPECT_EQ(report->flags["apiKey"], "[redacted]");
}

TEST_F(Recording, TheSixthReportOfAReleaseIsOnlyCounted)
{
    auto recorder = makeRecorder();
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(recorder->record("E", "m", "", CVCrashKind::fatal)) << i;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(recorder->record("E", "m", "", CVCrashKind::fatal));
    EXPECT_EQ(store->list().size(), 5u);
    EXPECT_EQ(logs.diagnostics->withCode("CV-CRASH-004"),
        std::vector<std::string> { "CV-CRASH-004: crashes on this device for 0.0.1 are past 5 full reports; further ones are counted" });
    EXPECT_EQ(logs.diagnostics->records.back()->level, CVLogLevel::warn);
    EXPECT_EQ(store->incrementCount("0.0.1"), 9) << "every report was counted";
    EXPECT_EQ(recorder->releasesOverBudget(), std::set<std::string> { "0.0.1" });
}

TEST_F(Recording, SamplingAppliesToNonFatalErrorsOnly)
{
    auto dropAll = makeRecorder(0.0);
    EXPECT_FALSE(dropAll->record("TimeoutError", "m", "", CVCrashKind::nonFatal));
    EXPECT_TRUE(dropAll->record("TimeoutError", "m", "", CVCrashKind::fatal));
    EXPECT_EQ(logs.diagnostics->withCode("CV-CRASH-008"),
        std::vector<std::string> { "CV-CRASH-008: a non-fatal TimeoutError was dropped by the sampling rate" });
    EXPECT_EQ(store->list().size(), 1u);
    EXPECT_EQ(store->incrementCount("0.0.1"), 2) << "a sampled-out error is not counted";

    auto keepAll = makeRecorder(1.0, 100);
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(keepAll->record("E", "m", "", CVCrashKind::nonFatal));

    int kept = 0;
    auto half = makeRecorder(0.5, 1000, 1234);
    for (int i = 0; i < 200; ++i)
        kept += half->record("E", "m", "", CVCrashKind::nonFatal) ? 1 : 0;
    EXPECT_GT(kept, 60);
    EXPECT_LT(kept, 140);
}

TEST_F(Recording, ABrokenStoreFailsTheRecording)
{
    TempDir dir;
    writeText(dir / "file", "x");
    CrashRecorder::Options options;
    options.store = std::make_shared<DirectoryCrashStore>(dir / "file/crashes");
    options.context = [] { return CrashContext { .release = "0.0.1", .installId = "id" }; };
    CrashRecorder recorder(std::move(options));
    EXPECT_THROW(recorder.record("E", "m", "", CVCrashKind::fatal), StateError);
}

TEST(CrashLocale, TagFromTheLocaleVariables)
{
    struct Case {
        std::optional<std::string> all, messages, lang;
        std::string expected;
    };
    for (const auto& c : std::vector<Case> {
             { std::nullopt, std::nullopt, "de_DE.UTF-8", "de-DE" },
             { "fr_CA.UTF-8@euro", std::nullopt, "de_DE.UTF-8", "fr-CA" },
             { std::nullopt, "pt_BR", "de_DE", "pt-BR" },
             { "C", "de_DE", std::nullopt, "en-US" },
             { std::nullopt, std::nullopt, "POSIX", "en-US" },
             { std::nullopt, std::nullopt, "C.UTF-8", "en-US" },
             { std::nullopt, std::nullopt, std::nullopt, "en-US" },
         }) {
        ScopedEnv all("LC_ALL", c.all), messages("LC_MESSAGES", c.messages), lang("LANG", c.lang);
        EXPECT_EQ(crashLocaleTag(), c.expected) << c.lang.value_or("-");
    }
}

// The record is on disk before any symbol lookup (a run killed right after the error keeps it), the
// lookup runs off the loop, and the record is saved again with the looked-up frames.
TEST_F(Recording, TheRecordIsSavedWithRawFramesFirstAndSymbolisedOnAWorker)
{
    CrashRecorder::Options options;
    options.store = store;
    options.breadcrumbs = ring;
    options.seed = 7;
    options.symbolizeOnWorker = true;
    auto loopThread = std::this_thread::get_id();
    auto symbolisedOn = std::make_shared<std::thread::id>(loopThread);
    options.symbolize = [symbolisedOn](std::string_view) {
        *symbolisedOn = std::this_thread::get_id();
        return std::string("#0 f0 (app/tunnel/Tunnel.cpp:10)\n");
    };
    auto recorder = std::make_shared<CrashRecorder>(std::move(options));
    std::string raw = "#0 0x55d0c0ffee00 in f0 (/opt/kestrine/bin/kestrine)\n";
    auto report = recorder->record("StateError", "Bad state: boom", raw, CVCrashKind::fatal);
    ASSERT_TRUE(report);
    ASSERT_EQ(report->frames.size(), 1u);
    EXPECT_EQ(report->frames[0].uri, std::optional<std::string>("/opt/kestrine/bin/kestrine"));
    auto saved = store->list();
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_TRUE(saved[0].report);
    EXPECT_EQ(saved[0].report->frames, report->frames) << "saved at once, with the raw addresses";

    loop->runUntilIdle();
    EXPECT_NE(*symbolisedOn, loopThread);
    saved = store->list();
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_TRUE(saved[0].report);
    EXPECT_EQ(saved[0].report->id, report->id);
    EXPECT_EQ(saved[0].report->frames, (std::vector<CrashFrame> { { "f0", "app/tunnel/Tunnel.cpp", 10, std::nullopt } }));
    EXPECT_EQ(saved[0].report->fingerprint, crashFingerprint("StateError\napp/tunnel/Tunnel.cpp#f0"));

    // A record sent or dropped before the lookup ends is not written again.
    auto second = recorder->record("StateError", "Bad state: again", raw, CVCrashKind::fatal);
    ASSERT_TRUE(second);
    store->remove(second->id);
    loop->runUntilIdle();
    EXPECT_EQ(store->list().size(), 1u);
}
