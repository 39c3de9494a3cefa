// The SOCKS5 port of one connected connection: RFC 1928 without authentication, CONNECT only, to
// destinations inside the connection's routes. There is no tunnel behind it: it connects directly and
// relays the bytes, counting them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LoopbackHttp.h"
#include "Routes.h"

namespace remotepcs {

struct Traffic {
    std::atomic<uint64_t> received{0};  // from the destinations towards the clients
    std::atomic<uint64_t> sent{0};      // from the clients towards the destinations
};

struct SocksOptions {
    std::chrono::milliseconds handshakeTimeout{30'000};
    std::chrono::milliseconds connectTimeout{10'000};
    int maxSessions = 256;
};

class SocksListener : public std::enable_shared_from_this<SocksListener> {
public:
    // Listens on 127.0.0.1 on an ephemeral port and starts accepting; answers null with `error` set to
    // the system's reason when it cannot listen.
    static std::shared_ptr<SocksListener> open(std::vector<Route> routes, std::shared_ptr<Traffic> traffic,
                                               SocksOptions options, std::string& error);

    SocksListener(const SocksListener&) = delete;
    SocksListener& operator=(const SocksListener&) = delete;
    ~SocksListener();

    uint16_t port() const { return port_; }

    // Refuses new clients at once and ends every relay; the threads finish on their own.
    void stop();

private:
    SocksListener(std::vector<Route> routes, std::shared_ptr<Traffic> traffic, SocksOptions options);

    void acceptLoop();
    void serve(UniqueFd client);
    void relay(int client, int remote);

    std::vector<Route> routes_;
    std::shared_ptr<Traffic> traffic_;
    SocksOptions options_;
    UniqueFd listenFd_;
    UniqueFd stopFd_;
    uint16_t port_ = 0;
    std::atomic<bool> stopped_{false};
    std::atomic<int> sessions_{0};
};

}  // namespace remotepcs
