/*
 * Holds the support layer to exact results: error texts, JSON reading and dumping, UTF-8 repair,
 * enum and time text, patterns, base64, ids, environment lookups, the startup trace and the
 * lifecycle holder. The JSON tests put one text through both parseValue and the JSON library's own
 * Value::parse, then compare dumps, node types or error messages, with fixed strings where the two
 * may differ. The time tests feed formatUtcTime back into parseUtcTime and probe the limits of the
 * clock type. The environment, trace and lifecycle tests change process-wide state, which tests
 * running later in the same process can see.
 */
#include "corvane_core/support/Bytes.h"
#include "corvane_core/support/Environment.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Lifecycle.h"
#include "corvane_core/support/Regex.h"
#include "corvane_core/support/TextForms.h"
#include "corvane_core/support/Value.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

using namespace cv;

TEST(Errors, TextFormsCarryTheirKindPrefix)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    // ArgumentError has two shapes: with a message alone the prefix says "argument(s)", while a
    // name and a value put the name in parentheses and the value at the end.
    std::vector<Case> cases = {
        { StateError("Tunnel already running").text(), "Bad state: Tunnel already running" },
        { UnsupportedError("no helper").text(), "Unsupported operation: no helper" },
        { ArgumentError("must be positive").text(), "Invalid argument(s): must be positive" },
        { ArgumentError("must be positive", std::string("corvane.logging.file.files"), std::string("0")).text(),
            "Invalid argument (corvane.logging.file.files): must be positive: 0" },
        { FormatError("Invalid rule group").text(), "Format error: Invalid rule group" },
        { TimeoutError("late").text(), "Timeout error: late" },
    };
    for (auto& c : cases)
        EXPECT_EQ(c.text, c.expected);
    // The error is built but not thrown, so its stack must be available without a throw. errorText
    // adds the kind prefix, errorMessage leaves it off, and an exception from outside this family
    // gives its bare what().
    StateError error("x");
    EXPECT_EQ(errorText(error), "Bad state: x");
    EXPECT_EQ(errorMessage(error), "x");
    EXPECT_NE(error.stack().find("#0 "), std::string::npos);
    EXPECT_EQ(errorText(std::runtime_error("plain")), "plain");
}

TEST(Value, DeepEqualityIgnoresKeyOrderNotListOrder)
{
    // Numbers compare by value here, so 1 equals 1.0 although the parsed nodes have different
    // types.
    EXPECT_TRUE(deepEquals(parseValue(R"({"a":1,"b":[1,2]})"), parseValue(R"({"b":[1,2],"a":1.0})")));
    EXPECT_FALSE(deepEquals(parseValue(R"([1,2])"), parseValue(R"([2,1])")));
    // A member holding null is not the same as a missing member.
    EXPECT_FALSE(deepEquals(parseValue(R"({"a":1})"), parseValue(R"({"a":1,"b":null})")));
    EXPECT_FALSE(deepEquals(parseValue(R"("1")"), parseValue("1")));
    EXPECT_TRUE(deepEquals(parseValue("18446744073709551615"), parseValue("18446744073709551615")));
    // -1 and 18446744073709551615 share one 64-bit pattern, so a comparison that casts both sides
    // to a single signedness would wrongly call them equal.
    EXPECT_FALSE(deepEquals(parseValue("-1"), parseValue("18446744073709551615")));
    // Integers and reals stay apart in the document itself.
    EXPECT_TRUE(parseValue("1").is_number_integer());
    EXPECT_TRUE(parseValue("1.0").is_number_float());
    EXPECT_EQ(dumpValue(parseValue(R"({"z":1,"a":2})")), R"({"z":1,"a":2})");
}

