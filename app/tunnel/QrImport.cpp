/*
 * Turns a picture into a profile by way of the QR code in it. The bytes pass through loadPixbuf,
 * which checks length, signature and declared size, then become a tightly packed RGB picture, then
 * greyscale, which is scanned up to three times. The recovered text goes to importProfileText.
 * Decoding runs on a worker, while picking, reading and importing are awaited one after the other.
 * Refusals on the way are format errors whose messages tell an oversized picture from an
 * undecodable one and from one without a code.
 */
#include "app/tunnel/QrImport.h"

#include "app/tunnel/ConfigurationImport.h"
#include "app/tunnel/ImportFiles.h"

#include "app/model/Localization.h"

#include "corvane_core/storage/FileStorage.h"
#include "corvane_core/support/RuntimeLibrary.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <zbar.h>

#include <array>
#include <memory>

namespace kestrine {

namespace {

using namespace zbar;

constexpr std::string_view kImageTooLarge = "The image is too large";
constexpr std::string_view kNotAnImage = "Not an image";

struct ObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
using PixbufPointer = std::unique_ptr<GdkPixbuf, ObjectUnref>;

// Why onSizePrepared gave up on a picture. The callback cannot throw through the C loader, so it
// sets a flag here and loadPixbuf turns the flag into an error once the loader is closed.
struct LoadCheck {
    bool tooLarge = false;
    bool empty = false;
    bool notRaster = false;
};

// The gdk-pixbuf loader of a raster picture, chosen by the picture's own signature: a vector format
// (an SVG renders at any size it declares, for as long as it takes) or anything else gets none.
const char* rasterLoaderOf(const cv::Bytes& bytes)
{
    // Compares the signature with the bytes starting at offset at. Input that is too short counts
    // as no match, so the indexing below stays within the buffer.
    auto startsWith = [&](std::initializer_list<std::uint8_t> signature, std::size_t at = 0) {
        if (bytes.size() < at + signature.size())
            return false;
        std::size_t i = at;
        for (auto byte : signature) {
            if (bytes[i++] != byte)
                return false;
        }
        return true;
    };
    if (startsWith({ 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' }))
        return "png";
    if (startsWith({ 0xff, 0xd8, 0xff }))
        return "jpeg";
    if (startsWith({ 'G', 'I', 'F', '8', '7', 'a' }) || startsWith({ 'G', 'I', 'F', '8', '9', 'a' }))
        return "gif";
    if (startsWith({ 'B', 'M' }))
        return "bmp";
    // RIFF is a container shared with other media such as WAV, so the form type at offset 8 must
    // match too. Bytes 4 to 7 hold a length and are skipped, which means at least 12 bytes are
    // needed.
    if (startsWith({ 'R', 'I', 'F', 'F' }) && startsWith({ 'W', 'E', 'B', 'P' }, 8))
        return "webp";
    if (startsWith({ 'I', 'I', 0x2a, 0x00 }) || startsWith({ 'M', 'M', 0x00, 0x2a }))
        return "tiff";
    return nullptr;
}

// The name of the loader's format ("png", "jpeg", ...); empty when there is none.
std::string formatName(GdkPixbufFormat* format)
{
    if (!format)
        return {};
    // The name is a fresh allocation that belongs to the caller, so it is copied into the string
    // and then released with g_free.
    gchar* name = gdk_pixbuf_format_get_name(format);
    std::string text = name ? name : "";
    g_free(name);
    return text;
}

bool isRasterFormat(const std::string& name)
{
    for (const char* raster : { "png", "jpeg", "gif", "bmp", "webp", "tiff" }) {
        if (name == raster)
            return true;
    }
    return false;
}

// Called by the loader once the picture's size is known and before its pixels are allocated. A size
// of 0 x 0 makes the loader give up; formats that can decode at a smaller size are asked for the
// scaled one. Plain C code only: nothing here can throw.
void onSizePrepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data)
{
    auto* check = static_cast<LoadCheck*>(data);
    std::string format = formatName(gdk_pixbuf_loader_get_format(loader));
    if (!isRasterFormat(format)) {
        check->notRaster = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    if (width <= 0 || height <= 0) {
        check->empty = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    // The product is taken in 64 bits because two int sides can overflow 32: 70000 x 70000 is 4.9
    // billion. The comparison is strict, so an 8000 x 8000 PNG, exactly 64,000,000 pixels, still
    // passes.
    if (static_cast<std::int64_t>(width) * height > qrDecodeBudget(format)) {
        check->tooLarge = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    auto [scaledWidth, scaledHeight] = qrScaledSize(width, height);
    if (scaledWidth != width || scaledHeight != height)
        gdk_pixbuf_loader_set_size(loader, scaledWidth, scaledHeight);
}

PixbufPointer loadPixbuf(const cv::Bytes& bytes)
{
    // The length is tested before any loader exists; a picture of exactly kMaxQrImageBytes is
    // accepted.
    if (bytes.size() > kMaxQrImageBytes)
        throw cv::FormatError(std::string(kImageTooLarge));
    if (bytes.empty())
        throw cv::FormatError(std::string(kNotAnImage));
    const char* type = rasterLoaderOf(bytes);
    if (!type)
        throw cv::FormatError(std::string(kNotAnImage));
    // One error variable serves the calls below. GLib expects it to be null on entry, so it is
    // cleared after each call; the details are dropped because callers get a fixed message.
    GError* error = nullptr;
    std::unique_ptr<GdkPixbufLoader, ObjectUnref> loader(gdk_pixbuf_loader_new_with_type(type, &error));
    g_clear_error(&error);
    if (!loader)
        throw cv::FormatError(std::string(kNotAnImage));
    LoadCheck check;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &check);
    bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &error);
    g_clear_error(&error);
    // Closed in every case, also after a failed write.
    bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
    g_clear_error(&error);
    // This test comes before the general one: refusing the size also makes the loader fail, and an
    // oversized picture would otherwise be reported as "Not an image".
    if (check.tooLarge)
        throw cv::FormatError(std::string(kImageTooLarge));
    GdkPixbuf* pixbuf = written && closed && !check.empty && !check.notRaster ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (!pixbuf || gdk_pixbuf_get_width(pixbuf) <= 0 || gdk_pixbuf_get_height(pixbuf) <= 0)
        throw cv::FormatError(std::string(kNotAnImage));
    // The loader owns the pixbuf and is released on return, so the result needs a reference of its
    // own.
    return PixbufPointer(GDK_PIXBUF(g_object_ref(pixbuf)));
}

std::vector<std::uint8_t> greyscale(const RgbPicture& picture)
{
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(picture.width) * picture.height);
    for (std::size_t i = 0; i < grey.size(); ++i) {
        const std::uint8_t* rgb = &picture.pixels[i * 3];
        // Integer luma: the weights add up to 1000 and the 500 rounds to nearest. White gives
        // (255000 + 500) / 1000 = 255, and pure red gives (76245 + 500) / 1000 = 76.
        grey[i] = static_cast<std::uint8_t>((299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2] + 500) / 1000);
    }
    return grey;
}

// Otsu's threshold over the histogram: black below or at it, white above.
std::vector<std::uint8_t> thresholded(const std::vector<std::uint8_t>& grey)
{
    std::array<std::uint64_t, 256> histogram {};
    for (auto value : grey)
        ++histogram[value];
    double total = static_cast<double>(grey.size());
    double sumAll = 0;
    for (int i = 0; i < 256; ++i)
        sumAll += static_cast<double>(i) * static_cast<double>(histogram[i]);
    // Starting best below zero lets the first valid split win even if its score is 0.
    double sumBelow = 0, weightBelow = 0, best = -1;
    // This value stays when the picture has a single grey level, since no split then has pixels on
    // both sides: a picture of all 200 comes out white, one of all 50 black.
    int threshold = 127;
    for (int t = 0; t < 256; ++t) {
        weightBelow += static_cast<double>(histogram[t]);
        if (weightBelow == 0)
            continue;
        double weightAbove = total - weightBelow;
        // No pixels remain above t, so meanAbove would divide by zero, and higher values of t
        // cannot change that.
        if (weightAbove == 0)
            break;
        sumBelow += static_cast<double>(t) * static_cast<double>(histogram[t]);
        double meanBelow = sumBelow / weightBelow;
        double meanAbove = (sumAll - sumBelow) / weightAbove;
        // Scores a split by how far apart the two means lie, weighted by both pixel counts. With
        // two pixels at 10 and two at 200, t = 10 gives 2 * 2 * 190 * 190 = 144400. The values 11
        // to 199 score the same, and the strict comparison below keeps 10, so 10 turns black and
        // 200 white.
        double between = weightBelow * weightAbove * (meanBelow - meanAbove) * (meanBelow - meanAbove);
        if (between > best) {
            best = between;
            threshold = t;
        }
    }
    std::vector<std::uint8_t> out(grey.size());
    for (std::size_t i = 0; i < grey.size(); ++i)
        out[i] = grey[i] > threshold ? 255 : 0;
    return out;
}

// Swaps dark and light so that a light code on a dark ground can be found: 200 becomes 55. The
// buffer is taken by value, so a caller that moves it in pays for no copy.
std::vector<std::uint8_t> inverted(std::vector<std::uint8_t> grey)
{
    for (auto& value : grey)
        value = static_cast<std::uint8_t>(255 - value);
    return grey;
}

// ZBar's functions, opened the first time a picture is scanned.
#define CV_ZBAR_FUNCTIONS(X)                                                                                           \
    X(zbar_image_scanner_create)                                                                                       \
    X(zbar_image_scanner_destroy)                                                                                      \
    X(zbar_image_scanner_set_config)                                                                                   \
    X(zbar_image_create)                                                                                               \
    X(zbar_image_destroy)                                                                                              \
    X(zbar_image_set_format)                                                                                           \
    X(zbar_image_set_size)                                                                                             \
    X(zbar_image_set_data)                                                                                             \
    X(zbar_scan_image)                                                                                                 \
    X(zbar_image_first_symbol)                                                                                         \
    X(zbar_symbol_next)                                                                                                \
    X(zbar_symbol_get_type)                                                                                            \
    X(zbar_symbol_get_data)                                                                                            \
    X(zbar_symbol_get_data_length)

// zbar.h declares its C functions in namespace zbar when compiled as C++.
#define CV_ZBAR_FIELD(function) decltype(&zbar::function) function = nullptr;
#define CV_ZBAR_BIND(function) table.function = reinterpret_cast<decltype(&zbar::function)>(library.symbol(#function));

// One function pointer for each name in CV_ZBAR_FUNCTIONS. The fields and their binding expand
// from the same list, so a function added there gets both.
struct ZbarLibrary {
    CV_ZBAR_FUNCTIONS(CV_ZBAR_FIELD)
};

const ZbarLibrary& zbarLibrary()
{
    // A function-local static is initialised once even when several threads scan at the same time.
    // If loading throws, the static stays uninitialised and the next scan tries again.
    static const ZbarLibrary table = cv::loadRuntimeLibrary<ZbarLibrary>(CV_ZBAR_SONAME,
        [](ZbarLibrary& table, const cv::RuntimeLibrary& library) { CV_ZBAR_FUNCTIONS(CV_ZBAR_BIND) });
    return table;
}

std::optional<std::string> scanQr(const std::vector<std::uint8_t>& grey, int width, int height)
{
    const ZbarLibrary& api = zbarLibrary();
    std::unique_ptr<zbar_image_scanner_t, void (*)(zbar_image_scanner_t*)> scanner(api.zbar_image_scanner_create(),
        api.zbar_image_scanner_destroy);
    // The order matters: ZBAR_NONE addresses every symbology at once, so QR must be enabled after
    // that call or it would be switched off again. The binary setting asks for the code's raw
    // bytes without a character set conversion by ZBar.
    api.zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    api.zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    api.zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    std::unique_ptr<zbar_image_t, void (*)(zbar_image_t*)> image(api.zbar_image_create(), api.zbar_image_destroy);
    // Y800 is one grey byte per pixel with no row padding, which is the layout of grey; the buffer
    // must therefore hold width * height bytes.
    api.zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    api.zbar_image_set_size(image.get(), static_cast<unsigned>(width), static_cast<unsigned>(height));
    // The scanner only reads the pixels, which stay ours.
    api.zbar_image_set_data(image.get(), grey.data(), grey.size(), nullptr);
    // Zero means no symbol and a negative value means failure; both count as nothing found, so
    // readQrCode moves on to its next pass.
    if (api.zbar_scan_image(scanner.get(), image.get()) <= 0)
        return std::nullopt;
    for (const zbar_symbol_t* symbol = api.zbar_image_first_symbol(image.get()); symbol; symbol = api.zbar_symbol_next(symbol)) {
        if (api.zbar_symbol_get_type(symbol) != ZBAR_QRCODE)
            continue;
        const char* data = api.zbar_symbol_get_data(symbol);
        // The explicit length keeps bytes after an embedded zero. The data belongs to the image's
        // symbols, so the text has to be a copy before the image is destroyed on return.
        unsigned length = api.zbar_symbol_get_data_length(symbol);
        return cv::sanitizeUtf8(std::string_view(data ? data : "", data ? length : 0));
    }
    return std::nullopt;
}

} // namespace

std::int64_t qrDecodeBudget(std::string_view format)
{
    // The match is exact and in lower case, as the loader names its formats; other names get the
    // smaller budget.
    return format == "jpeg" ? kMaxQrJpegPixels : kMaxQrImagePixels;
}

std::pair<int, int> qrScaledSize(int width, int height)
{
    int longer = std::max(width, height);
    if (longer <= kMaxQrImageSide)
        return { width, height };
    // Scales with rounding, in 64 bits. For 4000 x 3000 the shorter side is (3000 * 2000 + 2000) /
    // 4000 = 1500. For 10000 x 1 it would round to 0, so it is raised to 1 to keep the picture
    // from vanishing.
    auto scale = [longer](int side) {
        auto scaled = (static_cast<std::int64_t>(side) * kMaxQrImageSide + longer / 2) / longer;
        return static_cast<int>(std::max<std::int64_t>(scaled, 1));
    };
    return { scale(width), scale(height) };
}

RgbPicture decodeQrPicture(const cv::Bytes& bytes)
{
    PixbufPointer pixbuf = loadPixbuf(bytes);
    // The size is worked out again from the decoded pixbuf because a loader may ignore the size
    // requested in onSizePrepared. A picture already scaled there keeps its size, as its longer
    // side is within the limit.
    auto [width, height] = qrScaledSize(gdk_pixbuf_get_width(pixbuf.get()), gdk_pixbuf_get_height(pixbuf.get()));
    bool scales = width != gdk_pixbuf_get_width(pixbuf.get()) || height != gdk_pixbuf_get_height(pixbuf.get());
    // This branch blends and scales in one call, so it is taken for pictures with alpha even when
    // the size stays the same. An opaque picture that already fits goes through untouched.
    if (gdk_pixbuf_get_has_alpha(pixbuf.get())) {
        // Transparent pixels are paper: blend over plain white (both check colours white).
        pixbuf.reset(gdk_pixbuf_composite_color_simple(pixbuf.get(), width, height, GDK_INTERP_BILINEAR, 255, 256,
            0xFFFFFF, 0xFFFFFF));
    } else if (scales) {
        pixbuf.reset(gdk_pixbuf_scale_simple(pixbuf.get(), width, height, GDK_INTERP_BILINEAR));
    }
    // Both gdk-pixbuf calls above return null when the new pixbuf cannot be allocated, hence the
    // size message.
    if (!pixbuf)
        throw cv::FormatError(std::string(kImageTooLarge));

    RgbPicture picture { width, height, {} };
    picture.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    int channels = gdk_pixbuf_get_n_channels(pixbuf.get());
    int rowstride = gdk_pixbuf_get_rowstride(pixbuf.get());
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
    for (int y = 0; y < height; ++y) {
        // Source rows may end in padding, so they are stepped by rowstride: a row of 3 RGB pixels
        // is 9 bytes but commonly occupies 12. The output rows are packed, at width * 3 bytes
        // each.
        const guint8* row = pixels + static_cast<std::size_t>(y) * rowstride;
        std::uint8_t* out = &picture.pixels[static_cast<std::size_t>(y) * width * 3];
        for (int x = 0; x < width; ++x) {
            const guint8* pixel = row + static_cast<std::size_t>(x) * channels;
            out[x * 3] = pixel[0];
            out[x * 3 + 1] = channels >= 3 ? pixel[1] : pixel[0];
            out[x * 3 + 2] = channels >= 3 ? pixel[2] : pixel[0];
        }
    }
    return picture;
}

std::optional<std::string> readQrCode(const RgbPicture& picture)
{
    // Each further pass runs only when the one before found nothing. Inversion works on the plain
    // greyscale, not on the thresholded copy, and comes last so that the buffer can be moved.
    std::vector<std::uint8_t> grey = greyscale(picture);
    if (auto text = scanQr(grey, picture.width, picture.height))
        return text;
    if (auto text = scanQr(thresholded(grey), picture.width, picture.height))
        return text;
    return scanQr(inverted(std::move(grey)), picture.width, picture.height);
}

std::string decodeQrCodeImage(const cv::Bytes& bytes)
{
    auto text = readQrCode(decodeQrPicture(bytes));
    if (!text)
        throw cv::FormatError("No QR code found in this image");
    return *text;
}

cv::Task<cv::Bytes> readQrImageFile(cv::CVPickedFile file)
{
    bool tooLarge = false;
    cv::Bytes bytes;
    // Only the oversize failure is translated, into the same message loadPixbuf gives; other read
    // failures pass on unchanged.
    try {
        cv::Task<cv::Bytes> reading = readPickedFile(std::move(file), kMaxQrImageBytes);
        bytes = co_await reading;
    } catch (const FileTooLargeError&) {
        tooLarge = true;
    }
    if (tooLarge)
        throw cv::FormatError(std::string(kImageTooLarge));
    co_return bytes;
}

cv::Task<Profile> importQrImageBytes(cv::Bytes bytes, std::string profileName)
{
    // The bytes move into the closure, so the worker has its own hold on them while this coroutine
    // is suspended.
    cv::Task<std::string> decoding = cv::runOnWorker([bytes = std::move(bytes)] { return decodeQrCodeImage(bytes); });
    std::string text = co_await decoding;
    // Many QR codes hold links or plain text, so the content is checked before an import is
    // attempted.
    if (!looksLikeConfigText(text))
        throw cv::FormatError("This QR code does not hold a WireGuard or OpenVPN configuration.");
    cv::Task<Profile> importing = importProfileText(std::move(text), std::move(profileName));
    co_return co_await importing;
}

cv::Task<std::optional<Profile>> importFromQrImage()
{
    std::string profileName = localize("placeholders.profile.imported_name");
    cv::Task<std::vector<cv::CVPickedFile>> picking = cv::CVFileStorage::pick("image", false);
    std::vector<cv::CVPickedFile> files = co_await picking;
    if (files.empty())
        co_return std::nullopt;
    cv::Task<cv::Bytes> reading = readQrImageFile(std::move(files.front()));
    cv::Bytes bytes = co_await reading;
    // An empty file ends quietly like a cancelled pick; passed on, it would fail in loadPixbuf as
    // "Not an image".
    if (bytes.empty())
        co_return std::nullopt;
    cv::Task<Profile> importing = importQrImageBytes(std::move(bytes), std::move(profileName));
    co_return co_await importing;
}

} // namespace kestrine
