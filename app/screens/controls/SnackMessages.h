#pragma once
// Short messages at the bottom of the window, through the page shell's snack-message slot. A new
// message replaces the one shown and runs its own 4 s.

#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/Task.h"
#include "corvane_ui/kit/core/ViewContext.h"

#include <string>

namespace kestrine {

inline constexpr cv::Duration kSnackMessageDuration = std::chrono::seconds(4);
inline constexpr const char* kCopiedMessage = "Copied";

// Shows the text for 4 s in the page shell above the context; outside a page shell nothing shows.
void showSnackMessage(cv::ui::ViewContext& context, const std::string& text);

// Copies the text through the platform's clipboard method and shows "Copied"; a refused copy fails
// the call and shows nothing.
cv::Task<void> copyAndNotify(cv::ui::ViewContext& context, std::string text);

} // namespace kestrine
