#pragma once
// Animation on the frame clock: easing curves, tickers and a controller of one value.
//
// Time comes only from frames (BuildOwner::frameTime), so with SchedulerFrameClock over the
// virtual scheduler a test moves an animation to any instant exactly.

#include "corvane_core/support/Broadcast.h"
#include "corvane_core/support/Scheduler.h"

#include <functional>

namespace cv::ui {

class BuildOwner;

// An easing curve: linear, or the cubic Bézier from (0, 0) to (1, 1) through (a, b) and (c, d).
// transform(0) is exactly 0 and transform(1) exactly 1; t is clamped to [0, 1].
struct Curve {
    double a = 0, b = 0, c = 1, d = 1;
    bool linear = true;

    static constexpr Curve cubic(double a, double b, double c, double d) { return Curve { a, b, c, d, false }; }
    double transform(double t) const;
    bool operator==(const Curve&) const = default;
};

namespace Curves {
inline constexpr Curve linear {};
inline constexpr Curve ease = Curve::cubic(0.25, 0.1, 0.25, 1.0);
inline constexpr Curve easeIn = Curve::cubic(0.42, 0.0, 1.0, 1.0);
inline constexpr Curve easeOut = Curve::cubic(0.0, 0.0, 0.58, 1.0);
inline constexpr Curve easeInOut = Curve::cubic(0.42, 0.0, 0.58, 1.0);
inline constexpr Curve easeOutCubic = Curve::cubic(0.215, 0.61, 0.355, 1.0);
} // namespace Curves

// a at t = 0 and b at t = 1, exactly.
double lerpDouble(double a, double b, double t);

// Calls onTick once per frame while active, with the time since the first frame after start()
// (zero on that frame). It keeps frames coming while active. Must not outlive its owner.
class Ticker {
public:
    Ticker(BuildOwner& owner, std::function<void(Duration elapsed)> onTick);
    ~Ticker();
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

    void start();
    void stop();
    bool active() const { return m_active; }

    // The build owner's frame phase calls this.
    void tick(Clock::time_point frameTime);

private:
    BuildOwner& m_owner;
    std::function<void(Duration)> m_onTick;
    bool m_active = false;
    bool m_started = false;
    Clock::time_point m_start {};
};

// One value animated towards a target over a duration with a curve. A zero duration jumps at once.
// changes() emits the value after every step; the last step of an animation lands exactly on the
// target.
class AnimationController {
public:
    AnimationController(BuildOwner& owner, Duration duration, Curve curve = Curves::linear, double value = 0);

    double value() const { return m_value; }
    double target() const { return m_to; }
    bool animating() const { return m_ticker.active(); }
    Duration duration() const { return m_duration; }

    void animateTo(double target);
    // animateTo(1) and animateTo(0).
    void forward() { animateTo(1); }
    void reverse() { animateTo(0); }
    // Jumps to the value, stopping any animation.
    void setValue(double value);
    void stop() { m_ticker.stop(); }

    Broadcast<double>& changes() { return m_changes; }

private:
    void step(Duration elapsed);

    Ticker m_ticker;
    Duration m_duration;
    Curve m_curve;
    double m_value;
    double m_from = 0;
    double m_to = 0;
    Broadcast<double> m_changes;
};

} // namespace cv::ui
