// What needs no window: log file dates, titles and order, the line splitting and following of the
// live view (on the virtual clock, with a record of the offsets it reads from), the active profile
// names, and the issue report's address.

#include "app/screens/settings/DiagnosticsPage.h"
#include "app/screens/settings/LogPage.h"
#include "app/screens/settings/ReportIssue.h"
#include "app/screens/settings/TunnelLogFiles.h"

#include "app/model/AppGlobals.h"
#include "app/model/AppLog.h"
#include "app/model/Profile.h"
#include "app/model/ProfilesState.h"
#include "app/model/TunnelState.h"
#include "app/model/tests/support/FakeViewHost.h"
#include "app/tunnel/tests/fixtures/HelperFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace kestrine;
using namespace kestrine::testing;

namespace {

// No such file exists on disk; titles, dates and order come from the path alone.
TunnelLogFile logNamed(const std::string& name) { return TunnelLogFile { "/cache/kestrine/tunnel/" + name }; }

// Keeps the order of the files, so a sorted list can be compared as plain names.
std::vector<std::string> baseNames(const std::vector<TunnelLogFile>& files)
{
    std::vector<std::string> names;
    for (const auto& file : files)
        names.push_back(file.baseName());
    return names;
}

} // namespace

TEST(TunnelLogFiles, TitlesAreLocalDatesOfDatedNamesAndTheBaseNameOtherwise)
{
    // The titles below are written for UTC and would differ in another zone, so the test stops
    // here if the zone is wrong.
    ASSERT_STREQ(getenv("TZ"), "UTC") << "set by the test's environment";
    struct Case {
        std::string path;
        std::string title;
        bool dated;
    };
    // The name without its extension is read as microseconds since 1970: 1700000000000000 is
    // 1700000000 s, or Nov 14 22:13 in UTC. Both kinds of slash end the directory part, the
    // extension may be absent, and a sign is accepted, so -1 falls just before the epoch, on Dec
    // 31 23:59. The whole stem has to be a number that fits: "12abc", "1 2", an empty stem and 25
    // digits all leave the file undated, with its base name as title.
    const Case cases[] = {
        { "/c/1700000000000000.log", "Tue, Nov 14 22:13", true },
        { "1700000000000000.log", "Tue, Nov 14 22:13", true },
        { "C:\\logs\\1600000000000000.log", "Sun, Sep 13 12:26", true },
        { "/c/1700000000000000", "Tue, Nov 14 22:13", true },
        { "/c/+0.log", "Thu, Jan 1 00:00", true },
        { "/c/-1.log", "Wed, Dec 31 23:59", true },
        { "/c/notes.log", "notes.log", false },
        { "/c/12abc.log", "12abc.log", false },
        { "/c/abc", "abc", false },
        { "/c/.log", ".log", false },
        { "/c/1 2.log", "1 2.log", false },
        { "/c/1234567890123456789012345.log", "1234567890123456789012345.log", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TunnelLogFile file { c.path };
        EXPECT_EQ(logFileDate(file).has_value(), c.dated);
        EXPECT_EQ(logFileTitle(file), c.title);
    }
}

TEST(TunnelLogFiles, FilesSortDatedNewestFirstThenUndatedByNameDescendingInATotalOrder)
{
    // Given out of order, with one undated name ahead of the dated ones, so that both rules have
    // work to do.
    std::vector<TunnelLogFile> files { logNamed("a.log"), logNamed("1600000000000000.log"), logNamed("b.log"), logNamed("1700000000000000.log") };
    std::sort(files.begin(), files.end(), compareTunnelLogFiles);
    EXPECT_EQ(baseNames(files), (std::vector<std::string> { "1700000000000000.log", "1600000000000000.log", "b.log", "a.log" }));

    // 200 names: dated, undated, over-long numbers, equal dates written differently.
    std::vector<TunnelLogFile> mixed;
    // The remainder takes 13 values, so the 50 names share 13 dates and many are exact duplicates.
    for (int i = 0; i < 50; ++i)
        mixed.push_back(logNamed(std::to_string(1600000000000000LL + i * 7919LL % 13) + ".log"));
    for (int i = 0; i < 50; ++i)
        mixed.push_back(logNamed("note-" + std::to_string(i % 17) + ".log"));
    // 20 to 24 nines are beyond a 64-bit number, which makes these names undated although they
    // hold only digits.
    for (int i = 0; i < 50; ++i)
        mixed.push_back(logNamed(std::string(20 + i % 5, '9') + ".log"));
    // Three dates, each written with a leading "+" and with a leading "0": the dates are equal and
    // the names are not, so the name has to decide.
    for (int i = 0; i < 50; ++i)
        mixed.push_back(logNamed((i % 2 ? "+" : "0") + std::to_string(1650000000000000LL + i % 3) + ".log"));
    ASSERT_EQ(mixed.size(), 200u);

    // A strict weak ordering: irreflexive, asymmetric, transitive, and equivalence transitive.
    auto less = compareTunnelLogFiles;
    // Neither goes before the other, which is how std::sort understands equality.
    auto equivalent = [&](const TunnelLogFile& a, const TunnelLogFile& b) { return !less(a, b) && !less(b, a); };
    std::vector<TunnelLogFile> sample(mixed.begin(), mixed.end());
    // The fixed seed repeats the same sample on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::shuffle(sample.begin(), sample.end(), random);
    // The check below goes through all triples: 36 names make 46,656 of them, while 200 would make
    // 8 million.
    sample.resize(36);
    for (const auto& a : sample) {
        EXPECT_FALSE(less(a, a)) << a.path;
        for (const auto& b : sample) {
            if (less(a, b)) {
                EXPECT_FALSE(less(b, a)) << a.path << " " << b.path;
            }
            for (const auto& c : sample) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c)) << a.path << " " << b.path << " " << c.path;
                }
                // Without this property std::sort has undefined behaviour, even if the order
                // itself is transitive. It breaks easily when some pairs compare by date and
                // others by name.
                if (equivalent(a, b) && equivalent(b, c)) {
                    EXPECT_TRUE(equivalent(a, c));
                }
            }
        }
    }

    // Shuffled again, so the sort does not start from the groups in which the names were added.
    std::shuffle(mixed.begin(), mixed.end(), random);
    std::sort(mixed.begin(), mixed.end(), compareTunnelLogFiles);
    // Dated first, newest first (equal dates by name), then the others by name, descending.
    std::size_t firstUndated = 0;
    while (firstUndated < mixed.size() && logFileDate(mixed[firstUndated]))
        ++firstUndated;
    // The first and the last group of 50 are dated; the notes and the over-long numbers are not.
    EXPECT_EQ(firstUndated, 100u);
    for (std::size_t i = firstUndated; i < mixed.size(); ++i)
        EXPECT_FALSE(logFileDate(mixed[i])) << mixed[i].path;
    // Compares neighbours within each part. The pair at i == firstUndated has one dated and one
    // undated file, so neither rule applies to it and it is skipped.
    for (std::size_t i = 1; i < mixed.size(); ++i) {
        const auto &a = mixed[i - 1], &b = mixed[i];
        if (i < firstUndated) {
            ASSERT_GE(*logFileDate(a), *logFileDate(b));
            if (*logFileDate(a) == *logFileDate(b)) {
                // Equal names are allowed, since the list holds duplicates. Names ascend here: "+"
                // sorts before "0", so the "+" form of a date comes first.
                EXPECT_LE(a.baseName(), b.baseName());
            }
        } else if (i > firstUndated) {
            EXPECT_GE(a.baseName(), b.baseName());
        }
    }
}

