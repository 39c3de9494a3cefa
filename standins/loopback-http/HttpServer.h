// A small HTTP/1.1 server on 127.0.0.1 for the stand-ins: Content-Length bodies only, keep-alive,
// one thread per connection, limits on every part of a request, and a stop that waits for its threads. A request head must arrive within
// headTimeout and its body within bodyTimeout; when every slot is taken, the connection that has waited
// longest for its next head or for the rest of a body is closed to make room, so clients that send a
// byte (or a head and part of a body) and stall cannot lock the others out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Net.h"

namespace loopback {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    std::string path;  // the target without its query, not decoded
    std::string query;  // the text after the first "?", not decoded
    std::string version;
    Headers headers;
    std::string body;

    // Every value of the header `name` (compared without case), in order.
    std::vector<std::string> headerValues(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    std::string contentType;
    std::string body;
    Headers headers;

    static HttpResponse text(int status, std::string sentence);
};

struct HttpServerOptions {
    size_t maxHeaderBytes = 16 * 1024;
    size_t maxBodyBytes = 2 * 1024 * 1024;
    std::chrono::milliseconds readTimeout{10'000};
    // From the connection's start (or the first byte of a later request) to the end of the head.
    std::chrono::milliseconds headTimeout{2'000};
    // From the end of the head to the end of its body.
    std::chrono::milliseconds bodyTimeout{2'000};
    std::chrono::milliseconds idleTimeout{5'000};
    int maxConnections = 64;
    // Begins the 503 and 500 sentences ("<name> is busy.").
    std::string serviceName = "The service";
};

class HttpServer {
public:
    // Runs before the body is read; a response it gives is sent and the connection closed.
    using Guard = std::function<std::optional<HttpResponse>(const HttpRequest&)>;
    // The same, and it may lower or raise the body limit of this request (maxBodyBytes at first).
    using LimitingGuard = std::function<std::optional<HttpResponse>(const HttpRequest&, size_t& bodyLimit)>;
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    HttpServer(HttpServerOptions options, Guard guard, Handler handler);
    HttpServer(HttpServerOptions options, LimitingGuard guard, Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds 127.0.0.1:port (0: an ephemeral port); false with errno set when it cannot.
    bool bind(uint16_t port);
    uint16_t port() const { return port_; }

    // Serves on its own threads until stop().
    void start();

    // Closes the listener, wakes every connection and waits (up to 2 s) for their threads to end. A
    // handler that waits should wait on stopFd(). Safe to call more than once; the server can then
    // be bound and started again.
    void stop();
    // Turns readable once stop() began.
    int stopFd() const { return stopRead_.get(); }

private:
    // One accepted connection; its fd stays open while it is listed.
    struct Slot {
        int fd = -1;
        // Waiting for a head or for the rest of a body: what a full server may close.
        bool waiting = true;
        bool evicted = false;
        Clock::time_point since;
    };

    void acceptLoop();
    void threadEnded();
    void serveConnection(UniqueFd fd, std::shared_ptr<Slot> slot);
    // Under slotsMutex_: closes the connection waiting longest for a head or body; false when none waits.
    bool evictOldestWaiting();
    void setWaiting(Slot& slot, bool waiting);

    HttpServerOptions options_;
    LimitingGuard guard_;
    Handler handler_;
    UniqueFd listenFd_;
    UniqueFd stopRead_;
    UniqueFd stopWrite_;
    uint16_t port_ = 0;
    std::atomic<int> threads_{0};
    std::mutex threadsMutex_;
    std::condition_variable threadsDone_;
    std::mutex slotsMutex_;
    std::list<std::shared_ptr<Slot>> slots_;
    int liveSlots_ = 0;
};

}  // namespace loopback
