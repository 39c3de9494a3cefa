/*
 * Holds two kinds of kiosk lock. The desktop kind grabs key combinations through
 * CVGlobalShortcuts, runs a full-screen step, confines the pointer with an X11 grab and suppresses
 * notifications. The console kind locks virtual terminal switching and puts the console into
 * graphics mode. Each keeps process-wide state recording what it took, and its release works from
 * that record. Console changes outlast the descriptor used to make them, so an exit handler and
 * signal sources run that release too. Parts that could not be held are reported in the
 * enforcement's answer.
 */
#include "corvane_ui/desktop/Kiosk.h"

#include "corvane_core/logging/Logger.h"
#include "corvane_core/support/Environment.h"
#include "corvane_core/support/Errors.h"
#include "corvane_ui/desktop/Args.h"
#include "corvane_ui/desktop/BindingTable.h"
#include "corvane_ui/desktop/DesktopContext.h"
#include "corvane_ui/desktop/GlobalShortcuts.h"
#include "corvane_ui/desktop/Notifications.h"
#include "corvane_ui/desktop/WindowMethods.h"

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace cv {

namespace kiosk_detail {

constexpr const char* kConsolePath = "/dev/tty0";
// Negative so that they cannot collide with the results of XGrabPointer, which start at
// GrabSuccess, 0.
constexpr int kNoWindow = -1, kNotRealized = -2, kNotX11 = -3;
// A passing grab refusal is tried again every 50 ms for up to a second.
constexpr int kGrabAttempts = 20;
constexpr Duration kGrabRetryDelay = std::chrono::milliseconds(50);
int grabPointer();
bool grabMayPass(int status);
// This and the next constant are the keys under which a failed part appears in the console
// answer's "unheld" object.
constexpr const char* kSwitchPart = "the virtual terminal switch";
constexpr const char* kTextModePart = "the console text mode";

// What the desktop lock currently holds. The held list contains only combinations whose
// registration succeeded, and confined is true only after a successful pointer grab, so release
// knows what to undo.
struct DesktopState {
    std::vector<std::string> held;
    bool confined = false;
    std::function<Task<bool>()> fullscreen;
    Broadcast<std::string> blocked;
};

DesktopState& desktop()
{
    static auto* state = new DesktopState();
    return *state;
}

// The two flags record changes made by this process; release touches the console only when at
// least one is set.
struct ConsoleState {
    bool switchLocked = false;
    bool graphicsMode = false;
    std::optional<CVConsoleDevice> device;
    bool atexitInstalled = false;
    std::vector<guint> signalSources;
};

ConsoleState& console()
{
    static auto* state = new ConsoleState();
    return *state;
}

int& realOpens()
{
    static int count = 0;
    return count;
}

const CVConsoleDevice& device()
{
    auto& state = console();
    // The real device is chosen on first use, so a device given to setConsoleDevice beforehand is
    // used instead and the real one is never created.
    if (!state.device)
        state.device = realConsoleDevice();
    return *state.device;
}

std::string failureMessage(const std::exception& error)
{
    if (auto* own = dynamic_cast<const Error*>(&error))
        return own->message();
    return error.what();
}

void removeSignalSources()
{
    // The list is emptied before the sources are removed, so no id stays behind to be removed
    // twice.
    for (guint source : std::exchange(console().signalSources, {}))
        g_source_remove(source);
}

// GLib calls this from the main loop, not inside the signal handler, so it may run ordinary code.
// The console is restored before the shutdown hook, so the screen is usable even if shutting down
// takes long. Without a hook, std::exit runs the atexit restore again, which returns early once
// both flags are clear.
gboolean onTerminatingSignal(gpointer)
{
    guardCallback([] {
        restoreConsoleAtExit();
        auto shutdown = desktopContext().hooks.shutdown;
        if (shutdown)
            shutdown();
        else
            std::exit(0);
    });
    return G_SOURCE_REMOVE;
}

void armExitRestore()
{
    auto& state = console();
    // An atexit registration cannot be withdrawn, so it is made once per process however often the
    // kiosk is enforced.
    if (!state.atexitInstalled) {
        std::atexit(restoreConsoleAtExit);
        state.atexitInstalled = true;
    }
    // Signals are taken over only while something is held, and only if no sources exist yet, so
    // enforcing twice does not install a second pair.
    if (state.signalSources.empty() && (state.switchLocked || state.graphicsMode))
        for (int signal : { SIGTERM, SIGINT })
            state.signalSources.push_back(g_unix_signal_add(signal, onTerminatingSignal, nullptr));
}

Task<Value> desktopEnforce(Value argument) { return enforceKioskOnDesktop(std::move(argument)); }

Task<Value> desktopRelease(Value)
{
    Task<void> released = releaseKioskOnDesktop();
    co_await released;
    co_return true;
}

Task<Value> consoleEnforce(Value argument) { co_return consoleKioskEnforceHandler(std::move(argument)); }

Task<Value> consoleRelease(Value argument) { co_return consoleKioskReleaseHandler(std::move(argument)); }

} // namespace kiosk_detail

std::optional<std::string> kioskDegradationCode(CVKioskDegradation degradation)
{
    // Only bindingMissing has a code; other values give nullopt, which the console answer turns
    // into null.
    if (degradation == CVKioskDegradation::bindingMissing)
        return std::string("CV-KIOSK-007");
    return std::nullopt;
}

Broadcast<std::string>& kioskBlockedPresses() { return kiosk_detail::desktop().blocked; }

bool kioskPointerConfined() { return kiosk_detail::desktop().confined; }

void setKioskFullscreenStep(std::function<Task<bool>()> step) { kiosk_detail::desktop().fullscreen = std::move(step); }

// Replaces any earlier lock rather than adding to it: everything is released first, then each part
// is tried on its own and its outcome put in the answer. One combination that cannot be grabbed
// does not prevent the others, the full-screen step or the pointer grab.
Task<Value> enforceKioskOnDesktop(Value argument)
{
    auto& state = kiosk_detail::desktop();
    std::exception_ptr releaseFailure;
    try {
        Task<void> released = releaseKioskOnDesktop();
        co_await released;
    } catch (...) {
        // A failed release is logged, not passed on, so leftovers of the old lock do not prevent
        // the new one.
        releaseFailure = std::current_exception();
    }
    if (releaseFailure)
        logMessage("The kiosk lock could not release everything before a new enforcement: " + errorText(releaseFailure),
            { .level = CVLogLevel::warn, .tag = "corvane.kiosk" });

    Value map = argMap(argument);
    const Value* combos = findNonNullMember(map, "combos");
    // A missing or null "combos" is accepted and leaves both result collections empty; any other
    // value that is not a list throws.
    if (combos && !combos->is_array())
        throw TypeError("kiosk.enforce needs \"combos\" as a list of accelerators, got " + valueTypeName(*combos) + ".");

    Value blocked = Value::array();
    Value unenforced = Value::object();
    if (combos) {
        for (const auto& element : *combos) {
            std::string combo = valueText(element);
            std::string failure;
            try {
                // The prefix keeps kiosk ids apart from the application's own: "Alt+Tab" is
                // registered as "cv.kiosk:Alt+Tab". Release builds the same id from the held text,
                // so the two places must change together. The callback does nothing but announce
                // the blocked press.
                Task<void> registered = CVGlobalShortcuts::registerShortcut({ "cv.kiosk:" + combo, combo },
                    [combo] { kioskBlockedPresses().emit(combo); });
                co_await registered;
            } catch (const std::exception& error) {
                failure = kiosk_detail::failureMessage(error);
                // An empty text would read as success in the check below, so a failure without a
                // message gets a substitute.
                if (failure.empty())
                    failure = errorText(error);
            }
            if (failure.empty()) {
                state.held.push_back(combo);
                blocked.push_back(combo);
            } else {
                unenforced[combo] = failure;
            }
        }
    }
    bool fullscreen = false;
    if (exactlyTrue(map, "fullscreen")) {
        // A step given to setKioskFullscreenStep takes precedence over the built-in handler.
        auto step = state.fullscreen ? state.fullscreen : std::function<Task<bool>()>(kioskFullscreenHandler);
        Task<bool> stepped = step();
        fullscreen = co_await stepped;
    }
    bool confined = false;
    if (exactlyTrue(map, "confinePointer")) {
        // A window manager that is still making the window full-screen may hold the pointer or have the
        // window unmapped for a moment; such a refusal passes, so the grab is tried again for a while.
        int status = kiosk_detail::grabPointer();
        // With the first try this makes at most 21 grabs, spread over about a second. The loop
        // ends early on success and on any status that waiting cannot change, such as a missing
        // window.
        for (int attempt = 0; kiosk_detail::grabMayPass(status) && attempt < kiosk_detail::kGrabAttempts; ++attempt) {
            co_await sleepFor(kiosk_detail::kGrabRetryDelay);
            status = kiosk_detail::grabPointer();
        }
        confined = status == GrabSuccess;
        state.confined = confined;
    }
    // Set on every enforcement, so leaving the option out switches suppression off.
    setNotificationsSuppressed(exactlyTrue(map, "suppressNotifications"));

    Value answer = Value::object();
    answer["blocked"] = std::move(blocked);
    answer["unenforced"] = std::move(unenforced);
    answer["fullscreen"] = fullscreen;
    answer["confined"] = confined;
    answer["notificationsSuppressed"] = notificationsSuppressed();
    co_return answer;
}

Task<void> releaseKioskOnDesktop()
{
    auto& state = kiosk_detail::desktop();
    std::exception_ptr first;
    // The list is emptied up front, so a second release does not unregister the same combinations
    // again.
    for (const auto& combo : std::exchange(state.held, {})) {
        try {
            Task<void> unregistered = CVGlobalShortcuts::unregisterShortcut("cv.kiosk:" + combo);
            co_await unregistered;
        } catch (...) {
            // The first failure is kept while the loop goes on, and is rethrown at the very end,
            // so one failing combination does not leave the others, the notifications or the
            // pointer locked.
            if (!first)
                first = std::current_exception();
        }
    }
    setNotificationsSuppressed(false);
    // Ungrabs only when enforcement recorded a successful grab. Xlib buffers requests, so the
    // flush is what sends the ungrab to the server now.
    if (state.confined) {
        GdkDisplay* display = gdk_display_get_default();
        if (display && GDK_IS_X11_DISPLAY(display)) {
            Display* x = gdk_x11_display_get_xdisplay(display);
            XUngrabPointer(x, CurrentTime);
            XFlush(x);
        }
        state.confined = false;
    }
    if (first)
        std::rethrow_exception(first);
}

namespace kiosk_detail {

// XGrabPointer's status, or a negative number when there is no realized window on an X11 display.
int grabPointer()
{
    // The checks go from window to realized GdkWindow to X11 display, because
    // gdk_x11_window_get_xid needs a native window that really belongs to X11.
    GtkWindow* window = firstToplevelWindow();
    if (!window)
        return kNoWindow;
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    if (!native)
        return kNotRealized;
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return kNotX11;
    Display* x = gdk_x11_display_get_xdisplay(display);
    Window xid = gdk_x11_window_get_xid(native);
    // The second xid is the confine-to window, which keeps the pointer inside. Owner events are
    // True, so the application's own windows receive pointer events as usual, and the asynchronous
    // modes keep event delivery from freezing. None leaves the cursor unchanged.
    int status = XGrabPointer(x, xid, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync, GrabModeAsync, xid,
        None, CurrentTime);
    XFlush(x);
    return status;
}

bool grabMayPass(int status) { return status == AlreadyGrabbed || status == GrabNotViewable || status == GrabFrozen; }

} // namespace kiosk_detail

// Makes a single attempt, without the retries of enforceKioskOnDesktop, and turns the status into
// a reason; nullopt means the grab succeeded.
std::optional<std::string> confinePointer()
{
    int status = kiosk_detail::grabPointer();
    switch (status) {
    case kiosk_detail::kNoWindow:
        return std::string("no window to confine the pointer to");
    case kiosk_detail::kNotRealized:
        return std::string("the window is not realized yet");
    case kiosk_detail::kNotX11:
        return std::string("the display is not an X11 one, so the pointer cannot be confined");
    case GrabSuccess:
        return std::nullopt;
    case AlreadyGrabbed:
        return std::string("another client already holds the pointer");
    case GrabInvalidTime:
        return std::string("the grab time was invalid");
    case GrabNotViewable:
        return std::string("the window is not viewable");
    case GrabFrozen:
        return std::string("the pointer is frozen by another grab");
    default:
        return "XGrabPointer returned " + std::to_string(status);
    }
}

// Only forgets: no combination is unregistered and no pointer released. The blocked stream is left
// alone, so its listeners stay subscribed.
void resetDesktopKioskForTesting()
{
    auto& state = kiosk_detail::desktop();
    state.held.clear();
    state.confined = false;
    state.fullscreen = {};
    setNotificationsSuppressed(false);
}

// Wraps the system calls so that failures come back as negative errno values. An open that fails
// with ENOENT, 2 on Linux, answers -2, and callers negate it again before passing it to
// consoleErrorText.
CVConsoleDevice realConsoleDevice()
{
    CVConsoleDevice device;
    device.open = [](const std::string& path, int flags) {
        // In test mode the real console is never opened. The check comes before the counter, so
        // realConsoleOpenCount shows whether a test got through to it.
        if (isTestMode())
            return -ENODEV;
        ++kiosk_detail::realOpens();
        int fd = ::open(path.c_str(), flags);
        return fd >= 0 ? fd : -errno;
    };
    device.ioctl = [](int fd, unsigned long request, unsigned long argument) {
        int result = ::ioctl(fd, request, argument);
        return result >= 0 ? result : -errno;
    };
    device.close = [](int fd) { ::close(fd); };
    return device;
}

int realConsoleOpenCount() { return kiosk_detail::realOpens(); }

void setConsoleDevice(CVConsoleDevice device) { kiosk_detail::console().device = std::move(device); }

// Takes a positive errno and an action phrased to follow "to" or "not". Error 5 with "lock the
// console switch" gives "Could not lock the console switch (errno 5)."
std::string consoleErrorText(int error, const std::string& action)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
        return "There is no virtual terminal on this machine, so there is nothing to " + action
            + ". That is a container or a device booted without one, and it is not a permissions problem.";
    case EPERM:
        return "Not allowed to " + action
            + ". This needs CAP_SYS_TTY_CONFIG, which the generated systemd unit grants and a shell does not: run the application as "
              "the unit does, or add the capability to it.";
    case EACCES:
        return "Not allowed to open the console to " + action
            + ". The device node belongs to root and to the tty group; the generated systemd unit runs where it can be opened.";
    default:
        return "Could not " + action + " (errno " + std::to_string(error) + ").";
    }
}

