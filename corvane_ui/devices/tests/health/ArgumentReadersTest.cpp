#include "corvane_core/support/Errors.h"
#include "corvane_ui/devices/DeviceArguments.h"

#include <gtest/gtest.h>

namespace cv {
namespace {

TEST(DeviceArguments, NonMapArgumentsReadAsEmptyMaps)
{
    for (const char* text : { "null", "3", "\"x\"", "[1,2]", "true" })
        EXPECT_EQ(deviceArgumentMap(parseValue(text)), Value::object()) << text;
    Value map = parseValue(R"({"a":1})");
    EXPECT_EQ(deviceArgumentMap(map), map);
}

TEST(DeviceArguments, IntegersOnlyFromIntegerValues)
{
    struct Case {
        const char* arguments;
        std::int64_t expected;
    };
    const Case cases[] = {
        { R"({"n":42})", 42 },
        { R"({"n":-7})", -7 },
        { R"({"n":4.0})", 99 },
        { R"({"n":"42"})", 99 },
        { R"({"n":true})", 99 },
        { R"({"n":null})", 99 },
        { R"({})", 99 },
        { R"({"n":18446744073709551615})", 99 },
        { "[1]", 99 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(readIntArgument(parseValue(c.arguments), "n", 99), c.expected) << c.arguments;
}

TEST(DeviceArguments, RequiredIntegerFailsWithATypeError)
{
    EXPECT_EQ(readRequiredIntArgument(parseValue(R"({"handle":3})"), "handle"), 3);
    for (const char* text : { R"({})", R"({"handle":"3"})", R"({"handle":3.5})", R"({"handle":null})" }) {
        try {
            readRequiredIntArgument(parseValue(text), "handle");
            ADD_FAILURE() << text;
        } catch (const TypeError& error) {
            EXPECT_NE(error.message().find("\"handle\""), std::string::npos) << text;
        }
    }
}

TEST(DeviceArguments, TextsAreTheValuesTextForm)
{
    struct Case {
        const char* arguments;
        const char* expected;
    };
    const Case cases[] = {
        { R"({"t":"hello"})", "hello" },
        { R"({"t":3})", "3" },
        { R"({"t":true})", "true" },
        { R"({"t":1.5})", "1.5" },
        { R"({"t":[1,"a"]})", "[1, a]" },
        { R"({"t":null})", "fallback" },
        { R"({})", "fallback" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(readTextArgument(parseValue(c.arguments), "t", "fallback"), c.expected) << c.arguments;
}

TEST(DeviceArguments, BytesKeepIntegersReducedToTheirLowEightBits)
{
    struct Case {
        const char* arguments;
        Bytes expected;
    };
    const Case cases[] = {
        { R"({"bytes":[1,2,300]})", { 1, 2, 44 } },
        { R"({"bytes":[-1,256,255]})", { 255, 0, 255 } },
        { R"({"bytes":[1,"2",3.0,null,[4],5]})", { 1, 5 } },
        { R"({"bytes":null})", {} },
        { R"({})", {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(readBytesArgument(parseValue(c.arguments), "bytes"), c.expected) << c.arguments;

    // The binary value the reads answer is taken as it is.
    EXPECT_EQ(readBytesArgument(Value { { "bytes", bytesValue({ 0, 104, 255 }) } }, "bytes"), (Bytes { 0, 104, 255 }));
    EXPECT_EQ(readBytesArgument(Value { { "bytes", bytesValue({}) } }, "bytes"), Bytes {});

    // Any other shape is an argument error that names the argument.
    for (const char* arguments : { R"({"bytes":"abc"})", R"({"bytes":7})", R"({"bytes":{"0":1}})", R"({"bytes":true})" }) {
        SCOPED_TRACE(arguments);
        try {
            readBytesArgument(parseValue(arguments), "bytes");
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.name(), std::optional<std::string>("bytes"));
            EXPECT_EQ(errorText(error).rfind("Invalid argument (bytes): Must be bytes or a list of byte values, not ", 0), 0u) << errorText(error);
        }
    }
}

} // namespace
} // namespace cv
