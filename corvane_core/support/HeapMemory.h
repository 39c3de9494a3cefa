#pragma once
// The allocator's settings for a desktop client and the return of freed memory to the system.

namespace cv {

// Few allocator arenas: the workers' short jobs need none of their own, and each arena keeps the
// pages it once used. Called once at the start of main, before any thread.
void configureHeapForClient();

// Gives the pages the allocator holds free back to the system: after a load that freed many
// temporaries (the stored profiles' file bytes and parse buffers).
void releaseFreedHeap();

} // namespace cv
