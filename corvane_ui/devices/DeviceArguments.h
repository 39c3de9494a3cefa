#pragma once
// Argument readers shared by every device method: one map argument (anything else reads as an
// empty map), integers only when the value is an integer, texts as the value's text form.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/Value.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace cv {

// Where the device registrations put their methods: the process's registry by default, a recorder
// in tests that check names and order.
using BindingRegistrar = std::function<void(const std::string& name, NativeBindingHandler handler)>;
BindingRegistrar defaultBindingRegistrar();
// Registers a handler that answers at once; its failure fails the call.
void addDeviceMethod(const BindingRegistrar& registrar, const std::string& name, NativeBindingSyncHandler handler);

// The argument as a map; a non-map reads as an empty map.
Value deviceArgumentMap(const Value& argument);
// Texts are read through the one text form of values, `valueTextForm` (corvane_core/support/Value.h).

// The integer under the key, else the default (absent, or a value that is not an integer).
std::int64_t readIntArgument(const Value& arguments, std::string_view key, std::int64_t fallback);
// The integer under the key; absent or not an integer is a TypeError naming the key.
std::int64_t readRequiredIntArgument(const Value& arguments, std::string_view key);
// The text form of the value under the key; none when absent or none.
std::optional<std::string> readOptionalTextArgument(const Value& arguments, std::string_view key);
std::string readTextArgument(const Value& arguments, std::string_view key, std::string_view fallback = {});
// Bytes: the binary value reads answer, as it is; or a list whose integers keep their low 8 bits
// (other items are skipped). Missing or null reads as empty; any other shape is an ArgumentError.
Bytes readBytesArgument(const Value& arguments, std::string_view key);

} // namespace cv
