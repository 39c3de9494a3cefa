#include "corvane_core/support/HeapMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define CV_HEAP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CV_HEAP_SANITIZED 1
#endif
#endif

namespace cv {

namespace {

#if defined(__GLIBC__)
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// glibc's own padding of the main heap's growth and trims.
constexpr int kDefaultTopPad = 128 * 1024;

bool userTunedAllocator()
{
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return std::getenv("MALLOC_ARENA_MAX") || std::getenv("MALLOC_TOP_PAD_") || (tunables && std::strstr(tunables, "glibc.malloc."));
}

bool g_startupPad = false;

// Grows the main heap by `bytes` and makes the new pages present with one call.
void populateStartupHeap(std::size_t bytes)
{
#if !defined(CV_HEAP_SANITIZED)
    if (mallopt(M_TOP_PAD, int(bytes)) != 1)
        return;
    g_startupPad = true;
    auto* before = static_cast<char*>(sbrk(0));
    // Blocks below the mapping threshold until the heap has grown; freed, they join its top, which
    // keeps the pad.
    void* blocks[8] = {};
    std::size_t taken = 0;
    while (taken < std::size(blocks) && static_cast<char*>(sbrk(0)) == before)
        blocks[taken++] = std::malloc(64 * 1024);
    for (std::size_t i = taken; i-- > 0;)
        std::free(blocks[i]);
    auto* after = static_cast<char*>(sbrk(0));
    long page = sysconf(_SC_PAGESIZE);
    auto start = (reinterpret_cast<std::uintptr_t>(before) + std::uintptr_t(page) - 1) & ~(std::uintptr_t(page) - 1);
    auto end = reinterpret_cast<std::uintptr_t>(after);
    // Kernels before 5.14 answer EINVAL: the pages then come one fault at a time, as without this.
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#endif
}
#endif

} // namespace

void configureHeapForClient()
{
#if defined(__GLIBC__)
    // Values the user set (MALLOC_ARENA_MAX, MALLOC_TOP_PAD_, the glibc.malloc tunables) are kept.
    if (userTunedAllocator())
        return;
    mallopt(M_ARENA_MAX, int(kClientHeapArenas));
    populateStartupHeap(kStartupHeapBytes);
#endif
}

void releaseFreedHeap()
{
#if defined(__GLIBC__)
    if (g_startupPad) {
        mallopt(M_TOP_PAD, kDefaultTopPad);
        g_startupPad = false;
    }
    malloc_trim(0);
#endif
}

} // namespace cv
