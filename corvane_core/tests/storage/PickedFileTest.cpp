/*
 * Exercises file picking from the native answer through to the bytes read. A test registers a fake
 * "media.pick" binding, calls CVFileStorage::pick, and hands the returned task to finish or
 * failureText together with the scheduler. The picker's loosely typed answer must come out as
 * CVPickedFile entries, whose contents are then read from inline bytes or from a path. The binding
 * registry is a process-wide singleton, so the fixture empties it before and after each test.
 */
#include "corvane_core/storage/PickedFile.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"

#include "StorageTestSupport.h"

#include <fstream>

using namespace cv;
using cv::test::failureText;
using cv::test::finish;
using cv::test::TemporaryDirectory;

namespace {

class Picking : public ::testing::Test {
protected:
    void SetUp() override { NativeBindingRegistry::instance().clearForTesting(); }
    void TearDown() override { NativeBindingRegistry::instance().clearForTesting(); }

    // Registers a picker that records its argument and answers the value.
    void pickerAnswers(Value answer)
    {
        // The lambda keeps a pointer to this fixture, so the binding must not outlive it; TearDown
        // drops it by clearing the registry.
        registerNativeBindingSync("media.pick", [this, answer](Value argument) {
            arguments.push_back(argument);
            return answer;
        });
    }

    std::vector<Value> arguments;
    ScopedVirtualScheduler loop;
    TemporaryDirectory temp;
};

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

} // namespace

TEST_F(Picking, WithoutAPickerBindingItIsUnsupported)
{
    auto task = CVFileStorage::pick();
    EXPECT_EQ(failureText(task, *loop),
        "Unsupported operation: CV.Platform.fileStorage.pick: this target has no file picker binding (media.pick).");
}

TEST_F(Picking, AnswersBecomePickedFilesInOrder)
{
    std::string path = temp / "a.conf";
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // anything reads it.
    std::ofstream(path) << "[Interface]\n";
    pickerAnswers(Value::array({
        Value { { "path", path }, { "type", "file" } },
        "not a map",
        Value { { "name", "qr.png" }, { "bytes", Value::array({ 137, 80, 78, 71 }) } },
        Value { { "name", 7 }, { "path", "C:\\Users\\u\\b.ovpn" } },
        Value { { "bytes", bytesValue(Bytes { 1, 2 }) } },
    }));
    auto task = CVFileStorage::pick("image", true);
    auto files = finish(task, *loop);
    ASSERT_EQ(arguments.size(), 1u);
    EXPECT_EQ(arguments[0], (Value { { "type", "image" }, { "multiple", true } }));
    // Five entries went in and four come out: the bare string is skipped without failing the pick,
    // so qr.png moves up to index 1.
    ASSERT_EQ(files.size(), 4u);

    // With no name in the answer, the last component of the path is used.
    EXPECT_EQ(files[0].name, "a.conf");
    EXPECT_EQ(files[0].path, path);
    EXPECT_FALSE(files[0].bytes);
    auto fromDisk = files[0].readBytes();
    EXPECT_EQ(text(finish(fromDisk, *loop)), "[Interface]\n");

    EXPECT_EQ(files[1].name, "qr.png");
    EXPECT_FALSE(files[1].path);
    auto inline_ = files[1].readBytes();
    EXPECT_EQ(finish(inline_, *loop), (Bytes { 137, 80, 78, 71 }));

    // A numeric name is turned into text, while an entry with neither name nor path keeps an empty
    // name.
    EXPECT_EQ(files[2].name, "7");
    EXPECT_EQ(files[2].path, "C:\\Users\\u\\b.ovpn");
    EXPECT_EQ(files[3].name, "");
    EXPECT_EQ(files[3].bytes, (Bytes { 1, 2 }));
}

TEST_F(Picking, NothingPickedAndOddAnswers)
{
    // Null, a bare string, a map and an empty list all count as nothing picked, not as an error.
    for (Value answer : { Value(nullptr), Value("a.conf"), Value::object(), Value::array() }) {
        NativeBindingRegistry::instance().clearForTesting();
        pickerAnswers(answer);
        auto task = CVFileStorage::pick();
        EXPECT_TRUE(finish(task, *loop).empty()) << answer.dump();
    }
    // The list grows across the rounds, so the last entry belongs to the final call; it shows the
    // defaults pick sends when called without arguments.
    EXPECT_EQ(arguments.back(), (Value { { "type", "any" }, { "multiple", false } }));
}

TEST_F(Picking, ByteValuesOutOfRangeAreRefused)
{
    // Bytes are not coerced: 256 and -1 miss the range, 1.5 is not whole, and "7" is text.
    for (Value bad : { Value(256), Value(-1), Value(1.5), Value("7") }) {
        NativeBindingRegistry::instance().clearForTesting();
        pickerAnswers(Value::array({ Value { { "name", "x.bin" }, { "bytes", Value::array({ 1, bad }) } } }));
        auto task = CVFileStorage::pick();
        // Searching with rfind from position 0 makes this a prefix check, leaving the rest of the
        // message free.
        EXPECT_EQ(failureText(task, *loop).rfind("Format error: The picked file \"x.bin\" has a byte value outside 0 to 255", 0), 0u)
            << bad.dump();
    }
}

TEST_F(Picking, ReadingBytes)
{
    CVPickedFile empty { "nothing.conf", std::nullopt, std::nullopt };
    auto none = empty.readBytes();
    EXPECT_EQ(failureText(none, *loop), "Bad state: The picked file \"nothing.conf\" carries neither bytes nor a path.");

    std::string path = temp / "big.bin";
    std::ofstream(path) << std::string(100, 'x');
    CVPickedFile big { "big.bin", path, std::nullopt };
    // The limit is inclusive: 100 bytes fail against 99 but pass against 100 below.
    auto capped = big.readBytes(99);
    EXPECT_EQ(failureText(capped, *loop), "Bad state: File too large: " + path);
    auto whole = readFileBytes(path, 100);
    EXPECT_EQ(finish(whole, *loop).size(), 100u);
    auto missing = readFileBytes(temp / "gone.conf");
    EXPECT_EQ(failureText(missing, *loop), "Bad state: Cannot open " + (temp / "gone.conf") + ": No such file or directory");
}
