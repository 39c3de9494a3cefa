#include "HealthTestSupport.h"

#include "corvane_ui/devices/DeviceHealth.h"
#include "corvane_ui/devices/SystemInfo.h"

namespace cv {
namespace {

using DeviceBindingsTest = testing::DeviceTest;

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
