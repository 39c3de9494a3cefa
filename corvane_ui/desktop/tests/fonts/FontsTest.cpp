// Installed fonts without a display: the face cutter on byte fixtures (crafted directories included),
// the listing under a fontconfig configuration of our own, "fonts.read" and the class tables.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_ui/desktop/BindingTable.h"
#include "corvane_ui/desktop/Fonts.h"
#include "corvane_ui/desktop/tests/support/DesktopHarness.h"

// fcfreetype.h needs fontconfig.h first.
#include <fontconfig/fontconfig.h>

#include <fontconfig/fcfreetype.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

namespace cv {
namespace {

using namespace cv::testing;

// Cuts faces out of font files built in memory, lists and reads fonts under a private fontconfig
// configuration, and checks the weight and width classes. makeSfnt lays out a single font,
// tablesOf takes one apart and makeCollection joins several, so the tests can compare
// extractFontFace with known parts. A global environment writes a small font folder and points
// fontconfig at it before the tests run. The Fonts fixture then registers the bindings anew for
// each test. The test that reads before any listing has to run before the others of its suite,
// because it expects no readable paths yet.
void put32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    // Highest byte first, as sfnt files store numbers: 0x00010000 becomes 00 01 00 00. There is no
    // bounds check, so the four bytes must already exist.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = std::uint8_t(value >> (24 - 8 * i));
}
void put16(Bytes& bytes, std::size_t at, std::uint16_t value)
{
    bytes[at] = std::uint8_t(value >> 8);
    bytes[at + 1] = std::uint8_t(value);
}
std::uint32_t get32(const Bytes& bytes, std::size_t at)
{
    // Widened before shifting, because a byte is promoted to a signed int and one of 0x80 or more
    // moved up by 24 bits would not fit.
    return (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) | (std::uint32_t(bytes[at + 2]) << 8) | bytes[at + 3];
}
std::uint16_t get16(const Bytes& bytes, std::size_t at) { return std::uint16_t((bytes[at] << 8) | bytes[at + 1]); }
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The tag must have four characters, since a directory record leaves room for exactly that many.
// The data is kept without padding, which makeSfnt adds.
struct Table {
    std::string tag;
    Bytes data;
};

// The tables of a single sfnt, in directory order.
std::vector<Table> tablesOf(const Bytes& font)
{
    std::vector<Table> tables;
    for (std::size_t j = 0; j < get16(font, 4); ++j) {
        // A 12-byte header is followed by 16-byte records: tag, then checksum at 4, offset at 8
        // and length at 12. Record 2 thus starts at byte 44. Offsets and lengths are used
        // unchecked, so the font must be well formed.
        std::size_t record = 12 + 16 * j;
        std::uint32_t offset = get32(font, record + 8), length = get32(font, record + 12);
        tables.push_back({ std::string(font.begin() + record, font.begin() + record + 4), Bytes(font.begin() + offset, font.begin() + offset + length) });
    }
    return tables;
}

// A single sfnt with the tables, each at a 4-byte boundary.
Bytes makeSfnt(const std::vector<Table>& tables, std::uint32_t version = 0x00010000)
{
    std::size_t directory = 12 + 16 * tables.size();
    Bytes font(directory, 0);
    put32(font, 0, version);
    put16(font, 4, std::uint16_t(tables.size()));
    put16(font, 6, 16);
    for (std::size_t j = 0; j < tables.size(); ++j) {
        std::size_t record = 12 + 16 * j;
        std::copy(tables[j].tag.begin(), tables[j].tag.end(), font.begin() + record);
        // A marker, not a computed checksum. It differs from table to table, so a later test can
        // tell that the value was copied with the right record.
        put32(font, record + 4, 0x12345678 + std::uint32_t(j));
        // The current end of the font is where the data will start, so the record has to be filled
        // in before the data is appended.
        put32(font, record + 8, std::uint32_t(font.size()));
        put32(font, record + 12, std::uint32_t(tables[j].data.size()));
        font.insert(font.end(), tables[j].data.begin(), tables[j].data.end());
        // Rounds up to a multiple of 4. With two tables the directory ends at 44, a table of 54
        // bytes ends at 98, and the next one starts at 100.
        font.resize((font.size() + 3) & ~std::size_t(3), 0);
    }
    return font;
}

// A collection of single fonts: the header, every face's directory, then the tables (offsets from the
// start of the collection). `gap` bytes of 0xEE lie between tables, so padding that is copied shows.
Bytes makeCollection(const std::vector<Bytes>& faces, std::size_t gap = 0)
{
    // A 12-byte header plus one 4-byte directory offset per face, so 20 bytes for two faces.
    Bytes out(12 + 4 * faces.size(), 0);
    std::copy_n("ttcf", 4, out.begin());
    put32(out, 4, 0x00010000);
    put32(out, 8, std::uint32_t(faces.size()));
    std::vector<std::size_t> directories;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        put32(out, 12 + 4 * f, std::uint32_t(out.size()));
        directories.push_back(out.size());
        std::size_t size = 12 + 16 * get16(faces[f], 4);
        // Copies a face's header and records. Their table offsets still count from the start of
        // the single font until the second loop replaces them.
        out.insert(out.end(), faces[f].begin(), faces[f].begin() + static_cast<std::ptrdiff_t>(size));
    }
    for (std::size_t f = 0; f < faces.size(); ++f) {
        auto tables = tablesOf(faces[f]);
        for (std::size_t j = 0; j < tables.size(); ++j) {
            out.insert(out.end(), gap, 0xEE);
            // Points the record at its table's place in the collection. It must come after the gap
            // is inserted and before the data is.
            put32(out, directories[f] + 12 + 16 * j + 8, std::uint32_t(out.size()));
            out.insert(out.end(), tables[j].data.begin(), tables[j].data.end());
        }
    }
    return out;
}

