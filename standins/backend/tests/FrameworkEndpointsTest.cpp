#include "BackendTestSupport.h"

#include "LoopbackServer.h"
#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_core/transport/ShipperTransport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace backendstandin::testing {
namespace {

// Sends only a request head and answers what comes back before any body is sent.
std::string answerToHead(uint16_t port, const std::string& head)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "";
    }
    // Without a limit, a server that waits for the body would hang the test. After 5 s of silence
    // recv fails, the loop ends, and the caller sees an empty or partial answer.
    timeval timeout { 5, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    ssize_t got;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, size_t(got));
    ::close(fd);
    return answer;
}

TEST_F(BackendTest, TheShippersBatchIsTaken)
{
    int status = await(cv::postClientLogsToBackend(R"({"install": "x", "records": []})"));
    EXPECT_EQ(status, 201);
    EXPECT_EQ(standin.received()["clientLogs"], (Value::array({ Value { { "install", "x" }, { "records", Value::array() } } })));
    EXPECT_EQ(await(cv::postClientLogsToBackend("not json")), 400);
    // One byte over 1 MiB (1048577). Spaces alone are not valid JSON either, so 413 instead of 400
    // shows that the size is judged before the content.
    EXPECT_EQ(await(cv::postClientLogsToBackend(std::string(1024 * 1024 + 1, ' '))), 413);
}

TEST_F(BackendTest, ACrashReportIsTakenWithAnId)
{
    auto answer = await(cv::postJsonText(cv::apiUrl("/_corvane/crashes"), R"({"errorType": "StateError", "message": "boom"})"));
    EXPECT_EQ(answer.status, 201);
    std::string id = Value::parse(answer.body)["id"];
    Value crashes = standin.received()["crashes"];
    ASSERT_EQ(crashes.size(), 1u);
    EXPECT_EQ(crashes[0]["id"], id);
    EXPECT_EQ(crashes[0]["report"]["message"], "boom");
    // 1.5 MiB is under the crash cap, 2 MiB and more is not.
    std::string big = R"({"message": ")" + std::string(1536 * 1024, 'x') + R"("})";
    EXPECT_EQ(await(cv::postJsonText(cv::apiUrl("/_corvane/crashes"), big)).status, 201);
    EXPECT_EQ(await(cv::postJsonText(cv::apiUrl("/_corvane/crashes"), "[1")).status, 400);
}

