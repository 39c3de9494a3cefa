// "home-loading" and "home-load-error": the placeholders of the route "/".

#include "GalleryRegistry.h"

#include "app/screens/routes/HomePlaceholders.h"

namespace kestrine::gallery {

namespace {

const GalleryRegistration loading("home-loading", [] { return cv::ui::makeView<HomeLoadingPanel>(); });
const GalleryRegistration loadError("home-load-error", [] { return cv::ui::makeView<HomeLoadErrorPanel>(); });

} // namespace

} // namespace kestrine::gallery