Bytes readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty result, not an error.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void writeBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string failureText(const Bytes& file, std::int64_t index)
{
    try {
        auto out = extractFontFace(file, index);
        // An unexpected success also becomes a text, so a failed comparison shows how many bytes
        // came back.
        return "answered " + std::to_string(out.size()) + " bytes";
    } catch (const std::exception& error) {
        return errorText(error);
    }
}

const std::string kCutShort = "Format error: The font file is cut short.";
const std::string kNotAFont = "Format error: Not a TrueType or OpenType font.";
const std::string kPastTheEnd = "Format error: A table runs past the end of the file.";

TEST(FontFace, SingleFontsAndFilesThatAreNone)
{
    Bytes single = makeSfnt({ { "head", Bytes(54, 1) }, { "name", text("abcde") } });
    // Index 0 of a single font gives the file back byte for byte, with no new directory.
    EXPECT_EQ(extractFontFace(single, 0), single);
    for (std::uint32_t version : { 0x4F54544Fu /* OTTO */, 0x74727565u /* true */ }) {
        Bytes other = makeSfnt({ { "CFF ", Bytes(9, 2) } }, version);
        EXPECT_EQ(extractFontFace(other, 0), other);
    }
    // A single font has the one index 0. Eight bytes are too few for the 12-byte header, while the
    // wOFF data and the 16-character SVG text are long enough for their first four bytes to be
    // judged.
    const std::vector<std::tuple<Bytes, std::int64_t, std::string>> cases = {
        { single, 1, "Invalid argument (index): Not in inclusive range 0..0: 1" },
        { single, -1, "Invalid argument (index): Not in inclusive range 0..0: -1" },
        { Bytes(8, 0), 0, kCutShort },
        { Bytes {}, 0, kCutShort },
        { [] { Bytes woff = text("wOFF"); woff.resize(64, 0); return woff; }(), 0, kNotAFont },
        { text("<svg>hello</svg>"), 0, kNotAFont },
    };
    for (auto& [file, index, expected] : cases) {
        SCOPED_TRACE(std::to_string(file.size()) + " bytes, index " + std::to_string(index));
        EXPECT_EQ(failureText(file, index), expected);
    }
}

