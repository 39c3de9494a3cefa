/*
 * Wraps cairo surfaces and GdkPixbufs as reference-counted pictures, paints them fitted into a
 * rectangle and turns video frames into cairo surfaces. Pictures come from a file through the
 * pixbuf loader or from a frame through the scheduled decoder, and both kinds meet in the painting
 * function, which picks the cairo source by the dynamic type. Each wrapper holds one reference of
 * its own from construction to destruction, so creators must still drop theirs.
 */
#include "corvane_ui/kit/gtk/CairoImages.h"

#include "corvane_ui/kit/core/ToolkitErrors.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Scheduler.h"

#include <cstring>

namespace cv::ui {

CairoImage::CairoImage(cairo_surface_t* surface) : m_surface(cairo_surface_reference(surface)) { }

CairoImage::~CairoImage()
{
    cairo_surface_destroy(m_surface);
}

Size CairoImage::size() const
{
    // For a surface that is not an image surface cairo reports 0 here, and paintPicture then draws
    // nothing.
    return { double(cairo_image_surface_get_width(m_surface)), double(cairo_image_surface_get_height(m_surface)) };
}

PixbufImage::PixbufImage(GdkPixbuf* pixbuf) : m_pixbuf(GDK_PIXBUF(g_object_ref(pixbuf))) { }

PixbufImage::~PixbufImage()
{
    g_object_unref(m_pixbuf);
}

Size PixbufImage::size() const
{
    return { double(gdk_pixbuf_get_width(m_pixbuf)), double(gdk_pixbuf_get_height(m_pixbuf)) };
}

std::shared_ptr<const PixbufImage> PixbufImage::load(const std::string& path)
{
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (!pixbuf) {
        // The text is copied before the GError that owns it is freed.
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw FormatError("Cannot read the picture " + path + ": " + message);
    }
    auto image = std::make_shared<const PixbufImage>(pixbuf);
    g_object_unref(pixbuf);
    return image;
}

void paintPicture(cairo_t* cr, const PictureImage& image, BoxFit fit, Rect box)
{
    Size size = image.size();
    // Both sizes are divisors of the scale below.
    if (size.width <= 0 || size.height <= 0)
        return;
    Rect target = fitRect(fit, size, box);
    cairo_save(cr);
    cairo_rectangle(cr, box.left, box.top, box.width(), box.height());
    cairo_clip(cr);
    cairo_translate(cr, target.left, target.top);
    // A 200x100 picture with a 100x50 target gets the scale 0.5 on both axes, so it can be painted
    // at 0,0 in its own pixels.
    cairo_scale(cr, target.width() / size.width, target.height() / size.height);
    if (auto* surface = dynamic_cast<const CairoImage*>(&image))
        cairo_set_source_surface(cr, surface->surface(), 0, 0);
    else if (auto* pixbuf = dynamic_cast<const PixbufImage*>(&image))
        gdk_cairo_set_source_pixbuf(cr, pixbuf->pixbuf(), 0, 0);
    else {
        cairo_restore(cr);
        return;
    }
    // The filter belongs to the source pattern, so it has to follow the call that sets the source.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
}

std::shared_ptr<const CairoImage> imageFromVideoFrame(const VideoFrame& frame)
{
    if (videoFrameProblem(frame))
        return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, frame.width, frame.height);
    // On failure cairo returns an error surface, not null, so the status is what tells.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // Cairo requires a flush before its pixels are accessed directly and a mark_dirty after they
    // are written.
    cairo_surface_flush(surface);
    unsigned char* out = cairo_image_surface_get_data(surface);
    int outStride = cairo_image_surface_get_stride(surface);
    const std::uint8_t* in = frame.pixels.data();
    int inStride = frame.rowBytes();
    for (int y = 0; y < frame.height; ++y) {
        // Rows are addressed by separate strides, since cairo chooses its own row length.
        const std::uint8_t* src = in + std::size_t(y) * std::size_t(inStride);
        auto* dst = reinterpret_cast<std::uint32_t*>(out + std::size_t(y) * std::size_t(outStride));
        for (int x = 0; x < frame.width; ++x, src += 4) {
            std::uint32_t r, g, b, a = src[3];
            if (frame.format == VideoPixelFormat::bgra) {
                b = src[0];
                g = src[1];
                r = src[2];
            } else {
                r = src[0];
                g = src[1];
                b = src[2];
            }
            // ARGB32 is a native-endian 32-bit word, so shifts suit either byte order: bgra bytes
            // 10 20 30 FF (hex) give FF302010.
            dst[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(surface);
    auto image = std::make_shared<const CairoImage>(surface);
    cairo_surface_destroy(surface);
    return image;
}

void CairoFrameDecoder::decode(VideoFrameRef frame, std::function<void(PictureImageRef)> done)
{
    // The task captures only the frame and the callback, not the decoder, and done receives null
    // when the frame yields no image.
    scheduler().schedule(Duration(0), [frame = std::move(frame), done = std::move(done)] {
        PictureImageRef image;
        guardToolkitCallback("decoding a video frame", [&] { image = imageFromVideoFrame(*frame); });
        guardToolkitCallback("showing a video frame", [&] { done(std::move(image)); });
    });
}

} // namespace cv::ui
