#include "LoggingTestSupport.h"

#include "corvane_core/logging/Redaction.h"
#include "corvane_core/support/Regex.h"

#include <random>

using namespace cv;
using namespace cv::testing;

TEST(Redaction, SensitiveKeysAreSubstringsOfTheLowerCasedKey)
{
    struct Case {
        const char* key;
        bool sensitive;
    };
    const Case cases[] = {
        { "apiKey", true }, { "Password", true }, { "tokenCount", true }, { "sessionLengthMs", true },
        { "sessionId", true }, { "x-auth-token", true }, { "Authorization", true }, { "CREDIT_CARD", true },
        { "my_api_key", true }, { "cvv2", true }, { "ssn", true }, { "passwd", true }, { "clientSecret", true },
        { "Cookie", true }, { "name", false }, { "user", false }, { "count", false }, { "credit", false },
        { "api-key", false }, { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSensitiveLogKey(c.key), c.sensitive) << c.key;
}

TEST(Redaction, LoggerRedactsContextByKeyAtEveryLevelOfNesting)
{
    CapturedRoot root;
    logMessage("signed in", { .context = { { "apiKey", "k-123" }, { "user", { { "Password", "hunter2" }, { "name", "ada" } } },
                                  { "tokenCount", 3 }, { "sessionLengthMs", 1200 }, { "name", "kept" } } });
    ASSERT_EQ(root.sink->records.size(), 1u);
    EXPECT_EQ(dumpValue(root.sink->records[0]->context),
        R"({"apiKey":"[redacted]","user":{"Password":"[redacted]","name":"ada"},"tokenCount":"[redacted]",)"
        R"("sessionLengthMs":"[redacted]","name":"kept"})");
}

TEST(Redaction, SecretPatternsInText)
{
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        // Bearer and Basic: the scheme word as written, one space, and 8 or more credential characters.
        { "Authorization: Bearer abcdefgh", "Authorization: Bearer [redacted]" },
        { "bearer abcdefg", "bearer abcdefg" },
        { "BEARER\t\t a.b~c+d/e=f-g_h tail", "BEARER [redacted] tail" },
        { "Basic dXNlcjpwYXNz", "Basic [redacted]" },
        { "bAsIc 12345678", "bAsIc [redacted]" },
        { "xBearer abcdefgh", "xBearer abcdefgh" },
        { "-Bearer abcdefgh", "-Bearer [redacted]" },
        { "Bearerabcdefgh", "Bearerabcdefgh" },
        { "Bearer abcdefgh Basic 0123456789", "Bearer [redacted] Basic [redacted]" },
        // Passwords in URLs: the user stays; user information holding a colon is always redacted.
        { "https://ada:s3cr3t@example.com/x", "https://ada:[redacted]@example.com/x" },
        { "ftp://ada:pa:ss@host", "ftp://ada:[redacted]@host" },
        { "https://ada@example.com", "https://ada@example.com" },
        { "https://:pw@example.com", "https://:[redacted]@example.com" },
        { "https://:@example.com", "https://:[redacted]@example.com" },
        { "https://ada:@example.com", "https://ada:[redacted]@example.com" },
        { "https://:pw/x@example.com", "https://:pw/x@example.com" },
        { "https://a:b/c@d", "https://a:b/c@d" },
        // JSON web tokens as a whole.
        { "token eyJhbGciOi.eyJzdWIiOi.c2lnbmF0dXJl end", "token [redacted] end" },
        { "eyJa.eyJbc.sig", "eyJa.eyJbc.sig" },
        { "eyJab.eyJcd.", "eyJab.eyJcd." },
        { "eyJab.eyJc.eyJde.eyJfg.h", "eyJab.eyJc.[redacted]" },
        // All three in one text, in order.
        { "GET https://u:p@h Bearer eyJxx.eyJyy.zz", "GET https://u:[redacted]@h Bearer [redacted]" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(redactText(c.input), c.expected) << c.input;
}

// The scanners stand in for the three patterns: on random texts made of the characters that matter
// they must give what PCRE2 gives.
TEST(Redaction, ScannersAgreeWithThePatterns)
{
    Regex jwt("eyJ[A-Za-z0-9_-]{2,}\\.eyJ[A-Za-z0-9_-]{2,}\\.[A-Za-z0-9_-]+");
    Regex scheme("\\b(Bearer|Basic)\\s+[A-Za-z0-9._~+/=-]{8,}", Regex::Options { .caseInsensitive = true });
    Regex url("(://[^/\\s:@]*:)[^/\\s@]*@");
    auto reference = [&](const std::string& text) {
        return url.replaceAll(scheme.replaceAll(jwt.replaceAll(text, "[redacted]"), "$1 [redacted]"), "$1[redacted]@");
    };
    const std::vector<std::string> pieces { "eyJ", "Bearer", "bAsIc", "://", ":", "@", "/", ".", " ", "\t", "a", "Z",
        "9", "_", "-", "~", "+", "=", "x", "é", "Basic ", "abcdefgh" };
    std::mt19937 random(20240531);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 24);
    int redacted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (int n = length(random); n > 0; --n)
            text += pieces[pick(random)];
        std::string expected = reference(text);
        ASSERT_EQ(redactText(text), expected) << text;
        redacted += expected != text;
    }
    // The texts must exercise the patterns, not only miss them.
    EXPECT_GT(redacted, 1000);
}

