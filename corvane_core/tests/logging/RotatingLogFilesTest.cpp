/*
 * Exercises the size-limited JSON line log in temporary directories, and the encoder that fits one
 * record into a byte cap. The log opens its file with the first add, so files planted before that
 * add stand for what an earlier run left behind. Messages are sized against a limit of 4096 bytes
 * so that a known add causes the rotation, and corvane.log and its numbered neighbours are then
 * read back from disk. The encoder tests work out the expected cut from the record's own JSON,
 * because the length of its other fields is not fixed here.
 */
#include "LoggingTestSupport.h"

#include "corvane_core/logging/RotatingLogFiles.h"
#include "corvane_core/support/Files.h"

#include <fcntl.h>
#include <sys/stat.h>

using namespace cv;
using namespace cv::testing;
using namespace std::chrono_literals;

namespace {

CVLogRecordPtr line(std::string message) { return makeRecord(CVLogLevel::info, std::move(message)); }

std::size_t lineLength(const std::string& message, std::int64_t cap = 1 << 20) { return encodeLogLine(*line(message), cap).size(); }

void setAge(const std::string& path, std::chrono::seconds age)
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct timespec times[2] = { now, now };
    times[0].tv_sec -= age.count();
    times[1].tv_sec -= age.count();
    // A fatal assertion returns from the function it stands in, which is why this helper returns
    // void. It ends the helper alone: the calling test goes on with the failure recorded.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

} // namespace

TEST(RotatingLogFiles, WritesJsonLinesOwnerOnly)
{
    TempDir dir;
    RotatingLogFiles files(dir / "logs/nested", 4096, 2, 168h);
    EXPECT_FALSE(files.isOpen());
    files.add(line("one"));
    files.add(makeRecord(CVLogLevel::warn, "two", { .context = { { "k", 1 } } }));
    auto written = lines(readText(files.filePath(0)));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(Value::parse(written[0])["message"], "one");
    EXPECT_EQ(Value::parse(written[1])["context"]["k"], 1);
    EXPECT_EQ(fileMode(dir / "logs/nested"), 0700u);
    EXPECT_EQ(fileMode(files.filePath(0)), 0600u);
    EXPECT_EQ(files.currentSize(), static_cast<std::int64_t>(readText(files.filePath(0)).size()));
    EXPECT_EQ(files.failures(), 0);
    EXPECT_EQ(files.filePath(0), dir / "logs/nested/corvane.log");
    EXPECT_EQ(files.filePath(3), dir / "logs/nested/corvane.3.log");
}

TEST(RotatingLogFiles, RotatesIntoNumberedFilesDeletingTheOldest)
{
    TempDir dir;
    std::string message(1000, 'x');
    std::size_t length = lineLength(message);
    RotatingLogFiles files(dir.path, 4096, 2, 168h);
    writeText(dir / "corvane.1.log", "older\n");
    // Whole lines that fit: at 1100 bytes a line, 4096 / 1100 = 3, which fill 3300 bytes, and a
    // fourth would reach 4400.
    int perFile = static_cast<int>(4096 / length);
    for (int i = 0; i < perFile; ++i)
        files.add(line(message));
    EXPECT_EQ(readText(dir / "corvane.1.log"), "older\n");
    EXPECT_EQ(lines(readText(dir / "corvane.log")).size(), static_cast<std::size_t>(perFile));
    // The record that would push corvane.log over maxBytes rotates first.
    std::string after(1000, 'z');
    files.add(line(after));
    EXPECT_EQ(lines(readText(dir / "corvane.1.log")).size(), static_cast<std::size_t>(perFile));
    auto current = lines(readText(dir / "corvane.log"));
    ASSERT_EQ(current.size(), 1u);
    EXPECT_EQ(Value::parse(current[0])["message"], after);
    // Two files mean corvane.log and corvane.1.log, so the planted file is deleted to free its
    // name instead of moving up to number 2.
    EXPECT_FALSE(fileExists(dir / "corvane.2.log"));
    EXPECT_EQ(fileMode(dir / "corvane.1.log"), 0600u);
}

TEST(RotatingLogFiles, WithOneFileRotationStartsOver)
{
    TempDir dir;
    std::string message(3000, 'y');
    RotatingLogFiles files(dir.path, 4096, 1, 168h);
    files.add(line(message));
    // Two lines of over 3000 bytes do not fit into 4096, so this one rotates. With one file there
    // is no numbered name to move to, and the first line is given up.
    files.add(line(message));
    auto current = lines(readText(dir / "corvane.log"));
    ASSERT_EQ(current.size(), 1u);
    EXPECT_FALSE(fileExists(dir / "corvane.1.log"));
}

