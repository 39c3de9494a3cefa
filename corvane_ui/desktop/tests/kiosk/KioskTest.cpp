// The kiosk input lock: the console variant through a recording device layer (never the real console),
// and the desktop variant on the suite's X server with openbox, xdotool and a second grabbing client.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/Environment.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_ui/desktop/BindingTable.h"
#include "corvane_ui/desktop/GlobalShortcuts.h"
#include "corvane_ui/desktop/Kiosk.h"
#include "corvane_ui/desktop/Notifications.h"
#include "corvane_ui/desktop/tests/support/DesktopHarness.h"

#include <gtest/gtest.h>

#include <linux/kd.h>
#include <linux/vt.h>

#include <cerrno>
#include <csignal>
#include <fstream>

namespace cv {
namespace {

using namespace std::chrono_literals;

// A console that answers as told and records every call.
struct FakeConsole {
    // Zero lets the open succeed. Any other value is a positive errno, which the open lambda
    // returns negated.
    int openError = 0;
    // Positive errno by request number. A request without an entry succeeds, so a test names only
    // the steps it wants refused, and may change them between two handler calls.
    std::map<unsigned long, int> ioctlErrors;
    // Holds failed calls too: the open and ioctl lambdas record before they choose their answer.
    std::vector<std::string> calls;

    // The lambdas capture this object's address, so it must neither move nor die while the
    // returned layer can still be called. They also read the error settings afresh on each call.
    CVConsoleDevice layer()
    {
        return CVConsoleDevice {
            .open = [this](const std::string& path, int) {
                calls.push_back("open " + path);
                // With openError at EACCES (13) the caller gets -13. The 7 is just a descriptor
                // that looks valid; the other two lambdas ignore the descriptor they are given.
                return openError ? -openError : 7;
            },
            .ioctl = [this](int, unsigned long request, unsigned long argument) {
                // The argument is written in decimal, so KDSETMODE with KD_GRAPHICS (1) reads
                // "KDSETMODE 1" and with KD_TEXT (0) "KDSETMODE 0".
                calls.push_back(name(request) + " " + std::to_string(argument));
                auto it = ioctlErrors.find(request);
                return it == ioctlErrors.end() ? 0 : -it->second;
            },
            .close = [this](int) { calls.push_back("close"); },
        };
    }
    static std::string name(unsigned long request)
    {
        switch (request) {
        case VT_LOCKSWITCH: return "VT_LOCKSWITCH";
        case VT_UNLOCKSWITCH: return "VT_UNLOCKSWITCH";
        case KDSETMODE: return "KDSETMODE";
        // A request outside the three named ones shows up as its number, so an unexpected ioctl
        // breaks the comparison of calls in a readable way.
        default: return std::to_string(request);
        }
    }
};

// The lock flags and the device layer are reached through free functions and outlive a test, so
// the fixture resets them before and after each one.
class ConsoleKioskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetConsoleKioskForTesting();
        setConsoleDevice(console.layer());
    }
    void TearDown() override { resetConsoleKioskForTesting(); }
    FakeConsole console;
};

TEST_F(ConsoleKioskTest, HeldLockAndItsRelease)
{
    EXPECT_EQ(dumpValue(consoleKioskEnforceHandler(nullptr)), R"({"held":true,"unheld":{},"code":null})");
    // The device is opened and closed within the one call, so no descriptor is kept while the lock
    // is held. A release has to open the console again, and that open can fail on its own.
    EXPECT_EQ(console.calls, (std::vector<std::string> { "open /dev/tty0", "VT_LOCKSWITCH 0", "KDSETMODE 1", "close" }));
    EXPECT_TRUE(consoleSwitchLocked());
    EXPECT_TRUE(consoleGraphicsMode());
    console.calls.clear();

    // The exit-time restore undoes it once, however many paths run it.
    restoreConsoleAtExit();
    // The first restore cleared both flags, so this one and the release handler after it find
    // nothing to undo. The four calls expected below all come from the first restore, and the
    // handler still answers true.
    restoreConsoleAtExit();
    EXPECT_EQ(consoleKioskReleaseHandler(nullptr), true);
    EXPECT_EQ(console.calls, (std::vector<std::string> { "open /dev/tty0", "VT_UNLOCKSWITCH 0", "KDSETMODE 0", "close" }));
    EXPECT_FALSE(consoleSwitchLocked());
    EXPECT_FALSE(consoleGraphicsMode());
}

