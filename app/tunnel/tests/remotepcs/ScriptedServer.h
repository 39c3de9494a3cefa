/*
 * Gives HTTP client tests a local server whose replies they choose and whose received requests
 * they can inspect. The constructor binds a port, starts the accept thread and returns once it is
 * running. Handlers run on the server's threads, so one mutex guards both the script and the
 * recorded requests. Without a script, the default reply is sent.
 */
#pragma once
// A scripted HTTP server on 127.0.0.1 (an ephemeral port) in the test process: it records every
// request and answers each with the script's reply.

#include <httplib.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kestrine::test {

struct SeenRequest {
    std::string method;
    // The request target as sent, before any decoding.
    std::string target;
    std::string authorization;
    std::string contentType;
    std::string body;
};

struct ScriptedReply {
    ScriptedReply() = default;
    ScriptedReply(int status, std::string contentType, std::string body, std::string location = {})
        : status(status), contentType(std::move(contentType)), body(std::move(body)), location(std::move(location))
    {
    }
    int status = 200;
    std::string contentType = "application/json";
    std::string body = "{}";
    std::string location;
};

class ScriptedServer {
public:
    using Script = std::function<ScriptedReply(const SeenRequest&)>;

    ScriptedServer()
    {
        auto handle = [this](const httplib::Request& request, httplib::Response& response) {
            SeenRequest seen { request.method, request.target, request.get_header_value("Authorization"),
                request.get_header_value("Content-Type"), request.body };
            ScriptedReply reply;
            {
                // The script runs under the lock, so scripts may keep plain state, but must not
                // call answer() or requests(): the mutex is not recursive and they would deadlock.
                std::lock_guard lock(m_mutex);
                m_seen.push_back(seen);
                reply = m_script ? m_script(seen) : ScriptedReply {};
            }
            response.status = reply.status;
            if (!reply.location.empty())
                response.set_header("Location", reply.location);
            response.set_content(reply.body, reply.contentType.c_str());
        };
        // A PUT, for example, has no handler and is not recorded.
        m_server.Get(".*", handle);
        m_server.Post(".*", handle);
        m_server.Delete(".*", handle);
        // Binding comes before the thread starts, so port() is valid on return and a failure
        // throws with no thread left to join.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
            throw std::runtime_error("cannot bind the scripted server");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Stopping a server whose accept loop has not begun yet would leave that loop running.
        while (!m_server.is_running())
            std::this_thread::yield();
    }
    ~ScriptedServer()
    {
        m_server.stop();
        // The handlers use the members, so the thread must have ended before these are destroyed.
        m_thread.join();
    }

    int port() const { return m_port; }
    void answer(Script script)
    {
        std::lock_guard lock(m_mutex);
        m_script = std::move(script);
    }
    void answerAll(ScriptedReply reply)
    {
        answer([reply](const SeenRequest&) { return reply; });
    }
    std::vector<SeenRequest> requests()
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    Script m_script;
    std::vector<SeenRequest> m_seen;
};

} // namespace kestrine::test
