// The binding table's order and its once-per-process rules, with an injected probe and a recording
// registrar.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_ui/desktop/BindingTable.h"
#include "corvane_ui/desktop/tests/support/DesktopHarness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace cv {
namespace {

using testing::DesktopTest;
using Names = std::vector<std::string>;

// Calls loadLinuxNativeBindings with made-up capabilities and checks which steps ran, which names
// were registered in what order, and what a repeated call does. The fixture puts a registrar into
// the shared desktop context that notes each name and then forwards it to the real registry, so a
// test can check the order and also call the handlers. The device and media hooks count their
// runs. Capabilities must be injected before the load, since they decide which steps it takes.
const Names kDesktopSteps = { "clipboard", "screen and notifications", "window methods", "shortcuts", "desktop kiosk",
    "menu bar", "printing", "dialogs", "drag and drop", "tray", "window visibility", "deep links and permissions" };

// Compared element by element, so a new method belongs at the position where its step registers
// it. The order follows the steps above, with kiosk.enforce and kiosk.release coming from the
// "desktop kiosk" step.
const Names kTableMethods = { "clipboard.copy", "clipboard.paste", "clipboard.writeSelection", "clipboard.readSelection",
    "screen.geometry", "notifications.sendLocal", "window.setTitle", "window.setSize", "window.maximize", "window.minimize",
    "window.restore", "display.enterFullscreen", "display.exitFullscreen", "shortcuts.register", "shortcuts.unregister",
    "kiosk.enforce", "kiosk.release", "menus.setApplicationMenu", "printing.toFile", "printing.print", "dialogs.openFile",
    "dialogs.saveFile", "dialogs.chooseDirectory", "media.pick", "dialogs.message", "dragDrop.accept", "dragDrop.stop", "tray.show",
    "tray.hide", "window.hide", "window.show", "deepLinks.initial", "permissions.isGranted",
    "permissions.request" };

class BindingTable : public DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        auto& context = desktopContext();
        // The name is noted before the handler is moved on. Without the forwarding call, recorded
        // would fill up but hasNativeBinding and callNativeBinding would find nothing.
        context.registrar = [this](const std::string& name, NativeBindingHandler handler) {
            recorded.push_back(name);
            registerNativeBinding(name, std::move(handler));
        };
        DesktopHooks hooks;
        // The counter rises on every run, but the method is registered on the first one only, so
        // recorded holds "device.test" once even when a test loads three times.
        hooks.registerDeviceBindings = [this](const DesktopRegistrar& registrar) {
            ++deviceRuns;
            if (deviceRuns == 1)
                registrar("device.test", [](Value) -> Task<Value> { co_return true; });
        };
        // Answering false registers nothing and does not end the load: the "fonts" step still
        // follows "media".
        hooks.registerMediaBindings = [this] {
            ++mediaRuns;
            return false;
        };
        context.hooks = withDesktopDefaults(std::move(hooks));
    }

    Names recorded;
    int deviceRuns = 0;
    int mediaRuns = 0;
};

TEST_F(BindingTable, WithoutADesktopAnswersFalseRegistersNoDesktopMethodAndTriesAgainLater)
{
    auto& context = desktopContext();
    // A session bus alone must not bring in the tray or any other desktop step.
    context.injectCapabilities({ .gtkReady = false, .x11 = false, .sessionBus = true });
    EXPECT_FALSE(loadLinuxNativeBindings(context));
    // The "console kiosk" step stands in for the desktop steps, so the two kiosk methods exist
    // even without a display.
    EXPECT_EQ(context.steps, (Names { "devices", "media", "fonts", "console kiosk" }));
    EXPECT_EQ(recorded, (Names { "device.test", "fonts.faces", "fonts.read", "kiosk.enforce", "kiosk.release" }));
    EXPECT_TRUE(hasNativeBinding("fonts.faces"));
    EXPECT_FALSE(hasNativeBinding("window.show"));
    EXPECT_TRUE(hasNativeBinding("device.test"));

    // Still absent: the same steps again, and still false.
    EXPECT_FALSE(loadLinuxNativeBindings(context));
    // A count of 2 shows that a false answer is not remembered: the second call ran the steps
    // again.
    EXPECT_EQ(mediaRuns, 2);

    // Once the desktop is there, a later call registers the desktop rows.
    context.injectCapabilities({ .gtkReady = true, .x11 = true, .sessionBus = true });
    // Steps pile up over the calls, so they are cleared to compare the third run by itself.
    context.steps.clear();
    EXPECT_TRUE(loadLinuxNativeBindings(context));
    Names expected = { "devices", "media", "fonts" };
    expected.insert(expected.end(), kDesktopSteps.begin(), kDesktopSteps.end());
    EXPECT_EQ(context.steps, expected);
    EXPECT_TRUE(hasNativeBinding("window.show"));
    // The failed loads count too: two without a desktop and one with it.
    EXPECT_EQ(deviceRuns, 3);
    EXPECT_EQ(mediaRuns, 3);
}