Value consoleKioskEnforceHandler(Value)
{
    using namespace kiosk_detail;
    auto& state = console();
    const auto& layer = device();
    Value unheld = Value::object();
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal, and O_CLOEXEC
    // keeps the descriptor out of programs it starts.
    int fd = layer.open(kConsolePath, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Without a descriptor neither part can be tried, so both are reported with the same text.
        std::string text = consoleErrorText(-fd, "open /dev/tty0");
        unheld[kSwitchPart] = text;
        unheld[kTextModePart] = text;
    } else {
        // The two requests are independent: if the switch lock is refused and graphics mode
        // succeeds, only the first appears in "unheld", "held" is false and the degradation code
        // is set, yet the graphics flag still makes release restore text mode.
        if (int result = layer.ioctl(fd, VT_LOCKSWITCH, 0); result < 0)
            unheld[kSwitchPart] = consoleErrorText(-result, "lock the console switch");
        else
            state.switchLocked = true;
        if (int result = layer.ioctl(fd, KDSETMODE, KD_GRAPHICS); result < 0)
            unheld[kTextModePart] = consoleErrorText(-result, "stop the console drawing");
        else
            state.graphicsMode = true;
        // The lock and the display mode stay in force after closing, so no descriptor is kept;
        // release opens the console anew.
        layer.close(fd);
        // Called after the flags are set, because it installs the signal sources only if one of
        // them is true.
        armExitRestore();
    }
    bool held = unheld.empty();
    Value answer = Value::object();
    answer["held"] = held;
    answer["unheld"] = std::move(unheld);
    auto code = kioskDegradationCode(held ? CVKioskDegradation::none : CVKioskDegradation::bindingMissing);
    answer["code"] = code ? Value(*code) : Value(nullptr);
    return answer;
}

