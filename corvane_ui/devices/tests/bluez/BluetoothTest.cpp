#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_ui/devices/Bluetooth.h"
#include "corvane_ui/devices/tests/support/PrivateBus.h"

namespace cv {
namespace {

using testing::callOverBus;
using testing::finish;

Value address(const std::string& text) { return Value { { "address", text } }; }

class BluetoothTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NativeBindingRegistry::instance().clearForTesting();
        resetBluetoothForTesting();
        registerBluetoothBindings();
    }
    void TearDown() override
    {
        resetBluetoothForTesting();
        NativeBindingRegistry::instance().clearForTesting();
    }
    void startBluez() { m_bus.startMock("org.bluez", "bluez5"); }
    std::string addAdapter(const std::string& name)
    {
        return m_bus.call("org.bluez", "/", "org.bluez.Mock", "AddAdapter",
            g_variant_new("(ss)", name.c_str(), ("host-" + name).c_str()))[0];
    }
    std::string addDevice(const std::string& adapter, const std::string& mac, const std::string& alias)
    {
        return m_bus.call("org.bluez", "/", "org.bluez.Mock", "AddDevice",
            g_variant_new("(sss)", adapter.c_str(), mac.c_str(), alias.c_str()))[0];
    }
    // A device object of our own making: only the properties given.
    void addRawDevice(const std::string& path, GVariant* properties)
    {
        GVariantBuilder methods;
        g_variant_builder_init(&methods, G_VARIANT_TYPE("a(ssss)"));
        m_bus.call("org.bluez", "/", "org.freedesktop.DBus.Mock", "AddObject",
            g_variant_new("(ss@a{sv}a(ssss))", path.c_str(), "org.bluez.Device1", properties, &methods));
    }
    void replaceConnect(const std::string& device, const std::string& code)
    {
        m_bus.call("org.bluez", device, "org.freedesktop.DBus.Mock", "AddMethod",
            g_variant_new("(sssss)", "org.bluez.Device1", "Connect", "", "", code.c_str()));
    }

    testing::PrivateBus m_bus;
};

TEST_F(BluetoothTest, AdaptersAndDevicesInPathOrder)
{
    startBluez();
    addAdapter("hci1");
    addAdapter("hci0");
    addDevice("hci1", "11:22:33:44:55:66", "Speaker");
    addDevice("hci0", "AA:BB:CC:DD:EE:FF", "Keyboard");
    addDevice("hci0", "00:11:22:33:44:55", "Mouse");

    Value adapters = callOverBus("bluetooth.adapters");
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_EQ(adapters[0], parseValue(R"({"path":"/org/bluez/hci0","address":"00:01:02:03:04:05","name":"host-hci0",
        "powered":true,"discovering":false})"));
    EXPECT_EQ(adapters[1]["path"], "/org/bluez/hci1");

    Value devices = callOverBus("bluetooth.devices");
    std::vector<std::string> paths;
    for (const Value& device : devices)
        paths.push_back(device["path"]);
    EXPECT_EQ(paths, (std::vector<std::string> { "/org/bluez/hci0/dev_00_11_22_33_44_55",
                         "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF", "/org/bluez/hci1/dev_11_22_33_44_55_66" }));
    EXPECT_EQ(devices[1], parseValue(R"({"path":"/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF","address":"AA:BB:CC:DD:EE:FF",
        "name":"Keyboard","paired":false,"connected":false,"rssi":-79,"adapter":"/org/bluez/hci0"})"));
    EXPECT_EQ(callOverBus("bluetooth.scanDevices"), parseValue(R"(["Mouse","Keyboard","Speaker"])"));
    EXPECT_EQ(callOverBus("bluetooth.isEnabled"), true);
    EXPECT_EQ(bluetoothLastError(), std::nullopt);
}

