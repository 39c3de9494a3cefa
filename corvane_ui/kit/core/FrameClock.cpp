/*
 * Turns frame requests into one-shot scheduler callbacks that run the client's beginFrame and then
 * endFrame. A pending flag holds from the request until the callback starts, and the callback's
 * time spaces out the next frame. The state sits in a shared block that callbacks reference
 * weakly.
 */
#include "corvane_ui/kit/core/FrameClock.h"

#include "corvane_core/support/Firewall.h"

#include <optional>

namespace cv::ui {

FrameClient::~FrameClient() = default;
FrameClock::~FrameClock() = default;

struct SchedulerFrameClock::State : std::enable_shared_from_this<State> {
    Duration interval;
    FrameClient* client = nullptr;
    bool pending = false;
    TimerId timer = 0;
    std::optional<Clock::time_point> lastFrame;

    void fire()
    {
        // Cleared before the client runs, so a request made inside beginFrame schedules another
        // frame.
        pending = false;
        timer = 0;
        auto now = scheduler().now();
        lastFrame = now;
        if (!client)
            return;
        // beginFrame may destroy the clock or detach the client; this reference keeps the state
        // readable for the second check.
        auto keep = shared_from_this();
        guardCallback([&] { client->beginFrame(now); });
        if (keep->client)
            guardCallback([&] { client->endFrame(); });
    }
};

SchedulerFrameClock::SchedulerFrameClock(Duration interval) : m_state(std::make_shared<State>())
{
    m_state->interval = interval;
}

SchedulerFrameClock::~SchedulerFrameClock()
{
    if (m_state->pending)
        scheduler().cancel(m_state->timer);
    m_state->client = nullptr;
}

void SchedulerFrameClock::setClient(FrameClient* client)
{
    m_state->client = client;
}

void SchedulerFrameClock::requestFrame()
{
    if (m_state->pending)
        return;
    m_state->pending = true;
    Duration delay(0);
    // With interval 16667 and a request 10000 after the last frame, the delay is 6667.
    if (m_state->lastFrame) {
        auto due = *m_state->lastFrame + m_state->interval;
        auto now = scheduler().now();
        if (due > now)
            delay = std::chrono::duration_cast<Duration>(due - now);
    }
    std::weak_ptr<State> weak = m_state;
    m_state->timer = scheduler().schedule(delay, [weak] {
        if (auto state = weak.lock())
            state->fire();
    });
}

Duration SchedulerFrameClock::interval() const
{
    return m_state->interval;
}

} // namespace cv::ui