TEST(RotatingLogFiles, OverlongLineGoesIntoAnEmptyFileAfterRotation)
{
    TempDir dir;
    RotatingLogFiles files(dir.path, 4096, 3, 168h);
    files.add(line("first"));
    // Over maxBytes even after shortening: a long error is cut to 200 characters but a long tag is not.
    files.add(makeRecord(CVLogLevel::info, "m", { .tag = std::string(5000, 't') }));
    EXPECT_EQ(lines(readText(dir / "corvane.1.log")).size(), 1u);
    auto current = readText(dir / "corvane.log");
    // The limit decides when to rotate, not whether a record is accepted: the tag alone has 5000
    // bytes, and the line is still written.
    EXPECT_GT(current.size(), 4096u);
    EXPECT_EQ(lines(current).size(), 1u);
}

TEST(RotatingLogFiles, AnUnfinishedLastLineGetsItsNewline)
{
    TempDir dir;
    writeText(dir / "corvane.log", "{\"cut\":");
    RotatingLogFiles files(dir.path, 4096, 2, 168h);
    files.add(line("next"));
    auto written = lines(readText(dir / "corvane.log"));
    // Without a newline put in first, the new record would be glued to the 7-byte fragment and
    // could not be parsed. The reported size has to count the fragment and that newline too.
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], "{\"cut\":");
    EXPECT_EQ(Value::parse(written[1])["message"], "next");
    EXPECT_EQ(files.currentSize(), static_cast<std::int64_t>(readText(dir / "corvane.log").size()));
}

TEST(RotatingLogFiles, PruningByAgeAndOfLeftoverNumbers)
{
    TempDir dir;
    for (int n : { 0, 1, 2, 3, 17, 18, 19 })
        writeText(n == 0 ? dir / "corvane.log" : dir / ("corvane." + std::to_string(n) + ".log"), "x\n");
    // Numbers 0 and 2 are older than the limit of 7 days and number 1 is younger. The other files
    // are fresh, so their number alone decides: with three files, 3 to 18 go and 19 stays.
    setAge(dir / "corvane.log", 8 * 24h);
    setAge(dir / "corvane.1.log", 6 * 24h);
    setAge(dir / "corvane.2.log", 8 * 24h);
    RotatingLogFiles files(dir.path, 4096, 3, 7 * 24h);
    files.pruneLogFiles();
    EXPECT_FALSE(fileExists(dir / "corvane.log"));
    EXPECT_TRUE(fileExists(dir / "corvane.1.log"));
    EXPECT_FALSE(fileExists(dir / "corvane.2.log"));
    // Numbers from files to files+15 are leftovers of a larger setting.
    EXPECT_FALSE(fileExists(dir / "corvane.3.log"));
    EXPECT_FALSE(fileExists(dir / "corvane.18.log"));
    EXPECT_TRUE(fileExists(dir / "corvane.19.log"));
    EXPECT_EQ(files.failures(), 0);
}

TEST(RotatingLogFiles, FileSystemFailuresAreCountedAndTheNextRecordTriesAgain)
{
    TempDir dir;
    // A regular file where the log directory should be: creating it fails, even for root.
    writeText(dir / "blocked", "");
    RotatingLogFiles files(dir / "blocked/logs", 4096, 2, 168h);
    files.add(line("lost"));
    files.add(line("lost too"));
    EXPECT_EQ(files.failures(), 2);
    EXPECT_FALSE(files.isOpen());

    std::filesystem::remove(dir / "blocked");
    // The earlier records were not queued: after two failures the retry creates the directories
    // and writes this record alone.
    files.add(line("kept"));
    EXPECT_EQ(files.failures(), 2);
    auto written = lines(readText(dir / "blocked/logs/corvane.log"));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(Value::parse(written[0])["message"], "kept");
}

TEST(RotatingLogFiles, ARotationThatFailsLosesOneRecordAndClosesTheFile)
{
    TempDir dir;
    RotatingLogFiles files(dir.path, 4096, 2, 168h);
    files.add(line(std::string(3000, 'a')));
    // corvane.1.log cannot be deleted when it is a non-empty directory.
    std::filesystem::create_directories(dir / "corvane.1.log/inner");
    // This line does not fit beside the first, so corvane.1.log must be deleted before corvane.log
    // can take its name. That fails, and the record is dropped while the first line stays in
    // corvane.log.
    files.add(line(std::string(3000, 'b')));
    EXPECT_EQ(files.failures(), 1);
    EXPECT_FALSE(files.isOpen());
    std::filesystem::remove_all(dir / "corvane.1.log");
    // The reopened file still holds the first line, so this add runs into the same rotation, which
    // now succeeds: 'a' moves to number 1 and 'c' starts the new file.
    files.add(line(std::string(3000, 'c')));
    EXPECT_EQ(files.failures(), 1);
    EXPECT_EQ(Value::parse(lines(readText(dir / "corvane.1.log"))[0])["message"], std::string(3000, 'a'));
    EXPECT_EQ(Value::parse(lines(readText(dir / "corvane.log"))[0])["message"], std::string(3000, 'c'));
}

