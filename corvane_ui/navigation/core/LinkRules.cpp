/*
 * Decides link visibility, matching, activation and preview placement with plain functions, and
 * runs one link's preload and hover timing in NavLinkTimers. The timers reach the view only
 * through hooks: the first frame and later scrolls lead to a visibility check, which starts or
 * cancels the preload timer. Entering with the pointer preloads at once and starts the hover
 * delay. Both paths share one preloaded flag, and disposal ends them all.
 */
#include "corvane_ui/navigation/core/LinkRules.h"

#include "corvane_ui/kit/core/Images.h"

#include <algorithm>

namespace cv::ui {

bool linkIsVisible(const std::optional<Rect>& link, const std::optional<Rect>& scrollView, Size view)
{
    if (!link || link->width() <= 0 || link->height() <= 0)
        return false;
    Rect viewport = scrollView ? *scrollView : Rect::fromLTWH(0, 0, view.width, view.height);
    // The comparisons are strict, so a link that merely touches an edge of the viewport is not
    // visible.
    return link->right > viewport.left && viewport.right > link->left && link->bottom > viewport.top && viewport.bottom > link->top;
}

std::string comparableLinkPath(const std::string& text)
{
    // The length test keeps the root "/" from becoming empty. Only one slash goes: "/a//" becomes
    // "/a/".
    if (text.size() >= 2 && text.back() == '/')
        return text.substr(0, text.size() - 1);
    return text;
}

bool isCurrentLinkLocation(const std::string& link, const std::optional<std::string>& currentPath)
{
    return currentPath && comparableLinkPath(link) == comparableLinkPath(*currentPath);
}

LinkActivationTarget linkActivationTarget(const std::string& location, bool controlOrMeta)
{
    if (hasUriScheme(location))
        return LinkActivationTarget::outside;
    return controlOrMeta ? LinkActivationTarget::outsideNewTab : LinkActivationTarget::navigate;
}

LinkPressAction classifyLinkPress(unsigned buttons, bool mouse, bool controlOrMeta)
{
    if (buttons == kMiddleButton)
        return LinkPressAction::openOutside;
    if (buttons == kSecondaryButton)
        return LinkPressAction::contextMenu;
    if (buttons == kPrimaryButton && mouse)
        return controlOrMeta ? LinkPressAction::openOutside : LinkPressAction::activate;
    return LinkPressAction::none;
}

Rect linkPreviewCardRect(const Rect& anchor, Size view, EdgeInsets padding, double keyboardInset)
{
    double leftLimit = padding.left + 8, rightLimit = view.width - padding.right - 8;
    double width = std::max(0.0, std::min(340.0, rightLimit - leftLimit));
    double topLimit = padding.top + 8, bottomLimit = view.height - padding.bottom - keyboardInset - 8;
    double height = std::max(0.0, std::min(240.0, bottomLimit - topLimit));
    double top = anchor.bottom + 10;
    // In a 800 by 600 view without padding the bottom limit is 592. A link from 380 to 400 would
    // put the card at 410 to 650, so it moves up to 380 - 240 - 10 = 130.
    if (top + height > bottomLimit)
        top = anchor.top - height - 10;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires, when the view is too small for the limits.
    top = std::clamp(top, topLimit, std::max(bottomLimit - height, topLimit));
    double left = std::clamp(anchor.left, leftLimit, std::max(rightLimit - width, leftLimit));
    return Rect::fromLTWH(left, top, width, height);
}

// NavLinkTimers ---------------------------------------------------------------------------------

NavLinkTimers::NavLinkTimers(Hooks hooks) : m_hooks(std::move(hooks)) { }

NavLinkTimers::~NavLinkTimers() { dispose(); }

void NavLinkTimers::cancel(TimerId& timer)
{
    if (timer)
        scheduler().cancel(timer);
    // Zero stands for no timer, both in the checks here and in the running accessors.
    timer = 0;
}

void NavLinkTimers::firstFrame()
{
    if (m_disposed || m_preloaded || !m_hooks.mounted())
        return;
    m_tracking = true;
    if (m_hooks.track)
        m_hooks.track(true);
    // A link that is in view from the start may never see a scroll, so it is checked right away.
    check();
}

void NavLinkTimers::scrolled()
{
    // Several scrolls before the next frame share one check.
    if (!m_tracking || m_checkScheduled)
        return;
    m_checkScheduled = true;
    // Callbacks hold a weak reference to this flag, which dispose releases, so one that runs after
    // the object is gone returns before touching it.
    std::weak_ptr<bool> alive = m_alive;
    m_hooks.afterNextFrame([this, alive] {
        if (alive.expired())
            return;
        m_checkScheduled = false;
        check();
    });
}

void NavLinkTimers::check()
{
    if (m_disposed || m_preloaded || !m_hooks.mounted()) {
        stopTracking();
        return;
    }
    if (!m_hooks.visible()) {
        // Leaving the viewport discards the time gathered so far; the full delay starts again on
        // return.
        cancel(m_visibleTimer);
        return;
    }
    // A running timer is left alone, so continued scrolling does not postpone the preload while
    // the link stays visible.
    if (m_visibleTimer)
        return;
    std::weak_ptr<bool> alive = m_alive;
    m_visibleTimer = scheduler().schedule(kVisibleDelay, [this, alive] {
        if (alive.expired())
            return;
        m_visibleTimer = 0;
        if (m_hooks.mounted() && m_hooks.visible())
            preload();
    });
}

void NavLinkTimers::stopTracking()
{
    cancel(m_visibleTimer);
    if (m_tracking && m_hooks.track)
        m_hooks.track(false);
    m_tracking = false;
}

bool NavLinkTimers::preload()
{
    if (m_preloaded || m_disposed)
        return false;
    // Set before the hook runs, so a nested call from the hook returns false instead of preloading
    // twice.
    m_preloaded = true;
    stopTracking();
    if (m_hooks.preload)
        m_hooks.preload();
    return true;
}

void NavLinkTimers::pointerEntered()
{
    if (m_disposed)
        return;
    preload();
    cancel(m_hoverTimer);
    // Also disarms a preview task already posted by an earlier entry, since that task shows
    // nothing once the flag is clear.
    m_pending = false;
    std::weak_ptr<bool> alive = m_alive;
    m_hoverTimer = scheduler().schedule(kHoverDelay, [this, alive] {
        if (alive.expired())
            return;
        m_hoverTimer = 0;
        m_pending = true;
        // An idle task: the preview waits for the loop to have nothing more urgent.
        m_idleTask = scheduler().schedule(Duration::zero(), [this, alive] {
            if (alive.expired())
                return;
            m_idleTask = 0;
            if (!m_pending)
                return;
            m_pending = false;
            if (m_hooks.showPreview)
                m_hooks.showPreview();
        });
    });
}

void NavLinkTimers::pointerExited() { cancelHover(); }

void NavLinkTimers::cancelHover()
{
    cancel(m_hoverTimer);
    cancel(m_idleTask);
    m_pending = false;
    if (m_hooks.hidePreview)
        m_hooks.hidePreview();
}

void NavLinkTimers::dispose()
{
    if (m_disposed)
        return;
    // This can call the track and hidePreview hooks, also from the destructor, so whatever they
    // use must still exist then.
    stopTracking();
    cancelHover();
    m_disposed = true;
    m_alive.reset();
}

} // namespace cv::ui
