#pragma once
// The window service of the framework: showing the main window, and opening in-app routes. On Linux no
// code registers "window.open", so every open is presented in place in the main window and recorded as
// a degraded window record (CV-WINDOW-001).

#include "corvane_core/logging/LogLevel.h"
#include "corvane_core/support/Broadcast.h"
#include "corvane_core/support/Task.h"
#include "corvane_core/support/TextForms.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

// What closing the main window does: `explicit_` hides it and the process goes on (the tray keeps it
// reachable); `lastWindow` ends the application.
enum class CVWindowExitPolicy { explicit_, lastWindow };

inline constexpr EnumTable<CVWindowExitPolicy, 2> kWindowExitPolicyNames { "CVWindowExitPolicy",
    { { { CVWindowExitPolicy::explicit_, "explicit" }, { CVWindowExitPolicy::lastWindow, "lastWindow" } } } };

enum class CVWindowKind { regular };
inline constexpr EnumTable<CVWindowKind, 1> kWindowKindNames { "CVWindowKind", { { { CVWindowKind::regular, "regular" } } } };

enum class CVWindowPresentation { window, page };
inline constexpr EnumTable<CVWindowPresentation, 2> kWindowPresentationNames { "CVWindowPresentation",
    { { { CVWindowPresentation::window, "window" }, { CVWindowPresentation::page, "page" } } } };

enum class CVWindowLifecycle { requested, ready };
inline constexpr EnumTable<CVWindowLifecycle, 2> kWindowLifecycleNames { "CVWindowLifecycle",
    { { { CVWindowLifecycle::requested, "requested" }, { CVWindowLifecycle::ready, "ready" } } } };

enum class CVWindowDegradation {
    none,
    capabilityUnsupported,
    kioskLocked,
    popupBlocked,
    platformRefused,
    bindingRefused,
    windowingDisabled,
    kioskDisplayUnavailable,
    displayHintUnmatched,
    restoreUnresolvable,
    ownerClosed,
    modalityReduced,
};
inline constexpr EnumTable<CVWindowDegradation, 12> kWindowDegradationNames { "CVWindowDegradation",
    { { { CVWindowDegradation::none, "none" }, { CVWindowDegradation::capabilityUnsupported, "capabilityUnsupported" },
        { CVWindowDegradation::kioskLocked, "kioskLocked" }, { CVWindowDegradation::popupBlocked, "popupBlocked" },
        { CVWindowDegradation::platformRefused, "platformRefused" }, { CVWindowDegradation::bindingRefused, "bindingRefused" },
        { CVWindowDegradation::windowingDisabled, "windowingDisabled" },
        { CVWindowDegradation::kioskDisplayUnavailable, "kioskDisplayUnavailable" },
        { CVWindowDegradation::displayHintUnmatched, "displayHintUnmatched" },
        { CVWindowDegradation::restoreUnresolvable, "restoreUnresolvable" }, { CVWindowDegradation::ownerClosed, "ownerClosed" },
        { CVWindowDegradation::modalityReduced, "modalityReduced" } } } };

// The diagnostic code of a degradation ("CV-WINDOW-001" …); none for `none`. The codes do not follow
// the positions.
std::optional<std::string> degradationCode(CVWindowDegradation degradation);
// `window` for none, displayHintUnmatched and modalityReduced; `page` for the others.
CVWindowPresentation degradationPresentation(CVWindowDegradation degradation);

// One opened route. Only `codes` and `lifecycle` change after it is made.
struct CVWindowHandle {
    std::string target;
    CVWindowKind kind = CVWindowKind::regular;
    CVWindowPresentation presentation = CVWindowPresentation::page;
    std::optional<std::string> nativeId;
    bool external = true;
    std::vector<std::string> codes;
    ObservableValue<CVWindowLifecycle> lifecycle { CVWindowLifecycle::requested };
};
using CVWindowHandleRef = std::shared_ptr<CVWindowHandle>;

struct CVWindowCapabilities {
    // "window.open" is registered (never on Linux).
    bool canOpenWindows = false;
};
CVWindowCapabilities windowCapabilitiesFor();

// How the windowing service presents a route in place: through the router, when one is attached.
struct CVWindowingNavigator {
    std::function<bool()> routerAttached;
    std::function<void(const std::string& location)> navigateTo;
};
// Installed by the navigation layer; the default has no router attached.
void setWindowingNavigator(CVWindowingNavigator navigator);

class CVWindowing {
public:
    // Set by the tray controller from the keep-in-menu preference.
    static inline CVWindowExitPolicy exitPolicy = CVWindowExitPolicy::lastWindow;

    // "window.show"; false is no error, a missing method fails with the registry's error.
    static Task<void> show();
    // The record of the location: the existing one when it was opened before (presented in place again
    // through the router), else a new one, degraded and presented in place when the platform has no
    // windows of its own.
    Task<CVWindowHandleRef> open(std::string target);

    // Every record made, in the order of opening (never shrinks).
    static ObservableValue<std::vector<CVWindowHandleRef>>& openWindows();
    // The record of the first open.
    static ObservableValue<CVWindowHandleRef>& focusedWindow();

    // Forgets the records (tests).
    static void resetForTesting();
};

// Appends the degradation's code to the record once and logs it on "corvane.windowing"; a failing log
// is swallowed.
Task<void> recordWindowDegradation(CVWindowHandleRef handle, CVWindowDegradation degradation);
void logWindowDegradation(const CVWindowHandle& handle, CVWindowDegradation degradation);
// The catalogue's summary and level text of the degradation's code.
std::string windowDegradationReason(CVWindowDegradation degradation);
std::string windowDegradationLevel(CVWindowDegradation degradation);
// The trimmed, lower-cased text as a level: the level names, "warning" → warn, "verbose" → trace, else info.
CVLogLevel logLevelFromText(std::string_view text);

// Opens a route handed to this process (launch arguments, a second instance) through CVWindowing.open.
Task<void> openRequestedRoute(std::string route);

// What the form-factor rules read of the host.
struct CVHostDescription {
    std::string systemName = "linux";
    bool tvSignal = false;
    bool web = false;
    // The first view's physical width and device pixel ratio; no view gives a logical width of 0.
    bool hasView = false;
    double physicalWidth = 0;
    double devicePixelRatio = 1;
    bool viewHasFold = false;
};
// "desktop" from a logical width of 1200, "tablet" from 840, else "mobile".
std::string widthClassFor(const CVHostDescription& host);
// "headset", "tv", "watch", "web", "desktop", "tablet", "foldable" or "phone"; always "desktop" on Linux.
std::string formFactorFor(const CVHostDescription& host);

} // namespace cv
