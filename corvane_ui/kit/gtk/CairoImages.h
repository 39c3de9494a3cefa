#pragma once
// Images the picture leaf paints: cairo image surfaces and pixbufs; and the raw-pixel decoder of
// video frames into cairo surfaces.

#include "corvane_ui/kit/core/Picture.h"
#include "corvane_ui/kit/core/VideoFrameView.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace cv::ui {

class CairoImage final : public PictureImage {
public:
    // Takes a reference of the surface.
    explicit CairoImage(cairo_surface_t* surface);
    ~CairoImage() override;
    Size size() const override;
    cairo_surface_t* surface() const { return m_surface; }

private:
    cairo_surface_t* m_surface;
};

class PixbufImage final : public PictureImage {
public:
    // Takes a reference of the pixbuf.
    explicit PixbufImage(GdkPixbuf* pixbuf);
    ~PixbufImage() override;
    Size size() const override;
    GdkPixbuf* pixbuf() const { return m_pixbuf; }

    // A FormatError naming the file when it cannot be read as a picture.
    static std::shared_ptr<const PixbufImage> load(const std::string& path);

private:
    GdkPixbuf* m_pixbuf;
};

// Paints an image into the box with the fit, clipped to the box.
void paintPicture(cairo_t* cr, const PictureImage& image, BoxFit fit, Rect box);

// Copies a video frame into a new ARGB32 surface (premultiplied, as the backend delivers it);
// none when the frame fails videoFrameProblem or cairo cannot make the surface.
std::shared_ptr<const CairoImage> imageFromVideoFrame(const VideoFrame& frame);

// The toolkit's raw-pixel decoder: decodes at the next turn of the loop (cv::scheduler()).
class CairoFrameDecoder final : public VideoFrameDecoder {
public:
    void decode(VideoFrameRef frame, std::function<void(PictureImageRef)> done) override;
};

} // namespace cv::ui
