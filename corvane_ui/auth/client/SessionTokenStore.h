#pragma once
// The sealed session token on disk: "<home>/.corvane/sessions/kestrine.token" holds one "cv1:" value
// sealed under the application key.

#include "corvane_core/appkey/AppKey.h"
#include "corvane_core/support/Task.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace cv {

// The token file. Its path is worked out again on each use; none when there is no absolute home
// directory, and then nothing is read or written.
class CVSessionTokenFile {
public:
    using PathFunction = std::function<std::optional<std::string>()>;
    // Removes a file; false (with errno) when it cannot. Tests inject failures here.
    using RemoveFunction = std::function<bool(const std::string&)>;

    CVSessionTokenFile(PathFunction path = defaultPath, RemoveFunction remove = {});

    // userHomeDirectory() + "/.corvane/sessions/kestrine.token", when the home is absolute.
    static std::optional<std::string> defaultPath();

    std::optional<std::string> path() const { return m_path(); }
    // The whole file, or none when it does not exist. Read failures throw.
    std::optional<std::string> read() const;
    // A text replaces the file (owner-only, written whole); none deletes it. Failures throw.
    void write(const std::optional<std::string>& text) const;
    // Deletes the file when it exists; when that fails the file is truncated to zero bytes, and
    // when that fails too a StateError is thrown.
    void remove() const;

private:
    PathFunction m_path;
    RemoveFunction m_remove;
};

using CVAppKeyStoreOpener = std::function<Task<std::shared_ptr<CVAppKeyStore>>()>;

// The token file and the opener of the application key store. Writes and deletes run one after the
// other in call order.
class CVSessionTokenStore {
public:
    CVSessionTokenStore(CVSessionTokenFile file, CVAppKeyStoreOpener opener);
    // Over the default file and openAppKeyStore.
    static std::shared_ptr<CVSessionTokenStore> create();

    // Seals and writes the token; without a usable key it deletes any stored file instead.
    Task<void> write(std::string token);
    // The stored token, or none; a content that does not open to a token is deleted.
    Task<std::optional<std::string>> read();
    // Deletes the file when it exists.
    Task<void> remove();
    // The application key, or none (with a warning) when the key store cannot be used.
    Task<std::optional<CVAppKey>> loadKey();

    const CVSessionTokenFile& file() const { return m_file; }

private:
    struct Turn;
    Turn takeTurn();

    CVSessionTokenFile m_file;
    CVAppKeyStoreOpener m_opener;
    Completer<void> m_tail;
};

// The type name of a failure as the warnings print it.
std::string failureTypeName(const std::exception& error);

} // namespace cv
