#pragma once
// The small callbacks a dialog's controls are built with: closing the dialog without a result, and
// storing a control's new value in a state slot.

#include "app/model/StateSlots.h"

#include "corvane_ui/kit/core/ViewContext.h"

#include <functional>

namespace kestrine {

// Closes the dialog holding the context without a result (what its Cancel does). Once the context
// is gone it does nothing.
std::function<void()> popRouteAction(cv::ui::ViewContext& context);

// A change callback for a text field or a switch: stores the new value in the slot and answers it.
template<typename T>
std::function<T(T)> setSlotAction(StateSlot<T> slot)
{
    return [slot = std::move(slot)](T value) {
        slot.setValue(value);
        return value;
    };
}

} // namespace kestrine
