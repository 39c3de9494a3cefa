/*
 * Accepts SOCKS5 clients on a loopback port, checks each requested destination against the routes,
 * connects to it and copies bytes both ways. One detached thread accepts, and each client gets a
 * detached thread of its own that runs the handshake, the connection attempt and the relay in
 * turn. These threads hold shared ownership of the listener, so its descriptors stay open until
 * the last of them returns. They are ended through a shared event descriptor, which the waits of
 * the accept loop, the handshake, the connection attempt and the relay all watch.
 */
#include "SocksListener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <thread>

namespace remotepcs {

namespace {

// RFC 1928 reply codes.
constexpr uint8_t kSucceeded = 0x00;
constexpr uint8_t kGeneralFailure = 0x01;
constexpr uint8_t kNotAllowed = 0x02;
constexpr uint8_t kNetworkUnreachable = 0x03;
constexpr uint8_t kHostUnreachable = 0x04;
constexpr uint8_t kConnectionRefused = 0x05;
constexpr uint8_t kCommandNotSupported = 0x07;
constexpr uint8_t kAddressTypeNotSupported = 0x08;

constexpr uint8_t kConnect = 0x01;
constexpr uint8_t kIpv4 = 0x01;
constexpr uint8_t kDomain = 0x03;
constexpr uint8_t kIpv6 = 0x04;

uint8_t replyCodeFor(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return kConnectionRefused;
    case ENETUNREACH:
        return kNetworkUnreachable;
    case EHOSTUNREACH:
    // connectToAny also sets ETIMEDOUT itself when its deadline passes, so a slow destination is
    // reported as an unreachable host.
    case ETIMEDOUT:
        return kHostUnreachable;
    default:
        return kGeneralFailure;
    }
}

struct Target {
    sockaddr_storage address{};
    socklen_t length = 0;
};

Target targetFor(const IpAddress& ip, uint16_t port)
{
    Target target;
    if (ip.family == 4) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&target.address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        std::memcpy(&v4->sin_addr, ip.bytes.data(), 4);
        target.length = sizeof(sockaddr_in);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&target.address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        std::memcpy(&v6->sin6_addr, ip.bytes.data(), 16);
        target.length = sizeof(sockaddr_in6);
    }
    return target;
}

// Connects to the first target that answers; sets `error` to the last errno otherwise.
UniqueFd connectToAny(const std::vector<Target>& targets, int stopFd, Clock::time_point deadline, int& error)
{
    // This value stands when the list is empty, which is how a name that did not resolve ends up
    // as a "host unreachable" reply.
    error = EHOSTUNREACH;
    for (const Target& target : targets) {
        UniqueFd fd(::socket(target.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd.valid()) {
            error = errno;
            continue;
        }
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&target.address), target.length) == 0)
            return fd;
        // The socket is non-blocking, so EINPROGRESS is the normal answer and means the outcome
        // has to be waited for. Other errors are final for this target.
        if (errno != EINPROGRESS) {
            error = errno;
            continue;
        }
        WaitResult waited = waitFor(fd.get(), POLLOUT, stopFd, deadline);
        if (waited == WaitResult::Stopped)
            return UniqueFd();
        if (waited == WaitResult::TimedOut) {
            error = ETIMEDOUT;
            continue;
        }
        // A writable socket only means that the attempt has finished, not that it succeeded.
        // SO_ERROR holds the outcome, with 0 for a connection.
        int socketError = 0;
        socklen_t length = sizeof socketError;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &socketError, &length) != 0)
            socketError = errno;
        if (socketError == 0)
            return fd;
        error = socketError;
    }
    return UniqueFd();
}

// Answers both IPv4 and IPv6 targets in the order the resolver gives, which is the order they are
// tried in. A failed lookup gives an empty list rather than an error.
std::vector<Target> resolve(const std::string& host, uint16_t port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    std::vector<Target> targets;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &results) != 0)
        return targets;
    for (addrinfo* entry = results; entry; entry = entry->ai_next) {
        // Guards the copy below, which writes into a fixed-size sockaddr_storage.
        if (entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Target target;
        std::memcpy(&target.address, entry->ai_addr, entry->ai_addrlen);
        target.length = entry->ai_addrlen;
        targets.push_back(target);
    }
    ::freeaddrinfo(results);
    return targets;
}

