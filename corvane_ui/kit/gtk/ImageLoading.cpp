/*
 * Turns an image provider into a decoded picture. The provider's kind selects where the bytes come
 * from: a libcurl transfer, a file read or the file storage; a worker then decodes them through
 * gdk-pixbuf. Limits are read from the process-wide settings before work is handed to a worker, so
 * the worker functions use the copies they were given. Network results return to the waiting
 * coroutine through the GLib main context, and a shared atomic flag carries cancellation the other
 * way. Two replaceable hooks for precaching sit beside the loading and start with defaults.
 */
#include "corvane_ui/kit/gtk/ImageLoading.h"

#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/gtk/CairoImages.h"

#include "corvane_core/storage/FileStorage.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Files.h"
#include "corvane_core/support/WorkerPool.h"
#include "corvane_core/transport/CurlLibrary.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <atomic>
#include <mutex>

namespace cv::ui {

ImageLoadSettings& imageLoadSettings()
{
    static ImageLoadSettings settings;
    return settings;
}

// Decoding -------------------------------------------------------------------------------------

namespace {

// Lives on the stack of decodeImageBytes and is filled from the loader's signal. The dimensions
// are kept for the error text.
struct SizeCheck {
    std::uint64_t maxPixels;
    bool refused = false;
    int width = 0, height = 0;
};

void onSizePrepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data)
{
    auto* check = static_cast<SizeCheck*>(data);
    check->width = width;
    check->height = height;
    // The sign is tested before the casts, as a negative int would become a huge unsigned value.
    // The product is taken in 64 bits because 50000 × 50000 is beyond a 32-bit int. With a limit
    // of 64,000,000, 8000 × 8000 just passes and 10000 × 10000 is refused.
    if (width <= 0 || height <= 0 || std::uint64_t(width) * std::uint64_t(height) > check->maxPixels) {
        check->refused = true;
        // A requested size of 0 × 0 makes the module stop before it allocates any pixel.
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

// The loader module for the bytes' signature: PNG, JPEG, GIF, BMP or WebP; none for anything else.
const char* pictureType(const Bytes& b)
{
    // Each signature char is cast to an unsigned byte first: where char is signed, '\x89' is -119
    // and would not equal the byte 137.
    auto starts = [&](std::string_view s) { return b.size() >= s.size() && std::equal(s.begin(), s.end(), b.begin(), [](char c, std::uint8_t x) { return std::uint8_t(c) == x; }); };
    if (starts("\x89PNG\r\n\x1a\n"))
        return "png";
    if (starts("\xFF\xD8\xFF"))
        return "jpeg";
    if (starts("GIF87a") || starts("GIF89a"))
        return "gif";
    if (starts("BM"))
        return "bmp";
    // RIFF is a container for other formats too, so the form name in bytes 8 to 11 decides; bytes
    // 4 to 7 hold a length and are skipped.
    if (b.size() >= 12 && starts("RIFF") && std::string(b.begin() + 8, b.begin() + 12) == "WEBP")
        return "webp";
    return nullptr;
}

} // namespace

PictureImageRef decodeImageBytes(const Bytes& bytes, std::uint64_t maxPixels)
{
    // Empty input matches no signature and fails here, before a loader exists.
    const char* type = pictureType(bytes);
    if (!type)
        throw FormatError("The bytes are no PNG, JPEG, GIF, BMP or WebP picture");
    // A loader of the type reads the header from the first bytes on, instead of buffering them.
    GError* typeError = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &typeError);
    if (!loader) {
        // The text is copied out before the error that owns it is freed.
        std::string reason = typeError ? typeError->message : type;
        g_clear_error(&typeError);
        throw FormatError("No decoder for this picture: " + reason);
    }
    SizeCheck check { maxPixels };
    g_signal_connect(loader, "size-prepared", G_CALLBACK(onSizePrepared), &check);
    GError* error = nullptr;
    // Small pieces, so that the header is seen (and a picture too large refused) before the pixels.
    constexpr std::size_t kChunk = 4096;
    bool ok = true;
    // Input of 10,000 bytes goes in as 4096, 4096 and 1808. The handler runs inside the write
    // call, so a refusal is seen before the next piece is handed over.
    for (std::size_t at = 0; at < bytes.size() && ok && !check.refused; at += kChunk) {
        std::size_t n = std::min(kChunk, bytes.size() - at);
        ok = gdk_pixbuf_loader_write(loader, bytes.data() + at, n, &error);
    }
    // Tested before the result of the write, because stopping the module can itself make the write
    // fail, and the size is the reason worth reporting. A loader has to be closed before its last
    // reference goes, also on this path.
    if (check.refused) {
        g_clear_error(&error);
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        throw FormatError("The picture is " + std::to_string(check.width) + " × " + std::to_string(check.height)
            + " pixels, more than " + std::to_string(maxPixels));
    }
    if (ok)
        ok = gdk_pixbuf_loader_close(loader, &error);
    else
        gdk_pixbuf_loader_close(loader, nullptr);
    // Closing can still hand data to the module and so report the size for the first time, which
    // is why the refusal is asked about again here and below.
    GdkPixbuf* pixbuf = ok && !check.refused ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::string reason = error ? error->message : "not a picture";
    g_clear_error(&error);
    if (check.refused) {
        g_object_unref(loader);
        throw FormatError("The picture is " + std::to_string(check.width) + " × " + std::to_string(check.height)
            + " pixels, more than " + std::to_string(maxPixels));
    }
    if (!pixbuf) {
        g_object_unref(loader);
        throw FormatError("The bytes are no picture: " + reason);
    }
    // The pixbuf belongs to the loader, so the loader is released only after the image has been
    // built from it.
    auto image = std::make_shared<const PixbufImage>(pixbuf);
    g_object_unref(loader);
    return image;
}

// Network --------------------------------------------------------------------------------------

namespace {

// State shared by the two curl callbacks during one transfer. The flag is held by shared pointer
// because the waiting coroutine may be gone before the worker is done with it.
struct Transfer {
    Bytes body;
    std::size_t maxBytes = 0;
    bool overCap = false;
    std::shared_ptr<std::atomic<bool>> cancelled;
};

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    // The piece is checked before it is stored, so the body never exceeds the cap: with a cap of
    // 100 and 90 bytes held, 10 more fit and 11 do not. Returning fewer bytes than were offered
    // makes curl abort, and overCap records why.
    if (transfer->body.size() + n > transfer->maxBytes) {
        transfer->overCap = true;
        return 0;
    }
    transfer->body.insert(transfer->body.end(), data, data + n);
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A non-zero answer aborts the transfer. curl calls this also while no data arrives, so a
    // stalled transfer can be cancelled too.
    return static_cast<Transfer*>(user)->cancelled->load() ? 1 : 0;
}

// Runs on a worker.
Bytes fetchBytes(const std::string& url, std::size_t maxBytes, int maxRedirects, std::shared_ptr<std::atomic<bool>> cancelled)
{
    const auto& api = cv::curlLibrary();
    static std::once_flag once;
    // Transfers can start on several workers at once, while curl's global set-up should run once,
    // before the first handle is made.
    std::call_once(once, [&api] { api.curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = api.curl_easy_init();
    if (!curl)
        throw StateError("libcurl could not start a transfer");
    Transfer transfer;
    transfer.maxBytes = maxBytes;
    transfer.cancelled = std::move(cancelled);
    api.curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    api.curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are limited separately, so that a server cannot send the transfer on to another
    // scheme such as file.
    api.curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api.curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    api.curl_easy_setopt(curl, CURLOPT_MAXREDIRS, long(maxRedirects));
    // An HTTP status of 400 or above becomes an error; otherwise the error page would be decoded
    // as a picture.
    api.curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // Signals act on the whole process, so curl must not use them for time-outs on a worker
    // thread.
    api.curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Stops early when the server declares its length; onBody covers bodies whose length is
    // unknown or wrong.
    api.curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBytes));
    api.curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    api.curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // curl calls the progress function only when progress is switched on, so cancellation depends
    // on this line.
    api.curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    api.curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    api.curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    CURLcode code = api.curl_easy_perform(curl);
    api.curl_easy_cleanup(curl);
    // The cap comes first because an aborted write would otherwise be reported as a general write
    // failure.
    if (transfer.overCap || code == CURLE_FILESIZE_EXCEEDED)
        throw FormatError("The picture at " + url + " is larger than " + std::to_string(maxBytes) + " bytes");
    if (code != CURLE_OK)
        throw StateError("Loading " + url + " failed: " + api.curl_easy_strerror(code));
    // A member of a local object is not moved implicitly, so without std::move the whole body
    // would be copied.
    return std::move(transfer.body);
}

// A transfer on the blocking lane whose outcome comes back through the GLib main context. It is not
// one of the loop's counted workers: a transfer that hangs must not keep a virtual clock from
// reaching the time-out that cancels it.
class TransferJob final : public detail::WorkerJob {
public:
    TransferJob(std::function<Bytes()> fn, Completer<Bytes> completer) : m_fn(std::move(fn)), m_completer(std::move(completer)) { }

