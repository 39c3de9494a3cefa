/*
 * Implements the real clock on the steady clock, so changing the system's date moves no deadline.
 */
#include "standins/tunnel-helper/src/Clock.h"

#include <cerrno>
#include <ctime>

namespace kestrine::helper {

Millis SystemClock::now()
{
    return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch());
}

void SystemClock::sleepFor(Millis duration)
{
    if (duration.count() <= 0)
        return;
    // 1500 ms becomes 1 s and 500000000 ns.
    timespec remaining { time_t(duration.count() / 1000), long(duration.count() % 1000) * 1000000L };
    // A signal interrupts nanosleep, which stores the unslept rest for the next round.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) { }
}

} // namespace kestrine::helper
