/*
 * Makes random tokens as hex text and compares secrets without the time showing where they differ,
 * both through OpenSSL.
 */
#include "Random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace remotepcs {

std::string randomHex(size_t byteCount)
{
    std::vector<unsigned char> bytes(byteCount);
    if (RAND_bytes(bytes.data(), int(bytes.size())) != 1)
        throw std::runtime_error("The secure random source failed.");
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(byteCount * 2);
    for (unsigned char byte : bytes) {
        // The high half comes first, so byte 0x3A becomes "3a".
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    // A plain fill just before destruction could be optimised away.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return text;
}

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace remotepcs
