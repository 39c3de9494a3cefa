#pragma once
// The video frame view: shows the newest decoded frame of a frame notifier. One decode runs at a
// time and one frame waits (the latest); none clears the picture and the waiting frame; every image
// is let go as soon as it is replaced, discarded or the view goes away.

#include "corvane_ui/kit/core/Picture.h"

#include "corvane_core/support/Broadcast.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv::ui {

enum class VideoPixelFormat { bgra, rgba };

// One raw frame of the playback backend: 4 bytes a pixel, rows `stride` bytes apart.
struct VideoFrame {
    int width = 0;
    int height = 0;
    // Bytes from one row to the next; 0 means width × 4.
    int stride = 0;
    VideoPixelFormat format = VideoPixelFormat::bgra;
    std::vector<std::uint8_t> pixels;

    int rowBytes() const { return stride > 0 ? stride : width * 4; }
};

using VideoFrameRef = std::shared_ptr<const VideoFrame>;
// The backend's notifier: its value is the newest frame, or none.
using VideoFrameNotifier = cv::ObservableValue<VideoFrameRef>;

inline constexpr int kMaxVideoFrameSide = 8192;

// Why a frame cannot be decoded safely (dimensions not in 1..8192, a stride shorter than a row, or
// fewer bytes than stride × height), or none when it can.
std::optional<std::string> videoFrameProblem(const VideoFrame& frame);

// The toolkit's raw-pixel decoder: decodes asynchronously and calls done once with the image (or
// nullptr when it failed). done may run after the caller is gone; it must not assume otherwise.
class VideoFrameDecoder {
public:
    virtual ~VideoFrameDecoder();
    virtual void decode(VideoFrameRef frame, std::function<void(PictureImageRef)> done) = 0;
};

// The decoder views use when they are given none (the kit installs its cairo decoder).
std::shared_ptr<VideoFrameDecoder> defaultVideoFrameDecoder();
void setDefaultVideoFrameDecoder(std::shared_ptr<VideoFrameDecoder> decoder);

class CVVideoFrameView final : public StatefulView {
public:
    CVVideoFrameView(std::shared_ptr<VideoFrameNotifier> notifier, BoxFit fit,
        std::shared_ptr<VideoFrameDecoder> decoder = nullptr, std::optional<ViewKey> key = std::nullopt);

    const std::shared_ptr<VideoFrameNotifier>& notifier() const { return m_notifier; }
    BoxFit fit() const { return m_fit; }
    const std::shared_ptr<VideoFrameDecoder>& decoder() const { return m_decoder; }

    std::unique_ptr<ViewStateBase> createState() const override;

private:
    std::shared_ptr<VideoFrameNotifier> m_notifier;
    BoxFit m_fit;
    std::shared_ptr<VideoFrameDecoder> m_decoder;
};

} // namespace cv::ui
