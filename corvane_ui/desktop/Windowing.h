#pragma once
// The window service of the framework. On Linux the application has one main window.

#include "corvane_core/support/TextForms.h"

namespace cv {

// What closing the main window does: `explicit_` hides it and the process goes on (the tray keeps it
// reachable); `lastWindow` ends the application.
enum class CVWindowExitPolicy { explicit_, lastWindow };

inline constexpr EnumTable<CVWindowExitPolicy, 2> kWindowExitPolicyNames { "CVWindowExitPolicy",
    { { { CVWindowExitPolicy::explicit_, "explicit" }, { CVWindowExitPolicy::lastWindow, "lastWindow" } } } };

struct CVWindowing {
    // Set by the tray controller from the keep-in-menu preference.
    static inline CVWindowExitPolicy exitPolicy = CVWindowExitPolicy::lastWindow;
};

} // namespace cv
