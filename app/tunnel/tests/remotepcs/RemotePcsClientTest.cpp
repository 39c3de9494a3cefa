// The service client against a scripted loopback server, reached through a fake engine whose answer
// names the server's port.

#include "app/tunnel/RemotePcsClient.h"
#include "app/tunnel/RemotePcsEngine.h"

#include "RemotePcsTestSupport.h"
#include "ScriptedServer.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

using namespace kestrine;
using namespace kestrine::test;
using namespace std::chrono_literals;

namespace {

// Checks how the client builds paths, ids and bodies, what it sends, and how it turns replies into
// values or failure texts. The helper functions are tested directly; the operations run on the
// virtual loop and reach the scripted server through the port that SetUp puts in the environment.
// A second server poses as a proxy and must stay unused, which TearDown checks after each fixture
// test. Tests that need a dead or silent service replace the port before their first call.
const std::string kUnreachableText = "Bad state: " + std::string(kRemotePcsUnreachable);

// A socket bound to an ephemeral loopback port; listening or not.
class LoopbackSocket {
public:
    // The port in the address is left at zero, so the kernel picks a free one at bind, and
    // getsockname reads it back. The calls are chained so that each runs only if the one before it
    // succeeded.
    explicit LoopbackSocket(bool listening)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0
            || getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0
            || (listening && listen(m_fd, 4) != 0))
            throw std::runtime_error("cannot make a loopback socket");
        // The port comes back in network byte order and is converted for use in the environment
        // variable.
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackSocket() { close(); }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // Marks the descriptor as gone, so the destructor does not close it again after an
        // explicit close. By then the number could belong to another file.
        m_fd = -1;
    }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

class ServiceClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Engine and client options are reset before and after a test, since both are held outside
        // the fixture.
        resetRemotePcsEngineForTesting();
        setRemotePcsHttpClientOptionsForTesting({});
        env.set(std::string(kRemotePcsLibraryVariable), FAKE_RPC_OK);
        env.set("XDG_DATA_HOME", data.path());
        // The servers are members and so already constructed here, which is why their ports are
        // known.
        env.set("FAKE_RPC_PORT", std::to_string(server.port()));
        // A proxy in the environment must never see these calls.
        for (const char* name : { "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY" })
            env.set(name, "http://127.0.0.1:" + std::to_string(proxy.port()));
        // An inherited exemption for loopback addresses would keep requests off the proxy and make
        // the check in TearDown meaningless.
        env.unset("no_proxy");
        env.unset("NO_PROXY");
    }
    void TearDown() override
    {
        loop->runUntilIdle();
        // Checked after the loop is idle, so that requests still under way are counted too.
        EXPECT_TRUE(proxy.requests().empty()) << "a request went to the proxy";
        resetRemotePcsEngineForTesting();
        setRemotePcsHttpClientOptionsForTesting({});
    }

    template<typename T>
    T finish(cv::Task<T>& task)
    {
        loop->runUntilIdle();
        return task.result();
    }
    template<typename T>
    std::string failureOf(cv::Task<T> task)
    {
        loop->runUntilIdle();
        return rpcFailureText(task);
    }

    cv::ScopedVirtualScheduler loop;
    ScopedEnvironment env;
    RpcTempDir data;
    ScriptedServer server;
    ScriptedServer proxy;
};

} // namespace

TEST(RemotePcsPathSegments, EncodeEverythingButUnreservedCharacters)
{
    // Dots are unreserved and stay as they are inside a longer segment, as in "..%2Fpairing". A
    // segment that is just "." or ".." is encoded whole, because URL handling would otherwise
    // treat it as a step in the path. Non-ASCII text is encoded byte by byte, so the two UTF-8
    // bytes C3 A9 become %C3%A9.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "pc-1", "pc-1" },
        { "A.b_c~9", "A.b_c~9" },
        { "a b", "a%20b" },
        { "x?y#", "x%3Fy%23" },
        { "../pairing", "..%2Fpairing" },
        { "..", "%2E%2E" },
        { ".", "%2E" },
        { "50%", "50%25" },
        { "\xC3\xA9", "%C3%A9" },
        { "", "" },
    };
    for (const auto& [segment, encoded] : cases)
        EXPECT_EQ(encodeRemotePcsPathSegment(segment), encoded) << segment;
    // Slashes between segments are separators, while one inside a segment becomes %2F, so an id
    // cannot add a path level.
    EXPECT_EQ(remotePcsPath({ "connections", "a/b", "connect" }), "connections/a%2Fb/connect");
}