TEST(Redaction, DepthBeyondEightBecomesAnEllipsis)
{
    // The context's own values are at depth 0; each map or list adds one.
    auto chain = [](int depth, Value leaf) {
        for (int i = 0; i < depth; ++i)
            leaf = Value::object({ { "next", leaf } });
        return leaf;
    };
    auto leafAt = [](const Value& value, int depth) {
        const Value* v = &value;
        for (int i = 0; i < depth; ++i)
            v = &(*v)["next"];
        return *v;
    };
    const std::string ellipsis(kRedactionEllipsis);
    EXPECT_EQ(leafAt(redactValue(chain(9, "deep")), 9), ellipsis);
    EXPECT_EQ(leafAt(redactValue(chain(8, "shallow")), 8), "shallow");
    EXPECT_EQ(leafAt(redactValue(chain(9, Value::object({ { "k", 1 } }))), 9), ellipsis);
    // Numbers, booleans and null stay even where a text or a map would be cut.
    EXPECT_EQ(leafAt(redactValue(chain(9, 42)), 9), 42);
    EXPECT_EQ(leafAt(redactValue(chain(9, true)), 9), true);
    EXPECT_TRUE(leafAt(redactValue(chain(9, nullptr)), 9).is_null());
    EXPECT_EQ(redactValue(Value(2.5), 100), 2.5);
    EXPECT_EQ(redactValue(Value::array({ Value::array({ 1, "Bearer abcdefgh" }) })), Value::parse(R"([[1,"Bearer [redacted]"]])"));
}

TEST(Redaction, BytesBecomeTheirTextForm)
{
    EXPECT_EQ(redactValue(bytesValue({ 1, 2, 255 })), "[1, 2, 255]");
}

TEST(Redaction, MegabyteMessagesGoThroughTheLogger)
{
    CapturedRoot root;
    std::string message(1 << 20, 'a');
    message.replace(1000, 17, " Bearer abcdefgh ");
    logMessage(message);
    // Long runs of candidate starts that never match.
    std::string tokens;
    while (tokens.size() < (1 << 20))
        tokens += "eyJ";
    logMessage(tokens, { .context = { { "text", tokens } } });
    std::string urls;
    while (urls.size() < (1 << 20))
        urls += "://a:";
    logMessage(urls);

    ASSERT_EQ(root.sink->records.size(), 3u);
    EXPECT_EQ(root.sink->records[0]->message.substr(999, 21), "a Bearer [redacted] a");
    EXPECT_EQ(root.sink->records[0]->message.size(), message.size() + 2);
    EXPECT_EQ(root.sink->records[1]->message, tokens);
    EXPECT_EQ(root.sink->records[2]->message, urls);
}