TEST_F(BackendTest, ABodyOverTheCapIsRefusedBeforeItIsSent)
{
    // Each length is one byte over the cap of its path: 2097153 for crashes, 1048577 for the other
    // two. Only the Content-Length header states it; no body follows.
    for (auto [path, length] : { std::pair { "/api/_corvane/crashes", 2 * 1024 * 1024 + 1 }, std::pair { "/api/_corvane/client-logs", 1024 * 1024 + 1 },
             std::pair { "/api/offline/replay", 1024 * 1024 + 1 } }) {
        SCOPED_TRACE(path);
        std::string answer = answerToHead(standin.port(),
            std::string("POST ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                std::to_string(length) + "\r\n\r\n");
        // rfind with position 0 matches only at the start, so this tests for a prefix. A server
        // that waited for the body would leave the answer empty and fail here.
        EXPECT_EQ(answer.rfind("HTTP/1.1 413 ", 0), 0u) << answer;
    }
}

TEST_F(BackendTest, ReplaysNeedALiveSessionWhenTheyNameOne)
{
    auto account = signUp("replay@example.com");
    // Hands the client the session token that its next replay will carry.
    cv::onAuthTokenChanged(account.token);
    Value ack = await(cv::postOfflineReplay(Value { { "op", "put" } }));
    EXPECT_EQ(ack, Value::object());
    ASSERT_EQ(standin.received()["replays"].size(), 1u);

    // A stale session is refused (401), which the client takes as an answer like any other.
    cv::onAuthTokenChanged(std::string("cvs_") + std::string(32, 'Z'));
    EXPECT_EQ(await(cv::postOfflineReplay(Value { { "op", "put" } })), Value::object());
    // The client returned the same empty object as for the accepted replay, so the unchanged count
    // is what proves the refusal.
    EXPECT_EQ(standin.received()["replays"].size(), 1u);
    cv::onAuthTokenChanged(std::nullopt);
    EXPECT_EQ(await(cv::postOfflineReplay(Value { { "op", "put" } })), Value::object());

    // What the client never sends: no CSRF header, or another content type.
    EXPECT_EQ(raw("POST", "/offline/replay", { { "content-type", "application/json; charset=utf-8" } }, "{}").status, 403);
    EXPECT_EQ(raw("POST", "/offline/replay", { { "x-corvane-csrf-token", std::string(32, 'a') }, { "content-type", "text/plain" } }, "{}").status,
        415);
}

TEST_F(BackendTest, ReceivedItemsAreWrittenOwnerOnly)
{
    cv::testing::TemporaryDirectory dir("cv-backend");
    standin.stop();
    BackendOptions options;
    options.recordDir = dir / "received";
    standin.start(0, options);
    cv::test::setApiBaseUrlForTesting(standin.baseUrl());
    EXPECT_EQ(await(cv::postClientLogsToBackend(R"({"install": "x", "records": [1]})")), 201);
    struct stat st {};
    ASSERT_EQ(::stat(options.recordDir.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: 0700 for the directory, 0600
    // for each file in it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(options.recordDir)) {
        names.push_back(entry.path().filename());
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Comparing the whole list also shows that no other file, such as a temporary one, was left
    // behind.
    EXPECT_EQ(names, std::vector<std::string> { "client-logs-1.json" });
}

TEST_F(BackendTest, AStoppedStandinStartsAgainOnANewPort)
{
    signUp("again@example.com");
    uint16_t first = standin.port();
    standin.stop();
    // Nothing listens on the old port now, so the client gives up with an exception instead of
    // returning a response.
    EXPECT_THROW(signIn("again@example.com"), cv::CVHttpProtocolExhausted);
    // Hold the old port, so the new start cannot take it back.
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(first);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connections of the stopped server may linger in TIME_WAIT on this port and would otherwise
    // make the bind fail.
    int on = 1;
    ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    bool held = ::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    BackendOptions options;
    options.control = true;
    standin.start(0, options);
    ::close(holder);
    // If the bind failed, the port was not reserved and the new start could rightly get it again,
    // so the comparison would prove nothing.
    if (held) {
        EXPECT_NE(standin.port(), first);
    }
    cv::test::setApiBaseUrlForTesting(standin.baseUrl());
    EXPECT_EQ(signIn("again@example.com").status, 200); // the state outlives the restart
}

TEST_F(BackendTest, AStopEndsAHeldBackAnswer)
{
    auto account = signUp("held@example.com");
    // The delay is in milliseconds, so the answer is held for a minute.
    standin.delay("/auth/session", 60'000);
    // The task is kept instead of awaited, because awaiting it here would block until the delayed
    // answer came.
    auto pending = cv::buildApiRequest("GET", "/auth/session", account.token);
    auto started = std::chrono::steady_clock::now();
    // The request is on its way on a worker; stopping must not wait for the minute.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    standin.stop();
    // The time includes the 200 ms sleep. Five seconds leaves room for a slow machine while
    // staying far below the minute.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Lets the loop pick up the outcome from the worker. Only completion is checked, as the
    // cut-off request need not have succeeded.
    loop->runUntilIdle();
    EXPECT_TRUE(pending.isDone());
}

TEST_F(BackendTest, ControlEndpointsAnswerOnlyWithControlOn)
{
    EXPECT_EQ(raw("GET", "/../_standin/outbox?email=nobody%40example.com", {}).status, 404);
    cv::CVHttpRequest request;
    // Control endpoints sit directly under the server's base URL, not under /api, so the URL is
    // built without apiUrl.
    request.url = standin.baseUrl() + "/_standin/outbox?email=nobody%40example.com";
    // An address without mail is a 404 even with control on. The check with control off therefore
    // needs an address that has answered 200 before.
    EXPECT_EQ(await(cv::sendHttpRequest(request)).status, 404);
    signUp("c@example.com");
    std::string token = json(signIn("c@example.com"))["token"];
    // Asking for a new address puts a code for it in the outbox, which gives the endpoint
    // something to find.
    api("POST", "/auth/account/email", token, Value { { "email", "c2@example.com" } });
    request.url = standin.baseUrl() + "/_standin/outbox?email=c2%40example.com";
    auto found = await(cv::sendHttpRequest(request));
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(Value::parse(found.body)["code"], *standin.outboxCode("c2@example.com"));

    standin.stop();
    // Default options leave control off. The outbox survives the restart, so the 404 below comes
    // from the missing endpoint and not from a missing message.
    standin.start(0, {});
    request.url = standin.baseUrl() + "/_standin/outbox?email=c2%40example.com";
    EXPECT_EQ(await(cv::sendHttpRequest(request)).status, 404);
    request.url = standin.baseUrl() + "/_standin/reset";
    request.method = "POST";
    EXPECT_EQ(await(cv::sendHttpRequest(request)).status, 404);
    // Read directly from the object: the code is still there, so the refused reset cleared
    // nothing.
    EXPECT_TRUE(standin.outboxCode("c2@example.com"));
}

} // namespace
} // namespace backendstandin::testing
