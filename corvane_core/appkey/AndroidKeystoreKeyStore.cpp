/*
 * Builds the texts an Android keystore entry would use, while reading and writing keys end in
 * CVAppKeyStoreUnavailable.
 */
#include "corvane_core/appkey/AndroidKeystoreKeyStore.h"

#include "corvane_core/support/Bytes.h"

namespace cv {

CVAndroidKeystoreKeyStore::CVAndroidKeystoreKeyStore(std::string name) : m_name(std::move(name)) { }

std::string keystoreAlias(const std::string& name) { return "corvane.appkey." + name; }

std::string sealedKeyText(const Bytes& nonce, const Bytes& sealed)
{
    if (nonce.size() != 12)
        throw ArgumentError("a GCM nonce is 12 bytes", std::string("nonce"), std::to_string(nonce.size()));
    if (sealed.size() != 48)
        throw ArgumentError("a sealed application key is 48 bytes (key and tag)", std::string("sealed"), std::to_string(sealed.size()));
    // 12 + 48 = 60 bytes encode to 80 base64 characters without padding, so the result is 86
    // characters long.
    Bytes all = nonce;
    all.insert(all.end(), sealed.begin(), sealed.end());
    return "cvks1:" + base64Encode(all);
}

void requireAndroidKeystore() { throw CVAppKeyStoreUnavailable(kAndroidKeystoreStore, "there is no Android Keystore on linux"); }

Task<std::optional<Bytes>> CVAndroidKeystoreKeyStore::read()
{
    // This call throws every time; the co_return after it makes the function a coroutine.
    requireAndroidKeystore();
    co_return std::nullopt;
}

Task<void> CVAndroidKeystoreKeyStore::write(Bytes key)
{
    // Checked first, so a key of the wrong size is reported as such.
    if (key.size() != 32)
        throw ArgumentError("An application key is 32 bytes.", std::string("key"), std::to_string(key.size()));
    requireAndroidKeystore();
    co_return;
}

} // namespace cv