TEST(Value, ParseErrorsAndDeepNestingAreFormatErrors)
{
    EXPECT_THROW(parseValue("{"), FormatError);
    EXPECT_THROW(parseValue(""), FormatError);
    // 100000 open brackets must end in an ordinary error; a reader that recursed once per bracket
    // without a limit could exhaust the stack.
    std::string deep(100000, '[');
    EXPECT_THROW(parseValue(deep), FormatError);
    // This text is well formed, so only the default nesting limit can refuse it. With 100 levels
    // accepted below, that limit lies somewhere between the two.
    std::string closed = std::string(600, '[') + std::string(600, ']');
    EXPECT_THROW(parseValue(closed), FormatError);
    std::string fine = std::string(100, '[') + std::string(100, ']');
    EXPECT_NO_THROW(parseValue(fine));
    // The outermost array counts as depth 0: a limit of 1 takes two nested arrays and refuses
    // three.
    EXPECT_NO_THROW(parseValue("[[1]]", 1));
    EXPECT_THROW(parseValue("[[[1]]]", 1), FormatError);
    try {
        // Column 10 is the closing brace, the first character that cannot continue "tru"; the t
        // itself stands in column 7. The library's exception tag must not reach the message.
        parseValue("{\"a\": tru}");
        ADD_FAILURE() << "parsed";
    } catch (const FormatError& error) {
        std::string what = error.what();
        EXPECT_NE(what.find("parse error at line 1, column 10"), std::string::npos) << what;
        EXPECT_EQ(what.find("json.exception"), std::string::npos) << what;
    }
}

TEST(Value, ParsedMapsKeepTheirOrderAndARepeatedKeyTakesItsLastValue)
{
    // The second "y" replaces the value 1 with [3] but stays in the place of the first, between
    // "z" and "z2".
    Value document = parseValue(R"({"z":{"b":[1,{"c":2}],"a":"x"},"y":1,"z2":[],"y":[3],"e":{}})");
    EXPECT_EQ(dumpValue(document), R"({"z":{"b":[1,{"c":2}],"a":"x"},"y":[3],"z2":[],"e":{}})");
    EXPECT_TRUE(document["e"].is_object());
    EXPECT_TRUE(document["z2"].is_array());
    EXPECT_EQ(parseValue("\"text\"").get<std::string>(), "text");
    EXPECT_EQ(parseValue(" null ").is_null(), true);
}

namespace {

// The type of every node, in order, for comparing what two parsers made.
std::string typeShape(const Value& value)
{
    // The type tag is needed because a dump hides some differences: a signed and an unsigned 1
    // print alike. Children follow their parent's tag in stored order, so a changed member order
    // alters the shape too.
    std::string shape = std::to_string(static_cast<int>(value.type()));
    if (value.is_object()) {
        for (const auto& member : value.get_ref<const Value::object_t&>())
            shape += "{" + member.first + ":" + typeShape(member.second) + "}";
    } else if (value.is_array()) {
        for (const auto& item : value)
            shape += "[" + typeShape(item) + "]";
    }
    return shape;
}

} // namespace

