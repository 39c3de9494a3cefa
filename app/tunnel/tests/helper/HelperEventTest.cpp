/*
 * Checks both directions of the line-based talk with the helper process: JSON lines it sends are
 * decoded into one of several event types, and the configuration and stop command are sent to it
 * as single lines. A table drives the decoding, pairing each line with either the event it must
 * give or the message it must fail with. The remaining tests cover how events compare and print,
 * how a configuration is kept on one line, and the commands that start the helper or clean up
 * after it.
 */
#include "app/tunnel/HelperEvent.h"

#include "corvane_core/support/Errors.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kestrine;

namespace {

// A row has either an event or a failure: when event is set, failure is not looked at.
struct DecodeCase {
    const char* line;
    std::optional<HelperEvent> event; // none: a failure
    const char* failure = "";         // the failure's message; "" for the JSON parser's own
};

// Gives the event's text, or the message of a format error with a prefix. Only FormatError is
// caught, so an error of another type escapes and fails the test.
std::string decodeOutcome(const char* line)
{
    try {
        return helperEventText(decodeHelperEvent(line));
    } catch (const cv::FormatError& error) {
        return "FormatError: " + error.message();
    }
}

} // namespace

TEST(HelperEvent, DecodesEveryKindAndRejectsWithItsText)
{
    // The rows mark the edges of each kind. Counts go from 0 to 18446744073709551615, the largest
    // 64-bit value, and 1.0 is refused although it is whole. A missing or null log level becomes
    // 0, a PID must be above 0, extra members are ignored, and a line ending after the JSON does
    // no harm.
    const std::vector<DecodeCase> cases = {
        { R"({"type":"status","status":"connected"})", HelperStatusEvent { "connected" } },
        { R"({"type":"status","status":"disconnecting","extra":1})", HelperStatusEvent { "disconnecting" } },
        { R"({"type":"status","status":"Connected"})", std::nullopt, "Unknown status" },
        { R"({"type":"status"})", std::nullopt, "Unknown status" },
        { R"({"type":"data","received":0,"sent":0})", HelperDataEvent { 0, 0 } },
        { R"({"type":"data","received":18446744073709551615,"sent":7})", HelperDataEvent { 18446744073709551615ull, 7 } },
        { R"({"type":"data","received":10,"sent":-1})", std::nullopt, "Invalid count" },
        { R"({"type":"data","received":10})", std::nullopt, "Invalid count" },
        { R"({"type":"data","received":1.0,"sent":2})", std::nullopt, "Invalid count" },
        { R"({"type":"data","received":"1","sent":2})", std::nullopt, "Invalid count" },
        { R"({"type":"error","code":"E1","detail":null})", HelperErrorEvent { "E1", std::nullopt } },
        { R"({"type":"error","code":"E1"})", HelperErrorEvent { "E1", std::nullopt } },
        { R"({"type":"error","code":"E1","detail":"why"})", HelperErrorEvent { "E1", "why" } },
        { R"({"type":"error","code":7})", std::nullopt, "Invalid error" },
        { R"({"type":"error","code":"E1","detail":3})", std::nullopt, "Invalid error" },
        { R"({"type":"log","message":"up"})", HelperLogEvent { 0, "up" } },
        { R"({"type":"log","message":"up","level":null})", HelperLogEvent { 0, "up" } },
        { R"({"type":"log","message":"up","level":-2})", HelperLogEvent { -2, "up" } },
        { R"({"type":"log","message":"up","level":"3"})", std::nullopt, "Invalid log" },
        { R"({"type":"log","level":1})", std::nullopt, "Invalid log" },
        { R"({"type":"ready","pid":4242})", HelperReadyEvent { 4242 } },
        { R"({"type":"ready","pid":0})", std::nullopt, "Invalid PID" },
        { R"({"type":"ready","pid":-5})", std::nullopt, "Invalid PID" },
        { R"({"type":"ready"})", std::nullopt, "Invalid PID" },
        { R"({"type":"ready","pid":12.5})", std::nullopt, "Invalid PID" },
        { R"({"type":"exit","code":-15})", HelperExitEvent { -15 } },
        { R"({"type":"exit","code":0})", HelperExitEvent { 0 } },
        { R"({"type":"exit","code":true})", std::nullopt, "Invalid exit" },
        { R"({"type":"network","state":"restored"})", HelperNetworkRestoredEvent {} },
        { R"({"type":"network","state":"failed"})", std::nullopt, "Unknown network state" },
        { R"({"state":"restored"})", std::nullopt, "Unknown event" },
        { R"({"type":"Ready","pid":1})", std::nullopt, "Unknown event" },
        { R"({"type":5})", std::nullopt, "Unknown event" },
        { R"([1,2])", std::nullopt, "Expected event object" },
        { R"("ready")", std::nullopt, "Expected event object" },
        { "{\"type\":\"ready\",\"pid\":9}\r\n", HelperReadyEvent { 9 } },
        { "not json", std::nullopt },
        { "   \t ", std::nullopt },
        { "", std::nullopt },
    };
    for (auto& c : cases) {
        // Adds the line to any failure reported in this round, since all rows share the same
        // checks.
        SCOPED_TRACE(c.line);
        if (c.event) {
            EXPECT_EQ(decodeHelperEvent(c.line), *c.event) << decodeOutcome(c.line);
            continue;
        }
        std::string outcome = decodeOutcome(c.line);
        // Looks at the first character: an empty failure text means that any format error will do,
        // as the parser's wording is not fixed here.
        if (*c.failure)
            EXPECT_EQ(outcome, std::string("FormatError: ") + c.failure);
        else
            EXPECT_EQ(outcome.rfind("FormatError: ", 0), 0u) << outcome;
    }
}