TEST_F(ConsoleKioskTest, ATerminatingSignalRestoresTheConsoleThenShutsDown)
{
    int shutdowns = 0;
    DesktopContext::resetForTesting();
    DesktopHooks hooks;
    hooks.shutdown = [&] { ++shutdowns; };
    // The counting hook has to be in place before the signal is raised, or the shutdown would not
    // be seen here.
    desktopContext().hooks = withDesktopDefaults(std::move(hooks));
    consoleKioskEnforceHandler(nullptr);
    // Drops what the enforcement recorded, so that the comparison below covers the restore alone.
    console.calls.clear();
    ::raise(SIGTERM);
    // The hook is awaited on the main loop instead of being checked straight after the raise,
    // since the shutdown may need a turn of the loop.
    EXPECT_TRUE(cv::testing::runLoopUntil([&] { return shutdowns == 1; }));
    // Plays the exit that follows the signal. As the console is already restored, it must add no
    // calls to the list.
    restoreConsoleAtExit();
    EXPECT_EQ(console.calls, (std::vector<std::string> { "open /dev/tty0", "VT_UNLOCKSWITCH 0", "KDSETMODE 0", "close" }));
    // The hook refers to the local counter, so the context is reset before that counter goes out
    // of scope.
    DesktopContext::resetForTesting();
}

TEST_F(ConsoleKioskTest, EveryFailingStepIsExplained)
{
    // The function takes a positive errno and a phrase for the step, which it fits into the
    // sentence. The texts expected below are built from the same phrases.
    const std::string eacces = consoleErrorText(EACCES, "open /dev/tty0");
    EXPECT_EQ(eacces, "Not allowed to open the console to open /dev/tty0. The device node belongs to root and to the tty group; the "
                      "generated systemd unit runs where it can be opened.");
    console.openError = EACCES;
    Value refused = consoleKioskEnforceHandler(Value::array());
    // Both steps need the open device, so one refused open puts the same text under both and sets
    // the code.
    EXPECT_EQ(refused, (Value { { "held", false }, { "unheld", { { "the virtual terminal switch", eacces }, { "the console text mode", eacces } } },
                           { "code", "CV-KIOSK-007" } }));
    EXPECT_FALSE(consoleSwitchLocked());
    EXPECT_FALSE(consoleGraphicsMode());
    console.calls.clear();
    consoleKioskReleaseHandler(nullptr);
    // No flag was set by the refused enforcement, so the release does not even open the device.
    EXPECT_TRUE(console.calls.empty()) << "nothing to undo";

    // The switch lock refused, the mode changed: one entry, and the release only sets text mode.
    console.openError = 0;
    // A refused switch lock does not stop the mode change. The answer says not held because one
    // step failed, yet the graphics mode is on and must be undone later.
    console.ioctlErrors[VT_LOCKSWITCH] = EPERM;
    Value partial = consoleKioskEnforceHandler(nullptr);
    EXPECT_EQ(partial["held"], false);
    EXPECT_EQ(partial["unheld"], (Value { { "the virtual terminal switch", consoleErrorText(EPERM, "lock the console switch") } }));
    EXPECT_EQ(partial["code"], "CV-KIOSK-007");
    console.calls.clear();
    consoleKioskReleaseHandler(nullptr);
    // Each undo depends on its own flag: VT_UNLOCKSWITCH is absent because that lock was never
    // taken.
    EXPECT_EQ(console.calls, (std::vector<std::string> { "open /dev/tty0", "KDSETMODE 0", "close" }));

    // A failing open during the release leaves the flags for a later try.
    console.ioctlErrors.clear();
    consoleKioskEnforceHandler(nullptr);
    console.openError = EIO;
    consoleKioskReleaseHandler(nullptr);
    // The flag must survive the failed open. Were it cleared, the next release would skip the
    // unlock and the console would stay locked.
    EXPECT_TRUE(consoleSwitchLocked());
    console.openError = 0;
    consoleKioskReleaseHandler(nullptr);
    EXPECT_FALSE(consoleSwitchLocked());

    // ENODEV shares the text of ENOENT, EPERM speaks of the missing capability where EACCES above
    // spoke of the device node, and an errno without a text of its own, such as EIO (5), gives the
    // general sentence with its number.
    const std::vector<std::pair<int, std::string>> texts = {
        { ENOENT, "There is no virtual terminal on this machine, so there is nothing to lock it. That is a container or a device booted without "
                  "one, and it is not a permissions problem." },
        { ENODEV, consoleErrorText(ENOENT, "lock it") },
        { EPERM, "Not allowed to lock it. This needs CAP_SYS_TTY_CONFIG, which the generated systemd unit grants and a shell does not: run the "
                 "application as the unit does, or add the capability to it." },
        { EIO, "Could not lock it (errno 5)." },
    };
    for (auto& [error, text] : texts)
        EXPECT_EQ(consoleErrorText(error, "lock it"), text) << error;
}

