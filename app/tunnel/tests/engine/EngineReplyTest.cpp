// Taking the engine's answers: the null answer, UTF-8, import replies and the argument buffer.

#include "app/tunnel/EngineBindings.h"

#include "EngineTestSupport.h"

#include <cstring>

using namespace kestrine;

namespace {

// Builds an answer the way an engine hands one over: malloc'ed, terminated and owned by whoever
// takes it. The result must go to takeEngineText or be returned from an engine call, which
// releases it.
char* mallocText(std::string_view text)
{
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    // A string_view need not be terminated, so exactly its bytes are copied and the terminator is
    // written separately.
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// Gives the error text of a refused reply, or an empty string when decoding succeeds. A case that
// expects a text therefore also fails when the reply is accepted.
std::string replyFailure(std::string_view reply)
{
    try {
        decodeEngineReply(reply);
    } catch (const std::exception& error) {
        return cv::errorText(error);
    }
    return {};
}

} // namespace

TEST(EngineReply, TakesTheTextAndReleasesIt)
{
    // The answer is malloc'ed; LeakSanitizer fails the run if it is not released, ASan if twice.
    EXPECT_EQ(takeEngineText(mallocText("k\xc3\xa9y")), "k\xc3\xa9y");
    // An empty text is still an answer: it comes back as "", whereas a null pointer is an error.
    EXPECT_EQ(takeEngineText(mallocText("")), "");
}

TEST(EngineReply, NullAndMalformedAnswersAreFormatErrors)
{
    try {
        takeEngineText(nullptr);
        FAIL() << "a null answer was taken";
    } catch (const cv::FormatError& error) {
        // message() holds the bare sentence, and errorText puts the kind of error in front of it.
        EXPECT_EQ(error.message(), "Lumetra could not parse this configuration");
        EXPECT_EQ(cv::errorText(error), "Format error: Lumetra could not parse this configuration");
    }
    // Not UTF-8: refused, and the answer is still released.
    EXPECT_THROW(takeEngineText(mallocText("bad \xff\xfe text")), cv::FormatError);
    // The byte E2 opens a three-byte sequence and only one byte follows, so the text ends in the
    // middle of a character.
    EXPECT_THROW(takeEngineText(mallocText("cut \xe2\x82")), cv::FormatError);
}

// The payload comes back whole, with its type and value still inside, and its sibling "warnings"
// is left out. Only its being an object matters at this level, so an empty object passes too.
TEST(EngineReply, PayloadObjectIsTheAnswer)
{
    cv::Value payload = decodeEngineReply(R"({"warnings":["w"],"payload":{"type":"WireGuard","value":{"id":"A"}}})");
    EXPECT_EQ(payload, cv::parseValue(R"({"type":"WireGuard","value":{"id":"A"}})"));
    EXPECT_EQ(decodeEngineReply(R"({"payload":{}})"), cv::Value::object());
}

TEST(EngineReply, RepliesWithoutAnObjectPayload)
{
    struct Case {
        const char* reply;
        const char* text;
    };
    // Two refusals are told apart. A reply that is a map but has no object under "payload" is a
    // rejection, while a reply that is no map at all is a type error naming the kind it found.
    const Case cases[] = {
        { R"({"payload":[]})", "Format error: Lumetra rejected this configuration" },
        { R"({"error":"x"})", "Format error: Lumetra rejected this configuration" },
        { R"({"payload":null})", "Format error: Lumetra rejected this configuration" },
        { R"({"payload":"text"})", "Format error: Lumetra rejected this configuration" },
        { R"({})", "Format error: Lumetra rejected this configuration" },
        { R"([{"payload":{}}])", "Type error: Lumetra's reply is a List, not a Map" },
        { R"("payload")", "Type error: Lumetra's reply is a String, not a Map" },
        { "42", "Type error: Lumetra's reply is a int, not a Map" },
        { "null", "Type error: Lumetra's reply is a Null, not a Map" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(replyFailure(c.reply), c.text) << c.reply;

    // Not JSON at all.
    EXPECT_THROW(decodeEngineReply("payload: {}"), cv::FormatError);
    EXPECT_THROW(decodeEngineReply(""), cv::FormatError);
    // Truncated JSON has to fail with the parser's own text, so that a broken reply is not
    // mistaken for a refusal by the engine.
    EXPECT_NE(replyFailure("{\"payload\":"), "Format error: Lumetra rejected this configuration");
}

TEST(EngineReply, ARefusalKeepsTheEnginesSentenceForTheTools)
{
    struct Case {
        const char* reply;
        const char* toolText;
    };
    // The error's own text stays the client's; the tools add the engine's sentence when it gave one.
    const Case cases[] = {
        { R"({"error":"PostUp runs a program; scripts are not allowed"})",
            "Format error: Lumetra rejected this configuration: PostUp runs a program; scripts are not allowed" },
        { R"({"error":""})", "Format error: Lumetra rejected this configuration" },
        { R"({"error":42})", "Format error: Lumetra rejected this configuration" },
        { R"({"payload":[],"error":null})", "Format error: Lumetra rejected this configuration" },
    };
    // Each reply is checked twice: errorText must stay the same for every refusal, and
    // engineRejectionText adds the sentence only when "error" is a non-empty string. The values
    // "", 42 and null add nothing.
    for (const auto& c : cases) {
        try {
            decodeEngineReply(c.reply);
            // ADD_FAILURE records the failure and goes on with the next case, where FAIL would
            // leave the test.
            ADD_FAILURE() << c.reply << ": no failure";
        } catch (const std::exception& error) {
            EXPECT_EQ(cv::errorText(error), "Format error: Lumetra rejected this configuration") << c.reply;
            EXPECT_EQ(engineRejectionText(error), c.toolText) << c.reply;
        }
    }
    // An error that is not an engine refusal passes through with its ordinary text.
    EXPECT_EQ(engineRejectionText(cv::StateError("no engine")), "Bad state: no engine");
}

TEST(EngineReply, CallWithTextHandsOverAnOwnedCopy)
{
    std::string seen;
    std::string answer = callEngineWithText("abc", [&](const char* argument) {
        // The characters are copied into a string because the argument's buffer does not outlast
        // the call.
        seen = argument;
        return mallocText(std::string(argument) + "!");
    });
    EXPECT_EQ(seen, "abc");
    EXPECT_EQ(answer, "abc!");

    // The buffer goes when the engine answers NULL or the call itself fails.
    EXPECT_THROW(callEngineWithText("abc", [](const char*) { return static_cast<char*>(nullptr); }), cv::FormatError);
    // The lambda only throws, so its return type has to be spelled out. The load error must arrive
    // as itself, not turned into a format error.
    EXPECT_THROW(callEngineWithText("abc", [](const char*) -> char* { throw EngineLoadError("missing"); }), EngineLoadError);
}

TEST(EngineReply, BufferIsMallocedAndTerminated)
{
    // The view is one byte long, so the buffer holds just "a" and its terminator.
    EngineBuffer buffer(std::string_view("a\0b", 1));
    ASSERT_NE(buffer.data(), nullptr);
    EXPECT_STREQ(buffer.data(), "a");
    // An absent text becomes a null pointer, not an empty string; an import without a hint relies
    // on that difference.
    EXPECT_EQ(EngineBuffer::orNull(std::nullopt).data(), nullptr);
    EXPECT_STREQ(EngineBuffer::orNull(std::string("hint")).data(), "hint");
}
