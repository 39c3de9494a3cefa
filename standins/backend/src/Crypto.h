// The stand-in's own cryptography over OpenSSL: random texts, SHA-256, scrypt password hashes,
// base32 and TOTP (RFC 6238, HMAC-SHA1).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace backendstandin {

std::vector<uint8_t> randomBytes(size_t count);
// `count` characters drawn uniformly from `alphabet` (at most 256 characters).
std::string randomText(size_t count, std::string_view alphabet);
// A-Z, a-z, 0-9.
std::string randomAlphanumeric(size_t count);

std::string sha256Hex(std::string_view data);

// "scrypt$N$r$p$<salt hex>$<hash hex>" with N = 2^14, r = 8, p = 1, a 16-byte salt and 32 bytes out.
std::string hashPassword(std::string_view password);
// Compares in constant time; false for a malformed stored text.
bool verifyPassword(std::string_view password, std::string_view stored);

// RFC 4648 base32 without padding.
std::string base32Encode(const std::vector<uint8_t>& bytes);
std::optional<std::vector<uint8_t>> base32Decode(std::string_view text);

// The TOTP code of a base32 secret at that time (30 s steps, HMAC-SHA1), zero-padded to `digits`.
// Empty for a secret that is no base32.
std::string totpCode(std::string_view base32Secret, long long unixSeconds, int digits = 6);
// The same for the step number itself.
std::string totpCodeAtStep(const std::vector<uint8_t>& key, long long step, int digits);

}  // namespace backendstandin