TEST_F(BluetoothTest, NamelessDevicesAndSignedRssiKinds)
{
    startBluez();
    addAdapter("hci0");
    struct Case {
        const char* path;
        GVariant* rssi;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        { "/org/bluez/hci0/dev_01", g_variant_new_int16(-40), -40 },
        { "/org/bluez/hci0/dev_02", g_variant_new_int32(-50), -50 },
        { "/org/bluez/hci0/dev_03", g_variant_new_int64(-60), -60 },
        { "/org/bluez/hci0/dev_04", g_variant_new_uint16(70), std::nullopt },
        { "/org/bluez/hci0/dev_05", g_variant_new_string("-80"), std::nullopt },
    };
    for (const Case& c : cases) {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        std::string mac = std::string("01:02:03:04:05:") + (c.path + std::strlen(c.path) - 2);
        g_variant_builder_add(&properties, "{sv}", "Address", g_variant_new_string(mac.c_str()));
        g_variant_builder_add(&properties, "{sv}", "RSSI", c.rssi);
        addRawDevice(c.path, g_variant_builder_end(&properties));
    }
    Value devices = callOverBus("bluetooth.devices");
    ASSERT_EQ(devices.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(devices[i].contains("rssi"), cases[i].expected.has_value()) << cases[i].path;
        if (cases[i].expected)
            EXPECT_EQ(devices[i]["rssi"], *cases[i].expected);
        EXPECT_FALSE(devices[i].contains("name"));
        EXPECT_FALSE(devices[i].contains("adapter"));
        EXPECT_EQ(devices[i]["paired"], false);
    }
    EXPECT_EQ(callOverBus("bluetooth.scanDevices")[0], "01:02:03:04:05:01");
}

TEST_F(BluetoothTest, PairFindsTheDeviceByTrimmedUpperCaseAddress)
{
    startBluez();
    addAdapter("hci0");
    addDevice("hci0", "AA:BB:CC:DD:EE:FF", "Keyboard");
    EXPECT_EQ(callOverBus("bluetooth.pair", address(" aa:bb:cc:dd:ee:ff ")), true);
    EXPECT_EQ(bluetoothLastError(), std::nullopt);
    EXPECT_EQ(callOverBus("bluetooth.devices")[0]["paired"], true);
    // Pairing again is answered AlreadyExists: still a success.
    EXPECT_EQ(callOverBus("bluetooth.pair", address("AA:BB:CC:DD:EE:FF")), true);
}

TEST_F(BluetoothTest, UnknownAddressIsNamedUnchanged)
{
    startBluez();
    addAdapter("hci0");
    for (const char* method : { "bluetooth.connect", "bluetooth.pair", "bluetooth.forget" }) {
        EXPECT_EQ(callOverBus(method, address(" 12:34:56:78:9a:bc ")), false) << method;
        EXPECT_EQ(bluetoothLastError(),
            "This machine does not know a device at  12:34:56:78:9a:bc . Bring it into range, or check the address.");
    }
    EXPECT_EQ(callOverBus("bluetooth.connect", Value("not a map")), false);
    EXPECT_EQ(bluetoothLastError(), "This machine does not know a device at . Bring it into range, or check the address.");
}

TEST_F(BluetoothTest, ConnectAndDisconnectAreIdempotent)
{
    startBluez();
    addAdapter("hci0");
    addDevice("hci0", "AA:BB:CC:DD:EE:FF", "Keyboard");
    EXPECT_EQ(callOverBus("bluetooth.connect", address("AA:BB:CC:DD:EE:FF")), true);
    EXPECT_EQ(callOverBus("bluetooth.connect", address("aa:bb:cc:dd:ee:ff")), true);
    EXPECT_EQ(bluetoothLastError(), std::nullopt);

    callOverBus("bluetooth.connect", address("00:00:00:00:00:00"));
    ASSERT_TRUE(bluetoothLastError());
    EXPECT_EQ(callOverBus("bluetooth.disconnect", address("AA:BB:CC:DD:EE:FF")), true);
    EXPECT_EQ(bluetoothLastError(), std::nullopt);
    callOverBus("bluetooth.connect", address("00:00:00:00:00:00"));
    EXPECT_EQ(callOverBus("bluetooth.disconnect", address("AA:BB:CC:DD:EE:FF")), true);
    EXPECT_EQ(bluetoothLastError(), std::nullopt);
}