TEST(Value, ParseAndCompactDumpAgreeWithTheFullParserAndSerialiser)
{
    // Shapes the quick reader takes and those it leaves to the full parser, some deep inside.
    const std::string texts[] = {
        R"({"version":1,"id":"A","modules":[{"value":{"n":-12,"z":-0,"t":true,"f":false,"x":null}}],"e":{},"l":[]})",
        " \t\r\n[ 1 , 2 ,\n{ \"a\" : [ ] } ] ",
        R"(["escapes \" \\ \/ \b \f \n \r \t", "caf\u00e9", "\ud83d\udd12"])",
        "[\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x92\", \"\x7F\"]",
        R"({"a":{"b":[1,2,{"c":1.5}]},"d":2})",
        R"([123456789012345678, 1234567890123456789, 18446744073709551615, 18446744073709551616, -9223372036854775808, 1e3, -1E-2, 0.5])",
        R"({"k":1,"k":{"deep":[true]},"j":2})",
        "\xEF\xBB\xBF{\"bom\":1}",
        R"("text")",
        "0",
    };
    for (const auto& text : texts) {
        Value ours = parseValue(text);
        // The full parser with the same builder rules: a repeated key keeps its first place.
        Value full = Value::parse(text);
        // The repeated-key text is held to a fixed result instead of the full parser's: k keeps
        // its place before j and takes the second value.
        if (text.find("\"k\":1,\"k\"") != std::string::npos) {
            EXPECT_EQ(dumpValue(ours), R"({"k":{"deep":[true]},"j":2})");
            continue;
        }
        // Three checks per text: the same content, the same node types, and dumpValue writing the
        // same bytes as the library's compact dump.
        EXPECT_EQ(ours.dump(), full.dump()) << text;
        EXPECT_EQ(typeShape(ours), typeShape(full)) << text;
        EXPECT_EQ(dumpValue(ours), full.dump(-1, ' ', false, Value::error_handler_t::replace)) << text;
    }
    // Malformed texts fail as the full parser fails them, wherever the quick reader gives up.
    for (std::string text : { "[1,]", "{\"a\":01}", "[tru]", "{\"a\" 1}", "[\"cut", "[\"\x01\"]", "[\"\xC0\x80\"]", "1 2", "" }) {
        // The library's message starts with a bracketed tag; cutting after the first "] " leaves
        // the part that FormatError must carry word for word, position included.
        std::string expected;
        try {
            (void)Value::parse(text);
        } catch (const std::exception& error) {
            expected = error.what();
            expected = expected.substr(expected.find("] ") + 2);
        }
        try {
            (void)parseValue(text);
            ADD_FAILURE() << "parsed " << text;
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message(), expected) << text;
        }
    }
    // Built values: texts that need escaping or replacing, reals, large and negative numbers, bytes.
    Value built = Value::object();
    built["plain"] = "a/b";
    built["quote"] = "say \"hi\"\\";
    // The explicit length of 8 keeps the trailing NUL in the string; built from the bare literal,
    // it would stop before it.
    built["control"] = std::string("tab\tnul\0", 8);
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xff escape.
    built["broken"] = std::string("a\xff" "b");
    built["accent"] = "\xC3\xA9";
    // The last two are the lowest signed and the highest unsigned 64-bit values, which no single
    // 64-bit integer type can hold together.
    built["numbers"] = Value::array({ 1.0, -2.5, 1e300, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max() });
    built["bytes"] = bytesValue({ 1, 2 });
    built["nested"] = Value::array({ Value::object(), Value::array(), nullptr, false });
    // Checked compact and then with an indent of 2, so both layouts must escape, replace and print
    // numbers as the library does.
    EXPECT_EQ(dumpValue(built), built.dump(-1, ' ', false, Value::error_handler_t::replace));
    EXPECT_EQ(dumpValue(built, 2), built.dump(2, ' ', false, Value::error_handler_t::replace));
}

// The quick reader skips plain text eight bytes at a time: each byte that ends or breaks such a run,
// at every place in a long text and in a key, reads as the full parser reads it, or fails as it does.
TEST(Value, LongTextsReadAsTheFullParserReadsThem)
{
    // Escapes, raw control bytes that JSON forbids inside a string, plain ASCII, whole and broken
    // UTF-8, and a bare quote that ends the string too early.
    const std::string bytes[] = { "\\\"", "\\\\", "\\n", "\\u0041", "\x01", "\x1F", " ", "\x7F", "~", "\xC3\xA9", "\xF0\x9F\x94\x92", "\xFF", "\xC3", "\"" };
    for (const auto& special : bytes) {
        // 19 plain bytes make two blocks of eight and three left over. Moving the special text
        // along them puts it at each offset of a block, on both sides of a block edge (7 and 8, 15
        // and 16) and in the tail.
        for (std::size_t at = 0; at < 19; ++at) {
            std::string text = std::string(at, 'a') + special + std::string(19 - at, 'b');
            for (const std::string& json : { "[\"" + text + "\",1]", "{\"" + text + "\":\"" + text + "\"}" }) {
                SCOPED_TRACE(json);
                // Stays empty when the full parser refuses the text. Both outcomes are then
                // checked: a parse by ours needs a value here, and a FormatError needs none, so
                // neither reader may be stricter than the other.
                std::optional<Value> full;
                try {
                    full = Value::parse(json);
                } catch (const std::exception&) {
                }
                try {
                    Value ours = parseValue(json);
                    ASSERT_TRUE(full);
                    EXPECT_EQ(ours.dump(), full->dump());
                } catch (const FormatError&) {
                    EXPECT_FALSE(full);
                }
            }
        }
    }
}

