/*
 * Decides which address or file a picture is loaded from and caches the decoded result. An image
 * first gets a served address, then a width bucket, and from these a smaller variant's address if
 * the options permit one; otherwise the plain provider for its source is used. The provider that
 * comes out is the cache key. ImageCache keeps finished images in order of last use under a byte
 * cap and lets concurrent loads of one provider share a single task.
 */
#include "corvane_ui/kit/core/Images.h"

#include "corvane_core/support/Environment.h"
#include "corvane_core/support/Regex.h"
#include "corvane_core/support/Value.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>


namespace cv::ui {

namespace {

std::string lower(std::string text)
{
    // The unsigned char parameter matters: tolower is undefined for negative char values, which
    // bytes above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// compare clips to the text's length, so a text shorter than the prefix is simply unequal.
bool startsWith(const std::string& text, std::string_view prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

bool isRemoteAddress(const std::string& address)
{
    std::string l = lower(address);
    return startsWith(l, "http://") || startsWith(l, "https://");
}

} // namespace

std::string CVImage::text() const
{
    return "CVImage(" + std::string(kImageSourceNames.name(source)) + ": " + reference + ")";
}

const CVImageOptions& CVImageOptions::instance()
{
    static const CVImageOptions options;
    return options;
}

Value CVImageOptions::toMap() const
{
    Value map = Value::object();
    map["widths"] = widths;
    map["quality"] = quality;
    map["remoteHosts"] = remoteHosts;
    map["endpoint"] = endpoint;
    Value assets = Value::object();
    for (const auto& [address, width] : assetWidths)
        assets[address] = width;
    map["assetWidths"] = std::move(assets);
    return map;
}

std::string CVImageProvider::text() const
{
    switch (kind) {
    case ImageProviderKind::network:
        return "NetworkImage(" + reference + ")";
    case ImageProviderKind::asset:
        return "AssetImage(" + reference + ")";
    case ImageProviderKind::file:
        return "FileImage(" + reference + ")";
    case ImageProviderKind::stored:
        return CVStoredImage { reference }.text();
    }
    return reference;
}

std::size_t CVImageProviderHash::operator()(const CVImageProvider& provider) const
{
    std::size_t h = std::hash<std::string>()(provider.reference);
    // The running hash is shifted into each step, so kind and scale change the result together
    // with the reference.
    h ^= std::hash<int>()(int(provider.kind)) + 0x9e3779b9 + (h << 6) + (h >> 2);
    h ^= std::hash<double>()(provider.scale) + 0x9e3779b9 + (h << 6) + (h >> 2);
    return h;
}

// File and stored images have no served address, which makes imageViewProvider fall back to the
// plain provider. An asset "logo.png" becomes "assets/logo.png", the form that
// optimizedImageAddress looks up in assetWidths.
std::optional<std::string> servedImageAddress(const CVImage& image)
{
    switch (image.source) {
    case CVImageSource::asset:
        return "assets/" + image.reference;
    case CVImageSource::network:
        return image.reference;
    case CVImageSource::file:
    case CVImageSource::stored:
        break;
    }
    return std::nullopt;
}

// Picks the first width that covers the target, so the list must be ascending. With widths 320,
// 640 and 1280, a target of 500 gives 640 and a target of 2000 gives 1280, the largest there is.
// Without a list the target itself is rounded up.
int imageWidthBucket(double target, const std::vector<int>& widths)
{
    if (widths.empty())
        return int(std::ceil(target));
    for (int width : widths)
        if (width >= target)
            return width;
    return widths.back();
}

std::string imageEndpointAddress(const std::string& served, int bucket, int quality)
{
    std::string encoded;
    static const char* hex = "0123456789ABCDEF";
    // Bytes are taken as unsigned so that the shift below yields an index from 0 to 15. "a b/c"
    // becomes "a+b%2Fc".
    for (unsigned char c : served) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            encoded += char(c);
        else if (c == ' ')
            encoded += '+';
        else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return "_corvane/image?src=" + encoded + "&w=" + std::to_string(bucket) + "&q=" + std::to_string(quality);
}

// Returns nullopt when the original should be loaded as it is. Local addresses are tried against
// the known asset widths first and the endpoint second; remote ones need both an endpoint and an
// allowed host.
std::optional<std::string> optimizedImageAddress(const std::string& served, int bucket, const CVImageOptions& options)
{
    if (!isRemoteAddress(served)) {
        if (auto entry = options.assetWidths.find(served); entry != options.assetWidths.end()) {
            // A variant is used only when narrower than the original. For an 800 wide
            // "assets/a.png", bucket 640 gives "assets/_corvane/img/640/assets/a.png" and bucket
            // 800 gives nullopt. A listed asset does not go on to the endpoint.
            if (bucket < entry->second)
                return "assets/_corvane/img/" + std::to_string(bucket) + "/" + served;
            return std::nullopt;
        }
        if (options.endpoint && isOptimizableAssetPath(served))
            return imageEndpointAddress(served, bucket, options.quality);
        return std::nullopt;
    }
    if (!options.endpoint)
        return std::nullopt;
    GUri* uri = g_uri_parse(served.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return std::nullopt;
    const char* host = g_uri_get_host(uri);
    // The host string belongs to the GUri, so it has to be checked before the unref.
    bool allowed = host && isAllowedRemoteHost(host, options.remoteHosts);
    g_uri_unref(uri);
    if (!allowed)
        return std::nullopt;
    return imageEndpointAddress(served, bucket, options.quality);
}

bool isOptimizableAssetPath(const std::string& path)
{
    if (path.empty() || path.size() > 2048 || path.front() == '/')
        return false;
    // The explicit length of 6 brings the NUL character into the set; a plain literal would end
    // before it.
    if (path.find_first_of(std::string_view("\\:?#%\0", 6)) != std::string::npos)
        return false;
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = path.find('/', start);
        segments.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    // Empty segments come from doubled or trailing slashes.
    for (const auto& segment : segments)
        if (segment.empty() || segment == "." || segment == "..")
            return false;
    const std::string& last = segments.back();
    std::size_t dot = last.rfind('.');
    // A last segment such as ".png" is a bare dot name without a stem and does not count as a
    // picture.
    if (dot == std::string::npos || dot == 0)
        return false;
    static const std::vector<std::string> extensions { "png", "jpg", "jpeg", "gif", "webp", "bmp" };
    std::string extension = lower(last.substr(dot + 1));
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

// Compares without regard to case. "*.example.com" matches "cdn.example.com" and deeper names but
// not "example.com" itself, because the suffix keeps its dot and the host must be longer than it.
bool isAllowedRemoteHost(const std::string& host, const std::vector<std::string>& patterns)
{
    std::string h = lower(host);
    for (const auto& raw : patterns) {
        std::string pattern = lower(raw);
        if (startsWith(pattern, "*.")) {
            std::string suffix = pattern.substr(1); // ".rest"
            if (h.size() > suffix.size() && h.compare(h.size() - suffix.size(), suffix.size(), suffix) == 0)
                return true;
        } else if (h == pattern) {
            return true;
        }
    }
    return false;
}

// Turns an address under "assets/" back into an asset name and drops a density folder before the
// file name: "/assets/icons/2.0x/logo.png" becomes "icons/logo.png". Generated width variants and
// other references stay network addresses, with their leading slash.
CVImageProvider resolveAssetImage(const std::string& reference)
{
    std::string rest = startsWith(reference, "/") ? reference.substr(1) : reference;
    if (startsWith(rest, "assets/") && !startsWith(rest, "assets/_corvane/img/")) {
        static const Regex density(R"((^|/)\d+(?:\.\d+)?x/([^/]+)$)");
        return { ImageProviderKind::asset, density.replaceAll(rest.substr(7), "$1$2") };
    }
    return { ImageProviderKind::network, reference };
}

CVImageProvider plainImageProvider(const CVImage& image)
{
    switch (image.source) {
    case CVImageSource::network:
        return { ImageProviderKind::network, image.reference };
    case CVImageSource::asset:
        return { ImageProviderKind::asset, image.reference };
    case CVImageSource::file:
        return { ImageProviderKind::file, image.reference };
    case CVImageSource::stored:
        return CVImageProvider::stored(CVStoredImage { image.reference });
    }
    return { ImageProviderKind::network, image.reference };
}

// targetWidth is in the same unit as the options' widths. Every case without a variant ends at the
// plain provider, so a result is always returned.
CVImageProvider imageViewProvider(const CVImage& image, const CVImageOptions& options, double targetWidth)
{
    auto served = servedImageAddress(image);
    if (!options.allowsVariants() || !served)
        return plainImageProvider(image);
    if (auto address = optimizedImageAddress(*served, imageWidthBucket(targetWidth, options.widths), options))
        return { ImageProviderKind::network, *address };
    return plainImageProvider(image);
}

bool hasUriScheme(const std::string& text)
{
    char* scheme = g_uri_parse_scheme(text.c_str());
    bool has = scheme != nullptr;
    // g_free accepts null, so the failed parse needs no branch of its own.
    g_free(scheme);
    return has;
}

// Joins a relative name to the asset root after checking each segment; "a//b", "a/" and "../b"
// give nullopt. It does not check that the file exists.
std::optional<std::string> assetFilePath(const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
        return std::nullopt;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = name.find('/', start);
        std::string segment = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment.empty() || segment == "." || segment == "..")
            return std::nullopt;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return assetRoot() + "/" + name;
}

// ImageCache ------------------------------------------------------------------------------------

ImageCache::ImageCache(std::size_t maxBytes) : m_maxBytes(maxBytes) { }

ImageCache& ImageCache::instance()
{
    // The cap is 64 MiB of pixels as byteSize counts them.
    static ImageCache cache(64u * 1024 * 1024);
    return cache;
}

std::size_t ImageCache::byteSize(const PictureImage& image)
{
    Size size = image.size();
    // Four bytes per pixel, so 100 by 50 counts as 20000. Negative sizes are raised to 0 first,
    // since converting them to an unsigned type is undefined.
    return std::size_t(std::max(0.0, size.width)) * std::size_t(std::max(0.0, size.height)) * 4;
}

PictureImageRef ImageCache::find(const CVImageProvider& provider)
{
    auto it = m_index.find(provider);
    if (it == m_index.end())
        return nullptr;
    // A hit moves to the front, which is what makes the back the least recently used. splice
    // relinks the node, so the iterator kept in m_index stays valid.
    m_order.splice(m_order.begin(), m_order, it->second);
    return it->second->image;
}

void ImageCache::insert(const CVImageProvider& provider, PictureImageRef image)
{
    if (!image)
        return;
    // An older entry for the same provider goes first, or its bytes would be counted twice and its
    // node would stay in the list without an index.
    if (auto it = m_index.find(provider); it != m_index.end()) {
        m_bytes -= it->second->bytes;
        m_order.erase(it->second);
        m_index.erase(it);
    }
    // Measured before the image is moved into the entry.
    std::size_t bytes = byteSize(*image);
    m_order.push_front(Entry { provider, std::move(image), bytes });
    m_index[provider] = m_order.begin();
    m_bytes += bytes;
    evict();
}

void ImageCache::evict()
{
    // The newest entry stays even when it alone is over the cap: it is being shown.
    while (m_bytes > m_maxBytes && m_order.size() > 1) {
        // A reference into the list: its bytes and provider must be used before pop_back destroys
        // the entry.
        auto& last = m_order.back();
        m_bytes -= last.bytes;
        m_index.erase(last.provider);
        m_order.pop_back();
    }
}

// Loads in progress are not touched; when they finish they still insert their image.
void ImageCache::clear()
{
    m_order.clear();
    m_index.clear();
    m_bytes = 0;
}

// A cached image returns at once. Otherwise callers asking for a provider that is already loading
// await the same task, and the first caller's loader serves them all.
Task<PictureImageRef> ImageCache::load(CVImageProvider provider, Loader loader)
{
    if (auto hit = find(provider))
        co_return hit;
    std::shared_ptr<SharedTask<PictureImageRef>> shared;
    if (auto it = m_pending.find(provider); it != m_pending.end()) {
        shared = it->second;
    } else {
        shared = std::make_shared<SharedTask<PictureImageRef>>([this, provider, loader]() -> Task<PictureImageRef> {
            // The values go in as parameters because a coroutine keeps its parameters in its own
            // frame, while lambda captures live only as long as the closure.
            return [](ImageCache* cache, CVImageProvider provider, Loader loader) -> Task<PictureImageRef> {
                std::exception_ptr failure;
                PictureImageRef image;
                try {
                    image = co_await loader(provider);
                } catch (...) {
                    failure = std::current_exception();
                }
                // Removed on success and failure alike, so a failed load can be tried again.
                // Awaiting callers hold their own reference to the shared task.
                cache->m_pending.erase(provider);
                if (failure)
                    std::rethrow_exception(failure);
                cache->insert(provider, image);
                co_return image;
            }(this, provider, loader);
        });
        m_pending[provider] = shared;
    }
    co_return co_await shared->get();
}

} // namespace cv::ui