TEST(RemotePcsIds, TheIdRule)
{
    const std::string longest(48, 'a');
    // An id has 1 to 48 lowercase letters, digits or hyphens and does not start with a hyphen; a
    // trailing hyphen is fine.
    for (const std::string& id : std::vector<std::string> { "pc-1", "0", "a-", longest, "9-lab-pc" })
        EXPECT_TRUE(isValidRemotePcId(id)) << id;
    // The id with a trailing newline matters because some pattern matchers let an end anchor match
    // just before it.
    for (const std::string& id :
        std::vector<std::string> { "", "-pc", "PC1", "pc_1", "pc 1", "pc-1\n", "../pairing", "x?y#", longest + "a", "\xC3\xA9" })
        EXPECT_FALSE(isValidRemotePcId(id)) << id;
}

TEST(RemotePcsDestinations, SplitAtCommasTrimmedWithoutEmptyPieces)
{
    using Routes = std::vector<std::string>;
    // The piece between the commas is blank after trimming and is dropped, as is the empty one
    // after the last comma, which leaves two of four.
    EXPECT_EQ(splitRemotePcDestinations("10.0.0.0/8, ,host.lan,"), (Routes { "10.0.0.0/8", "host.lan" }));
    EXPECT_EQ(splitRemotePcDestinations(""), Routes {});
    EXPECT_EQ(splitRemotePcDestinations(" , ,"), Routes {});
    EXPECT_EQ(splitRemotePcDestinations("\ta.lan \n"), Routes { "a.lan" });
}

TEST(RemotePcsCreation, BodyKeysInOrderTrimmedAsSpecified)
{
    // Id and name lose their surrounding blanks, while config and authKey are passed on unchanged,
    // including the newline and the spaces around the key.
    RemotePcDraft draft { "  pc-1 ", " Office PC\t", "tailscale", "10.0.0.0/8, ,host.lan,", "[Interface]\n", "  key ", true };
    EXPECT_EQ(cv::dumpValue(remotePcCreationBody(draft)),
        R"({"id":"pc-1","name":"Office PC","kind":"tailscale","routes":["10.0.0.0/8","host.lan"],)"
        R"("config":"[Interface]\n","authKey":"  key ","autoConnect":true})");
    // An untouched draft shows the defaults: kind is "wireguard", and an empty routes text gives
    // an empty list, not a list with one empty text.
    EXPECT_EQ(cv::dumpValue(remotePcCreationBody(RemotePcDraft {})),
        R"({"id":"","name":"","kind":"wireguard","routes":[],"config":"","authKey":"","autoConnect":false})");
}