TEST(Value, DumpReplacesInvalidUtf8AndTypeNamesAreFixed)
{
    Value v = std::string("a\xff" "b");
    EXPECT_EQ(dumpValue(v), "\"a\xEF\xBF\xBD" "b\"");
    // C0 80 is an overlong form of NUL. Each of its two bytes is replaced on its own, which gives
    // two replacement characters rather than one.
    EXPECT_EQ(sanitizeUtf8("ok \xC3\xA9 \xC0\x80"), "ok \xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD");
    // isUtf8 holds exactly for the texts sanitizeUtf8 leaves as they are.
    const std::string texts[] = { "", "plain", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x92", std::string("nul \0 inside", 12), "\xC0\x80",
        "\xED\xA0\x80", "\xF4\x90\x80\x80", "cut \xE2\x82", "\x80 lone", "\xFF" };
    for (const auto& text : texts)
        EXPECT_EQ(isUtf8(text), sanitizeUtf8(text) == text) << ::testing::PrintToString(text);
    EXPECT_TRUE(isUtf8("\xF0\x9F\x94\x92"));
    EXPECT_FALSE(isUtf8("\xED\xA0\x80"));
    std::vector<std::pair<Value, std::string>> cases = { { Value(), "Null" }, { Value(true), "bool" }, { Value(1), "int" },
        { Value(1.5), "double" }, { Value("x"), "String" }, { Value::array(), "List" }, { Value::object(), "Map" },
        { bytesValue({ 1, 2 }), "Bytes" } };
    for (auto& [value, name] : cases)
        EXPECT_EQ(valueTypeName(value), name);
}

enum class Color { red, darkBlue };
// The 2 is the number of entries. print joins the title and the entry name with a dot, while parse
// takes the entry name alone and respects case.
constexpr EnumTable<Color, 2> kColorNames { "Color", { { { Color::red, "red" }, { Color::darkBlue, "darkBlue" } } } };

