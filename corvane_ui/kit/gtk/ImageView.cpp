/*
 * Shows an image view's picture and updates it when a load ends. Each build works out the provider
 * and starts a load only when it differs from the last one; the picture is taken from the image
 * cache at once if it is there. A running load holds only a weak reference to the state's delivery
 * function, so disposing the state or switching providers cuts it off. The caption over media is a
 * separate view composed of boxes and a label.
 */
#include "corvane_ui/kit/gtk/ImageView.h"

#include "corvane_ui/kit/core/ViewportInfo.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/ImageLoading.h"
#include "corvane_ui/kit/gtk/Primitives.h"

namespace cv::ui {

namespace {

using Delivery = std::function<void(PictureImageRef)>;

// A failed load shows the empty box and reports nothing.
Task<void> awaitPicture(CVImageProvider provider, std::weak_ptr<Delivery> deliver)
{
    PictureImageRef image;
    try {
        image = co_await loadImage(provider);
    } catch (...) {
    }
    // The lock fails once the state has dropped its delivery. While it succeeds, it keeps the
    // function alive during the call, even if that call leads the state to replace it. After a
    // failure the image delivered is null.
    if (auto d = deliver.lock())
        (*d)(image);
}

class ImageViewState final : public ViewState<CVImageView> {
public:
    void dispose() override { m_delivery.reset(); }

    ViewRef build(ViewContext& context) override
    {
        const CVImage& image = view().image();
        const auto& options = CVImageOptions::instance();
        CVImageProvider provider = plainImageProvider(image);
        // A variant is chosen by physical pixels: a width of 200 at scale factor 2 asks for 400. A
        // scale factor of 0 or less counts as 1.
        if (options.allowsVariants() && servedImageAddress(image)) {
            // The space is as wide as the window at most.
            const auto& settings = displaySettingsOf(context);
            double width = image.width ? double(*image.width) : settings.size.width;
            provider = imageViewProvider(image, options, width * (settings.scaleFactor > 0 ? settings.scaleFactor : 1));
        }
        // Without this comparison, every rebuild would start the load again. The provider is kept
        // after a failure too, so a rebuild does not retry it.
        if (!m_provider || !(*m_provider == provider))
            start(provider);

        std::optional<Size> size;
        if (image.width && image.height)
            size = Size { double(*image.width), double(*image.height) };
        ViewRef picture = makeView<PictureView>(m_image, view().fit().value_or(BoxFit::cover), size);
        // A single given side cannot form a Size, so a box fixes that side and leaves the other to
        // layout.
        if (!size && (image.width || image.height)) {
            CVBoxStyle box({ .width = image.width ? std::optional<double>(*image.width) : std::nullopt,
                .height = image.height ? std::optional<double>(*image.height) : std::nullopt });
            picture = makeView<CVBox>(CVBox::Fields { .child = picture, .style = box });
        }
        ProxyBehaviour behaviour;
        if (image.alt && !image.alt->empty()) {
            behaviour.semantics.role = SemanticsRole::image;
            behaviour.semantics.label = image.alt;
            behaviour.semantics.mergeChildren = true;
        } else {
            // Without a text there is nothing to announce, so the picture is hidden from the
            // accessibility tree.
            behaviour.semantics.excludeChildren = true;
        }
        return makeView<ProxyView>(std::move(behaviour), std::move(picture));
    }

private:
    void start(const CVImageProvider& provider)
    {
        m_provider = provider;
        // A cached picture is there for the build in progress, so no empty box is shown first. A
        // miss sets null, which also clears the previous provider's picture.
        m_image = ImageCache::instance().find(provider);
        m_delivery.reset();
        if (m_image)
            return;
        // Capturing this is valid because the state is the lasting owner of the function, and
        // awaitPicture receives it as a weak pointer. The provider is compared once more so that a
        // late result cannot replace a newer picture.
        m_delivery = std::make_shared<Delivery>([this, provider](PictureImageRef image) {
            if (m_provider && *m_provider == provider)
                change([this, image] { m_image = image; });
        });
        spawn(awaitPicture(provider, m_delivery));
    }

    std::optional<CVImageProvider> m_provider;
    PictureImageRef m_image;
    std::shared_ptr<Delivery> m_delivery;
};

} // namespace

CVImageView::CVImageView(CVImage image, std::optional<BoxFit> fit, std::optional<ViewKey> key)
    : StatefulView(std::move(key))
    , m_image(std::move(image))
    , m_fit(fit)
{
}

std::unique_ptr<ViewStateBase> CVImageView::createState() const
{
    return std::make_unique<ImageViewState>();
}

CVCaptionBox::CVCaptionBox(std::string caption, std::optional<ViewKey> key) : StatelessView(std::move(key)), m_caption(std::move(caption)) { }

ViewRef CVCaptionBox::build(ViewContext&) const
{
    LabelStyle text { .fontSize = 18, .color = Color(0xFFFFFFFF), .wrap = true, .xalign = 0.5, .lineHeight = 1.3 };
    // The alpha byte 0xCC is 204 of 255, which is 80 % black.
    CVBoxStyle panel({ .padding = EdgeInsets { 8, 4, 8, 4 }, .borderRadius = CornerRadii::all(4), .backgroundColor = Color(0xCC000000) });
    ViewRef box = makeView<CVBox>(CVBox::Fields { .child = makeView<LabelView>(m_caption, text), .style = panel });
    ProxyBehaviour behaviour;
    behaviour.semantics.live = LiveRegion::polite;
    behaviour.semantics.label = m_caption;
    behaviour.semantics.excludeChildren = true;
    // The semantics wrap the panel and not the centring box, so the live region covers the caption
    // alone and not the space around it.
    return makeView<CVBox>(CVBox::Fields { .child = makeView<ProxyView>(std::move(behaviour), std::move(box)), .style = CVBoxStyle({ .centered = true }) });
}

} // namespace cv::ui