TEST(FontFace, AFaceOfACollectionGetsItsOwnDirectoryAndAlignedTables)
{
    // Stands in front so that the tested face is not the first one, and its tables must not turn
    // up in the result.
    Bytes first = makeSfnt({ { "head", Bytes(54, 1) }, { "loca", Bytes(10, 2) } });
    // Lengths that need padding, so the copy must not drag the collection's bytes along.
    std::vector<Table> tables = { { "cmap", text("12345") }, { "glyf", text("abc") }, { "name", text("0123456789ab") } };
    Bytes second = makeSfnt(tables);
    // The gap of 3 puts the second face's tables at 197, 205 and 211, none of them a multiple of
    // 4, so offsets taken over as they are would fail.
    Bytes collection = makeCollection({ first, second }, 3);

    Bytes face = extractFontFace(collection, 1);
    // The following checks build iterators from the answer's own numbers, so a bad size or table
    // count stops the test first.
    ASSERT_LE(face.size(), collection.size());
    EXPECT_TRUE(std::equal(face.begin(), face.begin() + 12, second.begin())) << "the sfnt header as it was";
    ASSERT_EQ(get16(face, 4), tables.size());
    // Worked through, the directory takes 60 bytes. "cmap" with 5 bytes lies at 60, "glyf" with 3
    // at 68 and "name" with 12 at 72, which makes a face of 84 bytes.
    std::size_t expectedOffset = 12 + 16 * tables.size();
    for (std::size_t j = 0; j < tables.size(); ++j) {
        SCOPED_TRACE(tables[j].tag);
        std::size_t record = 12 + 16 * j;
        EXPECT_EQ(std::string(face.begin() + record, face.begin() + record + 4), tables[j].tag);
        EXPECT_EQ(get32(face, record + 4), get32(second, record + 4)) << "the checksum is kept";
        std::uint32_t offset = get32(face, record + 8), length = get32(face, record + 12);
        EXPECT_EQ(offset, expectedOffset);
        EXPECT_EQ(offset % 4, 0u);
        EXPECT_EQ(Bytes(face.begin() + offset, face.begin() + offset + length), tables[j].data);
        // For "cmap" these are bytes 65 to 67. A copy that simply rounded the length up would
        // bring 0xEE from the gap along.
        for (std::size_t pad = offset + length; pad < ((offset + length + 3) & ~3u); ++pad)
            EXPECT_EQ(face[pad], 0) << "padding at " << pad;
        expectedOffset = (offset + length + 3) & ~3u;
    }
    EXPECT_EQ(face.size(), expectedOffset);
    // The other face still comes out with its own two tables, and the index range in the message
    // grows with the number of faces.
    EXPECT_EQ(tablesOf(extractFontFace(collection, 0)).size(), 2u);
    EXPECT_EQ(failureText(collection, 2), "Invalid argument (index): Not in inclusive range 0..1: 2");
}

TEST(FontFace, CraftedDirectoriesAreFormatErrorsWithinTheFile)
{
    Bytes face = makeSfnt({ { "head", Bytes(54, 1) }, { "glyf", Bytes(1000, 3) } });
    Bytes collection = makeCollection({ face });
    std::size_t directory = get32(collection, 12);
    // With one face the directory starts at 16, so the second record, that of "glyf", is at 44.
    // The tables follow at 60 and 114, and the file ends at 1114.
    std::size_t secondRecord = directory + 12 + 16;
    // Each case damages a fresh copy, so a file differs from the good collection in that one
    // respect.
    auto edited = [&](auto edit) {
        Bytes copy = collection;
        edit(copy);
        return copy;
    };
    // One table listed thousands of times: every record in range, the sum far beyond the file.
    Bytes repeated = collection;
    {
        const std::size_t copies = 4000;
        Bytes records;
        // The 4000 copies of the "glyf" record go in front of the original two, which then fall
        // outside the new table count.
        for (std::size_t j = 0; j < copies; ++j)
            records.insert(records.end(), collection.begin() + secondRecord, collection.begin() + secondRecord + 16);
        repeated.insert(repeated.begin() + directory + 12, records.begin(), records.end());
        // The inserted records take 64000 bytes, so the file grows to 65114, and the offset 114
        // has to become 64114 to meet the data again. Each record is then valid by itself, but
        // together they ask for 4,000,000 bytes.
        put16(repeated, directory + 4, std::uint16_t(copies));
        // The tables moved behind the inserted records.
        for (std::size_t j = 0; j < copies; ++j)
            put32(repeated, directory + 12 + 16 * j + 8, get32(repeated, directory + 12 + 16 * j + 8) + std::uint32_t(records.size()));
    }
    // The length in the first case equals the file size, so it overshoots from any offset above 0.
    // The last four bytes cannot hold a 12-byte directory header, and 65535 tables would need a
    // directory of 1,048,572 bytes.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        { "past the end", edited([&](Bytes& b) { put32(b, secondRecord + 12, std::uint32_t(b.size())); }) },
        { "offset plus length wraps 32 bits", edited([&](Bytes& b) {
             // In 32 bits 0xFFFFFFF0 plus 0x20 gives 0x10, which looks like a place inside the
             // file. The sum has to be checked in a way that cannot wrap.
             put32(b, secondRecord + 8, 0xFFFFFFF0u);
             put32(b, secondRecord + 12, 0x20u);
         }) },
        { "directory beyond the file", edited([&](Bytes& b) { put32(b, 12, 0xFFFFFF00u); }) },
        { "directory at the last bytes", edited([&](Bytes& b) { put32(b, 12, std::uint32_t(b.size() - 4)); }) },
        { "65535 tables", edited([&](Bytes& b) { put16(b, directory + 4, 0xFFFF); }) },
        { "numFonts huge", edited([&](Bytes& b) { put32(b, 8, 0xFFFFFFFFu); }) },
        { "one table listed thousands of times", repeated },
    };
    // Kept apart from the files and looked up by name, so a case without an entry here makes at()
    // throw.
    const std::map<std::string, std::string> expected = {
        { "past the end", kPastTheEnd },
        { "offset plus length wraps 32 bits", kPastTheEnd },
        { "directory beyond the file", kCutShort },
        { "directory at the last bytes", kCutShort },
        { "65535 tables", kCutShort },
        { "numFonts huge", kCutShort },
        { "one table listed thousands of times", kNotAFont },
    };
    for (auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failureText(file, 0), expected.at(name));
    }
}