// The reply with the bound address of `remote`, or 0.0.0.0:0 for a failure.
std::vector<uint8_t> replyFor(uint8_t code, int remote)
{
    // The reply is 10 bytes long with an IPv4 address (3 + 1 + 4 + 2) and 22 with an IPv6 one (3 +
    // 1 + 16 + 2). The client tells them apart by the fourth byte.
    std::vector<uint8_t> reply = {0x05, code, 0x00};
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (remote >= 0 && ::getsockname(remote, reinterpret_cast<sockaddr*>(&bound), &length) == 0 &&
        bound.ss_family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&bound);
        reply.push_back(kIpv6);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&v6->sin6_addr);
        reply.insert(reply.end(), bytes, bytes + 16);
        reply.push_back(uint8_t(ntohs(v6->sin6_port) >> 8));
        reply.push_back(uint8_t(ntohs(v6->sin6_port) & 0xFF));
        return reply;
    }
    reply.push_back(kIpv4);
    if (remote >= 0 && bound.ss_family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&bound);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&v4->sin_addr);
        reply.insert(reply.end(), bytes, bytes + 4);
        // The port goes out high byte first: 8080 is 0x1F90 and is sent as 0x1F, 0x90.
        reply.push_back(uint8_t(ntohs(v4->sin_port) >> 8));
        reply.push_back(uint8_t(ntohs(v4->sin_port) & 0xFF));
    } else {
        // Four address bytes and two port bytes, all zero. A failure reply still needs them, since
        // the client expects a full-length message.
        reply.insert(reply.end(), 6, 0);
    }
    return reply;
}

}  // namespace

std::shared_ptr<SocksListener> SocksListener::open(std::vector<Route> routes, std::shared_ptr<Traffic> traffic,
                                                   SocksOptions options, std::string& error)
{
    // The constructor is private, so make_shared cannot reach it. The object must be owned by a
    // shared_ptr before the thread starts, because acceptLoop calls shared_from_this.
    std::shared_ptr<SocksListener> listener(new SocksListener(std::move(routes), std::move(traffic), options));
    // Both descriptors and the port are set before the thread starts and are not reassigned
    // afterwards, so the threads read them without a lock.
    listener->stopFd_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!listener->stopFd_.valid()) {
        error = std::strerror(errno);
        return nullptr;
    }
    listener->listenFd_ = listenOnLoopback(0);
    if (!listener->listenFd_.valid()) {
        error = std::strerror(errno);
        return nullptr;
    }
    listener->port_ = localPort(listener->listenFd_.get());
    try {
        // The thread's copy of the pointer keeps the listener alive for as long as it accepts.
        // Dropping the returned pointer therefore does not end it; stop() does.
        std::thread([listener] { listener->acceptLoop(); }).detach();
    } catch (const std::exception& failure) {
        error = failure.what();
        return nullptr;
    }
    return listener;
}

SocksListener::SocksListener(std::vector<Route> routes, std::shared_ptr<Traffic> traffic, SocksOptions options)
    : routes_(std::move(routes)), traffic_(std::move(traffic)), options_(options)
{
}

SocksListener::~SocksListener() = default;

void SocksListener::stop()
{
    // The exchange lets just one caller go on, so repeated or simultaneous calls do nothing more.
    if (stopped_.exchange(true))
        return;
    // Shutting the listening socket down refuses new clients at once; the accept thread closes nothing.
    ::shutdown(listenFd_.get(), SHUT_RDWR);
    // Nothing reads this value back, so the descriptor stays readable from now on. That is how a
    // single write wakes every waiting thread, including one that only begins to wait later.
    uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(stopFd_.get(), &one, sizeof one);
}

