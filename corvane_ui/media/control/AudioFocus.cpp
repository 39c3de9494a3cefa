/*
 * Keeps one record of which controller owns the audio focus, whether the platform has granted it,
 * and what to run when the owner loses it. A request asks the platform while nothing is held;
 * after that, ownership passes between controllers inside this object. A release by the owner or a
 * loss reported by the platform clears the record, and the next request asks the platform again.
 */
#include "corvane_ui/media/control/AudioFocus.h"

#include "corvane_core/support/Firewall.h"

namespace cv {

CVAudioFocusPlatform::~CVAudioFocusPlatform() = default;

namespace {

Task<bool> granted() { co_return true; }
Task<void> asyncNoop() { co_return; }

} // namespace

Task<bool> CVLinuxAudioFocusPlatform::request() { return granted(); }
Task<void> CVLinuxAudioFocusPlatform::release() { return asyncNoop(); }

CVAudioFocusRefused::CVAudioFocusRefused()
    : Error("CVAudioFocusRefused", "the platform did not grant audio focus")
{
}

std::string CVAudioFocusRefused::text() const { return "CVAudioFocusRefused: " + message(); }

CVAudioFocus::CVAudioFocus(std::shared_ptr<CVAudioFocusPlatform> platform) : m_platform(std::move(platform)) { }

Task<bool> CVAudioFocus::request(const CVMediaController* controller, std::function<void()> onLost)
{
    // The coroutine gets a shared pointer to this object, so the focus outlives the wait for the
    // platform. The object must therefore already be owned by a shared_ptr.
    return requestFor(shared_from_this(), controller, std::move(onLost));
}

Task<bool> CVAudioFocus::requestFor(std::shared_ptr<CVAudioFocus> self, const CVMediaController* controller,
    std::function<void()> onLost)
{
    if (self->m_owner == controller) {
        self->m_onLost = std::move(onLost);
        co_return true;
    }
    if (!self->m_held) {
        auto platform = self->m_platform;
        bool granted = co_await platform->request();
        if (!granted)
            co_return false;
        self->m_held = true;
    }
    // The new owner is in place before the old callback runs, so a release made by the old owner
    // from that callback matches nothing and leaves the new owner's focus alone.
    auto previous = std::exchange(self->m_onLost, std::move(onLost));
    self->m_owner = controller;
    if (previous)
        guardCallback(previous);
    co_return true;
}

Task<void> CVAudioFocus::release(const CVMediaController* controller)
{
    if (controller == nullptr || m_owner != controller)
        return asyncNoop();
    m_owner = nullptr;
    m_onLost = nullptr;
    if (!m_held)
        return asyncNoop();
    m_held = false;
    return m_platform->release();
}

void CVAudioFocus::onPlatformLoss()
{
    // The callback is taken out and the record cleared first, so the callback sees a focus without
    // an owner and may request it again.
    auto callback = std::exchange(m_onLost, nullptr);
    m_owner = nullptr;
    m_held = false;
    if (callback)
        guardCallback(callback);
}

std::shared_ptr<CVAudioFocus> processAudioFocus()
{
    static auto focus = std::make_shared<CVAudioFocus>(std::make_shared<CVLinuxAudioFocusPlatform>());
    return focus;
}

} // namespace cv