TEST(FontClasses, WeightAndWidthTables)
{
    // The values sit at the edges of the steps, whose upper end is included: 80 is still 400 and
    // 81 is already 500, just as 205 gives 800 and 206 gives 900. Anything from 0 down stays at
    // 100.
    const std::vector<std::pair<int, int>> weights = { { -5, 100 }, { 0, 100 }, { 1, 200 }, { 40, 200 }, { 50, 300 }, { 75, 400 }, { 80, 400 },
        { 81, 500 }, { 100, 500 }, { 180, 600 }, { 200, 700 }, { 205, 800 }, { 206, 900 }, { 215, 900 } };
    for (auto [fontconfig, weightClass] : weights)
        EXPECT_EQ(openTypeWeightClass(fontconfig), weightClass) << fontconfig;
    // fontconfig's own conversion agrees at its named weights.
    for (int named : { FC_WEIGHT_THIN, FC_WEIGHT_LIGHT, FC_WEIGHT_REGULAR, FC_WEIGHT_MEDIUM, FC_WEIGHT_BOLD, FC_WEIGHT_BLACK })
        EXPECT_EQ(openTypeWeightClass(named), FcWeightToOpenType(named)) << named;

    // Steps with an included upper end again: 56 gives class 1 and 57 class 2, 106 gives 5 and 107
    // gives 6.
    const std::vector<std::pair<int, int>> widths = { { 0, 1 }, { 50, 1 }, { 56, 1 }, { 57, 2 }, { 68, 2 }, { 75, 3 }, { 87, 4 }, { 93, 4 },
        { 100, 5 }, { 106, 5 }, { 107, 6 }, { 113, 6 }, { 125, 7 }, { 137, 7 }, { 150, 8 }, { 175, 8 }, { 176, 9 }, { 200, 9 } };
    for (auto [fontconfig, widthClass] : widths)
        EXPECT_EQ(openTypeWidthClass(fontconfig), widthClass) << fontconfig;
}

// The font folder of the configuration the whole process uses: copies of two DejaVu faces, the
// first made italic, a collection of the two, and a BDF bitmap font.
struct FontFolder {
    // Empty as long as the environment has not set the folder up. Its TearDown and the Fonts
    // fixture both go by that.
    std::string root;
    std::string regular, bold, collection, bitmap;
};

FontFolder& fontFolder()
{
    // A function-local static is created on first use, so the environment and the tests share one
    // folder whatever the order of static initialisation.
    static FontFolder folder;
    return folder;
}

