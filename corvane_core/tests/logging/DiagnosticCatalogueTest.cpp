/*
 * Pins the catalogue of diagnostic codes and the table of framework enumerations to literal
 * expectations, so that an added, removed, reordered or reworded row shows up as a failure. The
 * catalogue is read whole for order and uniqueness, then through its lookup, then through the two
 * logging functions that take an entry's level. Those two differ in how they match a code and
 * where the record goes: one writes to the root logger, the other to a separate diagnostics logger
 * that shows nothing by default.
 */
#include "LoggingTestSupport.h"

#include "corvane_core/diagnostics/DiagnosticCatalogue.h"
#include "corvane_core/diagnostics/FrameworkEnumerations.h"
#include "corvane_core/logging/Metrics.h"
#include "corvane_core/support/Lifecycle.h"
#include "corvane_core/support/Regex.h"

#include <set>

using namespace cv;
using namespace cv::testing;

TEST(DiagnosticCatalogue, AreasInOrderWithTheirNumbers)
{
    // One run of consecutive numbers, both ends included. An area whose numbers do not follow on
    // in the catalogue needs one row for each run.
    struct Area {
        const char* name;
        int first;
        int last;
    };
    // The order of the rows matters, because the codes are compared by position. MEDIA 101 to 104
    // comes well before MEDIA 1 to 7, and LOG-001 sits between CRASH-003 and CRASH-004, which is
    // why MEDIA and CRASH appear twice. A new code means widening a range here and raising the
    // totals of 320 below.
    const Area areas[] = { { "KIOSK", 1, 10 }, { "WINDOW", 1, 16 }, { "XR", 1, 7 }, { "INFRA", 1, 4 }, { "THEME", 1, 4 },
        { "DEVCLIENT", 1, 3 }, { "MEDIA", 101, 104 }, { "HTTP", 1, 5 }, { "CACHE", 1, 5 }, { "SESSION", 1, 4 },
        { "CRON", 1, 4 }, { "SCHEMA", 1, 7 }, { "OFFLINE", 1, 6 }, { "PROTO", 1, 6 }, { "3D", 1, 8 }, { "EXPORT", 1, 3 },
        { "LINKS", 1, 4 }, { "STORE", 1, 6 }, { "MODULE", 1, 21 }, { "BROWNFIELD", 1, 3 }, { "BIND", 1, 8 }, { "AI", 10, 11 },
        { "SECRETS", 1, 3 }, { "MEDIA", 1, 7 }, { "AIOPS", 1, 7 }, { "WEBHOOK", 1, 10 }, { "SEMANTIC", 1, 7 },
        { "RELEASE", 1, 6 }, { "HISTORY", 1, 6 }, { "ANALYTICS", 1, 6 }, { "APIKEY", 1, 6 }, { "FLAGS", 1, 9 },
        { "CRASH", 1, 3 }, { "LOG", 1, 1 }, { "CRASH", 4, 10 }, { "PREVIEW", 1, 10 }, { "PRIVACY", 1, 10 },
        { "METER", 1, 10 }, { "TRACE", 1, 10 }, { "CONTENT", 1, 5 }, { "EDGE", 1, 7 }, { "ALERT", 1, 6 },
        { "COMMERCE", 1, 7 }, { "ADOPT", 1, 5 }, { "ROUTE", 1, 5 }, { "CDC", 1, 9 }, { "WORKER", 1, 6 }, { "GEN", 1, 3 },
        { "DOCS", 1, 2 }, { "STATE", 1, 3 }, { "MEMORY", 1, 4 } };
    std::vector<std::string> expected;
    for (const auto& area : areas) {
        for (int n = area.first; n <= area.last; ++n) {
            char code[32];
            // Numbers are padded to at least three digits: KIOSK with 7 gives CV-KIOSK-007, and
            // MEDIA with 101 gives CV-MEDIA-101. The longest area name makes a code of 17
            // characters, well within the buffer.
            std::snprintf(code, sizeof code, "CV-%s-%03d", area.name, n);
            expected.push_back(code);
        }
    }
    auto catalogue = diagnosticCatalogue();
    // Both sizes are asserted before the loop, since it runs over the catalogue's size and uses
    // the same index into the expected codes.
    ASSERT_EQ(catalogue.size(), 320u);
    ASSERT_EQ(expected.size(), 320u);
    std::set<std::string_view> unique;
    // With a full match this demands a summary that is not empty and has no line break.
    Regex oneLine("[^\\n]+");
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        EXPECT_EQ(catalogue[i].code, expected[i]) << i;
        // Comparing by position already implies distinct codes as long as the ranges above don't
        // overlap; the set catches a range entered twice both here and in the catalogue.
        unique.insert(catalogue[i].code);
        EXPECT_TRUE(oneLine.fullMatch(catalogue[i].summary)) << catalogue[i].code;
        // These are the catalogue's own spellings. It says "warning" where the log level is called
        // warn, so the two sets of names can't be compared directly.
        std::set<std::string_view> levels { "debug", "info", "warning", "error" };
        EXPECT_TRUE(levels.count(catalogue[i].level)) << catalogue[i].code;
    }
    EXPECT_EQ(unique.size(), 320u);
}

