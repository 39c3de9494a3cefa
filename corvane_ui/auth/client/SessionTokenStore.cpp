/*
 * Keeps the session token on disk between runs, sealed with the application key, and runs the
 * store's operations strictly one after another. Each operation takes a turn, waits for the one
 * before it, and then works on the token file; reading and writing also need the key. Without a
 * key no token is written, and a write then removes the file left from before. What is read back
 * counts only if it opens and begins with the session token prefix.
 */
#include "corvane_ui/auth/client/SessionTokenStore.h"

#include "corvane_core/logging/Logger.h"
#include "corvane_core/support/Environment.h"
#include "corvane_core/support/Files.h"
#include "corvane_ui/auth/client/SessionClient.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

namespace cv {

namespace {

constexpr std::size_t kMaxTokenFileBytes = 64 * 1024;

// A file that is already gone counts as removed. On failure errno is left for
// CVSessionTokenFile::remove to report.
bool unlinkFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

// The path must contain a slash: "/a/b.token" gives "/a", but "b.token" would come back whole.
std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

} // namespace

std::string failureTypeName(const std::exception& error)
{
    if (auto* ours = dynamic_cast<const Error*>(&error))
        return ours->typeName();
    int status = 0;
    // __cxa_demangle returns malloc'ed memory, hence free as the deleter. A std::runtime_error
    // reads as such instead of its mangled name, which is used only if demangling fails.
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : typeid(error).name();
}

CVSessionTokenFile::CVSessionTokenFile(PathFunction path, RemoveFunction remove)
    : m_path(std::move(path))
    , m_remove(remove ? std::move(remove) : RemoveFunction(unlinkFile))
{
}

std::optional<std::string> CVSessionTokenFile::defaultPath()
{
    auto home = userHomeDirectory();
    // Only an absolute home is used, so the token cannot land relative to the working directory.
    // Without a path, reading finds nothing and writing and removing do nothing.
    if (!home || home->empty() || home->front() != '/')
        return std::nullopt;
    return *home + "/.corvane/sessions/kestrine.token";
}

std::optional<std::string> CVSessionTokenFile::read() const
{
    auto file = path();
    if (!file)
        return std::nullopt;
    return readFileCapped(*file, kMaxTokenFileBytes);
}

void CVSessionTokenFile::write(const std::optional<std::string>& text) const
{
    if (!text) {
        remove();
        return;
    }
    auto file = path();
    if (!file)
        return;
    // Directory mode 0700 and file mode 0600 are asked for, which give access to the owner alone.
    ensureDirectory(parentOf(*file), 0700, true);
    writeFileAtomically(*file, *text, 0600);
}

void CVSessionTokenFile::remove() const
{
    auto file = path();
    if (!file || !fileExists(*file))
        return;
    if (m_remove(*file))
        return;
    // Saved at once, because the open below may overwrite errno and the message must tell why the
    // removal failed.
    int removeError = errno;
    // A file that cannot be removed must at least no longer restore a sign-in.
    int fd = ::open(file->c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    // Opening with O_TRUNC has already emptied the file, so nothing needs writing. O_NOFOLLOW
    // makes a symbolic link fail here instead of emptying its target.
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    throw StateError("The token file " + *file + " could not be removed: " + std::strerror(removeError));
}

// One place in the queue: the end of the operation before and the end of this one. Copies of a
// Completer must share their state, since Release completes a copy of the one that the next
// operation awaits.
struct CVSessionTokenStore::Turn {
    Completer<void> previous;
    Completer<void> mine;
    // Ends the turn on every path, so the next operation runs.
    struct Release {
        Completer<void> mine;
        ~Release() { mine.complete(); }
    };
};

CVSessionTokenStore::CVSessionTokenStore(CVSessionTokenFile file, CVAppKeyStoreOpener opener)
    : m_file(std::move(file))
    , m_opener(std::move(opener))
{
    // Completed from the start, so the first operation has nothing to wait for.
    m_tail.complete();
}

std::shared_ptr<CVSessionTokenStore> CVSessionTokenStore::create()
{
    return std::make_shared<CVSessionTokenStore>(CVSessionTokenFile(), [] { return openAppKeyStore(); });
}

// Swaps the tail without a wait in between, so operations run in the order they took their turns:
// with A, B and C, B waits for A and C for B.
CVSessionTokenStore::Turn CVSessionTokenStore::takeTurn()
{
    Turn turn { m_tail, Completer<void>() };
    m_tail = turn.mine;
    return turn;
}

// Any std::exception from the key store becomes none; the callers decide what that means for the
// file.
Task<std::optional<CVAppKey>> CVSessionTokenStore::loadKey()
{
    try {
        Task<std::shared_ptr<CVAppKeyStore>> opening = m_opener();
        auto store = co_await opening;
        Task<CVAppKey> loading = loadOrCreateAppKey(store);
        CVAppKey key = co_await loading;
        co_return key;
    } catch (const std::exception& error) {
        logMessage("The application key store could not be used (" + failureTypeName(error) + "); the session token is not written down.",
            { .level = CVLogLevel::warn, .tag = "auth" });
    }
    co_return std::nullopt;
}

Task<void> CVSessionTokenStore::write(std::string token)
{
    Turn turn = takeTurn();
    Turn::Release release { turn.mine };
    co_await turn.previous;
    Task<std::optional<CVAppKey>> loading = loadKey();
    std::optional<CVAppKey> key = co_await loading;
    if (!key) {
        // Removes an older token, which would otherwise come back at the next restore.
        m_file.write(std::nullopt);
        co_return;
    }
    m_file.write(sealValue(*key, token));
}

Task<std::optional<std::string>> CVSessionTokenStore::read()
{
    Turn turn = takeTurn();
    Turn::Release release { turn.mine };
    co_await turn.previous;
    // Read before the key is loaded, so the key store is not opened when nothing is stored.
    std::optional<std::string> content = m_file.read();
    if (!content)
        co_return std::nullopt;
    Task<std::optional<CVAppKey>> loading = loadKey();
    std::optional<CVAppKey> key = co_await loading;
    // The file stays here, unlike in write: the key may be available in a later run.
    if (!key)
        co_return std::nullopt;
    std::optional<std::string> opened;
    try {
        opened = openSealedValue(*key, *content);
    } catch (const std::exception& error) {
        // Not the file's fault (libcrypto cannot be loaded): the file stays for a run that can open it.
        logMessage("The stored sign-in could not be opened and is kept: " + errorText(error),
            { .level = CVLogLevel::warn, .tag = "auth" });
        // Rethrown so that the removal below is not reached.
        throw;
    }
    if (opened && opened->rfind(kSessionTokenPrefix, 0) == 0)
        co_return opened;
    // Content that does not open, or opens to something without the prefix, is removed, so it is
    // not tried again.
    m_file.write(std::nullopt);
    co_return std::nullopt;
}

Task<void> CVSessionTokenStore::remove()
{
    // Taking a turn lets a write already under way finish first, so its file is removed too. No
    // key is needed.
    Turn turn = takeTurn();
    Turn::Release release { turn.mine };
    co_await turn.previous;
    m_file.write(std::nullopt);
}

} // namespace cv
