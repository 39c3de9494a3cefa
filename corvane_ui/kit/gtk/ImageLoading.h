#pragma once
// Loading pictures for image providers: bytes from the network (http and https only, through
// libcurl on a worker, with a byte cap and a time-out), assets, files and the framework file
// storage, decoded through gdk-pixbuf with a pixel cap checked from the header before any pixel is
// decoded; through the process's image cache. And the precaching that link preloading uses, with
// its two replaceable hooks.

#include "corvane_ui/kit/core/Images.h"

#include "corvane_core/support/Bytes.h"
#include "corvane_core/support/Scheduler.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cv {
class CVFileStorage;
}

namespace cv::ui {

class ViewContext;

struct ImageLoadSettings {
    // A network load that has not ended by then is cancelled (scheduler time).
    Duration timeout = std::chrono::seconds(15);
    // Bodies and files above this many bytes are refused as they arrive.
    std::size_t maxBytes = 20u * 1024 * 1024;
    // Pictures whose header declares more pixels are refused before decoding.
    std::uint64_t maxPixels = 64u * 1000 * 1000;
    int maxRedirects = 5;
    // The storage of stored images; none means the process's fileStorage().
    std::shared_ptr<CVFileStorage> storage;
};

// The process's settings (tests change them).
ImageLoadSettings& imageLoadSettings();

// Decodes one picture. A FormatError when the bytes are no picture gdk-pixbuf reads, or when the
// header declares more than maxPixels pixels (then nothing is decoded).
PictureImageRef decodeImageBytes(const Bytes& bytes, std::uint64_t maxPixels);

// Loads the provider's picture without the cache. Fails with the reason; never answers null.
Task<PictureImageRef> loadImageUncached(CVImageProvider provider);
// Through ImageCache::instance().
Task<PictureImageRef> loadImage(CVImageProvider provider);

// Loads resolveAssetImage(reference) into the image cache; a failure goes to the toolkit error
// reporter as "precaching " + reference, and the task itself always succeeds.
Task<void> precacheImageReference(ViewContext& context, std::string reference);

// The image references of the studio document for a location: none in this system.
Task<std::vector<std::string>> documentImageReferences(std::string location);

// The two hooks link preloading calls; an empty function puts the default back.
using ImagePrecacher = std::function<Task<void>(ViewContext& context, std::string reference)>;
using DocumentImageLister = std::function<Task<std::vector<std::string>>(std::string location)>;
void setImagePrecacher(ImagePrecacher hook);
void setDocumentImageLister(DocumentImageLister hook);
const ImagePrecacher& imagePrecacher();
const DocumentImageLister& documentImageLister();

} // namespace cv::ui
