/*
 * Turns the frames of a notifier into pictures, one decode at a time. A frame travels from the
 * notifier's listener through handle and startDecode to the decoder; its image returns through
 * decoded and replaceShown, which asks for the rebuild. The bookkeeping is owned by the view state
 * and shared weakly with the callbacks, which must lock it before use. The process-wide default
 * decoder is a fallback, looked up when a decode starts.
 */
#include "corvane_ui/kit/core/VideoFrameView.h"

#include "corvane_core/support/Errors.h"

namespace cv::ui {

std::optional<std::string> videoFrameProblem(const VideoFrame& frame)
{
    // The side limit is checked first because it keeps the int product width * 4 small: at most
    // 8192 * 4 = 32768.
    if (frame.width <= 0 || frame.height <= 0 || frame.width > kMaxVideoFrameSide || frame.height > kMaxVideoFrameSide)
        return "frame size " + std::to_string(frame.width) + "x" + std::to_string(frame.height) + " is out of range";
    // A negative stride is refused here too, so past this line rowBytes falls back to width * 4
    // for 0 alone.
    if (frame.stride != 0 && frame.stride < frame.width * 4)
        return "stride " + std::to_string(frame.stride) + " is shorter than a row";
    // Multiplied in 64 bits, since a large stride times the height can exceed an int. A 1920x1080
    // frame with stride 0 needs 7680 * 1080 = 8294400 bytes.
    auto needed = std::uint64_t(frame.rowBytes()) * std::uint64_t(frame.height);
    if (frame.pixels.size() < needed)
        return std::to_string(frame.pixels.size()) + " bytes do not cover " + std::to_string(needed);
    return std::nullopt;
}

VideoFrameDecoder::~VideoFrameDecoder() = default;

namespace {

std::shared_ptr<VideoFrameDecoder>& installedDecoder()
{
    static std::shared_ptr<VideoFrameDecoder> decoder;
    return decoder;
}

// The decode bookkeeping of one view state. Completions hold it weakly, so a decode that finishes
// after the view is gone only drops its image.
struct VideoFrames {
    ViewStateBase* state = nullptr;
    std::shared_ptr<VideoFrameNotifier> notifier;
    std::shared_ptr<VideoFrameDecoder> decoder;
    cv::Subscription subscription;
    PictureImageRef shown;
    VideoFrameRef pending;
    bool decoding = false;
};

class VideoFrameState final : public ViewState<CVVideoFrameView> {
public:
    void initState() override
    {
        m_frames->state = this;
        m_frames->decoder = view().decoder();
        listenTo(view().notifier());
    }

    void didUpdate(const View& previous) override
    {
        auto& old = static_cast<const CVVideoFrameView&>(previous);
        // A decode already running keeps the decoder it started with; the new one serves the next
        // frame.
        m_frames->decoder = view().decoder();
        if (old.notifier() != view().notifier()) {
            listenTo(view().notifier());
            if (view().notifier())
                handle(m_frames, view().notifier()->value());
        }
    }

    void dispose() override
    {
        m_frames->subscription.cancel();
        m_frames->notifier = nullptr;
        m_frames->pending = nullptr;
        m_frames->shown = nullptr;
        // With state null, viewMounted is false for a completion that arrives between dispose and
        // destruction, so it neither shows its image nor starts another decode.
        m_frames->state = nullptr;
    }

    ViewRef build(ViewContext&) override { return makeView<PictureView>(m_frames->shown, view().fit()); }

private:
    void listenTo(const std::shared_ptr<VideoFrameNotifier>& notifier)
    {
        m_frames->subscription.cancel();
        m_frames->notifier = notifier;
        if (!notifier)
            return;
        std::weak_ptr<VideoFrames> weak = m_frames;
        m_frames->subscription = notifier->changes().listen([weak](const VideoFrameRef& frame) {
            if (auto frames = weak.lock())
                handle(frames, frame);
        });
    }

    static bool viewMounted(const std::shared_ptr<VideoFrames>& frames) { return frames->state && frames->state->mounted(); }

    static void handle(const std::shared_ptr<VideoFrames>& frames, const VideoFrameRef& frame)
    {
        if (!frame) {
            frames->pending = nullptr;
            replaceShown(frames, nullptr);
            return;
        }
        // Overwrites whatever was waiting: if B and C arrive while A decodes, B is never decoded.
        frames->pending = frame;
        if (!frames->decoding)
            startDecode(frames);
    }

    static void startDecode(const std::shared_ptr<VideoFrames>& frames)
    {
        // Empties the slot before decoding, so a frame that arrives meanwhile can wait in it.
        auto frame = std::exchange(frames->pending, nullptr);
        if (!frame)
            return;
        // Width, height and byte count come from outside: a frame that would make the decoder read
        // past its buffer is dropped here.
        if (videoFrameProblem(*frame))
            return;
        auto decoder = frames->decoder ? frames->decoder : defaultVideoFrameDecoder();
        if (!decoder)
            throw StateError("No video frame decoder is installed");
        // Set before the call: if the decoder runs done straight away, decoded must have the last
        // word on this flag.
        frames->decoding = true;
        std::weak_ptr<VideoFrames> weak = frames;
        decoder->decode(std::move(frame), [weak](PictureImageRef image) {
            if (auto alive = weak.lock())
                decoded(alive, std::move(image));
        });
    }

    static void decoded(const std::shared_ptr<VideoFrames>& frames, PictureImageRef image)
    {
        frames->decoding = false;
        // The notifier may have gone to none while this decode ran; its late image must not bring
        // the cleared picture back.
        bool cleared = !frames->notifier || !frames->notifier->value();
        if (image && viewMounted(frames) && !cleared)
            replaceShown(frames, std::move(image));
        image = nullptr;
        // Reached after a failed decode as well, so a null image does not stall the frames behind
        // it.
        if (viewMounted(frames) && frames->pending)
            startDecode(frames);
    }

    static void replaceShown(const std::shared_ptr<VideoFrames>& frames, PictureImageRef image)
    {
        if (!viewMounted(frames))
            return;
        auto previous = std::exchange(frames->shown, std::move(image));
        // Clearing a view that shows nothing leaves both sides equal and costs no rebuild.
        if (previous != frames->shown)
            frames->state->change({});
    }

    std::shared_ptr<VideoFrames> m_frames = std::make_shared<VideoFrames>();
};

} // namespace

std::shared_ptr<VideoFrameDecoder> defaultVideoFrameDecoder()
{
    return installedDecoder();
}

void setDefaultVideoFrameDecoder(std::shared_ptr<VideoFrameDecoder> decoder)
{
    installedDecoder() = std::move(decoder);
}

CVVideoFrameView::CVVideoFrameView(std::shared_ptr<VideoFrameNotifier> notifier, BoxFit fit,
    std::shared_ptr<VideoFrameDecoder> decoder, std::optional<ViewKey> key)
    : StatefulView(std::move(key))
    , m_notifier(std::move(notifier))
    , m_fit(fit)
    , m_decoder(std::move(decoder))
{
}

std::unique_ptr<ViewStateBase> CVVideoFrameView::createState() const
{
    return std::make_unique<VideoFrameState>();
}

} // namespace cv::ui
