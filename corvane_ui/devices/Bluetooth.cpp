/*
 * Answers the bluetooth methods of the binding table by talking to BlueZ over the system bus.
 * Nothing is cached: a listing or a lookup by address reads the whole object tree from the bus
 * again and picks out adapters or devices by interface. Actions on a device first look up its
 * address, then call a BlueZ method on the object path found. Results are plain lists or booleans,
 * and the reason for a failure goes into one shared message, which a later successful read or call
 * clears, so it has to be read right after the method it belongs to.
 */
#include "corvane_ui/devices/Bluetooth.h"

#include "corvane_core/support/TextTrim.h"
#include "corvane_ui/devices/SystemBus.h"

#include <algorithm>
#include <gio/gio.h>

namespace cv {

namespace {

constexpr const char* kBluez = "org.bluez";
constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
constexpr const char* kDeviceInterface = "org.bluez.Device1";

// One slot for the whole process, shared by all the coroutines here. An empty optional means that
// the last bus exchange left no complaint.
std::optional<std::string>& lastError()
{
    static std::optional<std::string> text;
    return text;
}

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the suffix.
bool endsWith(const std::string& text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Changes ASCII letters only and ignores the locale, which is enough for hexadecimal addresses:
// "aa:0f" becomes "AA:0F".
std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The separator depends on what has been gathered so far, so leading empty texts add nothing: "",
// "a", "b" gives "a; b".
std::string joined(const std::vector<std::string>& texts)
{
    std::string out;
    for (const std::string& text : texts)
        out += (out.empty() ? "" : "; ") + text;
    return out;
}

// The pointer leads into the given properties, so it must not outlive them; null means the
// property is absent.
const Value* property(const Value& properties, const char* name)
{
    auto it = properties.find(name);
    return it == properties.end() ? nullptr : &*it;
}

// A property of another type is treated like a missing one, so an unexpected reply yields the
// fallback instead of a type error from get.
std::string textOr(const Value& properties, const char* name, std::string fallback = {})
{
    const Value* value = property(properties, name);
    return value && value->is_string() ? value->get<std::string>() : fallback;
}

std::optional<std::string> optionalText(const Value& properties, const char* name)
{
    const Value* value = property(properties, name);
    if (value && value->is_string())
        return value->get<std::string>();
    return std::nullopt;
}

// Absent and non-boolean values both read as false.
bool flag(const Value& properties, const char* name)
{
    const Value* value = property(properties, name);
    return value && value->is_boolean() && value->get<bool>();
}

// Objects with the interface, by path ascending (the map of a reply keeps the bus's order).
std::vector<std::pair<std::string, const Value*>> objectsWith(const Value& objects, const char* interface)
{
    // The pointers refer to values inside the objects argument, so the caller has to keep that
    // value alive while it uses the result. Entries that are not maps are skipped.
    std::vector<std::pair<std::string, const Value*>> out;
    if (!objects.is_object())
        return out;
    for (auto& [path, interfaces] : objects.items()) {
        if (!interfaces.is_object())
            continue;
        auto it = interfaces.find(interface);
        if (it != interfaces.end() && it->is_object())
            out.emplace_back(path, &*it);
    }
    // Paths compare as text, not by number: a path ending in hci10 sorts before one ending in
    // hci2.
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.first < b.first; });
    return out;
}

// The verdict on an error reply to a BlueZ method; true when it counts as success.
bool judgeBluezError(const std::string& name, const std::vector<std::string>& texts, const std::string& member)
{
    // These errors mean that the wanted state already holds, such as disconnecting a device that
    // is not connected. AlreadyConnected counts only for Connect; for another member it falls
    // through to the general refusal below. Matching by suffix, dot included, ignores the error
    // name's prefix.
    if (endsWith(name, ".AlreadyExists") || endsWith(name, ".NotConnected")
        || (member == "Connect" && endsWith(name, ".AlreadyConnected"))) {
        lastError().reset();
        return true;
    }
    if (endsWith(name, ".AuthenticationCanceled") || endsWith(name, ".AuthenticationFailed")
        || endsWith(name, ".AuthenticationRejected")) {
        lastError() = "Pairing needs an agent to answer for it and there is none registered. On a device with nobody "
                      "standing at it, pair from the fleet console or register an agent that accepts automatically.";
        return false;
    }
    if (endsWith(name, ".NotReady")) {
        lastError() = "The device is not ready to connect. Pair it first: a connection to something unpaired is "
                      "refused before the radio is used at all.";
        return false;
    }
    // Name and details are added only when present. Member Pair, name "org.bluez.Error.Failed" and
    // one text "busy" give "BlueZ refused Pair (org.bluez.Error.Failed): busy".
    std::string text = "BlueZ refused " + member;
    if (!name.empty())
        text += " (" + name + ")";
    std::string details = joined(texts);
    if (!details.empty())
        text += ": " + details;
    lastError() = text;
    return false;
}

Value listOf(const std::vector<CVBluetoothAdapter>& adapters)
{
    Value list = Value::array();
    for (auto& adapter : adapters)
        list.push_back(adapter.toValue());
    return list;
}

Value listOf(const std::vector<CVBluetoothDevice>& devices)
{
    Value list = Value::array();
    for (auto& device : devices)
        list.push_back(device.toValue());
    return list;
}

// One powered adapter is enough. A failed read also ends in false, because it yields no adapters;
// the shared message tells the two cases apart.
Task<Value> isEnabled(Value)
{
    std::vector<CVBluetoothAdapter> adapters = co_await listBluetoothAdapters();
    for (const CVBluetoothAdapter& adapter : adapters)
        if (adapter.powered)
            co_return true;
    co_return false;
}

// Starts no discovery: it lists the devices BlueZ holds at this moment, by name or, for a nameless
// one, by address.
Task<Value> scanDevices(Value)
{
    Value list = Value::array();
    std::vector<CVBluetoothDevice> devices = co_await listBluetoothDevices();
    for (const CVBluetoothDevice& device : devices)
        list.push_back(device.name ? *device.name : device.address);
    co_return list;
}

Task<Value> adapters(Value)
{
    std::vector<CVBluetoothAdapter> found = co_await listBluetoothAdapters();
    co_return listOf(found);
}

Task<Value> devices(Value)
{
    std::vector<CVBluetoothDevice> found = co_await listBluetoothDevices();
    co_return listOf(found);
}

// Serves pair, connect and disconnect, which differ only in the member called on the device
// object. An unknown address answers false, with the reason already set by the lookup.
Task<Value> deviceAction(Value argument, std::string member)
{
    std::string address = readTextArgument(deviceArgumentMap(argument), "address");
    std::optional<CVBluetoothDevice> device = co_await findBluetoothDevice(address);
    if (!device)
        co_return false;
    Task<bool> called = callBluezMethod(device->path, kDeviceInterface, member);
    co_return co_await called;
}

Task<Value> forget(Value argument)
{
    std::string address = readTextArgument(deviceArgumentMap(argument), "address");
    Task<bool> forgotten = forgetBluetoothDevice(std::move(address));
    co_return co_await forgotten;
}

} // namespace

