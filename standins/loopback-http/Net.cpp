/*
 * Moves bytes over non-blocking sockets by trying the call first and polling when it would block.
 * readExact() and writeAll() share this pattern and leave the waiting to waitFor(), which also
 * watches the stop descriptor. Deadlines are points in time, not durations, so one deadline bounds
 * all the waits of a transfer. listenOnLoopback() hands its socket to the caller in a UniqueFd,
 * and localPort() tells which port it got.
 */
#include "Net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace loopback {

// Closes the descriptor held so far and takes over `fd`; the default of -1 leaves the object
// empty.
void UniqueFd::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

WaitResult waitFor(int fd, short events, int stopFd, Clock::time_point deadline)
{
    while (true) {
        // Rounds down to whole milliseconds, so with less than 1 ms left the wait counts as timed
        // out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return WaitResult::TimedOut;
        pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        // Waits in slices of at most 60000 ms, which also keeps the value within int. A deadline
        // 90 s away takes one full slice and then about 30 s.
        int result = ::poll(fds, stopFd >= 0 ? 2 : 1, int(std::min<long long>(left, 60'000)));
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0)
            return WaitResult::Failed;
        // Looked at before the socket, so a stop wins when both are ready.
        if (stopFd >= 0 && (fds[1].revents & POLLIN))
            return WaitResult::Stopped;
        // Errors and hang-ups count as ready, so the caller's next recv or send reports what
        // happened.
        if (fds[0].revents & (events | POLLERR | POLLHUP | POLLNVAL))
            return WaitResult::Ready;
    }
}

// On failure the bytes already read stay in `data`, but their number is not reported. A size of 0
// succeeds without touching the socket.
bool readExact(int fd, void* data, size_t size, int stopFd, Clock::time_point deadline)
{
    auto* bytes = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t count = ::recv(fd, bytes + done, size - done, 0);
        if (count > 0) {
            done += size_t(count);
            continue;
        }
        if (count == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        // The deadline matters when no data is there; bytes that have already arrived are still
        // taken after it.
        if (waitFor(fd, POLLIN, stopFd, deadline) != WaitResult::Ready)
            return false;
    }
    return true;
}

bool writeAll(int fd, const void* data, size_t size, int stopFd, Clock::time_point deadline)
{
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t count = ::send(fd, bytes + done, size - done, MSG_NOSIGNAL);
        if (count >= 0) {
            // send may accept just part of the data, so the next round goes on from `done`.
            done += size_t(count);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (waitFor(fd, POLLOUT, stopFd, deadline) != WaitResult::Ready)
            return false;
    }
    return true;
}

UniqueFd listenOnLoopback(uint16_t port)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return fd;
    // Lets a restarted engine take its port back while old connections linger in TIME_WAIT; a port
    // with a live listener stays taken.
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 64) != 0) {
        // Closing the socket may overwrite errno, which the caller reads to learn why the port was
        // not bound.
        int error = errno;
        fd.reset();
        errno = error;
    }
    return fd;
}

// Returns the port in host byte order, or 0 when the address cannot be read or is neither IPv4 nor
// IPv6.
uint16_t localPort(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

}  // namespace loopback
