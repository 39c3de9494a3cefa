/*
 * Holds the timer logic for revealing content and for showing tooltips. RevealState funnels the
 * visibility check, the fallback timer and direct calls through reveal(), which lets one of them
 * through. TooltipTimer keeps separate reasons to show, and its methods compare showing() before
 * and after a change so that onChange hears real transitions.
 */
#include "corvane_ui/kit/core/ControlStates.h"

#include "corvane_core/support/Firewall.h"

namespace cv::ui {

RevealState::RevealState(Options options, std::function<void()> onRevealed) : m_options(options), m_onRevealed(std::move(onRevealed)) { }

RevealState::~RevealState()
{
    // The timer callbacks capture this, so none may stay pending after destruction.
    cancel();
}

void RevealState::startFallback()
{
    if (m_fallbackStarted || m_revealed)
        return;
    // Stays set once the timer has fired or been cancelled, so a later call starts no second one.
    m_fallbackStarted = true;
    m_fallbackTimer = scheduler().schedule(m_options.fallback, [this] {
        // The id is cleared first because this timer is already running; setRevealed would
        // otherwise cancel it.
        m_fallbackTimer = 0;
        reveal();
    });
}

void RevealState::check(std::optional<double> top, double screenHeight)
{
    if (m_revealed || m_scheduled || !top)
        return;
    // With a band of 0.88 and a height of 1000, a top of 879 reveals and 880 does not.
    if (*top < m_options.band * screenHeight)
        reveal();
}

void RevealState::reveal()
{
    if (m_scheduled || m_revealed)
        return;
    // Not reset by cancel(), so a reveal cancelled during its delay cannot be scheduled again.
    m_scheduled = true;
    if (m_options.delay > Duration::zero()) {
        if (m_delayTimer)
            scheduler().cancel(m_delayTimer);
        m_delayTimer = scheduler().schedule(m_options.delay, [this] {
            m_delayTimer = 0;
            setRevealed();
        });
        return;
    }
    setRevealed();
}

void RevealState::setRevealed()
{
    // Set before the callback runs, so code called from it already sees revealed() as true.
    m_revealed = true;
    if (m_fallbackTimer) {
        scheduler().cancel(m_fallbackTimer);
        m_fallbackTimer = 0;
    }
    if (m_onRevealed)
        guardCallback(m_onRevealed);
}

void RevealState::cancel()
{
    if (m_fallbackTimer)
        scheduler().cancel(m_fallbackTimer);
    if (m_delayTimer)
        scheduler().cancel(m_delayTimer);
    m_fallbackTimer = m_delayTimer = 0;
}

TooltipTimer::TooltipTimer(Options options, std::function<void(bool)> onChange) : m_options(options), m_onChange(std::move(onChange)) { }

TooltipTimer::~TooltipTimer()
{
    cancelTimers();
}

void TooltipTimer::cancelTimers()
{
    if (m_restTimer)
        scheduler().cancel(m_restTimer);
    if (m_longPressTimer)
        scheduler().cancel(m_longPressTimer);
    m_restTimer = m_longPressTimer = 0;
}

void TooltipTimer::update(bool before)
{
    // One reason ending while another holds leaves showing() unchanged and reports nothing.
    bool now = showing();
    if (now != before && m_onChange)
        guardCallback([&] { m_onChange(now); });
}

void TooltipTimer::pointerEntered()
{
    // After a press, entering is ignored until pointerLeft clears the flag.
    if (m_restTimer || m_hover || m_pressedSinceEnter)
        return;
    m_restTimer = scheduler().schedule(m_options.rest, [this] {
        m_restTimer = 0;
        bool before = showing();
        m_hover = true;
        update(before);
    });
}

void TooltipTimer::pointerLeft() { endHover(false); }

void TooltipTimer::pressed() { endHover(true); }

void TooltipTimer::endHover(bool pressed)
{
    if (m_restTimer)
        scheduler().cancel(m_restTimer);
    m_restTimer = 0;
    m_pressedSinceEnter = pressed;
    bool before = showing();
    // Drops the hover reason alone; a focus or long press still in force keeps showing() true.
    m_hover = false;
    update(before);
}

void TooltipTimer::longPressed()
{
    bool before = showing();
    m_longPress = true;
    // A repeated long press restarts the display time instead of ending at the first deadline.
    if (m_longPressTimer)
        scheduler().cancel(m_longPressTimer);
    m_longPressTimer = scheduler().schedule(m_options.afterLongPress, [this] {
        m_longPressTimer = 0;
        bool before = showing();
        m_longPress = false;
        update(before);
    });
    update(before);
}

void TooltipTimer::focusEntered(bool traditionalHighlight)
{
    if (!traditionalHighlight)
        return;
    bool before = showing();
    m_focus = true;
    update(before);
}

void TooltipTimer::focusLeft()
{
    dismiss();
}

void TooltipTimer::dismiss()
{
    // Must be read before the flags are cleared, or update would see no change.
    bool before = showing();
    cancelTimers();
    m_hover = m_focus = m_longPress = false;
    update(before);
}

} // namespace cv::ui
