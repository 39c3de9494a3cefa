#pragma once
// The one audio focus of the process: one controller at a time owns it; a new owner's request runs
// the previous owner's focus-lost callback.

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Task.h"

#include <functional>
#include <memory>

namespace cv {

class CVMediaController;

// The platform's audio-focus service.
class CVAudioFocusPlatform {
public:
    virtual ~CVAudioFocusPlatform();
    virtual Task<bool> request() = 0;
    virtual Task<void> release() = 0;
};

// Linux has no audio-focus service: every request is granted at once, a release does nothing and no
// loss is ever reported.
class CVLinuxAudioFocusPlatform final : public CVAudioFocusPlatform {
public:
    Task<bool> request() override;
    Task<void> release() override;
};

class CVAudioFocusRefused : public Error {
public:
    CVAudioFocusRefused();
    std::string text() const override;
};

class CVAudioFocus : public std::enable_shared_from_this<CVAudioFocus> {
public:
    explicit CVAudioFocus(std::shared_ptr<CVAudioFocusPlatform> platform);

    // True when the controller owns the focus afterwards, false when the platform refused. The
    // owner's own request only replaces its callback; while the focus is held it moves between
    // controllers without asking the platform.
    Task<bool> request(const CVMediaController* controller, std::function<void()> onLost);
    // Gives the focus back when the controller owns it; a non-owner changes nothing.
    Task<void> release(const CVMediaController* controller);
    // The platform took the focus away.
    void onPlatformLoss();

    const CVMediaController* owner() const { return m_owner; }
    bool held() const { return m_held; }

private:
    static Task<bool> requestFor(std::shared_ptr<CVAudioFocus> self, const CVMediaController* controller,
        std::function<void()> onLost);

    const CVMediaController* m_owner = nullptr;
    std::function<void()> m_onLost;
    bool m_held = false;
    std::shared_ptr<CVAudioFocusPlatform> m_platform;
};

// The process's audio focus over the Linux platform, made at first use.
std::shared_ptr<CVAudioFocus> processAudioFocus();

} // namespace cv
