#pragma once
// Redaction of secrets from log records: sensitive keys and three secret patterns.
//
// This catches credentials under telling key names and in three well-known shapes only. Free text
// such as "password=hunter2" inside a message is not caught: never log profile documents, keys or
// credentials.

#include "corvane_core/support/Value.h"

#include <array>
#include <string>
#include <string_view>

namespace cv {

// A key is sensitive when its lower-cased text contains any of these.
inline constexpr std::array<std::string_view, 13> sensitiveLogKeys { "password", "passwd", "secret", "token",
    "authorization", "apikey", "api_key", "cookie", "session", "creditcard", "credit_card", "cvv", "ssn" };

inline constexpr std::string_view kRedacted = "[redacted]";
// What a value nested deeper than kMaxRedactionDepth becomes (U+2026).
inline constexpr std::string_view kRedactionEllipsis = "\xE2\x80\xA6";
inline constexpr int kMaxRedactionDepth = 8;

bool isSensitiveLogKey(std::string_view key);

// Applies, in order and each to every match:
// 1. JSON web tokens  eyJ[A-Za-z0-9_-]{2,}\.eyJ[A-Za-z0-9_-]{2,}\.[A-Za-z0-9_-]+  → "[redacted]";
// 2. \b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]{8,}  (any case)  → the scheme word as written, " [redacted]";
// 3. (://[^/\s:@]+:)[^/\s@]+@  → group 1, "[redacted]@".
// The scanners are linear in the text's length, so megabyte messages are cheap.
std::string redactText(std::string_view text);

// Null, numbers and booleans stay at any depth; deeper than 8 a value becomes "…"; texts go
// through redactText; lists and maps are copied with their items redacted (a map's value becomes
// "[redacted]" under a sensitive key); bytes become their text form, redacted.
Value redactValue(const Value& value, int depth = 0);

} // namespace cv