TEST(TunnelLogFiles, TheLogPageLocationEncodesTheFileName)
{
    EXPECT_EQ(tunnelLogLocation(), "/settings/diagnostics/log?source=tunnel");
    EXPECT_EQ(tunnelLogLocation("1700000000000000.log"), "/settings/diagnostics/log?source=tunnel&file=1700000000000000.log");
    // An unencoded "&" would end the file parameter early. A space becomes "+" here, unlike in the
    // issue report's address, where it is "%20".
    EXPECT_EQ(tunnelLogLocation("a b&c.log"), "/settings/diagnostics/log?source=tunnel&file=a+b%26c.log");
}

TEST(TunnelLogLines, EmptyLinesGoMalformedTextIsReplacedAndTheNewestLinesAreKept)
{
    EXPECT_EQ(splitTunnelLogLines("a\n\nb\n"), (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(splitTunnelLogLines("a\nb"), (std::vector<std::string> { "a", "b" }));
    // The flag says that the text may begin inside a line, so everything up to the first newline
    // is dropped.
    EXPECT_EQ(splitTunnelLogLines("tail of a line\nwhole\n", true), (std::vector<std::string> { "whole" }));
    // Each of the two malformed bytes becomes its own replacement character, EF BF BD in UTF-8.
    EXPECT_EQ(splitTunnelLogLines("ok \xff\xfe\n"), (std::vector<std::string> { "ok \xEF\xBF\xBD\xEF\xBF\xBD" }));
    std::string many;
    for (std::size_t i = 0; i < kTunnelLogLineCap + 10; ++i)
        many += "line " + std::to_string(i) + "\n";
    auto lines = splitTunnelLogLines(many);
    ASSERT_EQ(lines.size(), kTunnelLogLineCap);
    EXPECT_EQ(lines.front(), "line 10");
    EXPECT_EQ(lines.back(), "line " + std::to_string(kTunnelLogLineCap + 9));
}

TEST(TunnelLogLines, TheFollowerJoinsALineSplitBetweenReadsAndEvenACharacterSplitBetweenThem)
{
    TunnelLogFollower follower;
    follower.reset("/x.log");
    std::string e = "\xC3\xA9";
    // The first read ends after 7 bytes, in the middle of the two-byte character; the next piece
    // starts at 7 and its 3 bytes end at 10. The follower has to keep the raw bytes of the
    // unfinished line, because the replacement character shown meanwhile could not be joined with
    // the second half.
    follower.take(TunnelLogChunk { .bytes = "one\ntw" + e.substr(0, 1), .start = 0, .offset = 7 }, true);
    EXPECT_EQ(follower.shownLines(), (std::vector<std::string> { "one", "tw\xEF\xBF\xBD" })) << "an unfinished line shows as far as it goes";
    follower.take(TunnelLogChunk { .bytes = e.substr(1) + "o\n", .start = 7, .offset = 10 }, false);
    EXPECT_EQ(follower.shownLines(), (std::vector<std::string> { "one", "tw" + e + "o" }));
    follower.reset("/x.log");
    // As a first piece this one starts at 100 and not at 0, so its first line may be cut and is
    // left out; the piece that started at 0 above kept its "one".
    follower.take(TunnelLogChunk { .bytes = "cut line\nnext\n", .start = 100, .offset = 114 }, true);
    EXPECT_EQ(follower.shownLines(), (std::vector<std::string> { "next" })) << "a piece from inside the file starts at a whole line";
}

namespace {

// A directory of tunnel logs, the real store with a record of the offsets the live view reads
// from, and a view with the page's two tunnel slots on the fake frames.
class LiveTunnelLog : public HelperSandbox {
protected:
    void SetUp() override
    {
        HelperSandbox::SetUp();
        clearAppLog();
        auto real = tunnelLogStore();
        auto logged = std::make_shared<TunnelLogStore>(*real);
        logged->readFrom = [this, real](std::string path, std::uint64_t offset, std::size_t maxBytes) {
            // Noted before the failure below, so failed reads are recorded too.
            offsets.push_back(offset);
            if (failReads)
                throw cv::StateError("Cannot read " + path);
            return real->readFrom(std::move(path), offset, maxBytes);
        };
        store = logged;
        // The slots need a view to belong to, so they are made while it is built. Watching both
        // lets a stored value ask for a rebuild, which rebuildRequests() then counts.
        view = &frames.mount([this](FakeView& v) {
            selected = std::make_unique<StateSlot<std::optional<TunnelLogFile>>>(stateSlot<std::optional<TunnelLogFile>>(v, std::nullopt));
            lines = std::make_unique<StateSlot<std::vector<std::string>>>(stateSlot<std::vector<std::string>>(v, {}));
            watchProvider(*selected);
            watchProvider(*lines);
        });
        frames.pump();
    }
    void TearDown() override
    {
        // The view goes first, so nothing is watching when the global records are reset.
        frames.discard(*view);
        appGlobals().resetForTesting();
        HelperSandbox::TearDown();
    }

    fs::path logPath(const std::string& name) { return root / "cache/kestrine/tunnel" / name; }
    void write(const std::string& name, const std::string& text, std::ios::openmode mode = std::ios::trunc)
    {
        // The directory appears with the first write; until then a tick runs without one.
        fs::create_directories(root / "cache/kestrine/tunnel");
        std::ofstream(logPath(name), std::ios::binary | mode) << text;
    }
    // One tick: the refresh, its worker reads, then the frame it asked for.
    void tick()
    {
        // No file name is passed, so the refresh follows the newest log.
        cv::Task<void> refresh = refreshTunnelLogView(store, std::nullopt, *selected, *lines, follower);
        loop->runUntilIdle();
        // An unfinished refresh ends only this helper; the calling test goes on and fails at its
        // own checks.
        ASSERT_TRUE(refresh.isDone());
        frames.pump();
    }

    // Declared first and so destroyed last, after the view, the slots and the store that were used
    // on it.
    cv::ScopedVirtualScheduler loop;
    FakeFrames frames;
    // Points into frames, which holds the view.
    FakeView* view = nullptr;
    std::unique_ptr<StateSlot<std::optional<TunnelLogFile>>> selected;
    std::unique_ptr<StateSlot<std::vector<std::string>>> lines;
    std::shared_ptr<const TunnelLogStore> store;
    // Kept from tick to tick, since it remembers the file, the position reached and an unfinished
    // last line.
    std::shared_ptr<TunnelLogFollower> follower = std::make_shared<TunnelLogFollower>();
    std::vector<std::uint64_t> offsets;
    bool failReads = false;
};

int warnings(const std::string& prefix)
{
    int count = 0;
    for (const auto& entry : globalInstance<AppLog>()->entries)
        count += entry.level == "warning" && entry.message.rfind(prefix, 0) == 0;
    return count;
}

} // namespace

TEST_F(LiveTunnelLog, ReadsOnlyWhatWasAppendedStartsOverWhenTheLogShrankOrAnotherBecameNewest)
{
    tick();
    EXPECT_EQ(lines->value(), std::vector<std::string> {});
    EXPECT_TRUE(offsets.empty()) << "no log, nothing read";

    write("1700000000000000.log", "one\ntwo\n");
    tick();
    EXPECT_EQ(lines->value(), (std::vector<std::string> { "one", "two" }));
    ASSERT_TRUE(selected->value());
    EXPECT_EQ(selected->value()->baseName(), "1700000000000000.log");

    // The tick still reads, from byte 8, the length of "one\ntwo\n", but finds nothing new and so
    // asks for no rebuild.
    int before = view->rebuildRequests();
    tick();
    EXPECT_EQ(view->rebuildRequests(), before) << "an unchanged log stores nothing";
    EXPECT_EQ(offsets.back(), 8u);

    write("1700000000000000.log", "three\n", std::ios::app);
    tick();
    EXPECT_EQ(offsets.back(), 8u) << "the earlier bytes are not read again";
    EXPECT_EQ(lines->value(), (std::vector<std::string> { "one", "two", "three" }));

    // The file had reached 14 bytes and now has 2. A position beyond the end is the sign that it
    // was rewritten.
    write("1700000000000000.log", "z\n");
    tick();
    EXPECT_EQ(lines->value(), (std::vector<std::string> { "z" })) << "a shrunk log starts over";

    write("1800000000000000.log", "newer\n");
    tick();
    EXPECT_EQ(lines->value(), (std::vector<std::string> { "newer" }));
    EXPECT_EQ(selected->value()->baseName(), "1800000000000000.log");
    // The position belongs to one file, so the new log is read from its beginning and not from
    // where the old one ended.
    EXPECT_EQ(offsets.back(), 0u);

    // The failure must neither clear the view nor move the position: the same appended bytes are
    // still to be read when reads work again.
    failReads = true;
    write("1800000000000000.log", "more\n", std::ios::app);
    tick();
    EXPECT_EQ(lines->value(), (std::vector<std::string> { "newer" })) << "a failed read keeps the lines";
    // "Bad state: " is what StateError puts before its message.
    EXPECT_EQ(warnings("Unable to read tunnel log: Bad state: Cannot read"), 1);
    failReads = false;
    tick();
    EXPECT_EQ(lines->value(), (std::vector<std::string> { "newer", "more" })) << "the next tick tries again";

    // Both files go, since the older one would otherwise become the newest again.
    fs::remove(logPath("1800000000000000.log"));
    fs::remove(logPath("1700000000000000.log"));
    tick();
    EXPECT_EQ(lines->value(), std::vector<std::string> {});
    EXPECT_FALSE(selected->value());
}

TEST_F(LiveTunnelLog, AChosenFileIsFoundOnlyAmongTheListedNames)
{
    write("1700000000000000.log", "a\n\nb\n");
    fs::create_directories(root / "outside");
    // This file exists, and the second name below leads to it: three steps up from
    // cache/kestrine/tunnel is the root. It stays unread because a name is compared with the
    // listed ones and not joined to the directory.
    std::ofstream(root / "outside/x.log") << "secret\n";
    struct Case {
        std::string name;
        std::vector<std::string> lines;
    };
    // The listed file comes first, so the two unlisted names also have to clear the lines and the
    // selection it left behind.
    for (const Case& c : { Case { "1700000000000000.log", { "a", "b" } }, Case { "../../../outside/x.log", {} }, Case { "nope.log", {} } }) {
        SCOPED_TRACE(c.name);
        cv::Task<void> refresh = refreshTunnelLogView(store, c.name, *selected, *lines, follower);
        loop->runUntilIdle();
        ASSERT_TRUE(refresh.isDone());
        EXPECT_EQ(lines->value(), c.lines);
        EXPECT_EQ(selected->value().has_value(), !c.lines.empty());
    }
}

TEST(ActiveProfiles, TheNameOfTheProfileWhoseTunnelIsNotDisconnectedOrItsId)
{
    ProfilesState profiles;
    // The id is replaced by a fixed one, so that the tunnel states below can refer to this
    // profile.
    profiles.profiles = { Profile::empty("Office").copyWith({ { "id", "A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D" } }) };
    profiles.loaded = true;
    struct Case {
        const char* name;
        TunnelState tunnel;
        std::vector<std::string> names;
    };
    // A profile that is no longer stored shows as its id, so an active tunnel is still reported.
    // An id left over after the disconnection does not count, and without an id there is nothing
    // to name.
    const Case cases[] = {
        { "connected, stored", { .profileId = "A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D", .status = TunnelStatus::connected }, { "Office" } },
        { "connecting, deleted", { .profileId = "GONE", .status = TunnelStatus::connecting }, { "GONE" } },
        { "disconnecting", { .profileId = "GONE", .status = TunnelStatus::disconnecting }, { "GONE" } },
        { "disconnected with an id", { .profileId = "A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D", .status = TunnelStatus::disconnected }, {} },
        { "connecting without an id", { .status = TunnelStatus::connecting }, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(activeProfileNames(c.tunnel, profiles), c.names) << c.name;
}

TEST(IssueReport, TheAddressEncodesEverythingButTheUnreservedCharacters)
{
    struct Case {
        std::string text;
        std::string encoded;
    };
    // Works byte by byte on UTF-8 with upper-case hex digits, so one accented letter becomes two
    // escapes. The characters left alone are those that JavaScript's encodeURIComponent keeps.
    const Case cases[] = {
        { "&", "%26" },
        { "=?#", "%3D%3F%23" },
        { "\xC3\xA9", "%C3%A9" },
        { " ", "%20" },
        { "+", "%2B" },
        { "\n", "%0A" },
        { "/", "%2F" },
        { ";$`\"", "%3B%24%60%22" },
        { "-_.!~*'()", "-_.!~*'()" },
        { "AZaz09", "AZaz09" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(encodeUriComponent(c.text), c.encoded) << c.text;

    EXPECT_EQ(reportIssueBody("help"),
        "Hi,\n\nhelp\n\n--\n\nApp: Corvane VPN 0.0.1 [corvane]\nOS: linux\nDevice: unknown\nPurchased: []\n\n--\n\nRegards");
    // Has a newline and an "&", which would break the address or end its body parameter if they
    // were left as they are.
    std::string address = reportIssueMailto("two\nlines & more");
    const std::string prefix = "mailto:support@kestrine.example?subject=Corvane%20VPN%2FCorvane%20-%20Report%20issue&body=";
    ASSERT_EQ(address.substr(0, prefix.size()), prefix);
    // The rest of the address is the whole body encoded once, so the only bare "&" is the one
    // between subject and body.
    EXPECT_EQ(address.substr(prefix.size()), encodeUriComponent(reportIssueBody("two\nlines & more")));
    EXPECT_NE(address.find("two%0Alines%20%26%20more"), std::string::npos);
}
