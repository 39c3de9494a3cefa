#pragma once
// The view layer's error hook as the application core's toolkit hook slot: the composition root
// passes exchangeCoreToolkitErrorHook as CVRunHooks::exchangeToolkitErrorHook, so the boot's logging
// step and the crash reporter's toolkitError source receive what reportToolkitError reports.

#include "corvane_core/run/RunHooks.h"

namespace cv::ui {

// Installs the core's hook as the view layer's error hook and answers the one it replaces, in the
// core's shape. A hook handed back in goes in as it was, so a chain can take itself out again.
CVToolkitErrorHook exchangeCoreToolkitErrorHook(CVToolkitErrorHook hook);

} // namespace cv::ui
