/*
 * Keeps the gallery's views in one process-wide list, which static registrations fill before main
 * runs; it is then searched by exact name or copied out in name order.
 */
#include "GalleryRegistry.h"

#include <algorithm>

namespace kestrine::gallery {

namespace {

std::vector<GalleryView>& views()
{
    // Created on first use, so it exists whichever file's static registration runs first.
    static std::vector<GalleryView> registered;
    return registered;
}

} // namespace

void registerGalleryView(GalleryView view) { views().push_back(std::move(view)); }

std::vector<GalleryView> galleryViews()
{
    std::vector<GalleryView> sorted = views();
    std::sort(sorted.begin(), sorted.end(), [](const GalleryView& a, const GalleryView& b) { return a.name < b.name; });
    return sorted;
}

const GalleryView* findGalleryView(const std::string& name)
{
    for (const auto& view : views())
        if (view.name == name)
            return &view;
    return nullptr;
}

} // namespace kestrine::gallery
