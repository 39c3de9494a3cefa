// Small text helpers shared by the configuration readers and writers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumetra {

using Json = nlohmann::ordered_json;

std::string_view trim(std::string_view text);
std::string toLower(std::string_view text);
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// The lines of a text, split at "\n", each without a trailing "\r".
std::vector<std::string_view> splitLines(std::string_view text);

// The entries of a comma-separated list, each trimmed, empty ones dropped.
std::vector<std::string> splitList(std::string_view text, char separator = ',');

// A whole number from min to max written in decimal digits only, else none.
std::optional<int64_t> parseWholeNumber(std::string_view text, int64_t min, int64_t max);

// A JSON number with a whole value from min to max, else none.
std::optional<int64_t> jsonWholeNumber(const Json& value, int64_t min, int64_t max);

bool isIPv4Address(std::string_view text);
bool isIPv6Address(std::string_view text);
inline bool isIPAddress(std::string_view text) { return isIPv4Address(text) || isIPv6Address(text); }

// True when the text holds a control character (a line break included) and so cannot stand on one line.
bool hasControlCharacter(std::string_view text);

// True for a text shaped like a setting or directive name (a letter, then letters, "-" or "_", and at
// most two digits; at most 24 characters). Only such names are repeated in messages: anything else on
// a line could be part of a key pasted in the wrong place.
bool isPlainName(std::string_view name);

// The name in quotes when it is plain, else "on line N".
std::string nameOrLine(std::string_view name, size_t lineNumber);

// Standard base64 with padding; decoding accepts only that form.
std::string base64Encode(const unsigned char* bytes, size_t size);
std::optional<std::vector<unsigned char>> base64Decode(std::string_view text);
// The value of a character of the standard base64 alphabet, -1 for any other.
int base64Value(char c);

// The text with each malformed UTF-8 sequence replaced by U+FFFD, as dumpJson replaces it.
std::string withMalformedUtf8Replaced(std::string_view text);
// The text form of a JSON value for a reply; malformed UTF-8 is replaced.
std::string dumpJson(const Json& value);
// A text as dumpJson writes it, quoted and escaped.
void appendJsonText(std::string& out, std::string_view text);

// A copy of a text in a buffer from malloc, for an answer the caller frees; NULL when out of memory.
char* mallocCopy(const std::string& text);

}
