/*
 * Checks how API URLs, requests, CSRF tokens and JSON bodies are built, without sending anything.
 * The URL and header tests first reset the base URL, because it is state shared across the process
 * and they expect the localhost address. Requests are then compared header by header, the names in
 * order first and the values after. The replay headers are shared state as well, so that test sets
 * and clears the token in a fixed sequence and leaves it cleared.
 */
#include "corvane_core/transport/BackendApi.h"

#include "TestApiBase.h"

#include <gtest/gtest.h>

#include <set>

using namespace cv;

namespace {

std::vector<std::string> namesOf(const CVHttpHeaders& headers)
{
    std::vector<std::string> names;
    for (const auto& [name, value] : headers)
        names.push_back(name);
    return names;
}

// The first match wins. A missing header gives nullopt, which never equals a string, so the value
// checks below also prove that the header is there.
std::optional<std::string> valueOf(const CVHttpHeaders& headers, const std::string& name)
{
    for (const auto& [key, value] : headers)
        if (key == name)
            return value;
    return std::nullopt;
}

constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

} // namespace

TEST(ApiUrl, JoinsBasePathAndApiSegment)
{
    test::resetApiBaseUrlForTesting();
    EXPECT_EQ(apiBaseUrl(), "http://localhost:3187");
    EXPECT_EQ(apiUrl("auth/session"), "http://localhost:3187/api/auth/session");
    EXPECT_EQ(apiUrl("/auth/session"), "http://localhost:3187/api/auth/session");
    for (std::string base : { "http://b:1", "http://b:1/" })
        for (std::string path : { "x", "/x" })
            EXPECT_EQ(apiUrlFor(base, path), "http://b:1/api/x") << base << " + " << path;
    EXPECT_THROW(apiUrlFor("http://b:1", "a b"), FormatError);
    EXPECT_THROW(apiUrlFor("not a base", "x"), FormatError);
}

TEST(ApiRequest, SafeMethodsAndCsrfTokens)
{
    for (std::string method : { "GET", "get", "HEAD", "Options" })
        EXPECT_FALSE(isUnsafeMethod(method)) << method;
    // An empty method is on the unsafe side, and lower case makes no difference in either list.
    for (std::string method : { "POST", "post", "PUT", "DELETE", "PATCH", "" })
        EXPECT_TRUE(isUnsafeMethod(method)) << method;

    std::set<std::string> tokens;
    std::set<char> used;
    for (int i = 0; i < 200; ++i) {
        std::string token = newCsrfToken();
        ASSERT_EQ(token.size(), 32u);
        for (char c : token) {
            ASSERT_NE(kAlphabet.find(c), std::string_view::npos) << token;
            used.insert(c);
        }
        tokens.insert(token);
    }
    // A set drops duplicates, so a size of 200 means that no two tokens were equal.
    EXPECT_EQ(tokens.size(), 200u);
    // 6,400 draws reach every one of the 62 characters, the last ones included.
    EXPECT_EQ(used.size(), 62u);
}

TEST(ApiRequest, HeadersInOrder)
{
    test::resetApiBaseUrlForTesting();
    struct Case {
        std::string method;
        std::optional<std::string> token;
        std::optional<Value> body;
        std::vector<std::string> names;
    };
    // Lower-case post still gets a CSRF token, and a body adds content-type. A token of nullopt
    // leaves authorization out, while an empty token keeps it.
    const std::vector<Case> cases {
        { "GET", "tok", std::nullopt, { "accept", "x-corvane-session-delivery", "x-corvane-device", "authorization" } },
        { "post", "tok", Value { { "a", 1 } },
            { "accept", "x-corvane-csrf-token", "content-type", "x-corvane-session-delivery", "x-corvane-device", "authorization" } },
        { "POST", std::nullopt, Value { { "a", 1 } },
            { "accept", "x-corvane-csrf-token", "content-type", "x-corvane-session-delivery", "x-corvane-device" } },
        { "DELETE", std::nullopt, std::nullopt, { "accept", "x-corvane-csrf-token", "x-corvane-session-delivery", "x-corvane-device" } },
        { "GET", "", std::nullopt, { "accept", "x-corvane-session-delivery", "x-corvane-device", "authorization" } },
    };
    for (const auto& c : cases) {
        CVHttpRequest request = makeApiRequest(c.method, "/auth/factors", c.token, c.body);
        EXPECT_EQ(namesOf(request.headers), c.names) << c.method;
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.url, "http://localhost:3187/api/auth/factors");
        EXPECT_EQ(request.chain, CVHttpProtocolChain::standard());
        EXPECT_EQ(valueOf(request.headers, "accept"), "application/json");
        EXPECT_EQ(valueOf(request.headers, "x-corvane-session-delivery"), "token");
        EXPECT_EQ(valueOf(request.headers, "x-corvane-device"), "Linux app");
        // Tests presence, not emptiness: for the token "" the expected value is "Bearer " with
        // nothing after it.
        if (c.token) {
            EXPECT_EQ(valueOf(request.headers, "authorization"), "Bearer " + *c.token);
        }
        if (c.body) {
            EXPECT_EQ(valueOf(request.headers, "content-type"), "application/json; charset=utf-8");
            EXPECT_EQ(std::string(request.body.begin(), request.body.end()), dumpValue(*c.body));
        } else {
            EXPECT_TRUE(request.body.empty());
        }
    }
    // A token is made per request.
    auto first = makeApiRequest("POST", "x");
    auto second = makeApiRequest("POST", "x");
    // Two missing headers would compare equal, so this also fails when no token was sent at all.
    EXPECT_NE(valueOf(first.headers, "x-corvane-csrf-token"), valueOf(second.headers, "x-corvane-csrf-token"));
    EXPECT_EQ(makeApiRequest("GET", "x").timeout, kDefaultHttpTimeout);
}

TEST(ReplayHeaders, TokenChangesSetAndRemoveAuthorization)
{
    onAuthTokenChanged("abc");
    EXPECT_EQ(replayHeaders(), (CVHttpHeaders { { "Authorization", "Bearer abc" } }));
    onAuthTokenChanged("def");
    EXPECT_EQ(replayHeaders(), (CVHttpHeaders { { "Authorization", "Bearer def" } }));
    // An empty token removes the header here, whereas makeApiRequest keeps authorization for an
    // empty token.
    onAuthTokenChanged("");
    EXPECT_TRUE(replayHeaders().empty());
    // A token is set again first, so that nullopt has a header to remove.
    onAuthTokenChanged("ghi");
    onAuthTokenChanged(std::nullopt);
    EXPECT_TRUE(replayHeaders().empty());
}

TEST(DecodeJsonBody, ValuesFormatErrorsAndDeepNesting)
{
    // The keys come back as b then a, so the decoded object keeps the order of the text instead of
    // sorting.
    EXPECT_EQ(decodeJsonBody(R"({"b":[1,2.5,"x",true,null],"a":{}})").dump(), R"({"b":[1,2.5,"x",true,null],"a":{}})");
    EXPECT_EQ(decodeJsonBody("\"text\""), Value("text"));
    for (std::string bad : { "", "<html>", "{\"a\":", "[1,]", "nul" })
        EXPECT_THROW(decodeJsonBody(bad), FormatError) << bad;
    // Nesting far past the parser's limit is refused, not a stack overflow.
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The brackets are balanced, so depth is the sole reason to refuse this text.
    EXPECT_THROW(decodeJsonBody(deep), FormatError);
    std::string deepMaps;
    for (int i = 0; i < 100000; ++i)
        deepMaps += "{\"a\":";
    EXPECT_THROW(decodeJsonBody(deepMaps), FormatError);
}
