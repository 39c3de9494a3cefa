#pragma once
// "screen.geometry": the X screen's size.

#include "corvane_core/support/Value.h"

namespace cv {

class DesktopContext;

// {"width", "height", "screen"} of the default screen of the display the environment names, through a
// connection of its own (closed on every path); none without an X11 desktop or when it does not open.
Value screenGeometry(DesktopContext& context);

} // namespace cv
