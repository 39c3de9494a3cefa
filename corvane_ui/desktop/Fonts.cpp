/*
 * Lists the TrueType and CFF faces fontconfig knows and hands out the bytes of a chosen one as a
 * standalone font. listFontFaces adds the file of each listed face to a shared set of paths, and
 * readFontFace refuses a path outside that set, so a listing has to come before a read. The file
 * is then read on a worker, and extractFontFace returns a single font as it is or rebuilds one
 * face of a collection with its own table directory.
 */
#include "corvane_ui/desktop/Fonts.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Files.h"
#include "corvane_core/support/Task.h"
#include "corvane_ui/desktop/Args.h"
#include "corvane_ui/desktop/BindingTable.h"

#include <fontconfig/fontconfig.h>

#include <cstring>
#include <memory>

namespace cv {

namespace {

// A font file larger than this is refused rather than read whole.
constexpr std::size_t kMaxFontFileBytes = 256u << 20;

// Listings add to this set and nothing here removes from it, so a path stays readable after a
// later listing no longer contains it. Paths are matched as exact strings.
std::set<std::string>& readablePaths()
{
    static std::set<std::string> paths;
    return paths;
}

// Takes the first value of the property. The string belongs to the pattern, so it is copied to
// outlive the font set.
std::optional<std::string> fontString(FcPattern* pattern, const char* object)
{
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || !value)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(value));
}

// Gives none when the property is missing or cannot be had as an integer; callers supply their own
// default, such as width 100 or index 0.
std::optional<int> fontInteger(FcPattern* pattern, const char* object)
{
    int value = 0;
    if (FcPatternGetInteger(pattern, object, 0, &value) != FcResultMatch)
        return std::nullopt;
    return value;
}

// Destroying the set also destroys the patterns in it, so a font pointer taken from it is valid
// only while the set lives.
struct FontSetDeleter {
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
struct PatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct ObjectSetDeleter {
    void operator()(FcObjectSet* objects) const { FcObjectSetDestroy(objects); }
};

// Big-endian, as font files store numbers. There is no bounds check: callers make sure that four
// bytes lie at the position. The 64-bit result lets later sums of offsets and lengths go past 32
// bits without wrapping.
std::uint64_t read32(const Bytes& bytes, std::uint64_t at)
{
    return (std::uint64_t(bytes[at]) << 24) | (std::uint64_t(bytes[at + 1]) << 16) | (std::uint64_t(bytes[at + 2]) << 8) | bytes[at + 3];
}

std::uint64_t read16(const Bytes& bytes, std::uint64_t at) { return (std::uint64_t(bytes[at]) << 8) | bytes[at + 1]; }

void write32(Bytes& bytes, std::uint64_t at, std::uint64_t value)
{
    bytes[at] = std::uint8_t(value >> 24);
    bytes[at + 1] = std::uint8_t(value >> 16);
    bytes[at + 2] = std::uint8_t(value >> 8);
    bytes[at + 3] = std::uint8_t(value);
}

// Rounds up to a multiple of four, the alignment of font tables: 5 becomes 8, while 0 and 8 stay.
std::uint64_t padded(std::uint64_t length) { return (length + 3) & ~std::uint64_t(3); }

// Packs a tag in the byte order read32 uses so that the two compare directly: "OTTO" is
// 0x4F54544F.
constexpr std::uint64_t fourCC(const char (&text)[5])
{
    return (std::uint64_t(std::uint8_t(text[0])) << 24) | (std::uint64_t(std::uint8_t(text[1])) << 16) | (std::uint64_t(std::uint8_t(text[2])) << 8)
        | std::uint8_t(text[3]);
}

FormatError cutShort() { return FormatError("The font file is cut short."); }
FormatError notAFont() { return FormatError("Not a TrueType or OpenType font."); }

ArgumentError indexOutOfRange(std::int64_t index, std::int64_t last)
{
    return ArgumentError("Not in inclusive range 0.." + std::to_string(last), "index", std::to_string(index));
}

Task<Value> readFontFace(Value argument)
{
    Value map = argMap(argument);
    const Value* pathValue = findMember(map, "path");
    // A path that is missing or not a string becomes empty here and is refused by the check below.
    std::string path = pathValue && pathValue->is_string() ? pathValue->get<std::string>() : std::string();
    if (!pathValue || !pathValue->is_string() || !readablePaths().count(path))
        throw argumentError("fonts.read",
            "fonts.read reads only the font files fonts.faces listed, not " + (pathValue ? valueTextForm(*pathValue) : std::string("null")) + ".");
    // A missing index, or one that is not an integer, is the first face.
    std::int64_t index = integerOnly(map, "index").value_or(0);
    // The lambda owns a copy of the path. Only the read happens in it; the face is extracted after
    // the coroutine resumes, and that is also where a bad index is found.
    Task<std::string> reading = runOnWorker([path] {
        auto bytes = readFileCapped(path, kMaxFontFileBytes, FileLinks::follow);
        if (!bytes)
            throw StateError("Cannot read " + path + ": No such file or directory");
        return std::move(*bytes);
    });
    std::string bytes = co_await reading;
    co_return bytesValue(extractFontFace(Bytes(bytes.begin(), bytes.end()), index));
}

} // namespace

