#pragma once
// Reading the one argument of a desktop platform method, and the argument error that names the method.
// An argument that is not a map reads as the empty map; a key's missing value is the method's default.

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cv {

// The argument as a map: itself when it is one, else the empty map.
Value argMap(const Value& argument);
// The key's text form ("800.0", "true", …), or the fallback when the key is missing or none.
std::string textOr(const Value& map, std::string_view key, std::string fallback = "");
// The key's value when it is a text, else none.
std::optional<std::string> textIfText(const Value& map, std::string_view key);
// True only for the bool true.
bool exactlyTrue(const Value& map, std::string_view key);
// True unless the value is the bool false (a missing key counts as true).
bool notExactlyFalse(const Value& map, std::string_view key);
// The key's value when it is an integer; a real is none, even 800.0.
std::optional<std::int64_t> integerOnly(const Value& map, std::string_view key);
// The key's value when it is a list, else the empty list.
Value listOr(const Value& map, std::string_view key);
// A byte buffer as it is, or a list of integers cut to their low 8 bits (256 → 0, -1 → 255); none for
// anything else, a list holding a non-integer included.
std::optional<Bytes> bytesOf(const Value& value);

// The argument error of a method: "Invalid argument(s): <message>". The message names the method and
// the values it got.
ArgumentError argumentError(std::string_view method, std::string_view message);

} // namespace cv
