/*
 * Settles which 32 bytes serve as the application key and makes sure the store holds them. The
 * store's own value comes first, then the key file's for a Secret Service store without one, then
 * new bytes. A taken-over or new key is returned only after its write has finished, so a failed
 * write throws instead of handing out a key that would be lost at the next start.
 */
#include "corvane_core/appkey/AppKey.h"

#include "corvane_core/logging/Logger.h"
#include "corvane_core/support/Environment.h"

namespace cv {

namespace {

constexpr std::size_t kKeyLength = 32;

// A 32-byte key in the key file under the user's home, read without failing.
Task<std::optional<Bytes>> keyFileKey()
{
    auto home = userHomeDirectory();
    if (!home || home->empty() || home->front() != '/')
        co_return std::nullopt;
    CVKeyFileStore file(appKeyFilePath(*home));
    std::optional<Bytes> key;
    try {
        Task<std::optional<Bytes>> reading = file.read();
        key = co_await reading;
    } catch (const std::exception&) {
        // An unreadable file counts as no key, so it cannot stop a new one from being made.
        co_return std::nullopt;
    }
    if (!key || key->size() != kKeyLength)
        co_return std::nullopt;
    co_return key;
}

} // namespace

Task<CVAppKey> loadOrCreateAppKey(std::shared_ptr<CVAppKeyStore> store)
{
    Task<std::optional<Bytes>> reading = store->read();
    std::optional<Bytes> stored = co_await reading;
    if (stored && stored->size() == kKeyLength)
        co_return CVAppKey(*stored);

    // CVSecretServiceKeyStore::read also answers none for an entry that does not decode to 32
    // bytes, so such an entry comes here too and is then overwritten.
    if (!stored && dynamic_cast<CVSecretServiceKeyStore*>(store.get())) {
        Task<std::optional<Bytes>> fromFile = keyFileKey();
        std::optional<Bytes> taken = co_await fromFile;
        if (taken) {
            Task<void> copying = store->write(*taken);
            co_await copying;
            logMessage("The application key was taken over from the key file.", { .tag = "appkey" });
            co_return CVAppKey(*taken);
        }
    }
    if (stored)
        logMessage("The stored application key was not 32 bytes long; a new key was made.", { .level = CVLogLevel::warn, .tag = "appkey" });
    Bytes fresh = newAppKeyBytes();
    Task<void> writing = store->write(fresh);
    co_await writing;
    co_return CVAppKey(fresh);
}

} // namespace cv
