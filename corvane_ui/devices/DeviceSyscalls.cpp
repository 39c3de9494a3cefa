/*
 * Passes device calls straight to the C library through the virtual methods of one shared object.
 * Code that goes through deviceSyscalls() reaches whichever object is installed at that moment, so
 * a replacement sees the calls made after it was set.
 */
#include "corvane_ui/devices/DeviceSyscalls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace cv {

// No mode argument is passed on, so flags must not contain O_CREAT, which needs one.
int CVDeviceSyscalls::open(const char* path, int flags) { return ::open(path, flags); }
int CVDeviceSyscalls::ioctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }
int CVDeviceSyscalls::poll(pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }
ssize_t CVDeviceSyscalls::read(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
ssize_t CVDeviceSyscalls::write(int fd, const void* buffer, std::size_t size) { return ::write(fd, buffer, size); }
int CVDeviceSyscalls::close(int fd) { return ::close(fd); }

namespace {

std::shared_ptr<CVDeviceSyscalls>& current()
{
    static std::shared_ptr<CVDeviceSyscalls> syscalls = std::make_shared<CVDeviceSyscalls>();
    return syscalls;
}

} // namespace

CVDeviceSyscalls& deviceSyscalls() { return *current(); }

void setDeviceSyscallsForTesting(std::shared_ptr<CVDeviceSyscalls> syscalls)
{
    current() = syscalls ? std::move(syscalls) : std::make_shared<CVDeviceSyscalls>();
}

} // namespace cv