TEST_F(ConsoleKioskTest, TheRealLayerNeverOpensTheConsoleUnderTest)
{
    // Asserted, not expected: outside test mode the next lines could reach the machine's own
    // console, so the test must stop here.
    ASSERT_TRUE(isTestMode());
    // Replaces the fake layer that SetUp installed.
    setConsoleDevice(realConsoleDevice());
    Value answer = consoleKioskEnforceHandler(nullptr);
    // Under test the real layer answers with ENODEV, so both steps report that there is no virtual
    // terminal.
    std::string none = consoleErrorText(ENODEV, "open /dev/tty0");
    EXPECT_EQ(answer["unheld"], (Value { { "the virtual terminal switch", none }, { "the console text mode", none } }));
    // The texts alone could also come from a machine that has no console. The count shows that the
    // open was never tried.
    EXPECT_EQ(realConsoleOpenCount(), 0);
}

// The desktop variant on the suite's X server, with openbox for full screen.
class DesktopKioskTest : public cv::testing::DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        requireDisplay();
        // Without a display the test is skipped, and neither the resets nor the bindings below are
        // run.
        if (IsSkipped())
            return;
        ShortcutGrabs::resetForTesting();
        CVGlobalShortcuts::resetForTesting();
        resetDesktopKioskForTesting();
        auto& context = desktopContext();
        // The kiosk gives up its combinations through the "shortcuts.unregister" binding, so the
        // shortcut bindings must be registered along with its own.
        registerGlobalShortcutBindings(context);
        registerDesktopKioskBindings(context);
        registerNotificationBindings();
    }
    void TearDown() override
    {
        if (!IsSkipped()) {
            // Runs even when a test stopped halfway, so that no grab or confined pointer is left
            // on the X server for the next one. It comes before the resets, which drop the state
            // the release works from.
            auto released = releaseKioskOnDesktop();
            cv::testing::runUntilDone(released);
        }
        resetDesktopKioskForTesting();
        ShortcutGrabs::resetForTesting();
        CVGlobalShortcuts::resetForTesting();
        DesktopTest::TearDown();
    }
    static void registerNotificationBindings()
    {
        // "notifications.sendLocal" answers none while the kiosk silences it.
        registerNativeBinding("notifications.sendLocal", [](Value) -> Task<Value> {
            // Asked anew on each send, so a release takes effect with the very next notification.
            if (notificationsSuppressed())
                co_return nullptr;
            co_return 1;
        });
    }

    // Runs the main loop until the task ends, for at most 30 seconds. A failed task is recorded as
    // a test failure and gives a null value, so tests that expect an error use callNativeBinding
    // directly.
    Value call(const std::string& method, Value argument)
    {
        auto task = callNativeBinding<Value>(method, std::move(argument));
        EXPECT_TRUE(cv::testing::runUntilDone(task, 30s)) << method;
        if (task.hasError())
            ADD_FAILURE() << cv::testing::failureOf(task);
        return task.hasError() ? Value() : task.result();
    }

    // A second client holding a grab until the returned process's input closes.
    using Holder = cv::testing::GrabHolder;
    // The first member of the result is the helper's answer, "held" or "refused" with the grab
    // status. Tests pass each holder to release() when done with it.
    Holder hold(std::vector<std::string> arguments) { return cv::testing::holdGrab(CV_GRAB_HOLDER, std::move(arguments)); }
    void release(Holder& holder) { cv::testing::releaseGrab(holder); }
};