TEST(EncodeLogLine, ShortLinesAreTheRecordJson)
{
    auto record = makeRecord(CVLogLevel::info, "hello");
    EXPECT_EQ(encodeLogLine(*record, 4096), dumpValue(record->toJson()) + "\n");
}

TEST(EncodeLogLine, LongLinesLoseContextAndStackAndCutTheMessage)
{
    auto record = makeRecord(CVLogLevel::error, std::string(10000, 'm'),
        { .tag = "t", .context = { { "big", std::string(3000, 'c') } }, .error = "e", .stack = std::string(3000, 's') });
    std::string encoded = encodeLogLine(*record, 4096);
    Value map = Value::parse(encoded);
    EXPECT_FALSE(map.contains("context"));
    EXPECT_FALSE(map.contains("stack"));
    EXPECT_EQ(map["error"], "e");
    EXPECT_EQ(map["tag"], "t");
    // The skeleton (message "") plus its newline, then 27 bytes for the marker and margin.
    Value skeleton = record->toJson();
    skeleton.erase("context");
    skeleton.erase("stack");
    skeleton["message"] = "";
    // Half of what is left goes to the message: if the skeleton and newline took 150 bytes, 4096 -
    // 150 - 27 = 3919, and 3919 / 2 keeps 1959 characters.
    std::int64_t budget = 4096 - static_cast<std::int64_t>(dumpValue(skeleton).size() + 1) - 27;
    EXPECT_EQ(map["message"], std::string(budget / 2, 'm') + "[truncated]");
    EXPECT_LE(encoded.size(), 4096u);
    EXPECT_EQ(encoded.back(), '\n');
}

TEST(EncodeLogLine, ACharacterCutAtTheBoundaryDisappears)
{
    // Find the cap at which the kept prefix ends inside the first "é" (2 bytes).
    std::string message = "ab";
    for (int i = 0; i < 3000; ++i)
        message += "\xC3\xA9";
    auto record = makeRecord(CVLogLevel::info, message);
    Value skeleton = record->toJson();
    skeleton["message"] = "";
    auto skeletonLength = static_cast<std::int64_t>(dumpValue(skeleton).size() + 1);
    // keep = 3: "ab" and half of the first "é".
    std::int64_t cap = skeletonLength + 27 + 6;
    // The budget left after the skeleton and the 27 bytes is 6, and half of it, 3, is kept; two
    // more bytes of cap make it 8 and 4.
    Value map = Value::parse(encodeLogLine(*record, cap));
    EXPECT_EQ(map["message"], "ab[truncated]");
    // keep = 4: "ab" and the whole "é".
    map = Value::parse(encodeLogLine(*record, cap + 2));
    EXPECT_EQ(map["message"], "ab\xC3\xA9[truncated]");
}

TEST(EncodeLogLine, ErrorsOverTwoHundredCharactersAreCut)
{
    struct Case {
        std::string error;
        std::string expected;
    };
    // 200 characters but 400 bytes: a limit counted in bytes would cut this one.
    std::string twoHundred;
    for (int i = 0; i < 200; ++i)
        twoHundred += "\xC3\xA9";
    const Case cases[] = {
        { std::string(200, 'e'), std::string(200, 'e') },
        { std::string(201, 'e'), std::string(200, 'e') + "[truncated]" },
        { twoHundred, twoHundred },
        { twoHundred + "x", twoHundred + "[truncated]" },
    };
    for (const auto& c : cases) {
        // The message of 8000 characters forces the shortening; the error limit applies on that
        // path alone.
        auto record = makeRecord(CVLogLevel::error, std::string(8000, 'm'), { .error = c.error });
        Value map = Value::parse(encodeLogLine(*record, 4096));
        EXPECT_EQ(map["error"], c.expected);
    }
    // Short lines keep their whole error.
    auto shortLine = makeRecord(CVLogLevel::error, "m", { .error = std::string(201, 'e') });
    EXPECT_EQ(Value::parse(encodeLogLine(*shortLine, 4096))["error"], std::string(201, 'e'));
}

TEST(EncodeLogLine, NoBudgetKeepsOnlyTheMarker)
{
    // The tag alone is over the cap, so the budget is negative and must count as zero kept
    // characters instead of becoming a huge length.
    auto record = makeRecord(CVLogLevel::info, std::string(5000, 'm'), { .tag = std::string(4100, 't') });
    EXPECT_EQ(Value::parse(encodeLogLine(*record, 4096))["message"], "[truncated]");
}
