#pragma once
// The kiosk input lock. On a desktop: key combinations held as global shortcuts, the main window full
// screen, the pointer confined to it and notifications silenced. Without one: the virtual terminal
// switch locked and the console's text drawing stopped, through a console device layer.

#include "corvane_core/support/Broadcast.h"
#include "corvane_core/support/Task.h"
#include "corvane_core/support/TextForms.h"
#include "corvane_core/support/Value.h"

#include <functional>
#include <optional>
#include <string>

namespace cv {

enum class CVKioskDegradation { none, bindingMissing };
inline constexpr EnumTable<CVKioskDegradation, 2> kKioskDegradationNames { "CVKioskDegradation",
    { { { CVKioskDegradation::none, "none" }, { CVKioskDegradation::bindingMissing, "bindingMissing" } } } };
// None for `none`, "CV-KIOSK-007" for `bindingMissing`.
std::optional<std::string> kioskDegradationCode(CVKioskDegradation degradation);

// --- Desktop variant ---

// The combination texts of presses on held combinations.
Broadcast<std::string>& kioskBlockedPresses();
// Releases first, then blocks the combinations one after another, and full-screens, confines and
// silences as asked. Answers {blocked, unenforced, fullscreen, confined, notificationsSuppressed}.
Task<Value> enforceKioskOnDesktop(Value argument);
// Unregisters every held combination, ungrabs the pointer and ends the silencing, whatever failed on
// the way; then fails with the first failure, if any.
Task<void> releaseKioskOnDesktop();
// Grabs the pointer into the main window on GDK's X connection; none on success, else why not.
std::optional<std::string> confinePointer();
// The step that full-screens the main window (tests replace it); by default kioskFullscreenHandler.
void setKioskFullscreenStep(std::function<Task<bool>()> step);
bool kioskPointerConfined();

// --- Console variant ---

// What the console lock calls; each answers its result or -errno.
struct CVConsoleDevice {
    std::function<int(const std::string& path, int flags)> open;
    std::function<int(int fd, unsigned long request, unsigned long argument)> ioctl;
    std::function<void(int fd)> close;
};
// The C library's open, ioctl and close; while cv::isTestMode() it opens nothing and answers -ENODEV.
CVConsoleDevice realConsoleDevice();
// How many times the real layer opened a path (tests assert that it never did).
int realConsoleOpenCount();
void setConsoleDevice(CVConsoleDevice device);

std::string consoleErrorText(int error, const std::string& action);
// {held, unheld, code}; never fails.
Value consoleKioskEnforceHandler(Value argument);
Value consoleKioskReleaseHandler(Value argument);
// The exit-time restore (atexit, and SIGTERM/SIGINT while the lock is held): undoes what the lock
// changed, once however many paths run it.
void restoreConsoleAtExit();
bool consoleSwitchLocked();
bool consoleGraphicsMode();
// Clears the flags and the restore state, and restores the real device (tests).
void resetConsoleKioskForTesting();
void resetDesktopKioskForTesting();

} // namespace cv
