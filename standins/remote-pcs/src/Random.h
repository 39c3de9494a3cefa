// Secrets of the engine: random tokens and their comparison.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace remotepcs {

// Lower-case hex of `byteCount` bytes from the system's secure random source; throws std::runtime_error
// when the source fails.
std::string randomHex(size_t byteCount);

// Compares in time that depends only on the lengths.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace remotepcs