// An unknown name is left out of the map rather than written as null, so readers must test for the
// key.
Value CVBluetoothAdapter::toValue() const
{
    Value map = Value::object();
    map["path"] = path;
    map["address"] = address;
    if (name)
        map["name"] = *name;
    map["powered"] = powered;
    map["discovering"] = discovering;
    return map;
}

Value CVBluetoothDevice::toValue() const
{
    Value map = Value::object();
    map["path"] = path;
    map["address"] = address;
    if (name)
        map["name"] = *name;
    map["paired"] = paired;
    map["connected"] = connected;
    if (rssi)
        map["rssi"] = *rssi;
    if (adapter)
        map["adapter"] = *adapter;
    return map;
}

// Returns a reference to the live slot, not a snapshot; copy the text if it must survive the next
// bluetooth call.
const std::optional<std::string>& bluetoothLastError() { return lastError(); }

// Does not report failure through its result: an error gives an empty map, just as a bus without
// objects does. Callers that need the difference check the shared message, which a successful read
// has cleared.
Task<Value> readBluezObjects()
{
    CVBusReply reply = co_await getManagedObjects(kBluez);
    if (reply.ok()) {
        lastError().reset();
        co_return reply.body.empty() ? Value::object() : reply.body[0];
    }
    if (reply.kind == CVBusReply::Kind::errorReply) {
        if (reply.errorName == kServiceUnknownError) {
            lastError() = "BlueZ is not on the bus: no bluetooth service is running.";
        } else {
            std::string details = joined(reply.errorTexts);
            lastError() = "BlueZ refused the request: " + reply.errorName + (details.empty() ? "" : ": " + details) + ".";
        }
    } else {
        lastError() = "The bluetooth service could not be read: " + reply.failure;
    }
    co_return Value::object();
}

std::vector<CVBluetoothAdapter> bluetoothAdaptersIn(const Value& objects)
{
    std::vector<CVBluetoothAdapter> out;
    for (auto& [path, properties] : objectsWith(objects, kAdapterInterface)) {
        CVBluetoothAdapter adapter;
        adapter.path = path;
        adapter.address = textOr(*properties, "Address");
        adapter.name = optionalText(*properties, "Name");
        adapter.powered = flag(*properties, "Powered");
        adapter.discovering = flag(*properties, "Discovering");
        out.push_back(std::move(adapter));
    }
    return out;
}

