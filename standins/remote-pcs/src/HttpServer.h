// A small HTTP/1.1 server on 127.0.0.1 for the engine's API: Content-Length bodies only, keep-alive,
// one thread per connection, limits on every part of a request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Net.h"

namespace remotepcs {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    std::string path;  // the target without its query, not decoded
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
    std::chrono::milliseconds idleTimeout{5'000};
    int maxConnections = 64;
};

class HttpServer {
public:
    // Runs before the body is read; a response it gives is sent and the connection closed.
    using Guard = std::function<std::optional<HttpResponse>(const HttpRequest&)>;
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    HttpServer(HttpServerOptions options, Guard guard, Handler handler);

    // Binds 127.0.0.1:port (0: an ephemeral port); false with errno set when it cannot.
    bool bind(uint16_t port);
    uint16_t port() const { return port_; }

    // Serves on a detached thread until the process ends; the server must outlive the process.
    void start();

private:
    void acceptLoop();
    void serveConnection(UniqueFd fd);

    HttpServerOptions options_;
    Guard guard_;
    Handler handler_;
    UniqueFd listenFd_;
    uint16_t port_ = 0;
    std::atomic<int> connections_{0};
};

}  // namespace remotepcs
