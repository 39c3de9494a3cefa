#pragma once
// An HTTP/1.1 server on 127.0.0.1 with an ephemeral port, inside the test process. It records every
// request as it arrived (method as sent, headers in wire order, body bytes) and answers from a script.
// One request per connection; the answer closes it.

#include "corvane_core/transport/Http.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace cv::test {

struct RecordedRequest {
    std::string method;
    std::string target;
    CVHttpHeaders headers;
    std::string body;

    // The names in the order they arrived, lower-cased.
    std::vector<std::string> headerNames() const;
    // The first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedAnswer {
    int status = 200;
    std::string body;
    CVHttpHeaders headers;
    // Without a Content-Length the body ends where the connection closes.
    bool declareLength = true;
    // Never answer: hold the connection until the client closes it or the server goes.
    bool silent = false;
};

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    std::string baseUrl() const;

    // The answer to every target without an answer of its own.
    void answerAll(ScriptedAnswer answer);
    // The answer to one request target ("/api/x").
    void answer(const std::string& target, ScriptedAnswer answer);

    std::vector<RecordedRequest> requests() const;
    // Waits (for real) until n requests have arrived; false after the limit.
    bool waitForRequests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // A loopback port that was free a moment ago and has nothing listening on it.
    static int closedPort();

private:
    void acceptLoop();
    void serve(int fd);

    int m_listenFd = -1;
    int m_wakeFds[2] = { -1, -1 };
    int m_port = 0;
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::thread> m_connections;
    std::vector<RecordedRequest> m_requests;
    ScriptedAnswer m_default;
    std::map<std::string, ScriptedAnswer> m_answers;
};

} // namespace cv::test
