#include "corvane_core/support/HeapMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdlib>
#include <cstring>

namespace cv {

void configureHeapForClient()
{
#if defined(__GLIBC__)
    // A value the user set (MALLOC_ARENA_MAX, or the glibc.malloc.arena_max tunable) is kept.
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (std::getenv("MALLOC_ARENA_MAX") || (tunables && std::strstr(tunables, "glibc.malloc.arena_max")))
        return;
    mallopt(M_ARENA_MAX, int(kClientHeapArenas));
#endif
}

void releaseFreedHeap()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace cv
