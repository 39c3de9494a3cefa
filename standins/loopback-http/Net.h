// Small socket helpers shared by the HTTP service and the SOCKS5 listeners. Every socket is
// non-blocking; the helpers wait with poll() until a deadline or until a stop descriptor turns readable.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace loopback {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

using Clock = std::chrono::steady_clock;

enum class WaitResult { Ready, TimedOut, Stopped, Failed };

// Waits until `fd` has one of `events`; `stopFd` may be -1.
WaitResult waitFor(int fd, short events, int stopFd, Clock::time_point deadline);

// Reads exactly `size` bytes; false on end of stream, error, time-out or stop.
bool readExact(int fd, void* data, size_t size, int stopFd, Clock::time_point deadline);

// Writes all bytes (without SIGPIPE); false on error, time-out or stop.
bool writeAll(int fd, const void* data, size_t size, int stopFd, Clock::time_point deadline);

// A non-blocking listening socket on 127.0.0.1:port (0: an ephemeral port); invalid with errno set
// when the port cannot be bound.
UniqueFd listenOnLoopback(uint16_t port);

uint16_t localPort(int fd);

}  // namespace loopback
