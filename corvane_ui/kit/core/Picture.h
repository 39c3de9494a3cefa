#pragma once
// Pictures: decoded images shown by a picture leaf with a fit. The kit's images wrap cairo surfaces
// and pixbufs; tests use images of their own.

#include "corvane_ui/kit/core/Geometry.h"
#include "corvane_ui/kit/core/RenderNode.h"
#include "corvane_ui/kit/core/View.h"

#include "corvane_core/support/TextForms.h"

#include <memory>
#include <optional>
#include <string>

namespace cv::ui {

enum class BoxFit { fill, contain, cover, fitWidth, fitHeight, none, scaleDown };

inline constexpr EnumTable<BoxFit, 7> kBoxFitNames { "BoxFit",
    { { { BoxFit::fill, "fill" }, { BoxFit::contain, "contain" }, { BoxFit::cover, "cover" }, { BoxFit::fitWidth, "fitWidth" },
        { BoxFit::fitHeight, "fitHeight" }, { BoxFit::none, "none" }, { BoxFit::scaleDown, "scaleDown" } } } };

// Where an image of the given size is drawn inside the box for the fit, centred. The result may be
// larger than the box (cover, none); the painter clips to the box.
Rect fitRect(BoxFit fit, Size image, Rect box);

class PictureImage {
public:
    virtual ~PictureImage();
    virtual Size size() const = 0;
    // For logs and recordings: "image 640x480" by default.
    virtual std::string description() const;
};

using PictureImageRef = std::shared_ptr<const PictureImage>;

class PictureView;

// Hosts that can show pictures implement this beside RenderHost.
class PictureHost {
public:
    virtual ~PictureHost();
    virtual std::unique_ptr<RenderNode> createPictureNode(const PictureView& view) = 0;
    virtual void updatePictureNode(RenderNode& node, const PictureView& view) = 0;
};

// A leaf that paints an image (or nothing) with a fit; without a size it asks for the image's size.
class PictureView final : public RenderView {
public:
    PictureView(PictureImageRef image, BoxFit fit = BoxFit::contain, std::optional<Size> size = std::nullopt,
        std::optional<ViewKey> key = std::nullopt);

    const PictureImageRef& image() const { return m_image; }
    BoxFit fit() const { return m_fit; }
    const std::optional<Size>& size() const { return m_size; }

    std::unique_ptr<RenderNode> createRenderNode(RenderHost& host) const override;
    void updateRenderNode(RenderNode& node, const RenderView& previous, RenderHost& host) const override;

private:
    PictureImageRef m_image;
    BoxFit m_fit;
    std::optional<Size> m_size;
};

} // namespace cv::ui