// A bitmap font with a single glyph. The listing test uses it to tell what fontconfig knows from
// what fonts.faces answers.
const char* kBdf = R"(STARTFONT 2.1
FONT -misc-cvbitmap-medium-r-normal--8-80-75-75-c-80-iso10646-1
SIZE 8 75 75
FONTBOUNDINGBOX 8 8 0 0
STARTPROPERTIES 3
FAMILY_NAME "CvBitmap"
FONT_ASCENT 8
FONT_DESCENT 0
ENDPROPERTIES
CHARS 1
STARTCHAR A
ENCODING 65
SWIDTH 500 0
DWIDTH 8 0
BBX 8 8 0 0
BITMAP
18
24
42
42
7E
42
42
00
ENDCHAR
ENDFONT
)";

// Sets the italic bits of a single sfnt (OS/2 fsSelection bit 0, head macStyle bit 1).
Bytes madeItalic(Bytes font)
{
    // The parameter is a copy that is edited in place. No length changes, so the directory stays
    // valid, and the checksums are left as they were.
    for (std::size_t j = 0; j < get16(font, 4); ++j) {
        std::size_t record = 12 + 16 * j;
        std::string tag(font.begin() + record, font.begin() + record + 4);
        std::uint32_t offset = get32(font, record + 8);
        if (tag == "OS/2")
            put16(font, offset + 62, get16(font, offset + 62) | 1);
        if (tag == "head")
            put16(font, offset + 44, get16(font, offset + 44) | 2);
    }
    return font;
}

// Whether this run includes a test of this file: the executable also carries other folders' tests,
// which must not see the font configuration.
bool runsTestsOfThisFile()
{
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    // GoogleTest settles should_run from the filter when the run starts. The question therefore
    // belongs in an environment's SetUp and not in static initialisation.
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int i = 0; i < suite.total_test_count(); ++i)
            if (suite.GetTestInfo(i)->should_run() && std::string_view(suite.GetTestInfo(i)->file()) == __FILE__)
                return true;
    }
    return false;
}

class FontconfigEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!runsTestsOfThisFile())
            return;
        auto& folder = fontFolder();
        // mkdtemp writes the chosen name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/cv-fonts-XXXXXX";
        folder.root = mkdtemp(pattern);
        std::filesystem::create_directories(folder.root + "/fonts");
        // The tests need the DejaVu fonts installed in this folder.
        const std::string dejavu = "/usr/share/fonts/truetype/dejavu/";
        folder.regular = folder.root + "/fonts/Sans.ttf";
        folder.bold = folder.root + "/fonts/Sans-Bold.ttf";
        folder.collection = folder.root + "/fonts/Pair.ttc";
        folder.bitmap = folder.root + "/fonts/cvbitmap.bdf";
        // Only this face gets the italic bits, so the listing has one italic and one upright face
        // to tell apart, also inside the collection.
        Bytes regular = madeItalic(readBytes(dejavu + "DejaVuSans.ttf"));
        Bytes bold = readBytes(dejavu + "DejaVuSans-Bold.ttf");
        writeBytes(folder.regular, regular);
        writeBytes(folder.bold, bold);
        writeBytes(folder.collection, makeCollection({ regular, bold }));
        std::ofstream(folder.bitmap) << kBdf;
        // Names just this font folder, so fonts installed on the system stay out of the listing,
        // and keeps the cache under the same root, where TearDown removes it. A rescan interval of
        // 0 turns off fontconfig's automatic checks for changes.
        std::ofstream(folder.root + "/fonts.conf") << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n  <dir>"
                                                   << folder.root << "/fonts</dir>\n  <cachedir>" << folder.root
                                                   << "/cache</cachedir>\n  <rescan><int>0</int></rescan>\n</fontconfig>\n";
        // Before fontconfig first initialises in this process: FcInit reads the configuration once.
        setenv("FONTCONFIG_FILE", (folder.root + "/fonts.conf").c_str(), 1);
    }
    void TearDown() override
    {
        // The root is empty when SetUp returned early, and then there is nothing to remove.
        if (!fontFolder().root.empty())
            std::filesystem::remove_all(fontFolder().root);
    }
};

// The initialiser registers the environment before main starts the tests. GoogleTest takes
// ownership of the object, so it is not deleted here.
[[maybe_unused]] const auto* const kFontconfigEnvironment = ::testing::AddGlobalTestEnvironment(new FontconfigEnvironment);