TEST(TextForms, EnumTablesRecordsAndTimes)
{
    EXPECT_EQ(kColorNames.print(Color::darkBlue), "Color.darkBlue");
    EXPECT_EQ(kColorNames.parse("darkBlue"), Color::darkBlue);
    EXPECT_EQ(kColorNames.parse("DarkBlue"), std::nullopt);
    for (const char* text : { "darkBlue", "DarkBlue", " darkBlue", "darkBlue ", "", "unknown" }) {
        SCOPED_TRACE(text);
        auto named = enumNameIs(kColorNames, text);
        EXPECT_EQ(named(Color::darkBlue), std::string_view(text) == "darkBlue");
        EXPECT_FALSE(named(Color::red));
        // An enum class has int underneath, so 7 is a legal Color with no entry. It must not match
        // even the empty or unknown texts, as it could if a missing name were compared as an empty
        // one.
        EXPECT_FALSE(named(static_cast<Color>(7))) << "a value outside the table has no name";
    }
    EXPECT_EQ(kAppLifecycleNames.print(CVAppLifecycle::shuttingDown), "CVAppLifecycle.shuttingDown");
    EXPECT_EQ(kAppLifecycleNames.index(CVAppLifecycle::initializing), 1);
    EXPECT_EQ(kAppLifecycleNames.index(CVAppLifecycle::booting), 2);

    // Fields come out in call order and unquoted, and an empty optional prints as null.
    EXPECT_EQ(RecordPrinter("TunnelState").field("status", "connected").field("rx", 10).field("error", std::optional<std::string>()).str(),
        "TunnelState(status: connected, rx: 10, error: null)");

    using namespace std::chrono;
    // The fraction has three digits when the microseconds are a whole number of milliseconds, even
    // zero, and six otherwise: 678 ms prints .678, and 901 µs more prints .678901.
    SystemTime t = SystemTime(seconds(1767323045)) + milliseconds(678);
    EXPECT_EQ(formatUtcTime(t), "2026-01-02T03:04:05.678Z");
    EXPECT_EQ(formatUtcTime(t + microseconds(901)), "2026-01-02T03:04:05.678901Z");
    EXPECT_EQ(formatUtcTime(SystemTime(seconds(0))), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(parseUtcTime("2026-01-02T03:04:05.678901Z"), t + microseconds(901));
    // The offset is subtracted to reach UTC: 05:04:05 at +02:00 is 03:04:05Z.
    EXPECT_EQ(parseUtcTime("2026-01-02T05:04:05.678+02:00"), t);
    EXPECT_EQ(parseUtcTime("yesterday"), std::nullopt);
}

TEST(TextForms, UtcTimesParseStrictly)
{
    using namespace std::chrono;
    const SystemTime t = SystemTime(seconds(1767323045));
    // What the program writes keeps parsing, the round trip included.
    for (SystemTime written : { t, t + milliseconds(678), t + microseconds(678901), SystemTime(seconds(0)),
             SystemTime(seconds(951782400)) /* 2000-02-29 */ })
        EXPECT_EQ(parseUtcTime(formatUtcTime(written)), written) << formatUtcTime(written);
    struct Accepted {
        const char* text;
        SystemTime time;
    };
    // Digits past the microsecond are cut, not rounded: .123456789 gives 123456 µs, where rounding
    // would give 123457. Offsets may cross midnight: 02:04:05 on the 3rd at +23:00 is 03:04:05Z on
    // the 2nd.
    const Accepted accepted[] = {
        { "2026-01-02T03:04:05Z", t },
        { "2026-01-02T03:04:05z", t },
        { "2026-01-02T03:04:05.5Z", t + milliseconds(500) },
        { "2026-01-02T03:04:05.123456789Z", t + microseconds(123456) },
        { "2026-01-02T00:34:05-02:30", t },
        { "2026-01-03T02:04:05+23:00", t },
        { "2024-02-29T00:00:00Z", SystemTime(seconds(1709164800)) },
    };
    for (const auto& c : accepted)
        EXPECT_EQ(parseUtcTime(c.text), c.time) << c.text;
    // Signs and spaces inside a field are listed because strtol-style conversions accept them.
    // Others sit one step past a limit: ten fraction digits where nine are taken, an offset hour
    // of 24, second 60. 1900 is no leap year, being divisible by 100 but not by 400.
    const char* refused[] = {
        "",
        " 2026-01-02T03:04:05Z",
        "2026-01-02T03:04:05Z ",
        "+2026-01-02T03:04:05Z",
        "2026-+1-02T03:04:05Z",
        "2026- 1-02T03:04:05Z",
        "2026-1-02T03:04:05Z",
        "26-01-02T03:04:05Z",
        "2026-01-02 03:04:05Z",
        "2026-01-02T03:04:05",
        "2026-01-02T03:04Z",
        "2026-02-31T00:00:00Z",
        "2025-02-29T00:00:00Z",
        "1900-02-29T00:00:00Z",
        "2026-04-31T00:00:00Z",
        "2026-00-10T00:00:00Z",
        "2026-13-10T00:00:00Z",
        "2026-01-00T00:00:00Z",
        "2026-01-02T24:00:00Z",
        "2026-01-02T03:60:00Z",
        "2026-01-02T03:04:60Z",
        "2026-01-02T03:04:05.Z",
        "2026-01-02T03:04:05.1234567890Z",
        "2026-01-02T03:04:05+24:00",
        "2026-01-02T03:04:05+99:00",
        "2026-01-02T03:04:05+02:60",
        "2026-01-02T03:04:05+2:00",
        "2026-01-02T03:04:05+02",
        "2026-01-02T03:04:05+0200",
        "2026-01-02T03:04:05+ 2:00",
        "2026-01-02T03:04:05+02:00Z",
    };
    for (const char* text : refused)
        EXPECT_EQ(parseUtcTime(text), std::nullopt) << text;
}

// Nanoseconds in 64 bits hold 1677-09-21T00:12:43.145225Z to 2262-04-11T23:47:16.854775Z (at
// microsecond resolution); a year beyond is malformed, never read as a time in another century.
TEST(TextForms, TimesOutsideTheTimeTypeAreMalformed)
{
    using namespace std::chrono;
    // duration_cast drops the nanoseconds towards zero, so both bounds stay inside the range of
    // SystemTime and can be turned back into it without overflow.
    const long long maxMicros = duration_cast<microseconds>(SystemTime::max().time_since_epoch()).count();
    const long long minMicros = duration_cast<microseconds>(SystemTime::min().time_since_epoch()).count();
    struct Case {
        const char* text;
        std::optional<long long> micros; // since the epoch; none when refused
    };
    // The range applies to the UTC instant, not to the written clock time: 23:59:59+01:00 looks
    // too late but is 22:59:59Z and fits, while 23:47:16-00:01 looks fine but is 23:48:16Z and
    // does not.
    const Case cases[] = {
        { "2262-04-11T23:47:16.854775Z", maxMicros },
        { "2262-04-11T23:47:16.854776Z", std::nullopt },
        { "2262-04-12T00:00:00Z", std::nullopt },
        { "2263-01-01T00:00:00Z", std::nullopt },
        { "9999-12-31T23:59:59Z", std::nullopt },
        { "1677-09-21T00:12:43.145225Z", minMicros },
        { "1677-09-21T00:12:43.145224Z", std::nullopt },
        { "1677-01-01T00:00:00Z", std::nullopt },
        { "0000-01-01T00:00:00Z", std::nullopt },
        // An offset can carry an edge time across the limit either way.
        { "2262-04-11T23:59:59+01:00", 9223369199LL * 1000000 },
        { "2262-04-11T23:47:16-00:01", std::nullopt },
        { "1678-01-01T00:00:00Z", -9214560000LL * 1000000 },
        { "2262-01-01T00:00:00Z", 9214646400LL * 1000000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<SystemTime> expected;
        if (c.micros)
            expected = SystemTime(duration_cast<SystemTime::duration>(microseconds(*c.micros)));
        // Both readers must agree on these full forms, in the accepted value as well as in the
        // refusal.
        EXPECT_EQ(parseUtcTime(c.text), expected);
        EXPECT_EQ(parseIsoTime(c.text), expected);
    }
    // The date-only and local forms of the account reader refuse the same years.
    for (const char* text : { "9999-12-31", "9999-12-31T12:00", "1000-01-01 00:00:00", "2263-06-01T00:00:00+05:00" })
        EXPECT_EQ(parseIsoTime(text), std::nullopt) << text;
    // The same short forms with a year in range are accepted, so the refusals above come from the
    // year and not from the form. Both dates lie months inside the limits, too far for a local
    // offset to matter.
    EXPECT_TRUE(parseIsoTime("2262-01-01"));
    EXPECT_TRUE(parseIsoTime("1678-01-01T00:00"));
    // Scaling such a count of seconds to nanoseconds would overflow 64 bits; the result must be
    // empty, not a wrapped time. The second argument counts microseconds.
    EXPECT_EQ(systemTimeFromUnix(std::numeric_limits<long long>::max(), 0), std::nullopt);
    EXPECT_EQ(systemTimeFromUnix(std::numeric_limits<long long>::min(), 0), std::nullopt);
    EXPECT_EQ(systemTimeFromUnix(0, 5), SystemTime(microseconds(5)));
}

TEST(Regex, MatchesGroupsAndLongInput)
{
    Regex frame(R"(^#(\d+)\s+(\S+) in (.*)$)");
    auto m = frame.firstMatch("#3 0x10 in main");
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)[1], "3");
    EXPECT_EQ((*m)[3], "main");
    EXPECT_TRUE(Regex("[a-z]+").fullMatch("abc"));
    // A match inside the text is not enough for fullMatch: the trailing 1 makes it fail.
    EXPECT_FALSE(Regex("[a-z]+").fullMatch("abc1"));
    EXPECT_EQ(Regex("(\\d)").replaceAll("a1b2", "<$1>"), "a<1>b<2>");
    // A repeated alternation group over two million characters would overflow the stack of a
    // matcher that recurses once per repetition.
    std::string longInput(2'000'000, 'a');
    EXPECT_TRUE(Regex("^(a|b)*$").fullMatch(longInput));
    EXPECT_THROW(Regex("("), ArgumentError);
}