void SocksListener::acceptLoop()
{
    while (!stopped_) {
        pollfd fds[2] = {{listenFd_.get(), POLLIN, 0}, {stopFd_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The stop descriptor is looked at before accepting, so a client that arrives together
        // with the stop is not served.
        if (fds[1].revents & POLLIN)
            return;
        UniqueFd client(::accept4(listenFd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!client.valid()) {
            if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors: wait a little instead of spinning.
                pollfd stop = {stopFd_.get(), POLLIN, 0};
                ::poll(&stop, 1, 100);
            }
            continue;
        }
        // A client beyond the limit is dropped without any SOCKS reply, and accepting goes on.
        if (sessions_.load() >= options_.maxSessions)
            continue;
        try {
            // Each session shares ownership too, so it may outlive the accept loop without losing
            // the routes, counters or stop descriptor it uses.
            auto self = shared_from_this();
            std::thread([self](UniqueFd fd) { self->serve(std::move(fd)); }, std::move(client)).detach();
        } catch (const std::exception&) {
            // No thread for this client: it is closed and the listener goes on.
        }
    }
}

void SocksListener::serve(UniqueFd client)
{
    // Counts the session for as long as this object lives, so that each of the many early returns
    // below gives the place back.
    struct Count {
        std::atomic<int>& sessions;
        explicit Count(std::atomic<int>& s) : sessions(s) { ++sessions; }
        ~Count() { --sessions; }
    } count(sessions_);

    int stopFd = stopFd_.get();
    // One point in time for the whole handshake, not a fresh allowance per read, so a client that
    // sends a byte now and then cannot hold the thread longer. The replies sent through the lambda
    // below run against it as well.
    auto deadline = Clock::now() + options_.handshakeTimeout;
    auto send = [&](const std::vector<uint8_t>& bytes) {
        return writeAll(client.get(), bytes.data(), bytes.size(), stopFd, deadline);
    };

    uint8_t greeting[2];
    if (!readExact(client.get(), greeting, 2, stopFd, deadline) || greeting[0] != 0x05)
        return;
    // The count is a single byte, so 255 entries hold the longest list a client can announce.
    std::array<uint8_t, 255> methods{};
    if (!readExact(client.get(), methods.data(), greeting[1], stopFd, deadline))
        return;
    // Only method 0x00, no authentication, is supported. A client that does not offer it, or that
    // offers no methods at all, gets 0xFF and is dropped.
    if (std::find(methods.begin(), methods.begin() + greeting[1], 0x00) == methods.begin() + greeting[1]) {
        send({0x05, 0xFF});
        return;
    }
    if (!send({0x05, 0x00}))
        return;

    uint8_t request[4];
    if (!readExact(client.get(), request, 4, stopFd, deadline) || request[0] != 0x05)
        return;
    Destination destination;
    std::string host;
    if (request[3] == kIpv4 || request[3] == kIpv6) {
        IpAddress ip;
        ip.family = request[3] == kIpv4 ? 4 : 6;
        if (!readExact(client.get(), ip.bytes.data(), ip.family == 4 ? 4 : 16, stopFd, deadline))
            return;
        destination = destinationFromAddress(ip);
    } else if (request[3] == kDomain) {
        uint8_t length = 0;
        if (!readExact(client.get(), &length, 1, stopFd, deadline))
            return;
        // A length of 0 leaves the host empty, and routesAllow refuses an empty host.
        host.resize(length);
        if (!readExact(client.get(), host.data(), length, stopFd, deadline))
            return;
        destination = destinationFromHost(host);
    } else {
        send(replyFor(kAddressTypeNotSupported, -1));
        return;
    }
    uint8_t portBytes[2];
    if (!readExact(client.get(), portBytes, 2, stopFd, deadline))
        return;
    // The port arrives high byte first: 0x01, 0xBB gives 443.
    uint16_t port = uint16_t(portBytes[0] << 8 | portBytes[1]);

    // Checked only now, after the address and port have been read, so the refusal answers a
    // request that was taken in completely.
    if (request[1] != kConnect) {
        send(replyFor(kCommandNotSupported, -1));
        return;
    }
    // The check comes before any lookup or connection, so a refused destination causes no network
    // traffic. A host name is judged as a name here, not by the addresses it resolves to.
    if (!routesAllow(routes_, destination)) {
        send(replyFor(kNotAllowed, -1));
        return;
    }

    std::vector<Target> targets =
        destination.address ? std::vector<Target>{targetFor(*destination.address, port)} : resolve(destination.host, port);
    int error = 0;
    // Connecting has its own time allowance, counted from here, after any name lookup has
    // returned.
    UniqueFd remote = connectToAny(targets, stopFd, Clock::now() + options_.connectTimeout, error);
    if (!remote.valid()) {
        send(replyFor(replyCodeFor(error), -1));
        return;
    }
    if (!send(replyFor(kSucceeded, remote.get())))
        return;
    relay(client.get(), remote.get());
}

// Runs until both directions have passed on their end of stream, a socket fails or the listener
// stops. There is no idle timeout, so a quiet connection stays open.
void SocksListener::relay(int client, int remote)
{
    // One direction of the stream, with a single buffer that is either being filled or being
    // drained. Bytes from offset up to length still have to be sent; a length of 0 means it may be
    // filled again.
    struct Direction {
        int from;
        int to;
        std::atomic<uint64_t>& counter;
        std::array<char, 16384> buffer{};
        size_t length = 0;
        size_t offset = 0;
        bool ended = false;  // the source reached its end of stream
        bool shut = false;   // the end was passed on
    };
    Direction upstream{client, remote, traffic_->sent};
    Direction downstream{remote, client, traffic_->received};

    auto done = [](const Direction& d) { return d.shut; };
    while (!(done(upstream) && done(downstream))) {
        auto eventsFor = [&](int fd) {
            short events = 0;
            for (const Direction* d : {&upstream, &downstream}) {
                // A source is read only while its buffer is empty. A slow receiver thus holds back
                // the sender, and memory per direction stays at 16 KiB.
                if (d->from == fd && d->length == 0 && !d->ended)
                    events |= POLLIN;
                if (d->to == fd && d->length > 0)
                    events |= POLLOUT;
            }
            return events;
        };
        short clientEvents = eventsFor(client);
        short remoteEvents = eventsFor(remote);
        // A descriptor with nothing to wait for is left out, so that its hang-up cannot spin the loop.
        pollfd fds[3] = {{clientEvents ? client : -1, clientEvents, 0},
                         {remoteEvents ? remote : -1, remoteEvents, 0},
                         {stopFd_.get(), POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[2].revents & POLLIN)
            return;
        auto revents = [&](int fd) { return fd == client ? fds[0].revents : fds[1].revents; };

        for (Direction* d : {&upstream, &downstream}) {
            // Hang-ups and errors count as readable too, so that recv reports the end of stream or
            // the error itself.
            if (d->length == 0 && !d->ended && (revents(d->from) & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t count = ::recv(d->from, d->buffer.data(), d->buffer.size(), 0);
                if (count > 0) {
                    d->length = size_t(count);
                    d->offset = 0;
                    // Bytes are counted when they are received, before they have been delivered to
                    // the other side.
                    d->counter += uint64_t(count);
                } else if (count == 0) {
                    d->ended = true;
                } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    return;
                }
            }
            if (d->length > 0 && (revents(d->to) & (POLLOUT | POLLHUP | POLLERR))) {
                // MSG_NOSIGNAL turns a write to a closed peer into an error here instead of a
                // SIGPIPE that could end the process.
                ssize_t count = ::send(d->to, d->buffer.data() + d->offset, d->length - d->offset, MSG_NOSIGNAL);
                if (count >= 0) {
                    // A send may take only part of the data. With 1000 bytes buffered and 400
                    // taken, offset becomes 400 and the next round sends the other 600.
                    d->offset += size_t(count);
                    if (d->offset == d->length)
                        d->length = d->offset = 0;
                } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    return;
                }
            }
            // The end is passed on only after the buffer has drained, or its last bytes would be
            // lost. Just the writing half is closed, so the opposite direction can still finish
            // its answer.
            if (d->ended && d->length == 0 && !d->shut) {
                ::shutdown(d->to, SHUT_WR);
                d->shut = true;
            }
        }
    }
}

}  // namespace remotepcs
