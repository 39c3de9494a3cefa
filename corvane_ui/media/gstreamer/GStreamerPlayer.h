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

    // Opens the target: checks its address (a refused one fails with CV-MEDIA-002 before GStreamer is
    // touched), builds a playbin with the frame sink and an audio sink, prerolls it and starts watching it.
    void open(const CVMediaTarget& target, const CVMediaBackendConfig& config) override;
    bool isDisposed() const { return m_disposed; }
    bool hasTimers() const { return m_busTimer || m_frameTimer || m_openTimer; }

    // Tests of the operations: a pipeline of the test's own (a fake handle for a fake table).
    void adoptPipelineForTesting(GstElement* pipeline) { m_pipeline = pipeline; }
    void setAudioSinksForTesting(std::vector<std::string> sinks) { m_audioSinks = std::move(sinks); }

private:
    void checkLoaded() const;
    const GStreamerLibrary& table() const;
    void fail(const std::string& message);
    GstElement* makeVideoSink(const GStreamerLibrary& gst);
    GstElement* makeAudioSink(const GStreamerLibrary& gst);
    void scheduleBusPoll();
    void scheduleFramePull();
    void pollBus();
    void handleMessage(const GStreamerLibrary& gst, GstMessage* message);
    void pullFrame();
    void settlePendingSeek();
    void reportTimes(const GStreamerLibrary& gst);
    void reportTracks(const GStreamerLibrary& gst);
    void stopTimers();
    void releasePipeline();

    GStreamerLoader* m_loader;
    std::vector<std::string> m_audioSinks { "pipewiresink", "pulsesink", "alsasink" };
    bool m_video;
    // The target and configuration of the open medium.
    std::optional<CVMediaTarget> m_target;
    std::optional<CVMediaBackendConfig> m_config;
    Duration m_busInterval = std::chrono::milliseconds(50);
    Duration m_frameInterval = std::chrono::milliseconds(15);
    Broadcast<CVMediaBackendEvent> m_events;
    GstElement* m_pipeline = nullptr;
    GstBus* m_bus = nullptr;
    // Prerolled once; failed (or disposed) for good.
    bool m_prerolled = false;
    bool m_failed = false;
    std::optional<std::int64_t> m_pendingSeek;
    std::int64_t m_lastSettledSeek = 0;
    // The duration last reported, in microseconds.
    std::int64_t m_reportedDuration = -1;
    GstElement* m_frameSink = nullptr;
    // Cleared by every seek; set when the pipeline has reported the seek done.
    bool m_seekDone = false;
    std::shared_ptr<CVMediaFrames> m_frames;
    GstState m_pipelineState = GST_STATE_NULL;
    bool m_buffering = false;
    bool m_disposed = false;
    // Set for a pipeline open() made; an adopted test pipeline is never released.
    bool m_ownsPipeline = false;
    std::optional<CVVideoSize> m_videoSize;
    TimerId m_busTimer = 0;
    TimerId m_frameTimer = 0;
    TimerId m_openTimer = 0;
};

// The player factory of CVMediaBackends: a new player, video exactly when the kind is video.
std::shared_ptr<CVMediaBackend> gstreamerPlayerFactory(const CVMediaTarget& target, CVMediaKind kind);

} // namespace cv
