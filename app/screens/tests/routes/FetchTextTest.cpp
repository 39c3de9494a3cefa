// fetchText over libcurl against servers on 127.0.0.1: answers, statuses, refused addresses, a
// server that never answers (given up on the virtual clock) and one that never stops sending.

#include "app/screens/routes/FetchText.h"

#include "LoopbackServer.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/transport/HttpClient-private.h"
#include "corvane_core/support/Scheduler.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace kestrine;
using namespace std::chrono_literals;
using cv::test::LoopbackServer;
using cv::test::ScriptedAnswer;

namespace {

// A listening socket on 127.0.0.1; with stream(), one connection gets an endless 200 body.
class RawServer {
public:
    // The address starts zeroed, so the port is 0 and the kernel picks a free one; getsockname
    // then reads back which. Connections queue from listen() on, so a client may connect before
    // the thread reaches accept().
    RawServer()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_fd, 4);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~RawServer()
    {
        // The flag is set first, so a sending loop stops at its next check. On Linux, shutting
        // down the listening socket wakes a thread still waiting in accept(), which lets the join
        // below return.
        m_stop = true;
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
        if (m_thread.joinable())
            m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/text"; }

    // Answers the first connection with headers and then 64 KiB blocks until the peer goes away.
    void stream()
    {
        // Call this at most once per server: assigning over a thread that is still joinable
        // terminates the program.
        m_thread = std::thread([this] {
            int client = accept(m_fd, nullptr, nullptr);
            if (client < 0)
                return;
            char buffer[4096];
            std::string head;
            // The request may arrive in pieces and the blank line that ends it may be split
            // between two reads, so the search runs over everything collected.
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                head.append(buffer, std::size_t(n));
            }
            // No Content-Length is sent, so the body lasts until the connection closes and the
            // client can learn its size only by counting what arrives.
            std::string status = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
            // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise
            // SIGPIPE and end the whole test process.
            send(client, status.data(), status.size(), MSG_NOSIGNAL);
            std::string block(64 * 1024, 'x');
            while (!m_stop) {
                ssize_t n = send(client, block.data(), block.size(), MSG_NOSIGNAL);
                // A failed send is how the loop learns that the client has hung up.
                if (n <= 0) {
                    m_peerLeft = true;
                    break;
                }
                m_sent += std::size_t(n);
            }
            close(client);
        });
    }
    bool peerLeft() const { return m_peerLeft; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
    // Written by the test's thread and read by the sending one, hence atomic.
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_peerLeft { false };
    std::atomic<std::size_t> m_sent { 0 };
};

// The task must be done. Its stored failure comes out of result() as an exception; a task that
// succeeded gives "no failure", so a comparison with an expected message fails readably.
std::string failureOf(cv::Task<std::string>& task)
{
    try {
        task.result();
    } catch (const std::exception& e) {
        return cv::errorText(e);
    }
    return "no failure";
}

class FetchText : public ::testing::Test {
protected:
    // Runs the loop until idle before returning, so several fetches in a test go one after another
    // and reach the server in that order.
    cv::Task<std::string> fetch(const std::string& url)
    {
        cv::Task<std::string> task = fetchText(url);
        loop->runUntilIdle();
        return task;
    }
    cv::ScopedVirtualScheduler loop;
    LoopbackServer server;
};

} // namespace

TEST_F(FetchText, AnswersTheBodyOrTheEmptyTextAndFailsOnOtherStatuses)
{
    server.answer("/license", ScriptedAnswer { 200, "Permission is hereby granted.\n" });
    // A 204 has no body and must come out as an empty text, not as a failure.
    server.answer("/empty", ScriptedAnswer { 204, "" });
    server.answer("/missing", ScriptedAnswer { 404, "not here" });
    auto body = fetch(server.baseUrl() + "/license");
    auto empty = fetch(server.baseUrl() + "/empty");
    auto missing = fetch(server.baseUrl() + "/missing");
    ASSERT_TRUE(body.isDone() && empty.isDone() && missing.isDone());
    EXPECT_EQ(body.result(), "Permission is hereby granted.\n");
    EXPECT_EQ(empty.result(), "");
    EXPECT_EQ(failureOf(missing), "Format error: HTTP 404");
    ASSERT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.requests()[0].method, "GET");
}

TEST_F(FetchText, RefusesAddressesThatAreNotHttpOrHttps)
{
    // Two other schemes, a text with no scheme at all, and the right scheme without a host.
    for (const char* url : { "ftp://127.0.0.1/license.txt", "file:///etc/passwd", "not an address", "http://" }) {
        auto task = fetch(url);
        ASSERT_TRUE(task.isDone()) << url;
        // The refusal is kept in the task: fetchText itself returns normally and the error appears
        // when the result is asked for.
        EXPECT_THROW(task.result(), cv::ArgumentError) << url;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(FetchText, ATransferThatNeverAnswersIsGivenUpAfterFifteenSeconds)
{
    // The client's own time-out over a transfer that never ends (a real one would take 15 s of real
    // time): the request's limit on the virtual clock.
    std::vector<cv::Completer<cv::CVHttpResponse>> pending;
    std::vector<std::shared_ptr<std::atomic<bool>>> cancelled;
    // Stands in for the transport: it notes the cancel flag and returns the task of a completer
    // that is never completed. The completer stays in the vector, so the task remains pending.
    cv::detail::HttpExchange hanging = [&](cv::CVHttpRequest, std::shared_ptr<std::atomic<bool>> flag) {
        cancelled.push_back(flag);
        pending.emplace_back();
        return pending.back().task();
    };
    auto send = [hanging](cv::CVHttpRequest request) { return cv::detail::exchangeWithin(std::move(request), hanging); };
    auto task = fetchTextWith("http://127.0.0.1:9/stalled", kFetchTextTimeout, send);
    // 14 s and then 1 s more pin the limit from both sides: still waiting at 14, given up by 15.
    loop->advance(14s);
    EXPECT_FALSE(task.isDone());
    loop->advance(1s);
    ASSERT_TRUE(task.isDone());
    EXPECT_THROW(task.result(), cv::TimeoutError);
    // One entry means one exchange was started, so a time-out does not lead to another try.
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_TRUE(cancelled[0]->load()) << "the transfer is told to stop";
}

TEST_F(FetchText, ABodyPastTwoMebibytesIsRefusedWhileTheServerIsStillSending)
{
    RawServer endless;
    endless.stream();
    // The body has no end, so this returns only because the client breaks off. The limit is 32
    // blocks of 64 KiB, passed with the 33rd.
    auto task = fetch(endless.url());
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(failureOf(task), "Format error: The download is larger than 2 MiB.");
}

TEST_F(FetchText, ABodyOfExactlyTwoMebibytesIsAnswered)
{
    // The limit itself is still allowed: 2097152 bytes are answered and 2097153 are refused.
    server.answer("/big", ScriptedAnswer { 200, std::string(kFetchTextLimit, 'a') });
    server.answer("/bigger", ScriptedAnswer { 200, std::string(kFetchTextLimit + 1, 'a'), {}, false });
    auto big = fetch(server.baseUrl() + "/big");
    auto bigger = fetch(server.baseUrl() + "/bigger");
    ASSERT_TRUE(big.isDone() && bigger.isDone());
    // Comparing sizes keeps a mismatch from printing two million letters.
    EXPECT_EQ(big.result().size(), kFetchTextLimit);
    EXPECT_EQ(failureOf(bigger), "Format error: The download is larger than 2 MiB.");
}