TEST_F(DesktopKioskTest, FullEnforcementBlocksConfinesSilencesAndReleases)
{
    // openbox without its own key bindings, which would hold alt+tab.
    cv::testing::TemporaryDirectory config { "cv-kiosk-openbox" };
    // The stream is a temporary, closed at the end of the statement, so the file is fully written
    // before openbox reads it.
    std::ofstream(config / "rc.xml") << "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">"
                                       "<keyboard></keyboard><mouse></mouse></openbox_config>\n";
    cv::testing::OpenboxFixture openbox(config / "rc.xml");
    ASSERT_TRUE(openbox.running());
    cv::testing::MainWindowFixture window("kiosk");
    // X refuses a pointer grab on a window that is not viewable, so the test waits for the mapping
    // before it asks for confinement.
    ASSERT_TRUE(cv::testing::runLoopUntil([&] {
        GdkWindow* native = gtk_widget_get_window(window.widget());
        return native && gdk_window_is_viewable(native);
    }));
    std::vector<std::string> presses;
    // Listening starts before the enforcement, so no blocked press can be missed.
    auto listening = kioskBlockedPresses().listen([&](const std::string& combo) { presses.push_back(combo); });

    Value answer = call("kiosk.enforce", parseValue(R"({"combos":["alt+tab","ctrl+alt+delete"],"fullscreen":true,"confinePointer":true,
        "suppressNotifications":true})"));
    EXPECT_EQ(dumpValue(answer),
        R"({"blocked":["alt+tab","ctrl+alt+delete"],"unenforced":{},"fullscreen":true,"confined":true,"notificationsSuppressed":true})");
    auto holder = hold({ "pointer" });
    // Asks the X server itself through another client, where kioskPointerConfined() would only
    // give the kiosk's own view.
    EXPECT_EQ(holder.first, "refused 1") << "AlreadyGrabbed while confined";
    release(holder);
    EXPECT_EQ(cv::testing::runProgram({ "xdotool", "key", "alt+Tab" }).status, 0);
    EXPECT_TRUE(cv::testing::runLoopUntil([&] { return !presses.empty(); }));
    // The press is reported once and in the spelling of the request, "alt+tab", though xdotool was
    // given "alt+Tab".
    EXPECT_EQ(presses, (std::vector<std::string> { "alt+tab" }));
    EXPECT_EQ(call("notifications.sendLocal", Value { { "title", "t" }, { "body", "b" } }), nullptr);

    EXPECT_EQ(call("kiosk.release", nullptr), true);
    EXPECT_TRUE(ShortcutGrabs::instance().held().empty());
    EXPECT_FALSE(kioskPointerConfined());
    EXPECT_EQ(call("notifications.sendLocal", Value { { "title", "t" }, { "body", "b" } }), 1);
    auto after = hold({ "pointer" });
    // A second client can take the pointer again, so the release has reached the server as well as
    // the flag.
    EXPECT_EQ(after.first, "held");
    release(after);
}