TEST(HelperEvent, EqualityIsByKindAndMembers)
{
    EXPECT_EQ(HelperEvent(HelperNetworkRestoredEvent {}), HelperEvent(HelperNetworkRestoredEvent {}));
    EXPECT_EQ(HelperEvent(HelperExitNotice { 3, true }), HelperEvent(HelperExitNotice { 3, true }));
    EXPECT_NE(HelperEvent(HelperExitNotice { 3, true }), HelperEvent(HelperExitNotice { 3, false }));
    // The exit code is 3 in both, yet they differ because the kinds differ.
    EXPECT_NE(HelperEvent(HelperExitEvent { 3 }), HelperEvent(HelperExitNotice { 3, false }));
    // A missing detail and an empty one are different events, although helperErrorText shows them
    // alike.
    EXPECT_NE(HelperEvent(HelperErrorEvent { "E", std::nullopt }), HelperEvent(HelperErrorEvent { "E", "" }));
    EXPECT_EQ(helperEventText(HelperDataEvent { 1, 2 }), "HelperDataEvent(received: 1, sent: 2)");
    EXPECT_EQ(helperEventText(HelperErrorEvent { "E", std::nullopt }), "HelperErrorEvent(code: E, detail: null)");
}

TEST(HelperEvent, AnErrorShowsItsCodeAndTheHelpersSentence)
{
    EXPECT_EQ(helperErrorText({ "InvalidConfiguration", "The OpenVPN setting cipher is not a cipher name" }),
        "InvalidConfiguration: The OpenVPN setting cipher is not a cipher name");
    EXPECT_EQ(helperErrorText({ "E_AUTH", std::nullopt }), "E_AUTH");
    // An empty detail is left out along with its colon, so the code stands alone.
    EXPECT_EQ(helperErrorText({ "E_AUTH", "" }), "E_AUTH");
}

TEST(HelperEvent, ConfigurationTravelsAsExactlyOneLine)
{
    // Newlines sit both in a top-level name and deep inside a module, to show that escaping
    // reaches every level.
    cv::Value profile = {
        { "id", "6F9619FF-8B86-4011-B42D-00C04FC964FF" },
        { "name", "Office\nsecond line" },
        { "modules", cv::Value::array({ { { "type", "WireGuard" }, { "value", { { "name", "a\nb\r\n" } } } } }) },
    };
    std::string line = encodeConfigurationLine(profile);
    // The newlines inside strings are written as escapes, so the only raw one is the terminator;
    // the helper can read the configuration up to it.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    ASSERT_EQ(line.back(), '\n');
    // Parsing restores the original newlines, so the escaping loses nothing.
    EXPECT_EQ(cv::parseValue(line), profile);

    // A configuration text that holds raw newlines has them turned into spaces.
    EXPECT_EQ(configurationLine("{\n\"a\": 1\n}"), "{ \"a\": 1 }\n");
}

TEST(HelperEvent, Invocations)
{
    // Each command is a list of separate arguments: the launcher, the helper and one flag that
    // selects what it does.
    EXPECT_EQ(helperStartCommand("/usr/bin/pkexec", "/opt/helper"), (std::vector<std::string> { "/usr/bin/pkexec", "/opt/helper", "--stdin" }));
    EXPECT_EQ(helperCleanupCommand("/usr/bin/pkexec", "/opt/helper"), (std::vector<std::string> { "/usr/bin/pkexec", "/opt/helper", "--cleanup" }));
    // The stop command carries its own newline, as it is sent as a complete line.
    EXPECT_EQ(kHelperStopLine, "stop\n");
}
