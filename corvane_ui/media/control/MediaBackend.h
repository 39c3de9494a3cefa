#pragma once
// The player interface a media session drives, the placeholder bound when no player exists, and the
// process-wide player-factory slot.

#include "corvane_ui/media/control/MediaTypes.h"

#include "corvane_core/support/Broadcast.h"
#include "corvane_core/support/Task.h"

#include <functional>
#include <memory>
#include <string>

namespace cv::ui {
struct VideoFrame;
}

namespace cv {

struct CVMediaBackendConfig;

// The newest frame of a video backend, or none (the kit's VideoFrameNotifier).
using CVMediaFrames = ObservableValue<std::shared_ptr<const cv::ui::VideoFrame>>;

class CVMediaBackend {
public:
    virtual ~CVMediaBackend();

    // Starts opening the target; the outcome arrives as events. Called once, when a session attaches
    // the backend.
    virtual void open(const CVMediaTarget& target, const CVMediaBackendConfig& config);
    virtual Task<void> play() = 0;
    virtual Task<void> pause() = 0;
    // Moves to the position; the outcome arrives as a CVMediaSeekSettled with the number.
    virtual Task<void> seek(Duration position, std::int64_t seekNumber) = 0;
    // The volume is already limited to 0.0 to 1.0.
    virtual Task<void> setVolume(double volume) = 0;
    virtual Broadcast<CVMediaBackendEvent>& events() = 0;
    // Frames of a video backend, or nullptr when it shows none.
    virtual std::shared_ptr<CVMediaFrames> frames() const;
    // Releases what the backend holds and closes its events; a second call does nothing.
    virtual void dispose() = 0;
};

inline constexpr const char* kUnboundMediaBackendMessage
    = "no media player is bound for this target; register one with CVMediaBackends.registerPlayer";

// Bound when no player factory is registered: every operation fails with its message.
class CVUnboundMediaBackend final : public CVMediaBackend {
public:
    explicit CVUnboundMediaBackend(std::string message = kUnboundMediaBackendMessage);
    const std::string& message() const { return m_message; }

    Task<void> play() override;
    Task<void> pause() override;
    Task<void> seek(Duration position, std::int64_t seekNumber) override;
    Task<void> setVolume(double volume) override;
    Broadcast<CVMediaBackendEvent>& events() override { return m_events; }
    void dispose() override { m_events.close(); }

private:
    Task<void> fail() const;
    std::string m_message;
    Broadcast<CVMediaBackendEvent> m_events;
};

using CVMediaPlayerFactory = std::function<std::shared_ptr<CVMediaBackend>(const CVMediaTarget&, CVMediaKind)>;

class CVMediaBackends {
public:
    // Fills the slot, replacing an earlier factory; an empty function empties it.
    static void registerPlayer(CVMediaPlayerFactory factory);
    // A backend for the target from the registered factory (asked for the kind video), or nullptr
    // while the slot is empty.
    static std::shared_ptr<CVMediaBackend> playerFor(const CVMediaTarget& target);
    static bool hasPlayer();
};

} // namespace cv
