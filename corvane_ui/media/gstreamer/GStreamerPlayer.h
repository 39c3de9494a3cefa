#pragma once
// The GStreamer player: a media backend over one pipeline, called through the loaded table on the
// main loop.

#include "corvane_ui/media/control/MediaBackend.h"
#include "corvane_ui/media/gstreamer/GStreamerLibrary.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace cv {

inline constexpr const char* kGStreamerNotOpenMessage = "This GStreamer player is not open.";

class CVGStreamerPlayer final : public CVMediaBackend, public std::enable_shared_from_this<CVGStreamerPlayer> {
public:
    // The loader is the process's unless a test gives its own; it must outlive the player.
    explicit CVGStreamerPlayer(bool video, GStreamerLoader* loader = nullptr);
    ~CVGStreamerPlayer() override;

    const std::vector<std::string>& audioSinks() const { return m_audioSinks; }
    bool video() const { return m_video; }
    Duration busInterval() const { return m_busInterval; }
    Duration frameInterval() const { return m_frameInterval; }

    // A state error "This GStreamer player is not open." while there is no pipeline.
    void ensureOpen() const;

    Task<void> play() override;
    Task<void> pause() override;
    // A refused seek settles at once, at the position the pipeline stands at (0 when unknown); an
    // accepted one settles from the pipeline's messages.
    Task<void> seek(Duration position, std::int64_t seekNumber) override;
    Task<void> setVolume(double volume) override;
    Broadcast<CVMediaBackendEvent>& events() override { return m_events; }
    std::shared_ptr<CVMediaFrames> frames() const override { return m_frames; }
    void dispose() override;

    // The pipeline's position, or none when the query fails or answers a negative time.
    std::optional<Duration> queryPosition() const;
    // Adds the event to the events stream unless it has been closed.
    void emit(const CVMediaBackendEvent& event);

    GstElement* pipeline() const { return m_pipeline; }
    std::optional<std::int64_t> pendingSeekNumber() const { return m_pendingSeek; }
    std::int64_t lastSettledSeekNumber() const { return m_lastSettledSeek; }

    // Tests of the operations: a pipeline of the test's own (a fake handle for a fake table).
    void adoptPipelineForTesting(GstElement* pipeline) { m_pipeline = pipeline; }

private:
    void checkLoaded() const;
    const GStreamerLibrary& table() const;

    GStreamerLoader* m_loader;
    std::vector<std::string> m_audioSinks { "pipewiresink", "pulsesink", "alsasink" };
    bool m_video;
    Duration m_busInterval = std::chrono::milliseconds(50);
    Duration m_frameInterval = std::chrono::milliseconds(15);
    Broadcast<CVMediaBackendEvent> m_events;
    GstElement* m_pipeline = nullptr;
    std::optional<std::int64_t> m_pendingSeek;
    std::int64_t m_lastSettledSeek = 0;
    // Cleared by every seek; set when the pipeline has reported the seek done.
    bool m_seekDone = false;
    std::shared_ptr<CVMediaFrames> m_frames;
};

// The player factory of CVMediaBackends: a new player, video exactly when the kind is video.
std::shared_ptr<CVMediaBackend> gstreamerPlayerFactory(const CVMediaTarget& target, CVMediaKind kind);

} // namespace cv
