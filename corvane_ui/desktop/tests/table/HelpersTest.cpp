// The argument helpers every desktop method reads its argument with, the value text form, and the
// permission rule.

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Value.h"
#include "corvane_ui/desktop/Args.h"
#include "corvane_ui/desktop/Permissions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace cv {
namespace {

// Checks, mostly through tables of input and expected output, how a dynamic Value is turned into
// text, integers, flags, lists and bytes, and how a permission name is judged. The readers share
// one rule: a value of the wrong kind gives the fallback or no value instead of an error. The
// tests are independent and keep no state between them.
TEST(ValueTextForm, PrintsEachKindAsMessagesShowIt)
{
    // The keys are expected back in the order written, w, ok, none; sorted order would put none
    // first.
    Value nested = parseValue(R"({"w": [1, 2.5, "x"], "ok": true, "none": null})");
    // The text form keeps the number kinds apart, 800 against 800.0, and drops the quotes of
    // strings even inside lists. Bytes print like a list of integers.
    const std::vector<std::pair<Value, std::string>> cases = {
        { Value(nullptr), "null" },
        { Value(true), "true" },
        { Value(false), "false" },
        { Value(800), "800" },
        { Value(-3), "-3" },
        { Value(800.0), "800.0" },
        { Value(800.5), "800.5" },
        { Value(0.1), "0.1" },
        { Value(std::numeric_limits<double>::quiet_NaN()), "NaN" },
        { Value("text"), "text" },
        { Value(""), "" },
        { Value::array(), "[]" },
        { Value::object(), "{}" },
        { parseValue("[1, [2, 3], \"a\"]"), "[1, [2, 3], a]" },
        { nested, "{w: [1, 2.5, x], ok: true, none: null}" },
        { bytesValue({ 0, 255 }), "[0, 255]" },
    };
    for (auto& [value, expected] : cases)
        EXPECT_EQ(valueTextForm(value), expected) << dumpValue(value);
}

TEST(ArgumentHelpers, ANonMapReadsAsTheEmptyMap)
{
    // A null, a number, a string and a list all act as a map without keys, so a reader can be
    // given a raw argument without a check of its kind first.
    for (auto argument : { Value(nullptr), Value(3), Value("width"), parseValue("[1]") }) {
        Value map = argMap(argument);
        EXPECT_TRUE(map.is_object() && map.empty()) << dumpValue(argument);
        EXPECT_EQ(textOr(argument, "width", "fallback"), "fallback");
        EXPECT_FALSE(integerOnly(argument, "width"));
    }
    Value map = parseValue(R"({"a": 1})");
    EXPECT_EQ(argMap(map), map);
}

TEST(ArgumentHelpers, ReadKeysByKind)
{
    // The "big" number is 2^64 - 1, which is above the signed 64-bit maximum. integerOnly must
    // give no value for it and not wrap it to -1.
    Value map = parseValue(R"({"int": 800, "real": 800.0, "half": 800.5, "text": "800", "yes": true, "no": false,
        "none": null, "list": [1], "big": 18446744073709551615})");
    // integerOnly: a real is no integer, even a whole one; an integer out of range is none.
    EXPECT_EQ(integerOnly(map, "int"), 800);
    for (auto key : { "real", "half", "text", "yes", "none", "list", "missing", "big" })
        EXPECT_FALSE(integerOnly(map, key)) << key;

    // textOr converts any present value that is not null through the text form, so the real 800.0
    // reads as "800.0". Null counts as missing and takes the fallback, which is empty by default.
    // textIfText converts nothing and refuses the integer.
    EXPECT_EQ(textOr(map, "text"), "800");
    EXPECT_EQ(textOr(map, "real"), "800.0");
    EXPECT_EQ(textOr(map, "yes"), "true");
    EXPECT_EQ(textOr(map, "none", "fb"), "fb");
    EXPECT_EQ(textOr(map, "missing"), "");
    EXPECT_EQ(textIfText(map, "text"), "800");
    EXPECT_FALSE(textIfText(map, "int"));

    // The two readers differ in their default. One holds only for a JSON true, the other fails
    // only for a JSON false, so a missing key, a null, the text "800" and the number 800 all give
    // false and then true.
    const std::vector<std::tuple<const char*, bool, bool>> flags = {
        // key, exactlyTrue, notExactlyFalse
        { "yes", true, true },
        { "no", false, false },
        { "missing", false, true },
        { "none", false, true },
        { "text", false, true },
        { "int", false, true },
    };
    for (auto& [key, isTrue, isNotFalse] : flags) {
        EXPECT_EQ(exactlyTrue(map, key), isTrue) << key;
        EXPECT_EQ(notExactlyFalse(map, key), isNotFalse) << key;
    }
    EXPECT_EQ(listOr(map, "list"), parseValue("[1]"));
    EXPECT_EQ(listOr(map, "text"), Value::array());
}

TEST(ArgumentHelpers, BytesOfKeepsTheLowEightBitsOfListIntegers)
{
    // Each integer is reduced modulo 256: 256 becomes 0, -1 becomes 255, and 513 = 2 * 256 + 1
    // becomes 1.
    EXPECT_EQ(bytesOf(parseValue("[0, 1, 255, 256, -1, 513]")), (Bytes { 0, 1, 255, 0, 255, 1 }));
    EXPECT_EQ(bytesOf(bytesValue({ 7, 8 })), (Bytes { 7, 8 }));
    // An empty list is a successful read of no bytes, distinct from the missing value expected
    // below.
    EXPECT_EQ(bytesOf(Value::array()), Bytes {});
    // One unfit element rejects the whole list, so [1, 2.0] gives nothing, not even its first
    // byte.
    for (auto value : { parseValue("[1, 2.0]"), parseValue("[\"1\"]"), Value("abc"), Value(nullptr), Value::object() })
        EXPECT_FALSE(bytesOf(value)) << dumpValue(value);
}

TEST(ArgumentHelpers, ArgumentErrorsNameTheMethod)
{
    // This message already begins with the method name, which must not appear twice. The later
    // "reads only listed files." lacks it and gets "fonts.read" put in front.
    auto error = argumentError("window.setSize", "window.setSize needs positive integer width and height, got width=0 height=null.");
    EXPECT_EQ(errorText(error), "Invalid argument(s): window.setSize needs positive integer width and height, got width=0 height=null.");
    EXPECT_EQ(errorText(argumentError("fonts.read", "reads only listed files.")), "Invalid argument(s): fonts.read reads only listed files.");
}

TEST(Permissions, TheKnownListCaseInsensitively)
{
    // Only letter case is forgiven. The space in " camera" is not trimmed, and the bare string
    // "camera" fails because the name must stand under the "permission" key of a map.
    const std::vector<std::pair<Value, bool>> cases = {
        { parseValue(R"({"permission": "camera"})"), true },
        { parseValue(R"({"permission": "Camera"})"), true },
        { parseValue(R"({"permission": "MICROPHONE"})"), true },
        { parseValue(R"({"permission": "allFiles"})"), true },
        { parseValue(R"({"permission": "notifications"})"), true },
        { parseValue(R"({"permission": "clipboard"})"), true },
        { parseValue(R"({"permission": "location"})"), false },
        { parseValue(R"({"permission": " camera"})"), false },
        { parseValue(R"({"permission": ""})"), false },
        { parseValue(R"({"permission": 5})"), false },
        { parseValue(R"({})"), false },
        { Value("camera"), false },
        { Value(nullptr), false },
    };
    for (auto& [argument, granted] : cases)
        EXPECT_EQ(isKnownPermission(argument), granted) << dumpValue(argument);
}

} // namespace
} // namespace cv