// Maps a fontconfig weight to an OpenType class by the first step not below it, so the steps must
// stay in ascending order. 80 gives 400, 81 gives 500, and above 205 it is 900.
int openTypeWeightClass(int weight)
{
    static constexpr std::pair<int, int> kSteps[] = { { 0, 100 }, { 40, 200 }, { 50, 300 }, { 80, 400 }, { 100, 500 }, { 180, 600 }, { 200, 700 },
        { 205, 800 } };
    for (auto [upTo, weightClass] : kSteps)
        if (weight <= upTo)
            return weightClass;
    return 900;
}

int openTypeWidthClass(int width)
{
    // Upper bounds about midway between fontconfig's width values, so that odd widths go to the
    // nearest class. The normal width 100 passes 93 but not 106, the fifth bound, and gives class
    // 5.
    static constexpr int kUpTo[] = { 56, 68, 81, 93, 106, 119, 137, 175 };
    for (int i = 0; i < 8; ++i)
        if (width <= kUpTo[i])
            return i + 1;
    return 9;
}

Value listFontFaces()
{
    Value faces = Value::array();
    // A fontconfig failure gives an empty list rather than an error, as does a missing font set
    // below.
    if (!FcInit())
        return Value { { "faces", faces } };
    std::unique_ptr<FcPattern, PatternDeleter> pattern(FcPatternCreate());
    std::unique_ptr<FcObjectSet, ObjectSetDeleter> objects(FcObjectSetCreate());
    // The empty pattern matches all fonts, and the results carry only the properties named here.
    // One read in the loop below but not named here would come back as none.
    for (const char* object : { FC_FAMILY, FC_STYLE, FC_FILE, FC_WEIGHT, FC_SLANT, FC_WIDTH, FC_INDEX, FC_FONTFORMAT })
        FcObjectSetAdd(objects.get(), object);
    std::unique_ptr<FcFontSet, FontSetDeleter> set(FcFontList(nullptr, pattern.get(), objects.get()));
    if (!set)
        return Value { { "faces", faces } };
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* font = set->fonts[i];
        auto family = fontString(font, FC_FAMILY);
        auto file = fontString(font, FC_FILE);
        if (!family || !file)
            continue;
        std::string format = fontString(font, FC_FONTFORMAT).value_or("");
        // Other formats, such as Type 1 and bitmap fonts, are left out, because extractFontFace
        // handles only TrueType and OpenType files.
        if (format != "TrueType" && format != "CFF")
            continue;
        int index = fontInteger(font, FC_INDEX).value_or(0);
        // Named instances of variable fonts sit above 65535.
        if (index < 0 || index > 65535)
            continue;
        auto weight = fontInteger(font, FC_WEIGHT);
        auto slant = fontInteger(font, FC_SLANT);
        Value face = Value::object();
        face["family"] = *family;
        face["style"] = fontString(font, FC_STYLE).value_or("Regular");
        face["weight"] = weight ? FcWeightToOpenType(*weight) : 400;
        // Roman is 0 in fontconfig, so oblique faces count as italic too.
        face["italic"] = slant.value_or(0) != 0;
        face["width"] = openTypeWidthClass(fontInteger(font, FC_WIDTH).value_or(100));
        face["path"] = *file;
        face["index"] = index;
        faces.push_back(std::move(face));
    }
    // Runs before the list is moved into the result. The faces of one collection share a path,
    // which the set keeps once.
    for (auto& face : faces)
        readablePaths().insert(face["path"].get<std::string>());
    return Value { { "faces", std::move(faces) } };
}

