/*
 * Checks which native bindings device registration puts in place, in what order, and what a
 * repeated registration leaves alone. Most of the tests call registerDeviceBindings directly, some
 * with a recording registrar and a fake desktop step; one goes through the desktop's binding table
 * with no desktop capabilities. The registry, the hold handler, the provider and the desktop
 * context are shared by the whole process, so they are reset between tests. The last test covers
 * the application's permission rule on its own.
 */
#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_ui/desktop/BindingTable.h"
#include "corvane_ui/desktop/setup/DesktopSetup.h"
#include "corvane_ui/devices/DeviceBindings.h"
#include "corvane_ui/devices/SystemInfo.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace cv {
namespace {

// What the desktop's association and login-item registrations put in place, in their order.
const std::vector<std::string> kDesktopMethods { "associations.register", "associations.unregister",
    "associations.handlerFor", "launchAtLogin.isEnabled", "launchAtLogin.setEnabled" };

// Compared element by element, so a new method has to be added at the place where it is
// registered. With the 5 desktop names these 28 make the 33 checked below.
const std::vector<std::string> kDeviceMethods { "device.capabilityManifest", "device.health", "device.watchdog.arm",
    "device.watchdog.heartbeat", "device.fleet.provision", "device.diagnostics.collect", "device.serial.ports",
    "device.serial.open", "device.serial.write", "device.serial.read", "device.serial.close", "device.usb.devices",
    "device.usb.open", "device.usb.claim", "device.usb.write", "device.usb.read", "device.usb.close",
    "bluetooth.isEnabled", "bluetooth.scanDevices", "bluetooth.adapters", "bluetooth.devices", "bluetooth.pair",
    "bluetooth.connect", "bluetooth.disconnect", "bluetooth.forget", "nfc.isAvailable", "nfc.readTag", "nfc.writeTag" };

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NativeBindingRegistry::instance().clearForTesting();
        resetDeviceBindingsForTesting();
    }
    void TearDown() override
    {
        resetDeviceBindingsForTesting();
        NativeBindingRegistry::instance().clearForTesting();
    }
    // Registers like the registry does and remembers the order.
    BindingRegistrar recorder()
    {
        // The returned function refers to the fixture, so it must not be called after the test has
        // ended.
        return [this](const std::string& name, NativeBindingHandler handler) {
            m_order.push_back(name);
            registerNativeBinding(name, std::move(handler));
        };
    }
    std::function<void()> desktop()
    {
        // Registers through recorder() too, so the desktop names land in the same list and their
        // place before the device names can be checked. The counter shows whether the step ran
        // again.
        return [this] {
            ++m_desktopRuns;
            for (const std::string& name : kDesktopMethods)
                recorder()(name, [](Value) -> Task<Value> { co_return true; });
        };
    }

    // Must be declared before m_homeEnv, whose initializer reads its path.
    testing::TemporaryDirectory m_home { "cv-registration-home" };
    testing::ScopedEnv m_homeEnv { "HOME", m_home.path() };
    std::vector<std::string> m_order;
    int m_desktopRuns = 0;
};

TEST_F(RegistrationTest, RegistersEveryMethodInItsOrder)
{
    registerDeviceBindings(desktop(), recorder());
    std::vector<std::string> expected = kDesktopMethods;
    expected.insert(expected.end(), kDeviceMethods.begin(), kDeviceMethods.end());
    EXPECT_EQ(m_order, expected);
    EXPECT_EQ(m_order.size(), 33u);
    for (const std::string& name : expected)
        EXPECT_TRUE(hasNativeBinding(name)) << name;
    EXPECT_FALSE(hasNativeBinding("permissions.isGranted"));
    EXPECT_FALSE(hasNativeBinding("permissions.request"));
    // The cast works on a pointer so that another provider type gives null and a failed check, not
    // an exception.
    EXPECT_NE(dynamic_cast<CVLinuxSystemInfo*>(&systemInfo()), nullptr);
    // The default handler returns the reason it is given and also stores it where diagnostics
    // reads it; both effects are checked.
    ASSERT_TRUE(holdHandler());
    EXPECT_EQ(holdHandler()("why"), "why");
    EXPECT_EQ(diagnosticsHoldReason().value(), "why");
}

TEST_F(RegistrationTest, ASecondCallRegistersNothing)
{
    registerDeviceBindings(desktop(), recorder());
    auto provider = systemInfoProvider();
    // Replaces one early and one late method with markers. Were the second call to register
    // anything again, a real handler would answer in place of the marker.
    registerNativeBindingSync("device.health", [](Value) { return Value("sentinel"); });
    registerNativeBindingSync("bluetooth.pair", [](Value) { return Value("sentinel"); });
    setHoldHandler([](const std::string&) { return std::string("later"); });

    registerDeviceBindings(desktop(), recorder());
    EXPECT_EQ(m_desktopRuns, 1);
    EXPECT_EQ(m_order.size(), 33u);
    // Compares the shared pointers, so even an equal but newly built provider would fail.
    EXPECT_EQ(systemInfoProvider(), provider);
    EXPECT_EQ(holdHandler()("x"), "later");
    EXPECT_EQ(callNativeBinding<Value>("device.health").result(), "sentinel");
    EXPECT_EQ(callNativeBinding<Value>("bluetooth.pair").result(), "sentinel");
}

