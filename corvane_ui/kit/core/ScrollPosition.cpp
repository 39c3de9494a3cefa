/*
 * Runs one scroll animation at a time: animateTo fixes start, target and curve, the ticker's calls
 * to step move the offset, and finish stops the ticker and reports the end.
 */
#include "corvane_ui/kit/core/ScrollPosition.h"

#include <algorithm>

namespace cv::ui {

ScrollPosition::ScrollPosition(BuildOwner& owner) : m_ticker(owner, [this](Duration elapsed) { step(elapsed); }) { }

ScrollPosition::~ScrollPosition() = default;

void ScrollPosition::animateTo(double target, Duration duration, Curve curve, std::function<void()> done)
{
    // Ends the running animation first, so its callback has run before the start offset is read.
    finish();
    m_from = offset();
    m_to = std::clamp(target, minOffset(), std::max(minOffset(), maxOffset()));
    m_duration = duration;
    m_curve = curve;
    m_done = std::move(done);
    if (duration <= Duration::zero()) {
        setOffset(m_to);
        finish();
        return;
    }
    m_ticker.start();
}

void ScrollPosition::stopAnimation()
{
    finish();
}

void ScrollPosition::step(Duration elapsed)
{
    double t = std::min(1.0, double(elapsed.count()) / double(m_duration.count()));
    setOffset(t >= 1 ? m_to : lerpDouble(m_from, m_to, m_curve.transform(t)));
    if (t >= 1)
        finish();
}

void ScrollPosition::finish()
{
    m_ticker.stop();
    // Emptied before the call, so the callback runs at most once, even if it calls stopAnimation.
    if (auto done = std::exchange(m_done, {}))
        done();
}

} // namespace cv::ui