TEST_F(ServiceClient, OperationsSendTheirMethodPathTokenAndBody)
{
    // The method is checked as well, since listing and creating share one target. The remaining
    // operations get an empty object.
    server.answer([](const SeenRequest& request) {
        if (request.target == "/v1/pairing")
            return ScriptedReply { 200, "application/json", R"({"token":"pair-123"})" };
        // The charset parameter must not stop the body from being decoded as JSON, and an entry
        // without a state is still a valid list item.
        if (request.target == "/v1/connections" && request.method == "GET")
            return ScriptedReply { 200, "application/json; charset=utf-8", R"([{"id":"pc-1","state":"connected"},{"id":"b"}])" };
        return ScriptedReply { 200, "application/json", "{}" };
    });

    auto list = listRemotePcs();
    auto connections = finish(list);
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(connections[0].dump(), R"({"id":"pc-1","state":"connected"})");

    auto create = createRemotePc(RemotePcDraft { "pc-1", "Office", "wireguard", "10.0.0.0/8", "[Interface]", "", false });
    finish(create);
    // The state picks the action: "disconnected" leads to connect. The next two calls show that
    // "connecting" and a missing state both lead to disconnect.
    auto connect = toggleRemotePc(cv::Value { { "id", "pc-1" }, { "state", "disconnected" } });
    finish(connect);
    auto fromConnecting = toggleRemotePc(cv::Value { { "id", "pc-1" }, { "state", "connecting" } });
    finish(fromConnecting);
    auto withoutState = toggleRemotePc(cv::Value { { "id", "pc-1" } });
    finish(withoutState);
    auto removal = deleteRemotePc("pc-1");
    finish(removal);
    auto token = fetchPairingToken();
    EXPECT_EQ(finish(token), "pair-123");

    struct Expected {
        std::string method;
        std::string target;
    };
    // The order matches the calls above, because each task is finished before the next one is
    // started.
    const std::vector<Expected> expected {
        { "GET", "/v1/connections" },
        { "POST", "/v1/connections" },
        { "POST", "/v1/connections/pc-1/connect" },
        { "POST", "/v1/connections/pc-1/disconnect" },
        { "POST", "/v1/connections/pc-1/disconnect" },
        { "DELETE", "/v1/connections/pc-1" },
        { "GET", "/v1/pairing" },
    };
    auto seen = server.requests();
    // An assertion, since the loop below indexes expected by the number of requests seen.
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].method, expected[i].method) << i;
        EXPECT_EQ(seen[i].target, expected[i].target) << i;
        EXPECT_EQ(seen[i].authorization, "Bearer fake-token") << i;
        // Creation is the one request here with a body; the connect and disconnect posts send
        // none.
        if (i == 1) {
            EXPECT_EQ(seen[i].contentType, "application/json");
            EXPECT_EQ(seen[i].body, R"({"id":"pc-1","name":"Office","kind":"wireguard","routes":["10.0.0.0/8"],)"
                                    R"("config":"[Interface]","authKey":"","autoConnect":false})");
        } else {
            EXPECT_EQ(seen[i].body, "") << i;
        }
    }
}

TEST_F(ServiceClient, FailuresBecomeTheServiceSentenceOrCannotReach)
{
    struct Case {
        std::string name;
        ScriptedReply reply;
        std::string failure;
    };
    // Outside JSON, the body of an error reply becomes the message after trimming, whatever its
    // declared type, and an empty body leaves an empty message. JSON errors, including
    // problem+json, and undecodable JSON on a 200 give the general unreachable text instead.
    const std::vector<Case> cases {
        { "409 text", { 409, "text/plain", "  One sentence.\n" }, "Bad state: One sentence." },
        { "400 text without type", { 400, "application/octet-stream", "Bad id." }, "Bad state: Bad id." },
        { "409 JSON", { 409, "application/json", R"({"error":"One sentence."})" }, kUnreachableText },
        { "500 problem+json", { 500, "application/problem+json", R"({"title":"x"})" }, kUnreachableText },
        { "500 empty text", { 500, "text/plain", "" }, "Bad state: " },
        { "200 malformed JSON", { 200, "application/json", "[{" }, kUnreachableText },
        // A redirect is not followed: its own status and text are the answer.
        { "302", { 302, "text/plain", "Moved.", "/v1/elsewhere" }, "Bad state: Moved." },
    };
    for (const auto& c : cases) {
        server.answerAll(c.reply);
        EXPECT_EQ(failureOf(remotePcsRequest("connections")), c.failure) << c.name;
    }
    // Had the redirect been followed, a request for /v1/elsewhere would show up here.
    for (const auto& request : server.requests())
        EXPECT_EQ(request.target, "/v1/connections");
}

