#pragma once
// Base64, secure random bytes, upper-case v4 UUIDs and hex.

#include "corvane_core/support/Value.h"

#include <optional>
#include <string>
#include <string_view>

namespace cv {

std::string base64Encode(const std::uint8_t* data, std::size_t size);
std::string base64Encode(const Bytes& bytes);
std::string base64Encode(std::string_view bytes);
// Standard alphabet with padding; whitespace is not accepted. None for malformed input.
std::optional<Bytes> base64Decode(std::string_view text);

// Bytes from the kernel's secure random source (getrandom); throws StateError when it fails.
Bytes secureRandomBytes(std::size_t count);
// Bytes from the same source for names and identifiers (never for keys): drawn a block at a time,
// so a thousand identifiers cost one system call, not a thousand.
Bytes identifierRandomBytes(std::size_t count);

// An upper-case version 4 UUID: "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX".
std::string newUuid();
// True for the upper-case UUID shape (8-4-4-4-12 hex digits, upper case).
bool isUpperUuid(std::string_view text);

std::string hexEncode(const Bytes& bytes);

} // namespace cv