std::vector<CVBluetoothDevice> bluetoothDevicesIn(const Value& objects)
{
    std::vector<CVBluetoothDevice> out;
    for (auto& [path, properties] : objectsWith(objects, kDeviceInterface)) {
        CVBluetoothDevice device;
        device.path = path;
        device.address = textOr(*properties, "Address");
        device.name = optionalText(*properties, "Name");
        device.paired = flag(*properties, "Paired");
        device.connected = flag(*properties, "Connected");
        const Value* rssi = property(*properties, "RSSI");
        // Only a number held as a signed integer is taken, so -60 is kept while one stored as
        // unsigned leaves the strength unset.
        if (rssi && rssi->is_number_integer() && !rssi->is_number_unsigned())
            device.rssi = rssi->get<std::int64_t>();
        device.adapter = optionalText(*properties, "Adapter");
        out.push_back(std::move(device));
    }
    return out;
}

Task<std::vector<CVBluetoothAdapter>> listBluetoothAdapters()
{
    Value objects = co_await readBluezObjects();
    co_return bluetoothAdaptersIn(objects);
}

Task<std::vector<CVBluetoothDevice>> listBluetoothDevices()
{
    Value objects = co_await readBluezObjects();
    co_return bluetoothDevicesIn(objects);
}

Task<std::optional<CVBluetoothDevice>> findBluetoothDevice(std::string address)
{
    std::vector<CVBluetoothDevice> devices = co_await listBluetoothDevices();
    // After a failed read the list is empty too; stopping here keeps the real cause from being
    // replaced by the unknown device message below.
    if (lastError())
        co_return std::nullopt;
    // Both sides are upper-cased and the request is trimmed, so " aa:bb:cc:00:11:22 " finds
    // AA:BB:CC:00:11:22. If several adapters know the address, the first path in order wins.
    std::string wanted = upper(trimmedText(address));
    for (CVBluetoothDevice& device : devices)
        if (upper(device.address) == wanted)
            co_return device;
    lastError() = "This machine does not know a device at " + address + ". Bring it into range, or check the address.";
    co_return std::nullopt;
}

Task<bool> callBluezMethod(std::string path, std::string interface, std::string member, std::string argumentPath)
{
    CVBusCall call;
    call.destination = kBluez;
    call.path = path;
    call.interface = interface;
    call.member = member;
    // An empty argumentPath means a call without arguments. Otherwise it must be a valid D-Bus
    // object path, as the "o" format demands.
    if (!argumentPath.empty())
        call.arguments = g_variant_new("(o)", argumentPath.c_str());
    CVBusReply reply = co_await callSystemBus(std::move(call));
    if (reply.ok()) {
        lastError().reset();
        co_return true;
    }
    // An error reply from the bus may still count as success, so it goes to the verdict; other
    // failures carry no error name to judge and are always false.
    if (reply.kind == CVBusReply::Kind::errorReply)
        co_return judgeBluezError(reply.errorName, reply.errorTexts, member);
    lastError() = "BlueZ could not " + member + ": " + reply.failure;
    co_return false;
}

Task<bool> forgetBluetoothDevice(std::string address)
{
    std::optional<CVBluetoothDevice> device = co_await findBluetoothDevice(address);
    if (!device)
        co_return false;
    // RemoveDevice belongs to the adapter's interface and takes the device path as its argument,
    // so without the adapter's path there is no object to call.
    if (!device->adapter) {
        lastError() = "BlueZ does not say which adapter " + device->address
            + " is on, so there is nothing to ask to forget it.";
        co_return false;
    }
    Task<bool> removed = callBluezMethod(*device->adapter, kAdapterInterface, "RemoveDevice", device->path);
    co_return co_await removed;
}

void registerBluetoothBindings(const BindingRegistrar& registrar)
{
    registrar("bluetooth.isEnabled", isEnabled);
    registrar("bluetooth.scanDevices", scanDevices);
    registrar("bluetooth.adapters", adapters);
    registrar("bluetooth.devices", devices);
    // The lambda fixes the BlueZ member name, which is case-sensitive on the bus and also decides
    // how error replies are judged.
    registrar("bluetooth.pair", [](Value argument) { return deviceAction(std::move(argument), "Pair"); });
    registrar("bluetooth.connect", [](Value argument) { return deviceAction(std::move(argument), "Connect"); });
    registrar("bluetooth.disconnect", [](Value argument) { return deviceAction(std::move(argument), "Disconnect"); });
    registrar("bluetooth.forget", forget);
}

// The message lives in a static, so without this it would carry over from one test to the next.
void resetBluetoothForTesting() { lastError().reset(); }

} // namespace cv
