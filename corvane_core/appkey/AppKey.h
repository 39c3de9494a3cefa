#pragma once
// The application key (32 bytes kept by a platform key store) and "cv1:" sealed values.

#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace cv {

using NonceSource = std::function<Bytes(std::size_t)>;

class CVAppKey {
public:
    // Exactly 32 bytes, else an ArgumentError naming "key" with the byte count.
    explicit CVAppKey(Bytes bytes, NonceSource nonces = {});
    const Bytes& bytes() const { return m_bytes; }
    Bytes nonce() const;

private:
    Bytes m_bytes;
    NonceSource m_nonces;
};

Bytes newAppKeyBytes();

// "cv1:" + base64(nonce 12 | ciphertext | tag 16), AES-256-GCM without additional data. A
// LibraryUnavailableError when libcrypto cannot be loaded.
std::string sealValue(const CVAppKey& key, const std::string& text);
// The sealed text, or none for anything that is not a value sealed under this key. Throws only what
// is not the value's fault: a LibraryUnavailableError when libcrypto cannot be loaded.
std::optional<std::string> openSealedValue(const CVAppKey& key, const std::string& text);

class CVAppKeyStore {
public:
    virtual ~CVAppKeyStore() = default;
    virtual Task<std::optional<Bytes>> read() = 0;
    virtual Task<void> write(Bytes key) = 0;
    virtual std::string describe() const = 0;
};

// The failure of a store that cannot be used on this device.
class CVAppKeyStoreUnavailable : public Error {
public:
    CVAppKeyStoreUnavailable(std::string store, std::string reason, std::optional<std::string> status = std::nullopt,
        std::optional<std::string> detail = std::nullopt);
    const std::string& store() const { return m_store; }
    const std::string& reason() const { return m_reason; }
    std::string text() const override;

private:
    std::string m_store;
    std::string m_reason;
    std::optional<std::string> m_status;
    std::optional<std::string> m_detail;
};

// The owner-only key file "<home>/.corvane/keys/kestrine.key". With an empty path (no absolute home
// directory) every operation fails: the key is never written to an unpredictable place.
class CVKeyFileStore : public CVAppKeyStore {
public:
    explicit CVKeyFileStore(std::string path);
    const std::string& path() const { return m_path; }
    Task<std::optional<Bytes>> read() override;
    Task<void> write(Bytes key) override;
    std::string describe() const override { return "CVKeyFileStore(" + m_path + ")"; }

private:
    std::string m_path;
};

// The Secret Service entry of the key (schema "org.corvane.AppKey"), through libsecret opened at run
// time. Calls run on a worker thread.
class CVSecretServiceKeyStore : public CVAppKeyStore {
public:
    CVSecretServiceKeyStore(std::string service, std::string account);
    Task<std::optional<Bytes>> read() override;
    Task<void> write(Bytes key) override;
    std::string describe() const override { return "CVSecretServiceKeyStore(" + m_service + ")"; }
    const std::string& service() const { return m_service; }

private:
    std::string m_service;
    std::string m_account;
};

// The library names libsecret is opened by; tests replace them with a bogus one.
struct SecretServiceLibraries {
    std::string secret = "libsecret-1.so.0";
    std::string glib = "libglib-2.0.so.0";
    std::string gobject = "libgobject-2.0.so.0";
};
SecretServiceLibraries& secretServiceLibraries();

// Whether a Secret Service answers: a real session is opened (a bus without the service says no).
Task<bool> isSecretServiceAvailable();

class CVAndroidKeystoreKeyStore;
using AndroidStoreFactory = std::function<std::shared_ptr<CVAndroidKeystoreKeyStore>(const std::string&)>;

// The store for this machine: the Secret Service when it answers, else the key file under an
// absolute home directory. Probes anew on every call; the Android factory is never called here.
Task<std::shared_ptr<CVAppKeyStore>> openAppKeyStore(AndroidStoreFactory androidStoreFactory = {});

// The key file path for a home directory: "<home>/.corvane/keys/kestrine.key".
std::string appKeyFilePath(const std::string& home);

// The key of a store: the stored one when it is 32 bytes long. A Secret Service store that holds none
// takes over a 32-byte key from the key file under the same home (which is kept); otherwise 32 new
// bytes are written to the store. Failures of the store pass on.
Task<CVAppKey> loadOrCreateAppKey(std::shared_ptr<CVAppKeyStore> store);

} // namespace cv
