#pragma once
// The Android keystore store. The keystore exists only inside an Android runtime: on Linux both
// operations fail with CVAppKeyStoreUnavailable and touch nothing. The pure helpers are complete.

#include "corvane_core/appkey/AppKey.h"

namespace cv {

inline constexpr const char* kAndroidKeystoreStore = "the Android Keystore";

class CVAndroidKeystoreKeyStore : public CVAppKeyStore {
public:
    explicit CVAndroidKeystoreKeyStore(std::string name);
    const std::string& name() const { return m_name; }
    Task<std::optional<Bytes>> read() override;
    Task<void> write(Bytes key) override;
    std::string describe() const override { return "CVAndroidKeystoreKeyStore(" + m_name + ")"; }

private:
    std::string m_name;
};

// "corvane.appkey." + name
std::string keystoreAlias(const std::string& name);
// "cvks1:" + base64(nonce 12 | sealed key and tag 48).
std::string sealedKeyText(const Bytes& nonce, const Bytes& sealed);
// Fails on Linux with the reason "there is no Android Keystore on linux".
void requireAndroidKeystore();

} // namespace cv
