/*
 * Hands out process-wide keys; the atomic increment keeps them distinct across threads.
 */
#include "app/model/KeyedItem.h"

#include <atomic>

namespace kestrine {

std::int64_t nextKeyedItemKey()
{
    static std::atomic<std::int64_t> counter { 1 };
    return counter.fetch_add(1, std::memory_order_relaxed);
}

} // namespace kestrine
