#pragma once
// The rules of links without a display: when a link counts as visible, as the current page, where
// an activation or a press goes, where the preview card stands, and the link's timers (the
// visibility preload and the hover preview) on the scheduler.

#include "corvane_ui/kit/core/Geometry.h"

#include "corvane_core/support/Scheduler.h"

#include <functional>
#include <optional>
#include <string>

namespace cv::ui {

// Laid out (a rectangle) and overlapping the viewport with positive area. The viewport is the
// enclosing scroll view's rectangle when it is laid out, else the whole view.
bool linkIsVisible(const std::optional<Rect>& link, const std::optional<Rect>& scrollView, Size view);

// The text with one trailing "/" removed when it has two or more characters.
std::string comparableLinkPath(const std::string& text);
// Whether a link's location text names the router's current path (none: no router, never current).
bool isCurrentLinkLocation(const std::string& link, const std::optional<std::string>& currentPath);

enum class LinkActivationTarget { navigate, outside, outsideNewTab };
// An address with a scheme goes outside; Control or Meta opens outside in a new tab; else navigate.
LinkActivationTarget linkActivationTarget(const std::string& location, bool controlOrMeta);

// The buttons held after a press.
enum LinkButtons : unsigned { kPrimaryButton = 1, kSecondaryButton = 2, kMiddleButton = 4 };
enum class LinkPressAction { none, openOutside, contextMenu, activate };
// Exactly the middle button opens outside; exactly the secondary one records the press for the
// context menu; a mouse press of exactly the primary one opens outside with Control or Meta, else
// activates. Anything else (and a touch's primary press, which the tap handles) does nothing here.
LinkPressAction classifyLinkPress(unsigned buttons, bool mouse, bool controlOrMeta);

// Where the preview card stands for a link's rectangle in a view: 340 × 240 within limits 8 inside
// the padding (and above the keyboard), 10 below the link, or 10 above it when it would reach past
// the bottom limit.
Rect linkPreviewCardRect(const Rect& anchor, Size view, EdgeInsets padding = {}, double keyboardInset = 0);

// One link's timers. Visibility: after the first frame the link is checked (and again once after the
// next frame following any scroll); 300 ms of visibility preload it, once; preloading stops the
// tracking for good. Hover: entering preloads and restarts the 900 ms timer, whose firing sets the
// pending flag and posts a task that shows the preview when the flag is still set.
class NavLinkTimers {
public:
    struct Hooks {
        std::function<bool()> mounted;
        std::function<bool()> visible;
        // The preload itself (called at most once).
        std::function<void()> preload;
        std::function<void()> showPreview;
        std::function<void()> hidePreview;
        // Start (true) or stop (false) listening to the enclosing scroll view.
        std::function<void(bool)> track;
        // Runs the callback after the next frame (and asks for one).
        std::function<void(std::function<void()>)> afterNextFrame;
    };
    static constexpr Duration kVisibleDelay = std::chrono::milliseconds(300);
    static constexpr Duration kHoverDelay = std::chrono::milliseconds(900);

    explicit NavLinkTimers(Hooks hooks);
    ~NavLinkTimers();
    NavLinkTimers(const NavLinkTimers&) = delete;
    NavLinkTimers& operator=(const NavLinkTimers&) = delete;

    void firstFrame();
    void scrolled();
    void check();
    // False when the link was preloaded already.
    bool preload();
    void pointerEntered();
    void pointerExited();
    // Cancels the hover timer, clears the pending flag and hides the preview.
    void cancelHover();
    void dispose();

    bool preloaded() const { return m_preloaded; }
    bool tracking() const { return m_tracking; }
    bool visibilityTimerRunning() const { return m_visibleTimer != 0; }
    bool hoverTimerRunning() const { return m_hoverTimer != 0; }
    bool previewPending() const { return m_pending; }

private:
    void stopTracking();
    void cancel(TimerId& timer);

    Hooks m_hooks;
    bool m_preloaded = false;
    bool m_tracking = false;
    bool m_checkScheduled = false;
    bool m_pending = false;
    bool m_disposed = false;
    TimerId m_visibleTimer = 0;
    TimerId m_hoverTimer = 0;
    TimerId m_idleTask = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace cv::ui
