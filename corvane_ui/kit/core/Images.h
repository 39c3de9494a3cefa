#pragma once
// Image descriptions and the rules around them, without GTK: where a picture comes from, the
// image options, the width variants of a served web build, the asset rules, the provider a
// description loads through, and the image cache keyed by provider.

#include "corvane_ui/kit/core/AssetRoot.h"
#include "corvane_ui/kit/core/ImageSource.h"
#include "corvane_ui/kit/core/Picture.h"

#include "corvane_core/support/Task.h"
#include "corvane_core/support/TextForms.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace cv {
using Value = nlohmann::ordered_json;
}

namespace cv::ui {

// A picture: its source, a reference (an address, an asset name, a file path or a storage key),
// an alternative text and an optional size in logical pixels.
struct CVImage {
    CVImageSource source = CVImageSource::asset;
    std::string reference;
    std::optional<std::string> alt;
    std::optional<int> width;
    std::optional<int> height;
    bool operator==(const CVImage&) const = default;
    // "CVImage(asset: a.png)"
    std::string text() const;

    // The reference is the first of "reference", "url" and "src" that holds a value: a non-empty
    // text, else an ArgumentError named "json". "source" names the source (network otherwise);
    // "alt" is none or text, "width" and "height" none or numbers (a TypeError otherwise); a size
    // outside 0 to 100,000 counts as absent.
    static CVImage fromJson(const Value& json);
    // {"source", "reference", then "alt", "width", "height" when set}.
    Value toJson() const;
};

// The process's image options, at their defaults for the whole run.
struct CVImageOptions {
    std::vector<int> widths { 16, 32, 48, 64, 96, 128, 256, 384, 640, 750, 828, 1080, 1200, 1920, 2048, 3840 };
    int quality = 75;
    std::vector<std::string> remoteHosts;
    bool endpoint = false;
    // Served asset address → the widest pre-generated width.
    std::map<std::string, int> assetWidths;

    static const CVImageOptions& instance();
    // Whether a view may ask for width variants at all (never with the defaults).
    bool allowsVariants() const { return endpoint || !assetWidths.empty(); }
    // {"widths", "quality", "remoteHosts", "endpoint", "assetWidths"}
    Value toMap() const;
};

// A picture in the framework file storage. Equal (and hashed) by key.
struct CVStoredImage {
    std::string key;
    bool operator==(const CVStoredImage& other) const { return key == other.key; }
    // "CVStoredImage(key)"
    std::string text() const { return "CVStoredImage(" + key + ")"; }
    // How its load is labelled in diagnostics: "CV.FileStorage:" + key.
    std::string loadLabel() const { return "CV.FileStorage:" + key; }
};

// What a picture loads through: the image cache key.
enum class ImageProviderKind { network, asset, file, stored };
struct CVImageProvider {
    ImageProviderKind kind = ImageProviderKind::network;
    std::string reference;
    double scale = 1;
    bool operator==(const CVImageProvider&) const = default;
    // "NetworkImage(ref)", "AssetImage(ref)", "FileImage(ref)", "CVStoredImage(key)"
    std::string text() const;
    static CVImageProvider stored(const CVStoredImage& image) { return { ImageProviderKind::stored, image.key }; }
};

struct CVImageProviderHash {
    std::size_t operator()(const CVImageProvider& provider) const;
};

// "assets/" + reference for an asset, the reference for a network image, none for files and stored images.
std::optional<std::string> servedImageAddress(const CVImage& image);
// The first width not smaller than the target; the last when all are; the target rounded up without widths.
int imageWidthBucket(double target, const std::vector<int>& widths);
// "_corvane/image?src=" + the address as a query component + "&w=" + bucket + "&q=" + quality.
std::string imageEndpointAddress(const std::string& served, int bucket, int quality);
// The variant address of a served address for a bucket under the options, or none.
std::optional<std::string> optimizedImageAddress(const std::string& served, int bucket, const CVImageOptions& options);
bool isOptimizableAssetPath(const std::string& path);
// A host against the patterns ("*.cdn.test" accepts img.cdn.test, not cdn.test).
bool isAllowedRemoteHost(const std::string& host, const std::vector<std::string>& patterns);
// The provider that link precaching loads for a reference (the density-folder rule).
CVImageProvider resolveAssetImage(const std::string& reference);
// The provider of an image by its source.
CVImageProvider plainImageProvider(const CVImage& image);
// What a view shows: the plain provider unless the options allow variants for the image's served
// address at that target width (in device pixels).
CVImageProvider imageViewProvider(const CVImage& image, const CVImageOptions& options, double targetWidth);
// True when the text parses as a URI with a scheme.
bool hasUriScheme(const std::string& text);

// The file of an asset name under the root, or none for a name that could leave it (absolute, "..",
// empty segments, a backslash or a NUL byte).
std::optional<std::string> assetFilePath(const std::string& name);

// Decoded pictures by provider, least recently used first out, within a cap of decoded bytes.
// Equal providers share one entry, and one load while it runs; failures are not kept.
class ImageCache {
public:
    using Loader = std::function<Task<PictureImageRef>(const CVImageProvider&)>;

    explicit ImageCache(std::size_t maxBytes);
    // The process's cache: 64 MiB of decoded pixels.
    static ImageCache& instance();

    // The cached picture (now the most recent), or nullptr.
    PictureImageRef find(const CVImageProvider& provider);
    // The cached picture, else the running load of an equal provider, else a new load.
    Task<PictureImageRef> load(CVImageProvider provider, Loader loader);
    void insert(const CVImageProvider& provider, PictureImageRef image);

    std::size_t bytes() const { return m_bytes; }
    std::size_t entries() const { return m_order.size(); }
    std::size_t pendingLoads() const { return m_pending.size(); }
    std::size_t maxBytes() const { return m_maxBytes; }
    void clear();

    // Four bytes per pixel.
    static std::size_t byteSize(const PictureImage& image);

private:
    struct Entry {
        CVImageProvider provider;
        PictureImageRef image;
        std::size_t bytes = 0;
    };
    void evict();

    std::size_t m_maxBytes;
    std::size_t m_bytes = 0;
    std::list<Entry> m_order; // most recent first
    std::unordered_map<CVImageProvider, std::list<Entry>::iterator, CVImageProviderHash> m_index;
    std::unordered_map<CVImageProvider, std::shared_ptr<SharedTask<PictureImageRef>>, CVImageProviderHash> m_pending;
};

} // namespace cv::ui

template<>
struct std::hash<cv::ui::CVStoredImage> {
    std::size_t operator()(const cv::ui::CVStoredImage& image) const { return std::hash<std::string>()(image.key); }
};