TEST_F(BluetoothTest, RefusalsNameTheMemberTheErrorAndItsText)
{
    startBluez();
    addAdapter("hci0");
    std::string device = addDevice("hci0", "AA:BB:CC:DD:EE:FF", "Keyboard");
    struct Case {
        std::string code;
        std::string expected;
    };
    const Case cases[] = {
        { "raise dbus.exceptions.DBusException('Radio jammed', name='org.bluez.Error.Failed')",
            "BlueZ refused Connect (org.bluez.Error.Failed): Radio jammed" },
        { "raise dbus.exceptions.DBusException(name='org.bluez.Error.Failed')", "BlueZ refused Connect (org.bluez.Error.Failed)" },
        { "raise dbus.exceptions.DBusException('x', name='org.bluez.Error.NotReady')",
            "The device is not ready to connect. Pair it first: a connection to something unpaired is refused before "
            "the radio is used at all." },
        { "raise dbus.exceptions.DBusException('x', name='org.bluez.Error.AuthenticationRejected')",
            "Pairing needs an agent to answer for it and there is none registered. On a device with nobody standing at "
            "it, pair from the fleet console or register an agent that accepts automatically." },
    };
    for (const Case& c : cases) {
        replaceConnect(device, c.code);
        EXPECT_EQ(callOverBus("bluetooth.connect", address("AA:BB:CC:DD:EE:FF")), false);
        EXPECT_EQ(bluetoothLastError(), c.expected);
    }
}

TEST_F(BluetoothTest, ForgetRemovesTheDeviceThroughItsAdapter)
{
    startBluez();
    std::string adapter = addAdapter("hci0");
    std::string device = addDevice("hci0", "AA:BB:CC:DD:EE:FF", "Keyboard");
    EXPECT_EQ(callOverBus("bluetooth.forget", address("aa:bb:cc:dd:ee:ff")), true);
    Value calls = m_bus.call("org.bluez", adapter, "org.freedesktop.DBus.Mock", "GetMethodCalls",
        g_variant_new("(s)", "RemoveDevice"))[0];
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][1], Value::array({ device }));
    EXPECT_EQ(callOverBus("bluetooth.devices"), Value::array());

    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "Address", g_variant_new_string("01:01:01:01:01:01"));
    addRawDevice("/org/bluez/hci0/dev_loose", g_variant_builder_end(&properties));
    EXPECT_EQ(callOverBus("bluetooth.forget", address("01:01:01:01:01:01")), false);
    EXPECT_EQ(bluetoothLastError(),
        "BlueZ does not say which adapter 01:01:01:01:01:01 is on, so there is nothing to ask to forget it.");
}

TEST_F(BluetoothTest, WithoutBluezNothingIsListedAndTheReasonIsKept)
{
    EXPECT_EQ(callOverBus("bluetooth.adapters"), Value::array());
    EXPECT_EQ(bluetoothLastError(), "BlueZ is not on the bus: no bluetooth service is running.");
    EXPECT_EQ(callOverBus("bluetooth.isEnabled"), false);
    EXPECT_EQ(callOverBus("bluetooth.scanDevices"), Value::array());
    EXPECT_EQ(callOverBus("bluetooth.connect", address("AA:BB:CC:DD:EE:FF")), false);
    EXPECT_EQ(bluetoothLastError(), "BlueZ is not on the bus: no bluetooth service is running.");

    // A mock that went away leaves the same answers.
    startBluez();
    addAdapter("hci0");
    EXPECT_EQ(callOverBus("bluetooth.isEnabled"), true);
    m_bus.stopMock();
    EXPECT_EQ(callOverBus("bluetooth.isEnabled"), false);
    EXPECT_EQ(callOverBus("bluetooth.adapters"), Value::array());
}

TEST(BluetoothBus, AnUnreachableBusIsReported)
{
    testing::TemporaryDirectory nowhere("cv-nobus");
    testing::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + nowhere.path() + "/missing");
    resetBluetoothForTesting();
    EXPECT_TRUE(finish(listBluetoothAdapters()).empty());
    ASSERT_TRUE(bluetoothLastError());
    EXPECT_EQ(bluetoothLastError()->rfind("The bluetooth service could not be read: ", 0), 0u) << *bluetoothLastError();
    EXPECT_GT(bluetoothLastError()->size(), std::string("The bluetooth service could not be read: ").size());
    resetBluetoothForTesting();
}

} // namespace
} // namespace cv