    void run() noexcept override
    {
        // Owned by the idle source from the moment it is added until deliver takes it over. The
        // completer is moved out of the job, so a job can run only once.
        auto* outcome = new Outcome { std::move(m_completer), {}, nullptr };
        try {
            outcome->bytes = m_fn();
        } catch (...) {
            // Nothing may escape a noexcept function, so the failure travels as a pointer and ends
            // the task on the main context.
            outcome->error = std::current_exception();
        }
        g_idle_add_full(G_PRIORITY_DEFAULT, &TransferJob::deliver, outcome, nullptr);
    }

private:
    struct Outcome {
        Completer<Bytes> completer;
        Bytes bytes;
        std::exception_ptr error;
    };
    static gboolean deliver(gpointer data)
    {
        std::unique_ptr<Outcome> outcome(static_cast<Outcome*>(data));
        if (outcome->error)
            outcome->completer.completeError(outcome->error);
        else
            outcome->completer.complete(std::move(outcome->bytes));
        // Removes the source after one call; a second call would use the outcome freed here.
        return G_SOURCE_REMOVE;
    }

    std::function<Bytes()> m_fn;
    Completer<Bytes> m_completer;
};

Task<Bytes> transferOnWorker(std::function<Bytes()> fn)
{
    Completer<Bytes> completer;
    // The caller's task is taken from the completer before the job can run, and the job ends it
    // through its own copy.
    Task<Bytes> task = completer.task();
    detail::submitWorkerJob(WorkerLane::blocking, std::make_unique<TransferJob>(std::move(fn), completer));
    return task;
}

Task<Bytes> fetchNetwork(std::string url)
{
    // A copy, so that later changes to the settings do not reach a transfer already under way.
    const auto settings = imageLoadSettings();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    try {
        Task<Bytes> transfer
            = transferOnWorker([url, settings, cancelled] { return fetchBytes(url, settings.maxBytes, settings.maxRedirects, cancelled); });
        Task<Bytes> limited = withTimeout(std::move(transfer), settings.timeout, "Loading " + url + " took longer than the time-out");
        co_return co_await limited;
    } catch (...) {
        // After a time-out the worker is still inside curl; the flag makes onProgress stop it.
        // When the transfer itself has failed, setting the flag has no effect.
        cancelled->store(true);
        throw;
    }
}

Bytes readCapped(const std::string& path, std::size_t maxBytes)
{
    auto text = readFileCapped(path, maxBytes, FileLinks::follow);
    if (!text)
        throw StateError("No file at " + path);
    return Bytes(text->begin(), text->end());
}

Task<Bytes> readFile(std::string path)
{
    // The cap is read here, so the worker does not touch the shared settings.
    std::size_t cap = imageLoadSettings().maxBytes;
    // The task is made before the await: a lambda temporary inside a co_await expression is
    // destroyed twice by GCC 12.
    Task<Bytes> read = runOnWorker([path, cap] { return readCapped(path, cap); });
    co_return co_await read;
}

bool startsWithText(const std::string& text, std::string_view prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// A network reference on the desktop: http and https are fetched; a relative
// "assets/_corvane/img/…" reference is the bundled file under the asset root; anything else fails
// without a request.
Task<Bytes> networkBytes(std::string reference)
{
    std::string scheme;
    if (char* s = g_uri_parse_scheme(reference.c_str())) {
        // Schemes are case-insensitive, so "HTTPS:" has to match "https". A reference without a
        // scheme leaves the string empty and goes on to the relative case.
        gchar* lowered = g_ascii_strdown(s, -1);
        scheme = lowered;
        g_free(lowered);
        g_free(s);
    }
    if (scheme == "http" || scheme == "https")
        co_return co_await fetchNetwork(reference);
    if (!scheme.empty())
        throw UnsupportedError("Pictures are loaded over http and https only, not " + scheme + ":");
    std::string path = startsWithText(reference, "/") ? reference.substr(1) : reference;
    // One leading slash is already gone, and substr(7) drops "assets/":
    // "/assets/_corvane/img/a.png" is looked up as "_corvane/img/a.png". When no path comes back,
    // the reference fails like any other relative address.
    if (startsWithText(path, "assets/_corvane/img/"))
        if (auto file = assetFilePath(path.substr(7)))
            co_return co_await readFile(*file);
    throw UnsupportedError("A relative picture address has no origin here: " + reference);
}

Task<Bytes> providerBytes(CVImageProvider provider)
{
    switch (provider.kind) {
    case ImageProviderKind::network:
        co_return co_await networkBytes(provider.reference);
    case ImageProviderKind::asset: {
        auto file = assetFilePath(provider.reference);
        if (!file)
            throw ArgumentError("An asset name may not leave the asset folder", "reference", provider.reference);
        co_return co_await readFile(*file);
    }
    case ImageProviderKind::file:
        co_return co_await readFile(provider.reference);
    case ImageProviderKind::stored: {
        // The local keeps hold of the storage while the read is pending, even if the settings are
        // given another one meanwhile.
        auto storage = imageLoadSettings().storage ? imageLoadSettings().storage : fileStorage();
        co_return co_await storage->read(provider.reference);
    }
    }
    // Reached only with a value outside the enumeration, as each case above returns or throws.
    throw StateError("Unknown image provider");
}

} // namespace

Task<PictureImageRef> loadImageUncached(CVImageProvider provider)
{
    Bytes bytes = co_await providerBytes(provider);
    std::uint64_t maxPixels = imageLoadSettings().maxPixels;
    // Decoding takes long enough to stall the interface, so it runs on a worker. The bytes are
    // moved into the job and stay alive for as long as it needs them.
    Task<PictureImageRef> decode = runOnWorker([bytes = std::move(bytes), maxPixels] { return decodeImageBytes(bytes, maxPixels); });
    co_return co_await decode;
}

Task<PictureImageRef> loadImage(CVImageProvider provider)
{
    return ImageCache::instance().load(std::move(provider), [](const CVImageProvider& p) { return loadImageUncached(p); });
}

// Precaching -----------------------------------------------------------------------------------

Task<void> precacheImageReference(ViewContext&, std::string reference)
{
    try {
        // Resolving the reference is inside the try as well, so a bad reference is reported in the
        // same way as a failed load.
        co_await loadImage(resolveAssetImage(reference));
    } catch (...) {
        reportToolkitError(std::current_exception(), "precaching " + reference);
    }
}

Task<std::vector<std::string>> documentImageReferences(std::string)
{
    co_return std::vector<std::string> {};
}

namespace {

// The slot is created with its default on first use, so a hook can be set or read even during
// static initialisation.
ImagePrecacher& precacherSlot()
{
    static ImagePrecacher hook = precacheImageReference;
    return hook;
}

DocumentImageLister& listerSlot()
{
    static DocumentImageLister hook = documentImageReferences;
    return hook;
}

} // namespace

// An empty function is replaced by the default, so callers can call the hook without testing it.
// The getter hands out a reference to the slot, which shows later replacements too.
void setImagePrecacher(ImagePrecacher hook) { precacherSlot() = hook ? std::move(hook) : ImagePrecacher(precacheImageReference); }
void setDocumentImageLister(DocumentImageLister hook)
{
    listerSlot() = hook ? std::move(hook) : DocumentImageLister(documentImageReferences);
}
const ImagePrecacher& imagePrecacher() { return precacherSlot(); }
const DocumentImageLister& documentImageLister() { return listerSlot(); }

} // namespace cv::ui
