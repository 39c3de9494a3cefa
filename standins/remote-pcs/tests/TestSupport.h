// Helpers of the engine's tests: a raw HTTP client, a SOCKS5 client, a loopback echo server, the engine
// loaded into this process and the host program run as a child process. Only loopback addresses are used.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace rpcstest {

using Json = nlohmann::ordered_json;

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket();
    Socket(Socket&& other) noexcept : fd_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void close();

    bool sendAll(const std::string& bytes) const;
    // Reads until `size` bytes or the end of the stream (10 s receive time-out).
    std::string readUpTo(size_t size) const;
    std::string readToEnd() const;

private:
    int fd_ = -1;
};

// A blocking TCP connection to 127.0.0.1:port (or [::1]:port), with 10 s send and receive time-outs;
// invalid when refused.
Socket connectLoopback(uint16_t port, bool ipv6 = false);

// A port on 127.0.0.1 with no listener (bound once, then released).
uint16_t unusedPort();

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    Json json() const { return Json::parse(body); }
    std::string header(const std::string& name) const;
    bool hasCorsHeaders() const;
};

// Parses every response in `bytes`, one after the other.
std::vector<HttpReply> parseReplies(const std::string& bytes);

// Sends `raw` on a new connection and parses the one response that comes back before the end of stream.
HttpReply rawExchange(uint16_t port, const std::string& raw);

struct Request {
    Request(std::string method = "GET", std::string path = "/v1/connections", std::string body = "",
            std::optional<std::string> host = std::nullopt, std::optional<std::string> authorization = std::nullopt,
            std::vector<std::string> extraHeaders = {})
        : method(std::move(method)),
          path(std::move(path)),
          body(std::move(body)),
          host(std::move(host)),
          authorization(std::move(authorization)),
          extraHeaders(std::move(extraHeaders))
    {
    }

    std::string method;
    std::string path;
    std::string body;
    std::optional<std::string> host;           // default "127.0.0.1:<port>"; "" leaves the header out
    std::optional<std::string> authorization;  // default "Bearer <token>"; "" leaves the header out
    std::vector<std::string> extraHeaders;     // whole header lines
};

class Api {
public:
    Api(uint16_t port, std::string token) : port_(port), token_(std::move(token)) {}

    HttpReply send(const Request& request) const;
    HttpReply get(const std::string& path) const { return send({"GET", path}); }
    HttpReply post(const std::string& path, const std::string& body = "") const { return send({"POST", path, body}); }
    HttpReply post(const std::string& path, const Json& body) const { return post(path, body.dump()); }
    HttpReply remove(const std::string& path) const { return send({"DELETE", path}); }

    // The connection with this id in GET /v1/connections, or null.
    Json connection(const std::string& id) const;
    void deleteAll() const;

    uint16_t port() const { return port_; }
    const std::string& token() const { return token_; }

private:
    uint16_t port_;
    std::string token_;
};

// A connection body with the keys in the client's order and a valid WireGuard configuration.
Json wireguardBody(const std::string& id, const std::string& name, std::vector<std::string> routes, bool autoConnect = false);
Json tailscaleBody(const std::string& id, const std::string& name, std::vector<std::string> routes,
                   const std::string& authKey, bool autoConnect = false);

// Echoes every byte back on each accepted connection until the client ends its side.
class EchoServer {
public:
    explicit EchoServer(bool ipv6 = false);
    ~EchoServer();
    bool listening() const { return listenFd_ >= 0; }
    uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    std::vector<std::thread> clients_;
};

struct SocksOutcome {
    int method = -1;  // the server's method choice, -1 when it closed first
    int reply = -1;   // the reply code, -1 when it closed first
    Socket socket;    // open after a successful CONNECT
};

// Greets with `methods`, then sends a request with the command, the address type and the address
// bytes (for a domain, its length byte comes first automatically).
SocksOutcome socksRequest(uint16_t socksPort, uint8_t command, uint8_t addressType, const std::string& address,
                          uint16_t port, std::vector<uint8_t> methods = {0x00});
inline SocksOutcome socksConnectHost(uint16_t socksPort, const std::string& host, uint16_t port)
{
    return socksRequest(socksPort, 0x01, 0x03, host, port);
}
SocksOutcome socksConnectIpv4(uint16_t socksPort, const std::string& dottedQuad, uint16_t port);

// The engine in this process, started once on a temporary data directory (ephemeral port, no connect
// delay).
struct LoadedEngine {
    using StartFunction = const char* (*)(const char*, uint16_t);
    using FreeFunction = void (*)(const char*);

    std::string root;     // temporary directory
    std::string dataDir;  // root + "/data/remote-pcs", made by the engine
    StartFunction start = nullptr;
    FreeFunction release = nullptr;
    Json answer;

    Api api() const { return Api(answer["port"].get<uint16_t>(), answer["controlToken"].get<std::string>()); }
};
const LoadedEngine& loadedEngine();

// Calls the start function and answers its text (releasing it).
std::string callStart(const LoadedEngine& engine, const char* dataDir, uint16_t number);

// remote-pcs-host as a child process; its first output line is the start answer.
class HostProcess {
public:
    // `environment` entries "NAME=value" are set and "NAME" alone is removed, over this process's
    // environment; `mode` is the child's umask.
    HostProcess(const std::string& dataDir, std::vector<std::string> environment = {},
                std::optional<uint16_t> number = std::nullopt, mode_t mask = 022);
    ~HostProcess();

    const Json& answer() const { return answer_; }
    Api api() const { return Api(answer_["port"].get<uint16_t>(), answer_["controlToken"].get<std::string>()); }
    // Stops the child and answers its exit status (-1 when it did not exit normally).
    int stop();

private:
    pid_t pid_ = -1;
    Json answer_;
    int exitStatus_ = -1;
};

// A new empty directory under the temporary directory.
std::string makeTemporaryDirectory();

// Mode bits of a path (stat), -1 when it does not exist.
int modeOf(const std::string& path);

std::vector<std::string> directoryEntries(const std::string& path);

}  // namespace rpcstest
