#pragma once
// The allocator's settings for a desktop client and the return of freed memory to the system.

#include <cstddef>

namespace cv {

// Few allocator arenas, far fewer than glibc's eight a core since each keeps the pages it once used,
// but one for each thread that allocates at the start: the main thread, the toolkit's own (GLib's
// worker, D-Bus, the font loader, GIO's pool) and the quick lane's four workers. With fewer, the
// workers parsing the stored profiles share arenas, and the first to share takes the main one: its
// lock and its pre-populated top then slow the loop thread building the window.
inline constexpr std::size_t kClientHeapArenas = 8;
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