TEST(DiagnosticCatalogue, TheGivenRowsVerbatim)
{
    // Level and summary are compared character for character, including backticks, arrows and
    // dashes, so rewording a catalogue entry listed here means changing this table too.
    struct Row {
        const char* code;
        const char* level;
        const char* summary;
    };
    const Row rows[] = {
        { "CV-KIOSK-001", "warning", "requested enforcement reduced (e.g. `device` → `supervised`)" },
        { "CV-KIOSK-002", "info", "exit method degraded (e.g. `gesture+pin` → `pin` on touchless device)" },
        { "CV-KIOSK-003", "info", "exit attempt failed; lockout after `maxAttempts`" },
        { "CV-KIOSK-004", "info", "kiosk requested on a target without kiosk capability" },
        { "CV-KIOSK-005", "warning", "runtime kiosk call with no declared policy" },
        { "CV-KIOSK-006", "debug", "route outside `routes.allow` requested and blocked" },
        { "CV-KIOSK-007", "error", "native kiosk binding missing or refused" },
        { "CV-KIOSK-008", "error", "restart loop detected; diagnostics screen shown" },
        { "CV-KIOSK-009", "warning", "`onIdle: home` with sensitive fields reachable from allowed routes" },
        { "CV-KIOSK-010", "warning", "display-scoped input confinement is device-wide on this platform" },
        { "CV-WINDOW-001", "debug", "target has no multi-window capability" },
        { "CV-WINDOW-002", "info", "kiosk mode active; the surface stays locked" },
        { "CV-WINDOW-003", "warning", "web popup blocked — called outside a user gesture" },
        { "CV-WINDOW-004", "warning", "platform refused (OS window limit, task creation denied)" },
        { "CV-WINDOW-005", "info", "`windowing.enabled: false` in configuration" },
        { "CV-WINDOW-006", "error", "native binding missing or refused the request" },
        { "CV-WINDOW-007", "warning", "owned window requested with a closed owner" },
        { "CV-WINDOW-008", "debug", "application modality reduced to window modality" },
        { "CV-WINDOW-009", "info", "restored route missing, unauthorized, or unresolvable" },
        { "CV-WINDOW-010", "warning", "kiosk window's display unavailable; presented in place, fullscreen" },
        { "CV-WINDOW-011", "info", "window requested on a kiosk-owned display; placed elsewhere" },
        { "CV-WINDOW-012", "debug", "move/resize/minimize/close refused on a pinned kiosk window" },
        { "CV-WINDOW-013", "warning", "`display:` hint matched no connected display; the OS placed the window" },
        { "CV-WINDOW-014", "debug", "volume requested where none can be presented; shown as a viewport" },
        { "CV-WINDOW-015", "debug", "immersive space requested where none can be presented; shown as a fullscreen page" },
        { "CV-WINDOW-016", "warning", "`takesFocus: false` not honoured on this target; the window may take keyboard focus" },
        { "CV-SESSION-001", "info", "multi-factor required by policy and not yet satisfied" },
        { "CV-SESSION-002", "info", "session revoked elsewhere; this device was signed out" },
        { "CV-SESSION-003", "error", "cookie configuration weaker than the deployment allows" },
        { "CV-SESSION-004", "warning", "recovery codes generated but never downloaded" },
        { "CV-CRASH-001", "info", "a report was recovered from the previous run and sent at launch" },
        { "CV-CRASH-002", "error", "the build obfuscates and kept no symbols; its reports could never be read" },
        { "CV-CRASH-003", "warning", "no symbols for the release a report names; the stack is unsymbolicated" },
        { "CV-LOG-001", "warning",
            "an install sent more log records this hour than the backend accepts; the rest were counted, not written" },
        { "CV-CRASH-004", "warning", "reports from this device were rate-limited for this release" },
        { "CV-CRASH-005", "warning", "a report was dropped: the on-disk record was truncated by the crash that wrote it" },
        { "CV-CRASH-006", "warning",
            "the native crash handler could not be installed; only errors raised in the application's own code are captured" },
        { "CV-CRASH-007", "warning", "an application hang exceeded the declared threshold" },
        { "CV-CRASH-008", "debug", "a non-fatal error was dropped by the declared sampling rate" },
        { "CV-CRASH-009", "info", "crash reporting is disabled for this build" },
        { "CV-CRASH-010", "error", "release health crossed its declared threshold; the rollout was held" },
        { "CV-EDGE-004", "warning", "a credential was refused: the password appears in a breach corpus" },
        { "CV-EDGE-005", "warning", "a velocity limit tripped for an account or a source" },
        { "CV-ROUTE-004", "error", "routes cannot be ordered so that every one is reachable" },
    };
    // Guards the table itself: a row lost while editing would otherwise just reduce what is
    // checked.
    ASSERT_EQ(std::size(rows), 44u);
    for (const auto& row : rows) {
        auto entry = findDiagnosticCode(row.code);
        // The lookup result is dereferenced next, so a miss has to end the test here.
        ASSERT_TRUE(entry) << row.code;
        EXPECT_EQ(entry->level, row.level) << row.code;
        EXPECT_EQ(entry->summary, row.summary) << row.code;
    }
}

