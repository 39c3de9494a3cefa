#include "HealthTestSupport.h"

#include "corvane_ui/devices/DeviceHealth.h"
#include "corvane_ui/devices/SystemInfo.h"

namespace cv {
namespace {

using DeviceBindingsTest = testing::DeviceTest;

TEST_F(DeviceBindingsTest, RegistersOnceInstallingTheLinuxProviderAndTheHoldHandler)
{
    std::vector<std::string> order;
    int desktopRuns = 0;
    auto recorder = [&](const std::string& name, NativeBindingHandler handler) {
        order.push_back(name);
        registerNativeBinding(name, std::move(handler));
    };
    registerDeviceBindings([&] { ++desktopRuns; order.push_back("(desktop)"); }, recorder);
    EXPECT_EQ(order, (std::vector<std::string> { "(desktop)", "device.capabilityManifest", "device.health",
                         "device.watchdog.arm", "device.watchdog.heartbeat", "device.fleet.provision",
                         "device.diagnostics.collect", "device.serial.ports", "device.serial.open",
                         "device.serial.write", "device.serial.read", "device.serial.close", "device.usb.devices",
                         "device.usb.open", "device.usb.claim", "device.usb.write", "device.usb.read",
                         "device.usb.close" }));
    EXPECT_NE(dynamic_cast<CVLinuxSystemInfo*>(&systemInfo()), nullptr);
    ASSERT_TRUE(holdHandler());
    EXPECT_EQ(holdHandler()("why"), "why");
    EXPECT_EQ(diagnosticsHoldReason().value(), "why");

    auto provider = systemInfoProvider();
    registerNativeBindingSync("device.health", [](Value) { return Value("sentinel"); });
    registerDeviceBindings([&] { ++desktopRuns; }, recorder);
    EXPECT_EQ(desktopRuns, 1);
    EXPECT_EQ(order.size(), 18u);
    EXPECT_EQ(systemInfoProvider(), provider);
    EXPECT_EQ(testing::callDeviceMethod("device.health"), "sentinel");
}

TEST_F(DeviceBindingsTest, KeepsAHoldHandlerAlreadyInPlace)
{
    setHoldHandler([](const std::string&) { return std::string("mine"); });
    registerDeviceBindings();
    EXPECT_EQ(holdHandler()("x"), "mine");
    EXPECT_EQ(diagnosticsHoldReason().value(), std::nullopt);
}

TEST_F(DeviceBindingsTest, HealthWorksWithoutADisplayThroughTheRegistry)
{
    m_env.unset("DISPLAY");
    m_env.unset("WAYLAND_DISPLAY");
    registerDeviceBindings();
    Value report = testing::callDeviceMethod("device.health", Value("not a map"));
    EXPECT_TRUE(report["healthy"].is_boolean());
    EXPECT_EQ(report["diagnostics"].back(), "off");
    // The real df measured the device directory's file system.
    EXPECT_GT(std::stoll(report["diagnostics"]["diskFreeBytes"].get<std::string>()), 0);
    Value manifest = testing::callDeviceMethod("device.capabilityManifest");
    EXPECT_EQ(manifest["capabilities"][3]["available"], false);
}

TEST_F(DeviceBindingsTest, RegisteredNamesAscendByCodeUnit)
{
    for (const char* name : { "nfc.isAvailable", "device.capabilityManifest", "bluetooth.adapters", "Zeta", "device.a" })
        registerNativeBindingSync(name, [](Value) { return Value(true); });
    registerNativeBindingSync("bluetooth.adapters", [](Value) { return Value(false); });
    EXPECT_EQ(registeredBindingNames(), (std::vector<std::string> { "Zeta", "bluetooth.adapters", "device.a",
                                            "device.capabilityManifest", "nfc.isAvailable" }));
}

} // namespace
} // namespace cv
