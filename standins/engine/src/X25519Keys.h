// WireGuard keys: X25519 through OpenSSL, in WireGuard's base64 text form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumetra {

// 32 random bytes clamped as X25519 private keys are, in base64; none when the random source fails.
std::optional<std::string> generatePrivateKey();

// The base64 public key of a base64 private key (surrounding white space ignored); none when the text
// does not decode to exactly 32 bytes.
std::optional<std::string> derivePublicKey(std::string_view privateKey);

}