TEST(DiagnosticCatalogue, FindTrimsAndUpperCases)
{
    // Blanks, tabs and newlines around the code are dropped and letters are raised to upper case;
    // the entry returned carries the catalogue's spelling, not the caller's.
    EXPECT_EQ(findDiagnosticCode(" cv-kiosk-007 ")->code, "CV-KIOSK-007");
    EXPECT_EQ(findDiagnosticCode("\tCv-3d-008\n")->code, "CV-3D-008");
    // Normalising stops at outer blanks and case. KIOSK ends at 010, so 011 is a miss; 07 is not
    // padded to 007, and inner blanks are not turned into hyphens. Text made of blanks alone trims
    // to nothing and also misses.
    for (const char* missing : { "", "   ", "CV-RUN-002", "CV-KIOSK-011", "CV-KIOSK-07", "CV KIOSK 007" })
        EXPECT_FALSE(findDiagnosticCode(missing)) << missing;
}

TEST(DiagnosticCatalogue, LogCatalogueCodeUsesTheEntryLevelAndKeepsTheCodeAsGiven)
{
    struct Case {
        const char* code;
        CVLogLevel level;
    };
    // The level comes from the normalised lookup, the text from the caller. " cv-kiosk-007"
    // therefore logs at error, yet its message is " cv-kiosk-007: happened", with the leading
    // blank and lower case kept. A code that isn't in the catalogue is still logged, at warn.
    const Case cases[] = {
        { "CV-KIOSK-006", CVLogLevel::debug },
        { "CV-KIOSK-002", CVLogLevel::info },
        { " cv-kiosk-007", CVLogLevel::error },
        { "CV-KIOSK-001", CVLogLevel::warn },
        { "CV-NOPE-001", CVLogLevel::warn },
    };
    // The root must accept trace, or the debug record for CV-KIOSK-006 would be filtered out
    // before reaching the sink.
    CapturedRoot root(CVLogLevel::trace);
    for (const auto& c : cases) {
        logCatalogueCode(c.code, "happened");
        ASSERT_FALSE(root.sink->records.empty());
        const auto& record = *root.sink->records.back();
        EXPECT_EQ(record.level, c.level) << c.code;
        EXPECT_EQ(record.message, std::string(c.code) + ": happened");
        EXPECT_EQ(record.code, c.code);
    }
    // One record for each call: the unknown code is not swallowed, and no call logs twice.
    EXPECT_EQ(root.sink->records.size(), std::size(cases));
}