TEST(Bytes, Base64RandomAndUuids)
{
    std::vector<std::pair<std::string, std::string>> cases = { { "", "" }, { "f", "Zg==" }, { "fo", "Zm8=" }, { "foo", "Zm9v" },
        { "foobar", "Zm9vYmFy" } };
    for (auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64Encode(plain), encoded);
        auto decoded = base64Decode(encoded);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
    }
    // In turn: a length that is not a multiple of four, a single symbol whose six bits cannot fill
    // a byte, a character outside the alphabet, and data after padding.
    for (auto bad : { "Zg=", "Z===", "Zm9v!A==", "Zg==Zg==" })
        EXPECT_FALSE(base64Decode(bad)) << bad;
    EXPECT_EQ(secureRandomBytes(32).size(), 32u);
    EXPECT_NE(secureRandomBytes(16), secureRandomBytes(16));
    auto id = newUuid();
    EXPECT_TRUE(isUpperUuid(id)) << id;
    // Position 14 holds the version digit. Position 19 holds the variant, whose top two bits are
    // 10, leaving 8, 9, A or B.
    EXPECT_EQ(id[14], '4');
    EXPECT_TRUE(id[19] == '8' || id[19] == '9' || id[19] == 'A' || id[19] == 'B');
    EXPECT_FALSE(isUpperUuid("../preferences"));
    // Well formed but in lower case, which isUpperUuid refuses.
    EXPECT_FALSE(isUpperUuid("5b2c8a34-0c1e-4e55-9a7f-0d5d3c2b1a00"));
}

