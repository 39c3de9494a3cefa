/*
 * Maps keys to scrolling, focus moves and activation. For scrolling, the decision filters the
 * event, looks up the key's axis, searches the views below for a scrollable and computes a clamped
 * target; the handler then starts the animation. The hardware key decision is a separate path that
 * only returns an action and leaves carrying it out to the caller. Both paths ignore releases and
 * keys typed while a text field has the focus.
 */
#include "corvane_ui/kit/core/KeyboardScroll.h"

#include "corvane_ui/kit/core/RenderNode.h"
#include "corvane_ui/kit/core/View.h"

#include <algorithm>

namespace cv::ui {

std::optional<ScrollAxis> keyboardScrollAxis(std::uint32_t key)
{
    switch (key) {
    case Keys::up:
    case Keys::down:
    case Keys::pageUp:
    case Keys::pageDown:
    case Keys::space:
    case Keys::home:
    case Keys::end:
        return ScrollAxis::vertical;
    case Keys::left:
    case Keys::right:
        return ScrollAxis::horizontal;
    default:
        return std::nullopt;
    }
}

bool isKeyboardScrollArrow(std::uint32_t key)
{
    return key == Keys::up || key == Keys::down || key == Keys::left || key == Keys::right;
}

double keyboardScrollTarget(const KeyEvent& event, double p, double v, double min, double max)
{
    double target = p;
    switch (event.logicalKey) {
    case Keys::down:
    case Keys::right:
        target = p + kKeyboardScrollArrowStep;
        break;
    case Keys::up:
    case Keys::left:
        target = p - kKeyboardScrollArrowStep;
        break;
    case Keys::pageDown:
        target = p + kKeyboardScrollPageFraction * v;
        break;
    case Keys::pageUp:
        target = p - kKeyboardScrollPageFraction * v;
        break;
    case Keys::space:
        target = event.modifiers.shift ? p - kKeyboardScrollPageFraction * v : p + kKeyboardScrollPageFraction * v;
        break;
    case Keys::home:
        target = min;
        break;
    case Keys::end:
        target = max;
        break;
    default:
        break;
    }
    // With an offset of 0, a viewport of 500 and extents 0 to 300, Page Down aims for 440 and
    // stops at 300. The inner max keeps the upper bound from falling below the lower one, which
    // std::clamp does not allow; with reversed extents the result is min.
    return std::clamp(target, min, std::max(min, max));
}

namespace {

// Pre-order search: a child is tested before its own children, so an outer scrollable wins over
// one nested in it. One without room to scroll is passed over, but its children are still
// searched.
ScrollPosition* firstScrollable(ViewContext& context, ScrollAxis axis)
{
    ScrollPosition* found = nullptr;
    context.visitChildren([&](ViewContext& child) {
        // Returning only leaves this callback, so later siblings may still be visited; the check
        // keeps them from replacing the first match.
        if (found)
            return;
        if (dynamic_cast<const RenderView*>(&child.view()))
            if (RenderNode* node = child.renderNode())
                if (ScrollPosition* position = node->scrollPosition())
                    if (position->axis() == axis && position->maxOffset() > position->minOffset()) {
                        found = position;
                        return;
                    }
        found = firstScrollable(child, axis);
    });
    return found;
}

} // namespace

ScrollPosition* findKeyboardScrollable(ViewContext& below, ScrollAxis axis)
{
    if (auto* position = firstScrollable(below, axis))
        return position;
    // The key's step is then applied along the other axis: with only a vertical scrollable below,
    // Right raises its offset by 60.
    return firstScrollable(below, axis == ScrollAxis::vertical ? ScrollAxis::horizontal : ScrollAxis::vertical);
}

KeyboardScrollDecision decideKeyboardScroll(const KeyEvent& event, bool editableTextFocused, bool ownNodeFocused, ViewContext& below)
{
    if (!event.isDownOrRepeat() || editableTextFocused)
        return {};
    auto axis = keyboardScrollAxis(event.logicalKey);
    if (!axis)
        return {};
    // Paging keys, Space, Home and End work without the node's own focus; only arrows need it.
    if (isKeyboardScrollArrow(event.logicalKey) && !ownNodeFocused)
        return {};
    ScrollPosition* scrollable = findKeyboardScrollable(below, *axis);
    if (!scrollable)
        return {};
    double target = keyboardScrollTarget(event, scrollable->offset(), scrollable->viewportExtent(), scrollable->minOffset(), scrollable->maxOffset());
    return { true, scrollable, target };
}

bool handleKeyboardScroll(const KeyEvent& event, bool editableTextFocused, bool ownNodeFocused, ViewContext& below, Duration duration)
{
    KeyboardScrollDecision decision = decideKeyboardScroll(event, editableTextFocused, ownNodeFocused, below);
    // At an extent the target equals the offset, so no animation starts, yet the key still counts
    // as handled: Page Down at the bottom returns true.
    if (decision.handled && decision.target != decision.scrollable->offset())
        decision.scrollable->animateTo(decision.target, duration, Curves::easeOutCubic);
    return decision.handled;
}

std::optional<FocusDirection> hardwareKeyDirection(std::uint32_t key)
{
    switch (key) {
    case Keys::up:
        return FocusDirection::up;
    case Keys::down:
        return FocusDirection::down;
    case Keys::left:
        return FocusDirection::left;
    case Keys::right:
        return FocusDirection::right;
    default:
        return std::nullopt;
    }
}

bool isActivationKey(std::uint32_t key)
{
    return key == Keys::select || key == Keys::enter || key == Keys::numpadEnter || key == Keys::gamepadA;
}

HardwareKeyAction decideHardwareKey(const KeyEvent& event, bool editableTextFocused)
{
    if (!event.isDownOrRepeat() || editableTextFocused)
        return HardwareKeyAction::ignore;
    if (hardwareKeyDirection(event.logicalKey))
        return HardwareKeyAction::moveFocus;
    if (isActivationKey(event.logicalKey))
        return HardwareKeyAction::activate;
    return HardwareKeyAction::ignore;
}

} // namespace cv::ui