TEST_F(ServiceClient, AnswersOfTheWrongShape)
{
    struct Case {
        std::string name;
        ScriptedReply reply;
        std::string failure;
    };
    // The message names the type of the whole answer, so a list with one bad element is still
    // reported as List. These are type errors, unlike malformed JSON, which counts as unreachable.
    const std::vector<Case> cases {
        { "list is a map", { 200, "application/json", "{}" },
            "Type error: The Remote PCs service answered Map where a list of connection objects was expected." },
        { "list holds a text", { 200, "application/json", R"([{"id":"a"},"b"])" },
            "Type error: The Remote PCs service answered List where a list of connection objects was expected." },
        // Not decoded without a JSON content type.
        { "list as text", { 200, "text/plain", "[]" },
            "Type error: The Remote PCs service answered String where a list of connection objects was expected." },
    };
    for (const auto& c : cases) {
        server.answerAll(c.reply);
        EXPECT_EQ(failureOf(listRemotePcs()), c.failure) << c.name;
    }
    // An empty list is a valid answer and not a failure.
    server.answerAll({ 200, "application/json", "[]" });
    auto empty = listRemotePcs();
    EXPECT_TRUE(finish(empty).empty());
    server.answerAll({ 200, "application/json", R"({"other":1})" });
    EXPECT_EQ(failureOf(fetchPairingToken()), "Type error: The Remote PCs service answered no pairing token.");
    server.answerAll({ 200, "text/plain", "accepted" });
    // A successful plain text reply is handed back as a text value by the general request; the
    // shape is judged by callers such as listRemotePcs.
    auto text = remotePcsRequest("connections", "POST", cv::Value::object());
    EXPECT_EQ(finish(text), cv::Value("accepted"));
}

TEST_F(ServiceClient, IdsThatBreakTheRuleAreNeverSent)
{
    // Without the check, "../pairing" or "pc-1/connect" could be taken for a different operation's
    // path. Both operations that take an id must refuse it.
    for (std::string id : { "../pairing", "x?y#", "PC1", "", "pc-1/connect" }) {
        EXPECT_EQ(failureOf(deleteRemotePc(id)), "Invalid argument(s): Invalid connection") << id;
        EXPECT_EQ(failureOf(toggleRemotePc(cv::Value { { "id", id }, { "state", "disconnected" } })),
            "Invalid argument(s): Invalid connection")
            << id;
    }
    // An id that is not text, and then a connection that is not an object, get the same failure as
    // a malformed id.
    EXPECT_EQ(failureOf(toggleRemotePc(cv::Value { { "id", 7 } })), "Invalid argument(s): Invalid connection");
    EXPECT_EQ(failureOf(toggleRemotePc(cv::Value("pc-1"))), "Invalid argument(s): Invalid connection");
    // The failure text alone would not show that nothing was sent.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ServiceClient, StoppedServiceCannotBeReached)
{
    // Binding without listening reserves a port number that no server answers on. It is closed
    // before the calls, so connecting is normally refused.
    LoopbackSocket stopped(false);
    env.set("FAKE_RPC_PORT", std::to_string(stopped.port()));
    stopped.close();
    EXPECT_EQ(failureOf(listRemotePcs()), kUnreachableText);
    // Shows that an operation with an id fails the same way as the listing.
    EXPECT_EQ(failureOf(deleteRemotePc("pc-1")), kUnreachableText);
}

TEST_F(ServiceClient, SilentServiceTimesOutAsCannotReach)
{
    // Accepts connections (the kernel's backlog) and never answers.
    LoopbackSocket silent(true);
    env.set("FAKE_RPC_PORT", std::to_string(silent.port()));
    // Replaces the default options that SetUp installed; TearDown restores them, so these limits
    // do not reach other tests.
    setRemotePcsHttpClientOptionsForTesting({ 5000ms, 1s });
    EXPECT_EQ(failureOf(listRemotePcs()), kUnreachableText);
}

TEST_F(ServiceClient, MissingEngineIsNotAnUnreachableService)
{
    // The path lies in the temporary directory, where no such file was created, so loading the
    // engine fails before there is a port to call.
    env.set(std::string(kRemotePcsLibraryVariable), data / "nothing-here.so");
    // The engine's own message must come through and not be folded into the unreachable text,
    // because the two have different causes.
    EXPECT_EQ(failureOf(listRemotePcs()), "Bad state: " + std::string(kRemotePcsEngineMissing));
    EXPECT_TRUE(server.requests().empty());
}