class Fonts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registry is emptied and the desktop context reset first, so the font bindings of
        // each test start without those of the test before.
        NativeBindingRegistry::instance().clearForTesting();
        DesktopContext::resetForTesting();
        registerFontBindings(desktopContext());
        // Stops the test if the environment did not write the font folder, since the paths used
        // below would be empty.
        ASSERT_FALSE(fontFolder().root.empty());
    }

    static Value faces()
    {
        auto listing = callNativeBinding<Value>("fonts.faces", Value::object());
        // The listing must be complete as soon as the call returns; no main loop is run for it,
        // unlike the reading below.
        EXPECT_TRUE(listing.isDone());
        return listing.result()["faces"];
    }

    // Folds the possible ends of a read into one text: "bytes", the failure's text or a note of
    // what came instead. The out parameter is written only when bytes arrived.
    static std::string readOutcome(Value argument, Bytes* bytes = nullptr)
    {
        auto reading = callNativeBinding<Value>("fonts.read", std::move(argument));
        if (!runUntilDone(reading))
            return "still running";
        if (reading.hasError())
            return failureOf(reading);
        Value answer = reading.result();
        if (!answer.is_binary())
            return "not bytes: " + dumpValue(answer);
        if (bytes)
            *bytes = Bytes(answer.get_binary().begin(), answer.get_binary().end());
        return "bytes";
    }

    // Looks a face up by path and index, so tests do not rely on the order of the listing. Without
    // a match the answer is null, which the is_object checks catch.
    static Value faceAt(const Value& list, const std::string& path, int index)
    {
        for (auto& face : list)
            if (face["path"] == path && face["index"] == index)
                return face;
        return nullptr;
    }
};

