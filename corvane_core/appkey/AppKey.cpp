/*
 * Seals text with AES-256-GCM under a 32-byte application key, opens it again, and chooses where
 * that key is kept. A sealed value is a prefix followed by the base64 of nonce, ciphertext and
 * tag, a layout that sealing and opening must share. Both take their cipher functions from one
 * table loaded on first use. The key lives in the secret service when that is available, otherwise
 * in a base64 file under the home directory. Damaged values and unusable key text answer none,
 * while a missing home directory throws.
 */
#include "corvane_core/appkey/AppKey.h"

#include "corvane_core/support/Bytes.h"
#include "corvane_core/support/Environment.h"
#include "corvane_core/support/Files.h"
#include "corvane_core/support/RuntimeLibrary.h"

#include <openssl/evp.h>

#include <limits>
#include <memory>

namespace cv {

namespace {

constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr const char* kWrappedKeyPrefix = "cv1:";

// libcrypto's cipher functions, opened the first time a value is sealed or opened.
#define CV_CRYPTO_FUNCTIONS(X)                                                                                         \
    X(EVP_CIPHER_CTX_new)                                                                                              \
    X(EVP_CIPHER_CTX_free)                                                                                             \
    X(EVP_CIPHER_CTX_ctrl)                                                                                             \
    X(EVP_aes_256_gcm)                                                                                                 \
    X(EVP_EncryptInit_ex)                                                                                              \
    X(EVP_EncryptUpdate)                                                                                               \
    X(EVP_EncryptFinal_ex)                                                                                             \
    X(EVP_DecryptInit_ex)                                                                                              \
    X(EVP_DecryptUpdate)                                                                                               \
    X(EVP_DecryptFinal_ex)

struct CryptoLibrary {
    CV_CRYPTO_FUNCTIONS(CV_RUNTIME_FIELD)
};

// The static is initialized once, also with several threads. If loading throws, it stays
// uninitialized and the next call tries again.
const CryptoLibrary& crypto()
{
    static const CryptoLibrary table = loadRuntimeLibrary<CryptoLibrary>(CV_CRYPTO_SONAME,
        [](CryptoLibrary& table, const RuntimeLibrary& library) { CV_CRYPTO_FUNCTIONS(CV_RUNTIME_BIND) });
    return table;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Text passes only when sanitizing changes nothing in it.
bool isStrictUtf8(const std::string& text) { return sanitizeUtf8(text) == text; }

} // namespace

CVAppKey::CVAppKey(Bytes bytes, NonceSource nonces) : m_bytes(std::move(bytes)), m_nonces(std::move(nonces))
{
    if (m_bytes.size() != 32)
        throw ArgumentError("An application key is 32 bytes.", std::string("key"), std::to_string(m_bytes.size()));
}

// An injected source must not repeat a nonce under the same key: repetition breaks both the
// secrecy and the authentication of GCM. Its length is checked in sealValue.
Bytes CVAppKey::nonce() const { return m_nonces ? m_nonces(kNonceBytes) : secureRandomBytes(kNonceBytes); }

Bytes newAppKeyBytes() { return secureRandomBytes(32); }

std::string sealValue(const CVAppKey& key, const std::string& text)
{
    Bytes nonce = key.nonce();
    // The output buffer and the cipher setup both count on 12 bytes; a longer nonce would run into
    // the ciphertext's place.
    if (nonce.size() != kNonceBytes)
        throw StateError("The nonce source gave the wrong number of bytes.");
    const CryptoLibrary& library = crypto();
    CipherContext ctx(library.EVP_CIPHER_CTX_new(), library.EVP_CIPHER_CTX_free);
    // Nonce at 0, ciphertext at 12, tag in the last 16 bytes. A text of 5 bytes gives 12 + 5 + 16
    // = 33, which is 44 base64 characters and 48 with the prefix.
    Bytes out(kNonceBytes + text.size() + kTagBytes);
    std::copy(nonce.begin(), nonce.end(), out.begin());
    int length = 0;
    // The cipher is selected first without key or nonce, because the nonce length has to be set
    // before the nonce itself is given.
    bool ok = ctx && crypto().EVP_EncryptInit_ex(ctx.get(), crypto().EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && crypto().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1
        && crypto().EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), nonce.data()) == 1
        && crypto().EVP_EncryptUpdate(ctx.get(), out.data() + kNonceBytes, &length, reinterpret_cast<const unsigned char*>(text.data()),
               static_cast<int>(text.size())) == 1;
    int finalLength = 0;
    // The tag exists only after the final step. GCM ciphertext is as long as its text, so the tag
    // starts at 12 + text.size().
    ok = ok && crypto().EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceBytes + length, &finalLength) == 1
        && crypto().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), out.data() + kNonceBytes + text.size()) == 1;
    if (!ok)
        throw StateError("AES-GCM sealing failed.");
    return kWrappedKeyPrefix + base64Encode(out);
}