TEST_F(BindingTable, EverythingPresentRegistersTheRowsInTableOrder)
{
    auto& context = desktopContext();
    context.injectCapabilities({ .gtkReady = true, .x11 = true, .sessionBus = true });
    ASSERT_TRUE(loadLinuxNativeBindings(context));
    // The device and font methods come before the table's rows. The media hook adds no name
    // between them.
    Names expected = { "device.test", "fonts.faces", "fonts.read" };
    expected.insert(expected.end(), kTableMethods.begin(), kTableMethods.end());
    EXPECT_EQ(recorded, expected);
    EXPECT_EQ(context.registered(), expected);
    // The console step must be absent here, because the "desktop kiosk" step already registers the
    // same two names.
    EXPECT_EQ(std::find(context.steps.begin(), context.steps.end(), "console kiosk"), context.steps.end());
    // Never registered on Linux.
    EXPECT_FALSE(hasNativeBinding("window.open"));
    EXPECT_FALSE(hasNativeBinding("share.text"));
}

TEST_F(BindingTable, ASecondCallAfterSuccessRegistersNothing)
{
    auto& context = desktopContext();
    context.injectCapabilities({ .gtkReady = true, .x11 = true, .sessionBus = false });
    ASSERT_TRUE(loadLinuxNativeBindings(context));
    // These are copies, so they keep the state after the first load while the later calls work on
    // the originals.
    auto before = recorded;
    auto steps = context.steps;
    EXPECT_TRUE(loadLinuxNativeBindings(context));
    EXPECT_TRUE(loadLinuxNativeBindings(context));
    EXPECT_EQ(recorded, before);
    EXPECT_EQ(context.steps, steps);
    // After a success even the device and media steps are skipped, unlike after a false answer,
    // where they run again.
    EXPECT_EQ(deviceRuns, 1);
    EXPECT_EQ(mediaRuns, 1);
}

TEST_F(BindingTable, TheTrayRowNeedsASessionBusAddressThatIsNotBlank)
{
    // An unset variable, an empty one and one of spaces all count as no bus.
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        { std::nullopt, false },
        { "", false },
        { "  ", false },
        { "unix:path=/run/user/1000/bus", true },
    };
    for (auto& [address, bus] : cases) {
        SCOPED_TRACE(address.value_or("(unset)"));
        // The variable holds this value until the end of the loop body, so both probes below see
        // it.
        testing::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", address);
        EXPECT_EQ(probeDesktopCapabilities().sessionBus, bus);

        // A context that has loaded once answers true without running its steps, so each row needs
        // a fresh one. The new context then gets a plain registrar, as this test does not look at
        // recorded.
        DesktopContext::resetForTesting();
        auto& context = desktopContext();
        context.registrar = [](const std::string& name, NativeBindingHandler handler) { registerNativeBinding(name, std::move(handler)); };
        // GTK and X11 are fixed to true and only the bus comes from the probe, so the tray row
        // depends on the address alone.
        context.injectCapabilities({ .gtkReady = true, .x11 = true, .sessionBus = probeDesktopCapabilities().sessionBus });
        ASSERT_TRUE(loadLinuxNativeBindings(context));
        bool trayRan = std::find(context.steps.begin(), context.steps.end(), "tray") != context.steps.end();
        EXPECT_EQ(trayRan, bus);
        if (!bus)
            EXPECT_FALSE(hasNativeBinding("tray.show"));
    }
}

TEST_F(BindingTable, DeepLinksInitialReadsTheLinkAtTheCallAndPermissionsShareOneHandler)
{
    auto& context = desktopContext();
    context.injectCapabilities({ .gtkReady = true, .x11 = true, .sessionBus = false });
    ASSERT_TRUE(loadLinuxNativeBindings(context));

    // The tasks here must be done as soon as the call returns, because no main loop runs in this
    // test.
    auto none = callNativeBinding<Value>("deepLinks.initial", Value::object());
    ASSERT_TRUE(none.isDone());
    EXPECT_TRUE(none.result().is_null());
    // The link is set after the load and after a first null answer. A handler that had copied it
    // at registration would still answer null below.
    initialDeepLink() = "/settings/about";
    auto link = callNativeBinding<Value>("deepLinks.initial");
    ASSERT_TRUE(link.isDone());
    EXPECT_EQ(link.result(), "/settings/about");

    // Both methods give the same answers: "Camera" is granted whatever its case, "location" is
    // refused.
    for (auto method : { "permissions.isGranted", "permissions.request" }) {
        auto camera = callNativeBinding<bool>(method, parseValue(R"({"permission": "Camera"})"));
        auto location = callNativeBinding<bool>(method, parseValue(R"({"permission": "location"})"));
        ASSERT_TRUE(camera.isDone() && location.isDone());
        EXPECT_TRUE(camera.result()) << method;
        EXPECT_FALSE(location.result()) << method;
    }
    // The device layer's rule takes over through the hook.
    context.hooks.permissionGranted = [](const Value&) { return false; };
    // The hook was replaced after registration, so the handler has to look it up at the call. The
    // same permission was granted a moment ago and is now refused.
    auto camera = callNativeBinding<bool>("permissions.request", parseValue(R"({"permission": "camera"})"));
    ASSERT_TRUE(camera.isDone());
    EXPECT_FALSE(camera.result());
}

} // namespace
} // namespace cv
