#pragma once
// The position of one scrollable as the display-free half sees it: axis, offset, extents and the
// viewport, and an animation to an offset on the tree's frame clock. Render nodes of scroll views
// answer one (RenderNode::scrollPosition); a new animation replaces the one running.

#include "corvane_ui/kit/core/Animation.h"

#include <functional>

namespace cv::ui {

class BuildOwner;

enum class ScrollAxis { vertical, horizontal };

class ScrollPosition {
public:
    explicit ScrollPosition(BuildOwner& owner);
    virtual ~ScrollPosition();
    ScrollPosition(const ScrollPosition&) = delete;
    ScrollPosition& operator=(const ScrollPosition&) = delete;

    virtual ScrollAxis axis() const = 0;
    virtual double offset() const = 0;
    virtual double minOffset() const { return 0; }
    virtual double maxOffset() const = 0;
    virtual double viewportExtent() const = 0;
    // Moves at once; the offset is clamped to the extents.
    virtual void setOffset(double offset) = 0;

    // Animates from the current offset to the target (clamped) over the duration with the curve;
    // a zero duration jumps. `done` runs when the animation ends, also when a newer one replaces it.
    void animateTo(double target, Duration duration, Curve curve, std::function<void()> done = {});
    bool animating() const { return m_ticker.active(); }
    void stopAnimation();

private:
    void step(Duration elapsed);
    void finish();

    Ticker m_ticker;
    double m_from = 0;
    double m_to = 0;
    Duration m_duration {};
    Curve m_curve = Curves::linear;
    std::function<void()> m_done;
};

} // namespace cv::ui