Value consoleKioskReleaseHandler(Value)
{
    using namespace kiosk_detail;
    auto& state = console();
    // Makes repeated calls harmless, which matters because a signal, the exit handler and
    // "kiosk.release" can each end up here.
    if (!state.switchLocked && !state.graphicsMode)
        return true;
    const auto& layer = device();
    int fd = layer.open(kConsolePath, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The flags stay set when the console cannot be opened, so a later call, at the latest the one
    // at exit, tries again.
    if (fd < 0)
        return true;
    if (state.switchLocked) {
        layer.ioctl(fd, VT_UNLOCKSWITCH, 0);
        state.switchLocked = false;
    }
    if (state.graphicsMode) {
        layer.ioctl(fd, KDSETMODE, KD_TEXT);
        state.graphicsMode = false;
    }
    layer.close(fd);
    // With nothing held any more, SIGTERM and SIGINT need not go through onTerminatingSignal; the
    // next enforcement installs the sources again.
    removeSignalSources();
    return true;
}

void restoreConsoleAtExit() { consoleKioskReleaseHandler(nullptr); }

bool consoleSwitchLocked() { return kiosk_detail::console().switchLocked; }

bool consoleGraphicsMode() { return kiosk_detail::console().graphicsMode; }

// Clears the record without touching the console. atexitInstalled is kept because the exit handler
// remains registered; with both flags false it does nothing.
void resetConsoleKioskForTesting()
{
    auto& state = kiosk_detail::console();
    kiosk_detail::removeSignalSources();
    state.switchLocked = false;
    state.graphicsMode = false;
    state.device.reset();
}

void registerKioskBindings(DesktopContext& context)
{
    context.registerMethod("kiosk.enforce", kiosk_detail::consoleEnforce);
    context.registerMethod("kiosk.release", kiosk_detail::consoleRelease);
}

// Uses the same method names as registerKioskBindings, but the answers differ: here enforcement
// reports "blocked", "unenforced", "fullscreen", "confined" and "notificationsSuppressed", while
// the console version reports "held", "unheld" and "code".
void registerDesktopKioskBindings(DesktopContext& context)
{
    context.registerMethod("kiosk.enforce", kiosk_detail::desktopEnforce);
    context.registerMethod("kiosk.release", kiosk_detail::desktopRelease);
}

} // namespace cv