TEST(DiagnosticCatalogue, LogDiagnosticCodeMatchesExactlyAndShowsNothing)
{
    CapturedRoot root(CVLogLevel::trace);
    auto sink = std::make_shared<CaptureSink>();
    // The diagnostics logger gets its own sink, separate from the root's, so the test can tell
    // which of the two a record went to.
    setDiagnosticsLogger(std::make_shared<CVLogger>(std::vector<std::shared_ptr<CVLogSink>> { sink }, CVLogLevel::trace, false));
    logDiagnosticCode("CV-CRASH-008", "sampled out");
    // No trimming or change of case here: the lower-case code misses the entry, so it falls back
    // to warn instead of the entry's debug.
    logDiagnosticCode("cv-crash-008", "sampled out");
    // Passing null puts the default logger back. It has to happen before the last call below,
    // which tests that default, and it keeps this sink from receiving records of later tests.
    setDiagnosticsLogger(nullptr);
    ASSERT_EQ(sink->records.size(), 2u);
    EXPECT_EQ(sink->records[0]->level, CVLogLevel::debug);
    EXPECT_EQ(sink->records[0]->message, "CV-CRASH-008: sampled out");
    // The code travels in the context and the record's own code field stays unset, unlike with
    // logCatalogueCode, which fills the field.
    EXPECT_EQ(dumpValue(sink->records[0]->context), R"({"code":"CV-CRASH-008"})");
    EXPECT_FALSE(sink->records[0]->code);
    EXPECT_EQ(sink->records[1]->level, CVLogLevel::warn);

    // With the default diagnostics logger nothing is visible anywhere.
    logDiagnosticCode("CV-CRASH-010", "held");
    // Covers all three calls: the first two went to the separate sink alone, and the third was
    // shown nowhere, although the root would have accepted it.
    EXPECT_TRUE(root.sink->records.empty());
}

TEST(FrameworkEnumerations, TheTableOfNamesInOrder)
{
    auto all = frameworkEnumerations();
    ASSERT_EQ(all.size(), 47u);
    std::set<std::string_view> names;
    for (const auto& e : all) {
        names.insert(e.name);
        EXPECT_FALSE(e.values.empty()) << e.name;
    }
    // As many distinct names as rows means no name occurs twice, which a lookup by name depends
    // on.
    EXPECT_EQ(names.size(), 47u);

    // Renders a row as "name=label", or as the bare name when the label is empty, so one
    // comparison covers names, labels and order. The name must exist, because the lookup returns
    // null on a miss and the result is dereferenced unchecked.
    auto valueNames = [](const char* name) {
        std::vector<std::string> out;
        for (const auto& v : findFrameworkEnumeration(name)->values)
            out.push_back(std::string(v.name) + (v.label.empty() ? "" : "=" + std::string(v.label)));
        return out;
    };
    EXPECT_EQ(valueNames("CVHttpProtocol"), (std::vector<std::string> { "http3=h3", "http2=h2", "http11=http/1.1" }));
    EXPECT_EQ(valueNames("CVStudioPropKind"),
        (std::vector<std::string> { "text=Text", "image=Picture", "colour=Colour", "action=What a tap does" }));
    EXPECT_EQ(valueNames("CVDeployTarget"),
        (std::vector<std::string> { "web=Website", "phones=Phones and tablets", "desktop=Desktop apps", "tvs=TVs",
            "extensions=Browser extensions", "devices=Devices", "headsets=Headsets" }));
    // These values carry no labels, so the bare names are expected.
    EXPECT_EQ(valueNames("CVCrashHook"), (std::vector<std::string> { "toolkitError", "platformError", "workerError" }));
    // Positions count from zero, so this is the fifth value.
    EXPECT_EQ(findFrameworkEnumeration("CVWindowDegradation")->indexOf("displayHintUnmatched"), 4);
    EXPECT_EQ(findFrameworkEnumeration("CVPlaybackState")->values.size(), 9u);
    EXPECT_EQ(findFrameworkEnumeration("CVNoSuchThing"), nullptr);

    // The enumerations declared in code carry the same names in the same order.
    auto sameAs = [](const FrameworkEnumeration* row, const auto& table) {
        // An ASSERT in a lambda leaves the lambda, not the test, so one mismatching enumeration
        // doesn't keep the others from being compared. The null check must come first and the size
        // check before the loop that indexes both lists.
        ASSERT_NE(row, nullptr);
        ASSERT_EQ(row->name, table.typeName);
        ASSERT_EQ(row->values.size(), table.entries.size());
        for (std::size_t i = 0; i < table.entries.size(); ++i)
            EXPECT_EQ(row->values[i].name, table.entries[i].second) << row->name;
    };
    sameAs(findFrameworkEnumeration("CVLogLevel"), kLogLevelNames);
    sameAs(findFrameworkEnumeration("CVAppLifecycle"), kAppLifecycleNames);
    // The leading underscore is part of the name in the table and must match the declared type
    // name exactly.
    sameAs(findFrameworkEnumeration("_CVMetricKind"), kMetricKindNames);
}
