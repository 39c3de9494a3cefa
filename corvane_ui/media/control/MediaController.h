#pragma once
// The public handle of one medium: its target, its configuration, the session it acts on and the
// read-only streams of that session's cells.

#include "corvane_ui/media/control/MediaSession.h"

#include <memory>

namespace cv {

inline constexpr const char* kMediaFollowsOtherMessage
    = "This controller follows another player; it has no session of its own to attach.";

class CVMediaController {
public:
    CVMediaController(CVMediaTarget source, CVMediaBackendConfig config,
        CVBackgroundPlayback backgroundPlayback = CVBackgroundPlayback::none, bool flag = false);
    // Disposes the controller.
    ~CVMediaController();
    CVMediaController(const CVMediaController&) = delete;
    CVMediaController& operator=(const CVMediaController&) = delete;

    const CVMediaTarget& source() const { return m_source; }
    CVBackgroundPlayback backgroundPlayback() const { return m_backgroundPlayback; }
    // Reserved: nothing in this system gives a controller this flag.
    bool flag() const { return m_flag; }
    const CVMediaBackendConfig& config() const { return m_config; }
    const std::shared_ptr<CVMediaSession>& ownSession() const { return m_ownSession; }
    const std::shared_ptr<CVMediaSession>& followedSession() const { return m_followedSession; }

    // Makes this controller's operations act on another controller's session. Nothing in this
    // system makes a controller follow another one.
    void follow(const CVMediaController& other);

    bool isAttached() const;
    void ensureNotDisposed() const;

    Task<void> play();
    Task<void> pause();
    Task<void> seek(Duration position);
    Task<void> setVolume(double volume);
    void clearCaptions();
    void attach(std::shared_ptr<CVMediaBackend> backend);
    // Final: see CVMediaSession::dispose. A second call does nothing.
    void dispose();

private:
    CVMediaTarget m_source;
    CVBackgroundPlayback m_backgroundPlayback;
    bool m_flag;
    CVMediaBackendConfig m_config;
    std::shared_ptr<CVMediaSession> m_ownSession;
    std::shared_ptr<CVMediaSession> m_followedSession;

public:
    // Streams over the own session's cells, in the cells' order.
    CVMediaValueStream<CVPlaybackState> state;
    CVMediaValueStream<Duration> position;
    CVMediaValueStream<Duration> duration;
    CVMediaValueStream<std::vector<CVMediaTrack>> tracks;
    CVMediaValueStream<std::optional<std::string>> failureText;
    CVMediaValueStream<std::optional<CVVideoSize>> videoSize;
    CVMediaValueStream<bool> sessionFlag;
    CVMediaValueStream<std::optional<std::string>> selectedCaptionTrack;
    CVMediaValueStream<std::optional<std::string>> captionText;
    CVMediaValueStream<std::optional<std::string>> thirdText;

private:
    // Reserved: nothing in this system sets it.
    bool m_reservedFlag = false;
};

} // namespace cv
