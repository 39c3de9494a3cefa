#pragma once
// The views kestrine-gallery can show. Each view file registers itself with one static
// GalleryRegistration; the names are listed in order.

#include "corvane_ui/kit/core/View.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrine::gallery {

struct GalleryView {
    std::string name;
    // Registers the canned app-wide records the view reads, then answers the view.
    std::function<cv::ui::ViewRef()> make;
    // The window's width and height when --size is not given (else 480 × 640).
    std::optional<std::pair<int, int>> size = std::nullopt;
};

void registerGalleryView(GalleryView view);
// Sorted by name.
std::vector<GalleryView> galleryViews();
const GalleryView* findGalleryView(const std::string& name);

struct GalleryRegistration {
    GalleryRegistration(std::string name, std::function<cv::ui::ViewRef()> make, std::optional<std::pair<int, int>> size = std::nullopt)
    {
        registerGalleryView({ std::move(name), std::move(make), size });
    }
};

} // namespace kestrine::gallery