TEST_F(RegistrationTest, KeepsAHoldHandlerAlreadyInPlace)
{
    setHoldHandler([](const std::string&) { return std::string("mine"); });
    registerDeviceBindings();
    EXPECT_EQ(holdHandler()("x"), "mine");
    // The test's handler stores nothing, so a reason here would mean that the default one had run.
    EXPECT_EQ(diagnosticsHoldReason().value(), std::nullopt);
}

TEST_F(RegistrationTest, DeviceRootsPointTheListingsAtFixtures)
{
    testing::TemporaryDirectory sysfs("cv-registration-sysfs");
    testing::TemporaryDirectory dev("cv-registration-dev");
    std::filesystem::create_directories(sysfs.path() + "/2-1");
    // The ids are hexadecimal text with a newline: abcd is 10 * 4096 + 11 * 256 + 12 * 16 + 13 =
    // 43981.
    std::ofstream(sysfs.path() + "/2-1/idVendor") << "abcd\n";
    std::ofstream(sysfs.path() + "/2-1/idProduct") << "0001\n";
    std::ofstream(dev.path() + "/ttyACM3") << "";
    // The first root replaces the USB listing's directory and the second the serial one. The
    // second has no serial/by-id, so the port appears under its node name.
    setDeviceRoots({ sysfs.path(), dev.path() });
    registerDeviceBindings();
    EXPECT_EQ(callNativeBinding<Value>("device.usb.devices").result(),
        parseValue(R"([{"path":"2-1","vendorId":43981,"productId":1}])"));
    EXPECT_EQ(callNativeBinding<Value>("device.serial.ports").result(),
        Value::array({ { { "path", dev.path() + "/ttyACM3" }, { "name", "ttyACM3" } } }));
}

TEST_F(RegistrationTest, WithoutADesktopTheTableRegistersEveryDeviceMethodAndNoPermission)
{
    DesktopContext::resetForTesting();
    DesktopContext& context = desktopContext();
    // With no GTK, X11 or session bus the call below returns false, yet the device methods must
    // still be registered.
    context.injectCapabilities({ .gtkReady = false, .x11 = false, .sessionBus = false });
    context.hooks = applicationDesktopHooks();
    EXPECT_FALSE(loadLinuxNativeBindings(context));
    const std::vector<std::string>& registered = context.registered();
    // The desktop's association and login-item methods come first.
    std::vector<std::string> expected = kDesktopMethods;
    expected.insert(expected.end(), kDeviceMethods.begin(), kDeviceMethods.end());
    // The table may register more than the expected names, so only the start of the list is
    // compared; this check keeps that range inside it.
    ASSERT_GE(registered.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(registered.begin(), registered.begin() + expected.size()), expected);
    for (const std::string& name : expected)
        EXPECT_TRUE(hasNativeBinding(name)) << name;
    EXPECT_FALSE(hasNativeBinding("permissions.isGranted"));
    EXPECT_FALSE(hasNativeBinding("permissions.request"));
    EXPECT_EQ(context.steps.front(), "devices");

    // A later run of the table (the desktop still absent) registers no device method again.
    std::size_t before = registered.size();
    loadLinuxNativeBindings(context);
    // Only names added by the second run are looked at. Other bindings may appear again, but no
    // device method.
    for (std::size_t i = before; i < context.registered().size(); ++i)
        EXPECT_EQ(std::find(kDeviceMethods.begin(), kDeviceMethods.end(), context.registered()[i]), kDeviceMethods.end());
    // The context outlives the test, so the capabilities and hooks injected here would otherwise
    // reach later ones.
    DesktopContext::resetForTesting();
}

// The application's permissions hook is the table's rule: a known name is granted without any
// device behind it (the test machine has no camera or microphone).
TEST_F(RegistrationTest, TheApplicationGrantsEveryKnownPermissionWhateverTheHardware)
{
    DesktopHooks hooks = applicationDesktopHooks();
    // The mixed spellings show that names are matched without regard to case.
    for (const char* name : { "Camera", "microphone", "SCREEN", "clipboard", "allfiles" })
        EXPECT_TRUE(hooks.permissionGranted(Value { { "permission", name } })) << name;
    // An unknown name, a missing one, and a bare string in place of an object are all refused; the
    // last holds a known name but not under the permission key.
    for (const Value& argument : { Value { { "permission", "gps" } }, Value::object(), Value("camera") })
        EXPECT_FALSE(hooks.permissionGranted(argument)) << argument.dump();
}

} // namespace
} // namespace cv
