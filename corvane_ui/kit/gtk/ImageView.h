#pragma once
// CVImageView shows a CVImage through the image cache: the plain provider of its source (width
// variants only when the image options allow them), fitted (cover by default) and centred; an
// empty box while loading and when loading fails; an image node named by a non-empty alt text, or
// nothing in the accessibility tree. CVCaptionBox (also CVCaptionOverlay) is the caption over media.

#include "corvane_ui/kit/core/Images.h"
#include "corvane_ui/kit/core/View.h"

#include <optional>
#include <string>

namespace cv::ui {

class CVImageView final : public StatefulView {
public:
    explicit CVImageView(CVImage image, std::optional<BoxFit> fit = std::nullopt, std::optional<ViewKey> key = std::nullopt);
    const CVImage& image() const { return m_image; }
    const std::optional<BoxFit>& fit() const { return m_fit; }
    std::unique_ptr<ViewStateBase> createState() const override;

private:
    CVImage m_image;
    std::optional<BoxFit> m_fit;
};

// The caption in white on black at 80 %, centred in its space: one live region labelled with the
// caption, its visible text left out of the accessibility tree, so it is announced once.
class CVCaptionBox final : public StatelessView {
public:
    explicit CVCaptionBox(std::string caption, std::optional<ViewKey> key = std::nullopt);
    const std::string& caption() const { return m_caption; }
    ViewRef build(ViewContext& context) const override;

private:
    std::string m_caption;
};
using CVCaptionOverlay = CVCaptionBox;

} // namespace cv::ui
