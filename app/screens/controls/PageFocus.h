#pragma once
// Questions a page action asks of the page it belongs to.

#include "corvane_ui/kit/core/ViewContext.h"

namespace kestrine {

// Whether the page of the context is still shown: the context is mounted and, inside a navigator,
// its page is still on the navigator's stack. After any wait, a page action checks this first and
// shows nothing when it answers false.
bool stillShown(cv::ui::ViewContext& context);

// Focuses the first editable text field (entry or text view) below the context, depth-first in
// child order; answers whether one was found.
bool focusFirstTextField(cv::ui::ViewContext& context);

} // namespace kestrine
