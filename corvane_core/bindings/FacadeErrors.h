#pragma once
// The state errors of the framework facades whose platform method answered something other than true.
// One table, so that the core's and the desktop layer's facades word them alike.

#include "corvane_core/support/Errors.h"

namespace cv {

enum class CVFacadeRejection {
    trayShow,
    trayHide,
    shortcutsRegister,
    shortcutsUnregister,
    clipboardCopy,
    shareText,
};

// "Native tray binding rejected show." and the others.
const char* facadeRejectionText(CVFacadeRejection rejection);
StateError facadeRejected(CVFacadeRejection rejection);

} // namespace cv
