/*
 * Generates private keys and derives public ones, passing keys in and out as base64 text. Raw
 * private bytes live in Wiped buffers, and a failure gives none, not an exception.
 */
#include "src/X25519Keys.h"

#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "src/Text.h"

namespace lumetra {

namespace {

constexpr size_t keySize = 32;

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// Wipes a secret buffer when it goes out of scope.
struct Wiped {
    unsigned char bytes[keySize] {};
    ~Wiped() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

}

std::optional<std::string> generatePrivateKey()
{
    Wiped key;
    if (RAND_priv_bytes(key.bytes, keySize) != 1)
        return std::nullopt;
    // Clamping clears the lowest three bits and the highest bit and sets the second highest, so
    // the scalar is a multiple of 8 with a fixed length.
    key.bytes[0] &= 248;
    key.bytes[31] &= 127;
    key.bytes[31] |= 64;
    return base64Encode(key.bytes, keySize);
}

std::optional<std::string> derivePublicKey(std::string_view privateKey)
{
    auto decoded = base64Decode(trim(privateKey));
    if (!decoded)
        return std::nullopt;
    Wiped secret;
    bool fits = decoded->size() == keySize;
    if (fits)
        std::copy(decoded->begin(), decoded->end(), secret.bytes);
    // Wiped before the length is judged, so a text of the wrong size is cleared too.
    OPENSSL_cleanse(decoded->data(), decoded->size());
    if (!fits)
        return std::nullopt;

    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.bytes, keySize));
    if (!key)
        return std::nullopt;
    unsigned char publicKey[keySize];
    size_t size = keySize;
    if (EVP_PKEY_get_raw_public_key(key.get(), publicKey, &size) != 1 || size != keySize)
        return std::nullopt;
    return base64Encode(publicKey, keySize);
}

}
