#include "app/model/ModuleEditorCache.h"

#include <algorithm>

namespace kestrine {

namespace {

// Caches live for the process; the list is made before the first cache and outlives them all.
std::vector<ModuleEditorCacheBase*>& caches()
{
    static std::vector<ModuleEditorCacheBase*> list;
    return list;
}

} // namespace

bool valuesDeepEqual(const cv::Value& a, const cv::Value& b)
{
    return cv::deepEquals(a, b);
}

ModuleEditorCacheBase::ModuleEditorCacheBase()
{
    caches().push_back(this);
}

ModuleEditorCacheBase::~ModuleEditorCacheBase()
{
    std::erase(caches(), this);
}

void clearModuleEditorCaches()
{
    for (auto* cache : caches())
        cache->clear();
}

} // namespace kestrine
