/*
 * Moves a value over time as frames arrive. An AnimationController owns a Ticker, which registers
 * with the BuildOwner while active and turns frame times into elapsed time; step maps that through
 * the Curve, interpolates and emits the result. Starting an active Ticker does nothing, so a new
 * animation has to stop it first to get a fresh start time.
 */
#include "corvane_ui/kit/core/Animation.h"

#include "corvane_ui/kit/core/BuildOwner.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"

#include <algorithm>
#include <cmath>

namespace cv::ui {

namespace {

// One coordinate of the Bézier at parameter s, with the control values p1 and p2.
double bezier(double p1, double p2, double s)
{
    double inv = 1 - s;
    return 3 * p1 * inv * inv * s + 3 * p2 * inv * s * s + s * s * s;
}

double bezierSlope(double p1, double p2, double s)
{
    double inv = 1 - s;
    return 3 * p1 * inv * inv + 6 * (p2 - p1) * inv * s + 3 * (1 - p2) * s * s;
}

} // namespace

double Curve::transform(double t) const
{
    // Written as a negation so that NaN also ends here.
    if (!(t > 0))
        return 0;
    if (t >= 1)
        return 1;
    if (linear)
        return t;
    // Solve x(s) = t for s (Newton, falling back to bisection), then answer y(s).
    double s = t;
    // Newton gets at most eight steps; a nearly flat slope or an s outside [0, 1] hands over to
    // the bisection.
    for (int i = 0; i < 8; ++i) {
        double error = bezier(a, c, s) - t;
        if (std::fabs(error) < 1e-12)
            return bezier(b, d, s);
        double slope = bezierSlope(a, c, s);
        if (std::fabs(slope) < 1e-9)
            break;
        s -= error / slope;
        if (s < 0 || s > 1)
            break;
    }
    // The wanted s is kept between lo and hi while the interval halves.
    double lo = 0, hi = 1;
    s = t;
    for (int i = 0; i < 64; ++i) {
        double x = bezier(a, c, s);
        if (std::fabs(x - t) < 1e-12)
            break;
        if (x < t)
            lo = s;
        else
            hi = s;
        s = (lo + hi) / 2;
    }
    return bezier(b, d, s);
}

double lerpDouble(double a, double b, double t)
{
    return a * (1 - t) + b * t;
}

Ticker::Ticker(BuildOwner& owner, std::function<void(Duration)> onTick) : m_owner(owner), m_onTick(std::move(onTick)) { }

Ticker::~Ticker()
{
    stop();
}

void Ticker::start()
{
    if (m_active)
        return;
    m_active = true;
    // The next tick becomes time zero, so waiting for that frame does not use up the duration.
    m_started = false;
    m_owner.addTicker(*this);
    m_owner.requestFrame();
}

void Ticker::stop()
{
    if (!m_active)
        return;
    m_active = false;
    m_owner.removeTicker(*this);
}

void Ticker::tick(Clock::time_point frameTime)
{
    if (!m_active)
        return;
    if (!m_started) {
        m_started = true;
        m_start = frameTime;
    }
    auto elapsed = std::chrono::duration_cast<Duration>(frameTime - m_start);
    guardToolkitCallback("running an animation tick", [&] { m_onTick(elapsed); });
}

AnimationController::AnimationController(BuildOwner& owner, Duration duration, Curve curve, double value)
    : m_ticker(owner, [this](Duration elapsed) { step(elapsed); })
    , m_duration(duration)
    , m_curve(curve)
    , m_value(value)
    , m_to(value)
{
}

void AnimationController::animateTo(double target)
{
    m_ticker.stop();
    // Starting from the current value lets a running animation change target without a jump.
    m_from = m_value;
    m_to = target;
    // Handling a zero duration here also keeps step from dividing by zero.
    if (m_duration <= Duration(0) || m_from == m_to) {
        m_value = m_to;
        m_changes.emit(m_value);
        return;
    }
    m_ticker.start();
}

void AnimationController::setValue(double value)
{
    m_ticker.stop();
    m_value = m_to = value;
    m_changes.emit(m_value);
}

void AnimationController::step(Duration elapsed)
{
    double t = std::clamp(double(elapsed.count()) / double(m_duration.count()), 0.0, 1.0);
    if (t >= 1) {
        // Stopping before the emit lets a listener call animateTo without its new animation being
        // stopped here.
        m_ticker.stop();
        m_value = m_to;
    } else {
        m_value = lerpDouble(m_from, m_to, m_curve.transform(t));
    }
    m_changes.emit(m_value);
}

} // namespace cv::ui
