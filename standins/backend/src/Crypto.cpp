/*
 * Makes random text, SHA-256 digests, scrypt password records and TOTP codes on top of OpenSSL.
 * hashPassword writes its cost numbers and salt beside the hash, so verifyPassword can split that
 * text, rerun scrypt with the same inputs and compare. totpCode decodes the secret and turns the
 * time into a step, then leaves the code itself to totpCodeAtStep. A failing random source or
 * scrypt run throws, while unreadable text yields an empty optional, false or an empty string.
 */
#include "Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace backendstandin {

namespace {

// Scrypt needs about 128 * N * r bytes, here 128 * 16384 * 8 = 16 MiB, which fits the 64 MiB cap
// passed in scrypt().
constexpr uint64_t kScryptN = 1 << 14;
constexpr uint64_t kScryptR = 8;
constexpr uint64_t kScryptP = 1;

std::string hex(const uint8_t* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Accepts just what hex() writes: pairs of lower-case digits. Upper case or an odd length gives
// nullopt, and empty text gives an empty vector.
std::optional<std::vector<uint8_t>> unhex(std::string_view text)
{
    if (text.size() % 2)
        return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = value(text[i]), lo = value(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(uint8_t(hi * 16 + lo));
    }
    return out;
}

std::vector<uint8_t> scrypt(std::string_view password, const std::vector<uint8_t>& salt, uint64_t n, uint64_t r, uint64_t p)
{
    std::vector<uint8_t> out(32);
    if (EVP_PBE_scrypt(password.data(), password.size(), salt.data(), salt.size(), n, r, p, 64ull * 1024 * 1024, out.data(),
            out.size()) != 1)
        throw std::runtime_error("scrypt failed");
    return out;
}

// Keeps empty parts, so the count is the number of separators plus one. The views point into
// `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

}  // namespace

std::vector<uint8_t> randomBytes(size_t count)
{
    std::vector<uint8_t> out(count);
    if (count && RAND_bytes(out.data(), int(count)) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return out;
}

std::string randomText(size_t count, std::string_view alphabet)
{
    std::string out;
    // Rejection sampling keeps every character equally likely.
    size_t limit = 256 - 256 % alphabet.size();
    // With 62 characters the limit is 248, so bytes 248 to 255 are dropped and a round can come up
    // short; the loop then draws afresh.
    while (out.size() < count) {
        for (uint8_t b : randomBytes(count)) {
            if (b < limit && out.size() < count)
                out += alphabet[b % alphabet.size()];
        }
    }
    return out;
}

std::string randomAlphanumeric(size_t count)
{
    return randomText(count, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
}

std::string sha256Hex(std::string_view data)
{
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const uint8_t*>(data.data()), data.size(), digest);
    return hex(digest, sizeof digest);
}

std::string hashPassword(std::string_view password)
{
    auto salt = randomBytes(16);
    auto hash = scrypt(password, salt, kScryptN, kScryptR, kScryptP);
    return "scrypt$" + std::to_string(kScryptN) + "$" + std::to_string(kScryptR) + "$" + std::to_string(kScryptP) + "$" +
           hex(salt.data(), salt.size()) + "$" + hex(hash.data(), hash.size());
}

bool verifyPassword(std::string_view password, std::string_view stored)
{
    auto parts = split(stored, '$');
    if (parts.size() != 6 || parts[0] != "scrypt")
        return false;
    try {
        // The costs come from the stored text, not the constants, so records made with other costs
        // still verify. std::stoull throws on text without a number, which the catch turns into
        // false.
        uint64_t n = std::stoull(std::string(parts[1])), r = std::stoull(std::string(parts[2])), p = std::stoull(std::string(parts[3]));
        auto salt = unhex(parts[4]);
        auto expected = unhex(parts[5]);
        // Bounds the work a stored text can ask for before scrypt runs. Costs within these bounds
        // that still exceed the memory cap make scrypt() throw, which also ends as false.
        if (!salt || !expected || expected->size() != 32 || n > (1u << 20) || r > 32 || p > 16)
            return false;
        auto actual = scrypt(password, *salt, n, r, p);
        return CRYPTO_memcmp(actual.data(), expected->data(), 32) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

std::string base32Encode(const std::vector<uint8_t>& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (uint8_t b : bytes) {
        buffer = (buffer << 8) | b;
        bits += 8;
        while (bits >= 5) {
            out += alphabet[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    // Pads the last group with zero bits on the right: the single byte 0xFF gives 31 and then 28,
    // so "74".
    if (bits > 0)
        out += alphabet[(buffer << (5 - bits)) & 31];
    return out;
}

std::optional<std::vector<uint8_t>> base32Decode(std::string_view text)
{
    std::vector<uint8_t> out;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a';
        else if (c >= '2' && c <= '7')
            value = c - '2' + 26;
        else
            return std::nullopt;
        buffer = (buffer << 5) | uint32_t(value);
        bits += 5;
        // At most 7 bits wait between characters. Those left at the end are dropped, so "74"
        // decodes to the one byte 0xFF.
        if (bits >= 8) {
            out.push_back(uint8_t(buffer >> (bits - 8)));
            bits -= 8;
        }
    }
    return out;
}

std::string totpCodeAtStep(const std::vector<uint8_t>& key, long long step, int digits)
{
    uint8_t counter[8];
    // Fills the counter from its last byte, giving the big-endian order the HMAC input needs.
    for (int i = 7; i >= 0; --i, step >>= 8)
        counter[i] = uint8_t(step & 0xFF);
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), int(key.size()), counter, sizeof counter, mac, &length);
    // The low four bits of the last byte pick where to read. A SHA-1 MAC has 20 bytes, so the
    // highest index read is 15 + 3 = 18.
    int offset = mac[length - 1] & 0x0F;
    uint32_t binary = (uint32_t(mac[offset] & 0x7F) << 24) | (uint32_t(mac[offset + 1]) << 16) | (uint32_t(mac[offset + 2]) << 8) |
                      uint32_t(mac[offset + 3]);
    uint64_t modulus = 1;
    for (int i = 0; i < digits; ++i)
        modulus *= 10;
    std::string code = std::to_string(binary % modulus);
    // The remainder loses leading zeros, so 7081804 at 8 digits becomes "07081804". `digits` must
    // be at least 1, or the subtraction would wrap.
    return std::string(size_t(digits) - code.size(), '0') + code;
}

std::string totpCode(std::string_view base32Secret, long long unixSeconds, int digits)
{
    auto key = base32Decode(base32Secret);
    if (!key)
        return "";
    return totpCodeAtStep(*key, unixSeconds / 30, digits);
}

}  // namespace backendstandin
