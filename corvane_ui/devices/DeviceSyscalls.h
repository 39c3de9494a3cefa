#pragma once
// The system calls that touch device nodes, behind one interface so tests can record them and
// inject answers. A failure answers -1 with errno set, as the C library does.

#include <cstddef>
#include <memory>
#include <poll.h>
#include <sys/types.h>

namespace cv {

class CVDeviceSyscalls {
public:
    virtual ~CVDeviceSyscalls() = default;
    virtual int open(const char* path, int flags);
    virtual int ioctl(int fd, unsigned long request, void* argument);
    virtual int poll(pollfd* fds, nfds_t count, int timeoutMs);
    virtual ssize_t read(int fd, void* buffer, std::size_t size);
    virtual ssize_t write(int fd, const void* buffer, std::size_t size);
    virtual int close(int fd);
};

// The process's calls: the C library's unless a test replaced them (nullptr restores them).
CVDeviceSyscalls& deviceSyscalls();
void setDeviceSyscallsForTesting(std::shared_ptr<CVDeviceSyscalls> syscalls);

} // namespace cv