TEST(NewUuid, DistinctAcrossBlocksAndInAForkedChild)
{
    std::set<std::string> seen;
    for (int i = 0; i < 300; ++i)
        EXPECT_TRUE(seen.insert(newUuid()).second) << "repeated after " << i;

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // fork copies the parent's memory, including random bytes drawn ahead but not yet used. Both
    // sides ask for an id only after the fork, so a generator that ignored the fork could give
    // them the same one.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string id = newUuid();
        ssize_t written = write(fds[1], id.data(), id.size());
        // _exit leaves without running the exit handlers and buffered output copied from the
        // parent.
        _exit(written == ssize_t(id.size()) ? 0 : 1);
    }
    // The parent gives up its write end before reading; otherwise a child that died without
    // writing would leave read waiting for ever instead of seeing the end of the pipe.
    close(fds[1]);
    std::string parent = newUuid();
    char buffer[64] = {};
    ssize_t got = read(fds[0], buffer, sizeof buffer);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(got, 36);
    EXPECT_TRUE(isUpperUuid(std::string(buffer, 36)));
    EXPECT_NE(std::string(buffer, 36), parent) << "the child must not hand out the parent's next id";
}

TEST(Environment, BlankValuesCountAsUnsetAndXdgFallsBackToHome)
{
    setenv("CV_TEST_VALUE", "  ", 1);
    EXPECT_EQ(envValue("CV_TEST_VALUE"), std::nullopt);
    setenv("CV_TEST_VALUE", "x", 1);
    EXPECT_EQ(envValue("CV_TEST_VALUE"), "x");
    unsetenv("CV_TEST_VALUE");

    const char* oldHome = std::getenv("HOME");
    // Copied before HOME changes, since setenv may invalidate the pointer that getenv returned.
    std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", "/home/u", 1);
    // An empty or relative directory falls back to the default under HOME, and so does the bare
    // root given for the cache below; the absolute /data is taken as it is.
    setenv("XDG_DATA_HOME", "", 1);
    EXPECT_EQ(xdgDataHome(), "/home/u/.local/share");
    setenv("XDG_DATA_HOME", "relative/dir", 1);
    EXPECT_EQ(xdgDataHome(), "/home/u/.local/share");
    setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(xdgDataHome(), "/data");
    unsetenv("XDG_DATA_HOME");
    setenv("XDG_CACHE_HOME", "/", 1);
    EXPECT_EQ(xdgCacheHome(), "/home/u/.cache");
    unsetenv("XDG_CACHE_HOME");
    setenv("HOME", savedHome.c_str(), 1);

    // Exactly one slash joins the parts, whether both sides bring one or the first is the root
    // itself.
    EXPECT_EQ(joinPath("/a/", "/b"), "/a/b");
    EXPECT_EQ(joinPath("/", "b"), "/b");
    EXPECT_TRUE(executableDirectory().has_value());
    EXPECT_TRUE(findOnPath("sh").has_value());
    EXPECT_FALSE(findOnPath("definitely-not-a-program-here").has_value());
    EXPECT_TRUE(isTestMode());
}

