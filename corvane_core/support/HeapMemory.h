#pragma once
// The allocator's settings for a desktop client and the return of freed memory to the system.

#include <cstddef>

namespace cv {

// Few allocator arenas, far fewer than glibc's eight a core since each keeps the pages it once used,
// but as many as the quick lane's workers: workers that parse side by side (the stored profiles at
// the start) and share an arena wait on its lock. Called once at the start of main, before any
// thread.
inline constexpr std::size_t kClientHeapArenas = 4;
void configureHeapForClient();

// Gives the pages the allocator holds free back to the system: after a load that freed many
// temporaries (the stored profiles' file bytes and parse buffers).
void releaseFreedHeap();

} // namespace cv