TEST_F(DesktopKioskTest, CombinationsThatCannotBeBlockedAreListedAndTheRestGoesOn)
{
    // The mask 12 is Control (4) plus Mod1 (8), so this client holds the very ctrl+alt+k that the
    // kiosk asks for next.
    auto holder = hold({ "key", "k", "12" });
    ASSERT_EQ(holder.first, "held");
    Value answer = call("kiosk.enforce", parseValue(R"({"combos":["ctrl+alt+k","ctrl+alt","ctrl+j"],"suppressNotifications":true})"));
    EXPECT_EQ(answer["blocked"], Value::array({ "ctrl+j" }));
    // Error 10 is BadAccess, which X gives when another client has grabbed the same key and
    // modifiers. The entry "ctrl+alt" fails for a different reason: it names no key to grab.
    EXPECT_EQ(answer["unenforced"],
        (Value { { "ctrl+alt+k", "The X server refused the grab (error 10); another application probably holds that shortcut." },
            { "ctrl+alt", "An accelerator needs a key; \"ctrl+alt\" is only modifiers." } }));
    EXPECT_EQ(answer["notificationsSuppressed"], true);
    release(holder);

    // Enforcing nothing releases what was held and turns everything off.
    EXPECT_EQ(dumpValue(call("kiosk.enforce", Value::object())),
        R"({"blocked":[],"unenforced":{},"fullscreen":false,"confined":false,"notificationsSuppressed":false})");
    EXPECT_TRUE(ShortcutGrabs::instance().held().empty());

    // Combos of the wrong kind fail after the release ran.
    call("kiosk.enforce", parseValue(R"({"combos":["ctrl+j"],"suppressNotifications":true})"));
    // Called without call(), which would count the expected error as a test failure.
    auto wrong = callNativeBinding<Value>("kiosk.enforce", parseValue(R"({"combos":"x"})"));
    ASSERT_TRUE(cv::testing::runUntilDone(wrong));
    EXPECT_EQ(cv::testing::failureOf(wrong).rfind("Type error: ", 0), 0u) << cv::testing::failureOf(wrong);
    // The earlier ctrl+j is gone although the new request failed: a bad request ends with nothing
    // enforced, not with the previous state.
    EXPECT_TRUE(ShortcutGrabs::instance().held().empty());
    EXPECT_FALSE(notificationsSuppressed());
}

TEST_F(DesktopKioskTest, ConfinementNeedsAShownWindow)
{
    // With no main window the function returns its reason as text.
    EXPECT_EQ(confinePointer(), "no window to confine the pointer to");
    cv::testing::MainWindowFixture hidden("kiosk", false);
    // The request itself succeeds; the missing confinement shows only in the answer's field.
    Value answer = call("kiosk.enforce", Value { { "confinePointer", true } });
    EXPECT_EQ(answer["confined"], false);
    EXPECT_FALSE(kioskPointerConfined());
}

TEST_F(DesktopKioskTest, AReleaseGoesOnPastAFailingUnregister)
{
    cv::testing::MainWindowFixture window("kiosk");
    ASSERT_TRUE(cv::testing::runLoopUntil([&] {
        GdkWindow* native = gtk_widget_get_window(window.widget());
        return native && gdk_window_is_viewable(native);
    }));
    Value answer = call("kiosk.enforce", parseValue(R"({"combos":["ctrl+j","ctrl+l"],"confinePointer":true,"suppressNotifications":true})"));
    ASSERT_EQ(answer["confined"], true);
    int attempts = 0;
    // Takes the place of the registered binding. The first call throws before it touches a grab,
    // and later calls go on to the real unregister method.
    registerNativeBinding("shortcuts.unregister", [&attempts](Value argument) -> Task<Value> {
        ++attempts;
        if (attempts == 1)
            throw StateError("the worker is busy");
        return ShortcutGrabs::instance().unregisterMethod(std::move(argument));
    });
    auto released = callNativeBinding<Value>("kiosk.release", nullptr);
    ASSERT_TRUE(cv::testing::runUntilDone(released));
    // The first failure is kept and handed to the caller only after the remaining steps have run,
    // so the caller learns of it without the kiosk staying half enforced.
    EXPECT_EQ(cv::testing::failureOf(released), "Bad state: the worker is busy");
    EXPECT_EQ(attempts, 2) << "the second combination was still released";
    EXPECT_FALSE(kioskPointerConfined());
    EXPECT_FALSE(notificationsSuppressed());
    // The pointer was confined when the unregister failed, so a grab by another client shows that
    // this later step was carried out too.
    auto holder = hold({ "pointer" });
    EXPECT_EQ(holder.first, "held");
    release(holder);
}

} // namespace
} // namespace cv