std::optional<std::string> openSealedValue(const CVAppKey& key, const std::string& text)
{
    // Only the value's own faults answer none; a libcrypto that cannot be loaded passes on, so that
    // the caller never takes a good value for a damaged one.
    const CryptoLibrary& library = crypto();
    if (text.rfind(kWrappedKeyPrefix, 0) != 0)
        return std::nullopt;
    // 4 is the length of the prefix "cv1:".
    auto bytes = base64Decode(std::string_view(text).substr(4));
    // The minimum of 28 bytes is a sealed empty text, which opens to an empty string and not to
    // none.
    if (!bytes || bytes->size() < kNonceBytes + kTagBytes)
        return std::nullopt;
    std::size_t cipherLength = bytes->size() - kNonceBytes - kTagBytes;
    // The EVP calls take the length as an int.
    if (cipherLength > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    CipherContext ctx(library.EVP_CIPHER_CTX_new(), library.EVP_CIPHER_CTX_free);
    std::string plain(cipherLength, '\0');
    int length = 0;
    Bytes tag(bytes->end() - kTagBytes, bytes->end());
    bool ok = ctx && library.EVP_DecryptInit_ex(ctx.get(), library.EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && library.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1
        && library.EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), bytes->data()) == 1
        && library.EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &length, bytes->data() + kNonceBytes,
               static_cast<int>(cipherLength)) == 1
        && library.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1;
    int finalLength = 0;
    unsigned char scratch[16];
    // This step verifies the tag. Until it succeeds, plain holds unauthenticated bytes that must
    // not be returned; a wrong key or a changed byte fails here. GCM writes no further output, so
    // scratch stays unused.
    ok = ok && library.EVP_DecryptFinal_ex(ctx.get(), scratch, &finalLength) == 1;
    // Even with a matching tag, bytes that are not valid UTF-8 answer none, so only valid UTF-8
    // text survives sealing and opening.
    if (!ok || !isStrictUtf8(plain))
        return std::nullopt;
    return plain;
}

// The base class is initialized before the members, so the message is built from store and reason
// before they are moved from. Status and detail appear only in text().
CVAppKeyStoreUnavailable::CVAppKeyStoreUnavailable(
    std::string store, std::string reason, std::optional<std::string> status, std::optional<std::string> detail)
    : Error("CVAppKeyStoreUnavailable", store + " cannot hold the application key: " + reason)
    , m_store(std::move(store))
    , m_reason(std::move(reason))
    , m_status(std::move(status))
    , m_detail(std::move(detail))
{
}

std::string CVAppKeyStoreUnavailable::text() const
{
    std::string out = "CVAppKeyStoreUnavailable: " + m_store + " cannot hold the application key: " + m_reason;
    if (m_status)
        out += " (status " + *m_status + ")";
    if (m_detail)
        out += " (" + *m_detail + ")";
    return out;
}

std::string appKeyFilePath(const std::string& home) { return joinPath(home, ".corvane/keys/kestrine.key"); }

CVKeyFileStore::CVKeyFileStore(std::string path) : m_path(std::move(path)) { }

namespace {

// An empty path is how openAppKeyStore marks a missing or relative home; the failure comes at the
// first read or write.
void requirePath(const std::string& path)
{
    if (path.empty())
        throw StateError("There is no home directory for the application key file; set HOME to an absolute path.");
}

// Surrounding whitespace is trimmed, so a final newline does no harm. Blank text, bad base64 and
// any length other than 32 decoded bytes answer none.
std::optional<Bytes> decodeKeyText(std::string text)
{
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    if (!isStrictUtf8(text))
        return std::nullopt;
    auto bytes = base64Decode(text);
    if (!bytes || bytes->size() != 32)
        return std::nullopt;
    return bytes;
}

} // namespace

Task<std::optional<Bytes>> CVKeyFileStore::read()
{
    requirePath(m_path);
    auto text = readFileCapped(m_path, 4096);
    if (!text)
        co_return std::nullopt;
    co_return decodeKeyText(*text);
}

// Callers pass 32 bytes, the only length read gives back. The directory is made before the file,
// and both are for the owner alone.
Task<void> CVKeyFileStore::write(Bytes key)
{
    requirePath(m_path);
    auto slash = m_path.find_last_of('/');
    // A bare file name or a file directly under the root has no directory to create.
    if (slash != std::string::npos && slash > 0)
        ensureDirectory(m_path.substr(0, slash), 0700);
    writeFileAtomically(m_path, base64Encode(key), 0600);
    co_return;
}

Task<std::shared_ptr<CVAppKeyStore>> openAppKeyStore(AndroidStoreFactory)
{
    auto home = userHomeDirectory();
    Task<bool> probe = isSecretServiceAvailable();
    bool available = co_await probe;
    if (available)
        co_return std::make_shared<CVSecretServiceKeyStore>("corvane/kestrine", "kestrine");
    // A relative home would make the key's place depend on the working directory, so it counts as
    // none. This matters only without the secret service.
    bool absolute = home && !home->empty() && home->front() == '/';
    co_return std::make_shared<CVKeyFileStore>(absolute ? appKeyFilePath(*home) : std::string());
}

} // namespace cv