TEST_F(Fonts, ReadingBeforeAnyListingIsRefused)
{
    // A listing made earlier in the process would have allowed the collection's path, and the
    // first case would then answer bytes.
    ASSERT_TRUE(fontsReadablePaths().empty()) << "this case runs before any listing of the process";
    // The second path lies outside the private configuration. A path that is not a string appears
    // in the message as its JSON text: 5 as 5, and a missing one as null.
    const std::vector<std::pair<Value, std::string>> cases = {
        { Value { { "path", fontFolder().collection }, { "index", 0 } }, fontFolder().collection },
        { Value { { "path", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf" } }, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf" },
        { Value { { "path", 5 } }, "5" },
        { Value::object(), "null" },
    };
    for (auto& [argument, shown] : cases) {
        SCOPED_TRACE(dumpValue(argument));
        EXPECT_EQ(readOutcome(argument), "Invalid argument(s): fonts.read reads only the font files fonts.faces listed, not " + shown + ".");
    }
}

TEST_F(Fonts, TheListingHoldsTheTrueTypeFacesOfTheConfigurationOnly)
{
    Value list = faces();
    Value first = faceAt(list, fontFolder().collection, 0);
    Value second = faceAt(list, fontFolder().collection, 1);
    ASSERT_TRUE(first.is_object()) << dumpValue(list);
    ASSERT_TRUE(second.is_object()) << dumpValue(list);
    EXPECT_EQ(first["family"], "DejaVu Sans");
    EXPECT_EQ(first["italic"], true);
    EXPECT_EQ(second["weight"], 700);
    EXPECT_EQ(second["italic"], false);
    Value bold = faceAt(list, fontFolder().bold, 0);
    ASSERT_TRUE(bold.is_object());
    EXPECT_EQ(bold["weight"], 700);
    EXPECT_EQ(bold["style"], "Bold");
    EXPECT_EQ(faceAt(list, fontFolder().regular, 0)["italic"], true);
    // The regular file, the bold file and the two faces of the collection; the bitmap font would
    // be the fifth.
    EXPECT_EQ(list.size(), 4u);
    for (auto& face : list) {
        SCOPED_TRACE(dumpValue(face));
        EXPECT_EQ(face["width"], 5);
        std::vector<std::string> keys;
        for (auto& [key, value] : face.items())
            keys.push_back(key);
        // The comparison includes the order of the keys, not just their presence.
        EXPECT_EQ(keys, (std::vector<std::string> { "family", "style", "weight", "italic", "width", "path", "index" }));
    }

    // fontconfig does know the bitmap font; the listing leaves it out.
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_FONTFORMAT, nullptr);
    // A null configuration stands for the current one, and the empty pattern matches any font. The
    // object set limits the answer to file and format.
    FcFontSet* all = FcFontList(nullptr, pattern, objects);
    bool bitmapKnown = false;
    for (int i = 0; all && i < all->nfont; ++i) {
        FcChar8* file = nullptr;
        // The file name belongs to the pattern in the set, so it is compared before the set is
        // destroyed.
        if (FcPatternGetString(all->fonts[i], FC_FILE, 0, &file) == FcResultMatch && fontFolder().bitmap == reinterpret_cast<char*>(file))
            bitmapKnown = true;
    }
    FcFontSetDestroy(all);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    EXPECT_TRUE(bitmapKnown);
    EXPECT_FALSE(fontsReadablePaths().count(fontFolder().bitmap));
    EXPECT_TRUE(fontsReadablePaths().count(fontFolder().collection));
}

TEST_F(Fonts, AListedFaceReadsAsAFontFontconfigLoads)
{
    // The listing has to come first, because it makes the collection's path readable for the calls
    // below.
    Value list = faces();
    Bytes face;
    ASSERT_EQ(readOutcome(Value { { "path", fontFolder().collection }, { "index", 1 } }, &face), "bytes");
    // Written next to the configured fonts folder and not into it, so the cut face does not become
    // a listed font itself.
    std::string cut = fontFolder().root + "/cut.ttf";
    writeBytes(cut, face);
    int count = 0;
    // fontconfig opens the written file on its own and reports how many faces it holds. The answer
    // of 1 shows that the collection header is gone.
    FcPattern* loaded = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(cut.c_str()), 0, nullptr, &count);
    ASSERT_NE(loaded, nullptr);
    FcChar8* family = nullptr;
    ASSERT_EQ(FcPatternGetString(loaded, FC_FAMILY, 0, &family), FcResultMatch);
    EXPECT_EQ(faceAt(list, fontFolder().collection, 1)["family"], reinterpret_cast<char*>(family));
    int weight = 0;
    FcPatternGetInteger(loaded, FC_WEIGHT, 0, &weight);
    EXPECT_EQ(weight, FC_WEIGHT_BOLD);
    FcPatternDestroy(loaded);
    EXPECT_EQ(count, 1);

    // A single font comes back as it is; a missing index, or one that is not an integer, reads as 0.
    Bytes whole;
    ASSERT_EQ(readOutcome(Value { { "path", fontFolder().bold } }, &whole), "bytes");
    EXPECT_EQ(whole, readBytes(fontFolder().bold));
    // If 1.0, "1" or true were taken as 1, the read would end in the range error seen below. The
    // largest unsigned 64-bit number would turn into -1 when forced into a signed one, and that is
    // out of range too.
    for (const Value& index : { Value(1.0), Value("1"), Value(nullptr), Value(true), Value(18446744073709551615ull) }) {
        SCOPED_TRACE(dumpValue(index));
        Bytes first;
        EXPECT_EQ(readOutcome(Value { { "path", fontFolder().bold }, { "index", index } }, &first), "bytes");
        EXPECT_EQ(first, whole);
    }
    EXPECT_EQ(readOutcome(Value { { "path", fontFolder().bold }, { "index", 1 } }), "Invalid argument (index): Not in inclusive range 0..0: 1");

    // A listed file that went away: the file system's error, naming the path.
    std::string aside = fontFolder().bold + ".aside";
    // The path was listed before, so it passes the check for readable files and the failure comes
    // from opening it. The file is moved back before anything is checked, which leaves the folder
    // complete for later tests.
    std::filesystem::rename(fontFolder().bold, aside);
    std::string missing = readOutcome(Value { { "path", fontFolder().bold } });
    std::filesystem::rename(aside, fontFolder().bold);
    EXPECT_NE(missing.find(fontFolder().bold), std::string::npos) << missing;
    // The prefix tells this apart from the refusal of an unlisted path, which begins with "Invalid
    // argument(s)".
    EXPECT_EQ(missing.rfind("Bad state: ", 0), 0u) << missing;
}

} // namespace
} // namespace cv