const std::set<std::string>& fontsReadablePaths() { return readablePaths(); }

Bytes extractFontFace(const Bytes& file, std::int64_t index)
{
    const std::uint64_t size = file.size();
    if (size < 12)
        throw cutShort();
    std::uint64_t kind = read32(file, 0);
    // A file with a single font is returned unchanged, and only index 0 fits it.
    if (kind == 0x00010000 || kind == fourCC("OTTO") || kind == fourCC("true")) {
        if (index != 0)
            throw indexOutOfRange(index, 0);
        return file;
    }
    if (kind != fourCC("ttcf"))
        throw notAFont();

    // A collection has its font count at byte 8 and then, from byte 12, one 32-bit offset per
    // font: the offset of index 1 is at byte 16.
    std::uint64_t fonts = read32(file, 8);
    if (index < 0 || static_cast<std::uint64_t>(index) >= fonts)
        throw indexOutOfRange(index, static_cast<std::int64_t>(fonts) - 1);
    if (size < 16 + 4 * fonts)
        throw cutShort();
    std::uint64_t base = read32(file, 12 + 4 * static_cast<std::uint64_t>(index));
    // The face's directory and every record lie in the file before anything is read from them.
    if (base + 12 > size)
        throw cutShort();
    std::uint64_t tables = read16(file, base + 4);
    // A 12-byte header and 16 bytes per table: 10 tables take 172 bytes, which is where the first
    // table goes in the rebuilt font.
    std::uint64_t directory = 12 + 16 * tables;
    if (base + directory > size)
        throw cutShort();
    // The first pass checks each record and adds up the output size, so the copying pass below can
    // do without checks. Both loops must use the same padding, or the copies would not fit the
    // buffer.
    std::uint64_t total = directory;
    for (std::uint64_t j = 0; j < tables; ++j) {
        std::uint64_t record = base + 12 + 16 * j;
        std::uint64_t offset = read32(file, record + 8);
        std::uint64_t length = read32(file, record + 12);
        if (offset + length > size)
            throw FormatError("A table runs past the end of the file.");
        total += padded(length);
        // A directory naming more bytes than the file holds (one table listed many times) is no font.
        if (total > size)
            throw notAFont();
    }

    // Filled with zeros, so the padding after each table needs no writing.
    Bytes out(total, 0);
    // The header can be copied as it is because the number of tables does not change.
    std::memcpy(out.data(), file.data() + base, 12);
    std::uint64_t cursor = directory;
    for (std::uint64_t j = 0; j < tables; ++j) {
        std::uint64_t record = base + 12 + 16 * j;
        std::uint64_t offset = read32(file, record + 8);
        std::uint64_t length = read32(file, record + 12);
        std::memcpy(out.data() + 12 + 16 * j, file.data() + record, 16);
        // Offsets in a collection count from the start of the whole file, so only this field of
        // the record is rewritten; tag, checksum and length still fit the copied table. With 10
        // tables and a first one of 54 bytes, the offsets are 172 and then 228.
        write32(out, 12 + 16 * j + 8, cursor);
        std::memcpy(out.data() + cursor, file.data() + offset, length);
        cursor += padded(length);
    }
    return out;
}

void registerFontBindings(DesktopContext& context)
{
    context.registerMethodSync("fonts.faces", [](Value) -> Value { return listFontFaces(); });
    context.registerMethod("fonts.read", readFontFace);
}

} // namespace cv
