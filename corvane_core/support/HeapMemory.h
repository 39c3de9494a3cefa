#pragma once
// The allocator's settings for a desktop client and the return of freed memory to the system.

#include <cstddef>

namespace cv {

// Few allocator arenas, far fewer than glibc's eight a core since each keeps the pages it once used,
// but as many as the quick lane's workers: workers that parse side by side (the stored profiles at
// the start) and share an arena wait on its lock.
inline constexpr std::size_t kClientHeapArenas = 4;
// The main heap the start grows into (about what the first frame with ten profiles allocates on
// the main thread), made present with one call rather than a page fault a page: a fault costs a
// trap into the kernel, and on a virtual machine one to the hypervisor as well (about 10 µs a
// page on the build machines, where one populate call costs about 1 µs a page). Until
// releaseFreedHeap the heap keeps that much spare at its top. (Setting the pad also fixes glibc's
// threshold for mapping a block on its own at its first value, 128 KiB.)
inline constexpr std::size_t kStartupHeapBytes = std::size_t(6) << 20;
// Sets both; called once at the start of main, before any thread.
void configureHeapForClient();

// Gives the pages the allocator holds free back to the system: after a load that freed many
// temporaries (the stored profiles' file bytes and parse buffers). The first call also ends the
// start's padding of the heap.
void releaseFreedHeap();

} // namespace cv