TEST(StartupTrace, MarksReplaceInPlaceAndNotifyListeners)
{
    std::int64_t clock = 0;
    auto& trace = StartupTrace::current();
    // The trace reads time through this local, so the test moves time by assigning to it. The
    // reset at the end stops the process-wide trace from using the local after the test returns.
    trace.resetForTesting([&] { return clock; });
    EXPECT_EQ(dumpValue(trace.toJson()), R"({"totalMicros":0,"phases":[]})");
    int calls = 0;
    auto id = trace.addListener([&] { ++calls; });
    clock = 5;
    markStartupPhase("configure");
    clock = 20;
    markStartupPhase("generated");
    clock = 50;
    markStartupPhase("configure");
    trace.removeListener(id);
    clock = 60;
    markStartupPhase("bindings");
    // Marking "configure" again notifies like a new phase; "bindings" comes after the listener was
    // removed and is not counted.
    EXPECT_EQ(calls, 3);
    // "configure" keeps its first place but takes time 50, counted from zero. "generated" keeps 20
    // - 5 = 15, measured against the earlier mark, and "bindings" counts from the latest mark: 60
    // - 50 = 10.
    EXPECT_EQ(dumpValue(trace.toJson()),
        R"({"totalMicros":60,"phases":[{"name":"configure","atMicros":50,"elapsedMicros":50},)"
        R"({"name":"generated","atMicros":20,"elapsedMicros":15},{"name":"bindings","atMicros":60,"elapsedMicros":10}]})");
    trace.resetForTesting();
}

TEST(Lifecycle, HolderEmitsOnlyChanges)
{
    std::vector<CVAppLifecycle> seen;
    auto sub = appLifecycle().changes().listen([&](CVAppLifecycle s) { seen.push_back(s); });
    auto start = appLifecycle().value();
    // Setting the current value again must emit nothing, and neither must the second failed. The
    // single expected event relies on the starting state not being failed already.
    setAppLifecycle(start);
    setAppLifecycle(CVAppLifecycle::failed);
    setAppLifecycle(CVAppLifecycle::failed);
    EXPECT_EQ(seen, std::vector<CVAppLifecycle>({ CVAppLifecycle::failed }));
}

TEST(Value, CompactingKeepsTheDocumentAndDropsSpareCapacity)
{
    Value document = parseValue(R"({"name":"a name longer than the small-string buffer","modules":[{"type":"wireGuard","value":{"id":"1","peers":[{"allowedIPs":["0.0.0.0/0","::/0"]}]}}],"n":1,"on":true,"none":null})");
    // Spare room as a parser's growth leaves it.
    document["modules"].get_ref<Value::array_t&>().reserve(64);
    document["modules"][0]["value"]["peers"][0]["allowedIPs"].get_ref<Value::array_t&>().reserve(64);
    document["name"].get_ref<std::string&>().reserve(200);
    // Copied before compacting, so it can show that contents and member order survive; capacity
    // takes no part in the comparison.
    Value before = document;
    compactValue(document);
    EXPECT_EQ(document, before);
    EXPECT_EQ(dumpValue(document), dumpValue(before));
    EXPECT_EQ(document["modules"].get_ref<const Value::array_t&>().capacity(), 1u);
    EXPECT_EQ(document["modules"][0]["value"]["peers"][0]["allowedIPs"].get_ref<const Value::array_t&>().capacity(), 2u);
    // Only a bound is checked for the string, because the standard library may round its capacity
    // up; the arrays and the object must fit their size exactly.
    EXPECT_LT(document["name"].get_ref<const std::string&>().capacity(), 200u);
    EXPECT_EQ(document.get_ref<const Value::object_t&>().capacity(), document.size());
}
