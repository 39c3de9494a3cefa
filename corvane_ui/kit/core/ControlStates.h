#pragma once
// The timing rules of the framework controls, without a display: the reveal of content scrolled
// into view, the tooltip of a labelled subtree and the hover flag. Timers run on cv::scheduler().

#include "corvane_core/support/Scheduler.h"

#include <chrono>
#include <functional>
#include <optional>

namespace cv::ui {

// hidden → scheduled → revealed, never back. The view reveals when its top edge is above
// `band` × the screen height after a frame or a scroll, or when the fallback timer fires.
class RevealState {
public:
    struct Options {
        Duration delay {};
        Duration fallback = std::chrono::milliseconds(1600);
        double band = 0.88;
    };
    RevealState(Options options, std::function<void()> onRevealed);
    ~RevealState();
    RevealState(const RevealState&) = delete;
    RevealState& operator=(const RevealState&) = delete;

    bool revealed() const { return m_revealed; }
    bool scheduled() const { return m_scheduled; }
    // Starts the fallback timer, once.
    void startFallback();
    // The visibility check: nothing while scheduled or revealed, or while the view is not laid out.
    void check(std::optional<double> top, double screenHeight);
    // Schedules the reveal (after the delay, if any); nothing when already scheduled.
    void reveal();
    // Cancels both timers (the view is disposed).
    void cancel();

private:
    void setRevealed();

    Options m_options;
    std::function<void()> m_onRevealed;
    bool m_revealed = false;
    bool m_scheduled = false;
    bool m_fallbackStarted = false;
    TimerId m_fallbackTimer = 0;
    TimerId m_delayTimer = 0;
};

// When a subtree's tooltip shows: after the pointer rested, after a long press (for a while), and
// while the focus is inside in the traditional highlight mode. onChange hears every show and hide.
class TooltipTimer {
public:
    struct Options {
        Duration rest = std::chrono::milliseconds(400);
        Duration afterLongPress = std::chrono::milliseconds(1500);
    };
    TooltipTimer(Options options, std::function<void(bool showing)> onChange);
    ~TooltipTimer();
    TooltipTimer(const TooltipTimer&) = delete;
    TooltipTimer& operator=(const TooltipTimer&) = delete;

    bool showing() const { return m_hover || m_focus || m_longPress; }
    void pointerEntered();
    void pointerLeft();
    // A press inside: the tooltip hides and the resting pointer does not bring it back until it
    // leaves and enters again.
    void pressed();
    void longPressed();
    void focusEntered(bool traditionalHighlight);
    // Focus left: every reason is dropped.
    void focusLeft();
    void dismiss();

private:
    void update(bool before);
    // Hides the tooltip and cancels a pending one; `pressed` keeps it hidden until the pointer leaves.
    void endHover(bool pressed);
    void cancelTimers();

    Options m_options;
    std::function<void(bool)> m_onChange;
    bool m_hover = false;
    bool m_focus = false;
    bool m_longPress = false;
    bool m_pressedSinceEnter = false;
    TimerId m_restTimer = 0;
    TimerId m_longPressTimer = 0;
};

// The hovering flag: a change is reported once; a repeated enter or leave reports nothing.
class HoverState {
public:
    // True when the flag changed.
    bool set(bool hovering)
    {
        if (hovering == m_hovering)
            return false;
        m_hovering = hovering;
        return true;
    }
    bool hovering() const { return m_hovering; }

private:
    bool m_hovering = false;
};

} // namespace cv::ui
