#pragma once
// Values of documents, settings and platform-method arguments: ordered JSON (key order kept,
// integers and reals apart), with binary for bytes.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

using Value = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

constexpr int kDefaultNestingLimit = 512;

// Parses JSON text. Malformed text or nesting deeper than the limit is a FormatError.
Value parseValue(std::string_view text, int nestingLimit = kDefaultNestingLimit);
// Drops the spare capacity of every map, list and text in the value: for a parsed document that is
// kept for long.
void compactValue(Value& value);
// Compact JSON text; invalid UTF-8 in texts is replaced by U+FFFD.
std::string dumpValue(const Value& value, int indent = -1);

// Deep equality that ignores the key order of maps; numbers compare by value (1 == 1.0); lists
// compare in order.
bool deepEquals(const Value& a, const Value& b);

// The fixed names of run-time types: Null, bool, int, double, String, List, Map, Bytes.
std::string valueTypeName(const Value& value);

// The member of a map under the key, or nullptr when it has none (or is no map). The second form
// also answers nullptr for a null member.
const Value* findMember(const Value& map, std::string_view key);
const Value* findNonNullMember(const Value& map, std::string_view key);
// The text of a text value; any other value as its JSON (dumpValue).
std::string valueText(const Value& value);
// The text of a non-null member (a member of another type as its JSON); none when missing or null.
std::optional<std::string> optionalMemberText(const Value& map, std::string_view key);

Value bytesValue(Bytes bytes);

// The plain text form of a value, as messages show it: "null", "true"/"false", integers in decimal,
// reals with at least one decimal ("800.0", "800.5"), texts as they are, lists "[a, b]" and maps
// "{k: v}" (bytes as the list of their values).
std::string valueTextForm(const Value& value);

// Replaces malformed UTF-8 by U+FFFD.
std::string sanitizeUtf8(std::string_view text);
// Whether the text is well-formed UTF-8 (what sanitizeUtf8 leaves as it is).
bool isUtf8(std::string_view text);

} // namespace cv
