/*
 * Works out where an image lands in a box and hands picture views on to hosts able to show them. A
 * view holds just the image, the fit and an optional size. Its node is created and updated by
 * casting the general host to the picture interface, and that host then reads the view. fitRect
 * stands apart from this path and depends on nothing but its arguments.
 */
#include "corvane_ui/kit/core/Picture.h"

#include "corvane_core/support/Errors.h"

#include <algorithm>
#include <cmath>

namespace cv::ui {

Rect fitRect(BoxFit fit, Size image, Rect box)
{
    double bw = box.width(), bh = box.height();
    double w = image.width, h = image.height;
    // Keeps the divisions below from meeting a zero. It comes before the switch, so even fill
    // gives an empty rectangle at the box's corner.
    if (w <= 0 || h <= 0 || bw <= 0 || bh <= 0)
        return Rect::fromLTWH(box.left, box.top, 0, 0);
    double scale = 1;
    switch (fit) {
    case BoxFit::fill:
        return box;
    // A 200x100 image in a 100x100 box takes min(0.5, 1) = 0.5, giving 100x50 placed 25 below the
    // top; cover takes 1 and runs 50 past each side.
    case BoxFit::contain:
        scale = std::min(bw / w, bh / h);
        break;
    case BoxFit::cover:
        scale = std::max(bw / w, bh / h);
        break;
    case BoxFit::fitWidth:
        scale = bw / w;
        break;
    case BoxFit::fitHeight:
        scale = bh / h;
        break;
    case BoxFit::none:
        scale = 1;
        break;
    case BoxFit::scaleDown:
        scale = std::min({ 1.0, bw / w, bh / h });
        break;
    }
    double dw = w * scale, dh = h * scale;
    return Rect::fromLTWH(box.left + (bw - dw) / 2, box.top + (bh - dh) / 2, dw, dh);
}

PictureImage::~PictureImage() = default;

std::string PictureImage::description() const
{
    auto s = size();
    return "image " + std::to_string(int(std::lround(s.width))) + "x" + std::to_string(int(std::lround(s.height)));
}

PictureHost::~PictureHost() = default;

PictureView::PictureView(PictureImageRef image, BoxFit fit, std::optional<Size> size, std::optional<ViewKey> key)
    : RenderView(std::move(key))
    , m_image(std::move(image))
    , m_fit(fit)
    , m_size(size)
{
}

std::unique_ptr<RenderNode> PictureView::createRenderNode(RenderHost& host) const
{
    auto* pictures = dynamic_cast<PictureHost*>(&host);
    if (!pictures)
        throw UnsupportedError("This render host cannot show pictures");
    return pictures->createPictureNode(*this);
}

void PictureView::updateRenderNode(RenderNode& node, const RenderView&, RenderHost& host) const
{
    if (auto* pictures = dynamic_cast<PictureHost*>(&host))
        pictures->updatePictureNode(node, *this);
}

} // namespace cv::ui
