#pragma once
// The core of a media controller: the medium's cells, the attached backend and the seeks waiting to
// settle. Everything runs on the main loop.

#include "corvane_ui/media/control/MediaBackend.h"
#include "corvane_ui/media/control/MediaConfig.h"
#include "corvane_ui/media/control/MediaTypes.h"
#include "corvane_ui/media/control/MediaValue.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv {

class CVMediaController;

inline constexpr const char* kMediaNotAttachedMessage
    = "This media controller is not attached to a backend; mount the box that owns it first.";
inline constexpr const char* kMediaAlreadyAttachedMessage = "This controller is already attached to a backend.";
inline constexpr const char* kMediaDisposedMessage = "This media controller has been disposed.";

class CVMediaSession : public std::enable_shared_from_this<CVMediaSession> {
public:
    // The owner is only an identity (the audio focus compares it); the session keeps its own copies
    // of the owner's target and configuration.
    CVMediaSession(const CVMediaController* owner, CVMediaTarget target, CVMediaBackendConfig config);
    ~CVMediaSession();
    CVMediaSession(const CVMediaSession&) = delete;
    CVMediaSession& operator=(const CVMediaSession&) = delete;

    const CVMediaController* owner() const { return m_owner; }

    // The ten cells, in order.
    CVMediaValue<CVPlaybackState> state { CVPlaybackState::idle };
    CVMediaValue<Duration> position { Duration(0) };
    CVMediaValue<Duration> duration { Duration(0) };
    CVMediaValue<std::vector<CVMediaTrack>> tracks { {} };
    // The text of the last failure, set when the state becomes failed.
    CVMediaValue<std::optional<std::string>> failureText { std::nullopt };
    CVMediaValue<std::optional<CVVideoSize>> videoSize { std::nullopt };
    // Reserved: nothing in this system sets it.
    CVMediaValue<bool> flag { false };
    CVMediaValue<std::optional<std::string>> selectedCaptionTrack { std::nullopt };
    CVMediaValue<std::optional<std::string>> captionText { std::nullopt };
    // Reserved: nothing in this system sets it.
    CVMediaValue<std::optional<std::string>> thirdText { std::nullopt };

    // Reserved caption data: nothing in this system loads captions; clearCaptions clears it.
    const std::optional<std::string>& captionData() const { return m_captionData; }
    const std::shared_ptr<CVMediaBackend>& backend() const { return m_backend; }
    std::int64_t seekCounter() const { return m_seekCounter; }
    std::size_t pendingSeekCount() const { return m_pendingSeeks.size(); }
    bool wantsPlay() const { return m_wantsPlay; }
    bool isDisposed() const { return state.value() == CVPlaybackState::disposed; }

    std::shared_ptr<CVMediaBackend> requireBackend() const;
    Task<void> play();
    Task<void> pause(bool releaseFocus = true);
    // Completes when the seek (or a later one) has settled; fails when the backend's seek fails or
    // the controller is disposed first.
    Task<void> seekTo(Duration target);
    Task<void> setVolume(double volume);
    // Takes the backend, listens to its events and has it open the target.
    void attach(std::shared_ptr<CVMediaBackend> backend);
    void clearCaptions();

    // Turns a backend event into the cells. Nothing changes once disposed.
    void handle(const CVMediaBackendEvent& event);

    // Final: the state becomes disposed, waiting seeks fail, the focus is given back when the owner
    // holds it, the backend is disposed and the cells are closed. A second call does nothing.
    void dispose();

private:
    static Task<void> runPlay(std::shared_ptr<CVMediaSession> self);
    static Task<void> runPause(std::shared_ptr<CVMediaSession> self, bool releaseFocus);
    static Task<void> runBackendSeek(std::shared_ptr<CVMediaSession> self, std::shared_ptr<CVMediaBackend> backend,
        Duration target, std::int64_t number);
    void settleSeeks(std::int64_t upTo, Duration position);
    void failSeek(std::int64_t number, std::exception_ptr error);
    void failAllSeeks(std::exception_ptr error);

    const CVMediaController* m_owner;
    CVMediaTarget m_target;
    CVMediaBackendConfig m_config;
    std::optional<std::string> m_captionData;
    std::shared_ptr<CVMediaBackend> m_backend;
    Subscription m_backendEvents;
    std::int64_t m_seekCounter = 0;
    std::map<std::int64_t, Completer<void>> m_pendingSeeks;
    bool m_wantsPlay = false;
};

} // namespace cv
