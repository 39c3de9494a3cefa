#pragma once
// Bluetooth through BlueZ on the system bus: adapters and known devices, pair, connect, disconnect
// and forget. No discovery is started and no pairing agent is ever registered. The methods answer
// false or empty results and keep the reason in bluetoothLastError.

#include "corvane_core/support/Task.h"
#include "corvane_ui/devices/DeviceArguments.h"

#include <optional>
#include <string>
#include <vector>

namespace cv {

struct CVBluetoothAdapter {
    std::string path;
    std::string address;
    std::optional<std::string> name;
    bool powered = false;
    bool discovering = false;
    Value toValue() const;
};

struct CVBluetoothDevice {
    std::string path;
    std::string address;
    std::optional<std::string> name;
    bool paired = false;
    bool connected = false;
    std::optional<std::int64_t> rssi;
    std::optional<std::string> adapter;
    Value toValue() const;
};

// The text of the last failure of any Bluetooth operation; none after a success.
const std::optional<std::string>& bluetoothLastError();

// GetManagedObjects of "org.bluez"; empty (with the last error set) when that fails.
Task<Value> readBluezObjects();
std::vector<CVBluetoothAdapter> bluetoothAdaptersIn(const Value& objects);
std::vector<CVBluetoothDevice> bluetoothDevicesIn(const Value& objects);
Task<std::vector<CVBluetoothAdapter>> listBluetoothAdapters();
Task<std::vector<CVBluetoothDevice>> listBluetoothDevices();
// The device whose address is the given one, trimmed and compared in upper case.
Task<std::optional<CVBluetoothDevice>> findBluetoothDevice(std::string address);
Task<bool> callBluezMethod(std::string path, std::string interface, std::string member, std::string argumentPath = {});
Task<bool> forgetBluetoothDevice(std::string address);

// "bluetooth.isEnabled", "bluetooth.scanDevices", "bluetooth.adapters", "bluetooth.devices",
// "bluetooth.pair", "bluetooth.connect", "bluetooth.disconnect", "bluetooth.forget".
void registerBluetoothBindings(const BindingRegistrar& registrar = defaultBindingRegistrar());

void resetBluetoothForTesting();

} // namespace cv
