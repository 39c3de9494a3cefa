#pragma once
// How the import pages leave: back when a page can be popped, else to "/".

#include "corvane_ui/kit/core/ViewContext.h"

namespace kestrine {

void leavePage(cv::ui::ViewContext& page);

} // namespace kestrine
