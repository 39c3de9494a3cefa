#include "corvane_core/storage/FileStorage.h"

#include "corvane_core/support/Bytes.h"
#include "corvane_core/support/Environment.h"
#include "corvane_core/support/Files.h"
#include "corvane_core/support/WorkerPool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

namespace fs = std::filesystem;

namespace cv {

namespace {

// Runs fn at once; its value or failure is the task's.
template<typename T>
Task<T> settled(std::function<T()> fn)
{
    co_return fn();
}

Task<void> settledVoid(std::function<void()> fn)
{
    fn();
    co_return;
}

std::string systemError(const std::string& what, const std::string& path, int error)
{
    return what + " " + path + ": " + std::strerror(error);
}

fs::path withoutTrailingSeparator(fs::path path)
{
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return fs::path(text);
}

// True when inner lies strictly below outer (both normalised).
bool strictlyBelow(const fs::path& inner, const fs::path& outer)
{
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *i != *o)
            return false;
    }
    return i != inner.end();
}

// The storage's own temporary files (writeFileAtomically's "<name>.tmp-<12 hex>") are never keys.
bool isTemporaryName(const std::string& name)
{
    auto at = name.rfind(".tmp-");
    if (at == std::string::npos || name.size() - at != 5 + 12)
        return false;
    return std::all_of(name.begin() + static_cast<long>(at) + 5, name.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

const char* failureVerb(const std::string& operation)
{
    if (operation == "get")
        return "Cannot read";
    if (operation == "put")
        return "Cannot write";
    if (operation == "flush" || operation == "sync")
        return "Cannot flush";
    return "Cannot delete";
}

// Awaits one get of a batch read and keeps its bytes at index, handed to onRead first.
Task<void> getInto(Task<Bytes> reading, std::shared_ptr<std::vector<CVReadFile>> read, std::size_t index, CVReadHook onRead)
{
    (*read)[index].bytes = co_await reading;
    if (onRead)
        onRead(index, (*read)[index].bytes);
}

// A key of names joined by single slashes, none of them "." or "..": its path is the root's with
// the key appended, below the root by its text alone. (A key holding NUL is refused before.)
bool isPlainKey(const std::string& key)
{
    if (key.empty() || key.front() == '/' || key.back() == '/')
        return false;
    for (std::size_t start = 0;;) {
        std::size_t end = key.find('/', start);
        std::string_view part(key.data() + start, (end == std::string::npos ? key.size() : end) - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

struct DirectoryPaths {
    DirectoryPaths(std::string root, std::size_t maxReadBytes, CVDirectoryStorageBackend::FailureInjector inject)
        : root(std::move(root))
        , maxReadBytes(maxReadBytes)
        , inject(std::move(inject))
        , normalRoot(withoutTrailingSeparator(fs::path(this->root).lexically_normal()))
    {
    }

    std::string root;
    std::size_t maxReadBytes;
    CVDirectoryStorageBackend::FailureInjector inject;
    // The root, normalised once: every key's path is checked against it.
    fs::path normalRoot;

    // checked, when given, holds the folders already checked by this caller: each is checked once.
    std::string resolve(const std::string& key, const std::string& operation, std::set<std::string>* checked = nullptr) const
    {
        std::string path = lexicalPath(key, operation);
        if (path == normalRoot.native())
            return path;
        std::string parent = plainBelowRoot(key) ? path.substr(0, std::max<std::size_t>(1, path.rfind('/'))) : fs::path(path).parent_path().string();
        if (checked && checked->count(parent))
            return path;
        checkFolder(path, key, operation);
        if (checked)
            checked->insert(std::move(parent));
        return path;
    }

    const fs::path& rootPath() const { return normalRoot; }

    // Whether the key's path is the absolute root's with the key appended (no normalising needed).
    bool plainBelowRoot(const std::string& key) const
    {
        return !normalRoot.empty() && normalRoot.native().front() == '/' && isPlainKey(key);
    }

    // The path of the key by its text alone: below the root, or the root itself for the empty key.
    std::string lexicalPath(const std::string& key, const std::string& operation) const
    {
        if (key.find('\0') != std::string::npos)
            throw CVFileStorageException("local", operation, key, 403);
        if (plainBelowRoot(key))
            return normalRoot.native() == "/" ? "/" + key : normalRoot.native() + "/" + key;
        fs::path path = withoutTrailingSeparator((fs::path(root) / key).lexically_normal());
        fs::path top = rootPath();
        if (path != top && !strictlyBelow(path, top))
            throw CVFileStorageException("local", operation, key, 403);
        return path.string();
    }

    // A symbolic link inside the root must not lead a key's folder elsewhere.
    void checkFolder(const std::string& path, const std::string& key, const std::string& operation) const
    {
        std::error_code error;
        fs::path realRoot = fs::weakly_canonical(rootPath(), error);
        fs::path realParent = error ? fs::path() : fs::weakly_canonical(fs::path(path).parent_path(), error);
        if (error || !(realParent == realRoot || strictlyBelow(realParent, realRoot)))
            throw CVFileStorageException("local", operation, key, 403);
    }

    void injected(const std::string& operation, const std::string& path) const
    {
        if (!inject)
            return;
        if (int error = inject(operation, path))
            throw StateError(systemError(failureVerb(operation), path, error));
    }
};

bool isRegularFile(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Bytes getFile(const DirectoryPaths& paths, const std::string& key, std::set<std::string>* checked = nullptr)
{
    std::string path = paths.resolve(key, "get", checked);
    paths.injected("get", path);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw CVFileStorageException("local", "get", key, 404);
        throw StateError(systemError("Cannot read", path, errno));
    }
    if (!S_ISREG(st.st_mode))
        throw CVFileStorageException("local", "get", key, 404);
    auto content = readFileCapped(path, paths.maxReadBytes);
    if (!content)
        throw CVFileStorageException("local", "get", key, 404);
    return Bytes(content->begin(), content->end());
}

// Writes the file without flushing its folder; answers the folder.
std::string putFileUnsynced(const DirectoryPaths& paths, const std::string& key, const Bytes& bytes)
{
    std::string path = paths.resolve(key, "put");
    if (fs::path(path) == withoutTrailingSeparator(fs::path(paths.root).lexically_normal()))
        throw StateError(systemError("Cannot write", path, EISDIR));
    paths.injected("put", path);
    std::string parent = fs::path(path).parent_path().string();
    ensureDirectory(parent, 0700);
    writeFileAtomically(path, std::string(bytes.begin(), bytes.end()), 0600);
    return parent;
}

void flushFolder(const DirectoryPaths& paths, const std::string& folder)
{
    paths.injected("flush", folder);
    syncDirectory(folder);
}

void putFile(const DirectoryPaths& paths, const std::string& key, const Bytes& bytes)
{
    flushFolder(paths, putFileUnsynced(paths, key, bytes));
}

// The files of one staging slice of a batch write, each made, written to its temporary file and
// closed (neither flushed nor in place) by one worker call. Staged files not committed are removed
// with the slice.
struct StagedSlice {
    std::vector<std::string> keys;
    std::vector<std::function<Bytes()>> makers;
    std::vector<StagedWrite> staged;
    std::vector<std::string> folders;
    std::vector<std::exception_ptr> failures;

    ~StagedSlice()
    {
        for (auto& one : staged)
            discardStagedWrite(one);
    }
};

// What the slices of one batch share: the flush watch, opened before its first file is written so
// that one flush of the file system at the end reports a write-back failure of any of them, and the
// folders already checked and made (each once a batch).
struct StagedBatch {
    explicit StagedBatch(std::string root) : root(std::move(root)) { }

    std::string root;
    std::mutex mutex;
    bool watchOpened = false;
    std::unique_ptr<FlushWatch> watch;
    std::exception_ptr watchFailure;
    std::set<std::string> ready;

    // Opens the watch at the first call; answers its failure, null once it is open.
    std::exception_ptr openWatch()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!watchOpened) {
            watchOpened = true;
            try {
                watch = std::make_unique<FlushWatch>(root);
            } catch (...) {
                watchFailure = std::current_exception();
            }
        }
        return watchFailure;
    }

    bool isReady(const std::string& folder)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ready.count(folder) > 0;
    }

    void setReady(std::string folder)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ready.insert(std::move(folder));
    }
};

// Stages the file: its bytes made, written to its temporary file and closed; answers its folder.
std::string stageFile(const DirectoryPaths& paths, const std::string& key, const std::function<Bytes()>& make, StagedWrite& staged,
    StagedBatch& batch)
{
    std::string path = paths.lexicalPath(key, "put");
    if (fs::path(path) == paths.rootPath())
        throw StateError(systemError("Cannot write", path, EISDIR));
    std::string parent = fs::path(path).parent_path().string();
    bool ready = batch.isReady(parent);
    if (!ready)
        paths.checkFolder(path, key, "put");
    paths.injected("put", path);
    if (!ready) {
        ensureDirectory(parent, 0700);
        batch.setReady(parent);
    }
    Bytes bytes = make();
    staged = stageAtomicWrite(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600);
    closeStagedWrite(staged);
    return parent;
}

// Stages the files of the slice one after the other on a worker.
Task<void> stageSlice(DirectoryPaths paths, std::shared_ptr<StagedBatch> batch, std::shared_ptr<StagedSlice> slice)
{
    Task<void> staging = runOnWorker([paths, batch, slice]() mutable {
        std::exception_ptr unwatched = batch->openWatch();
        for (std::size_t i = 0; i < slice->keys.size(); ++i) {
            if (unwatched) {
                slice->failures[i] = unwatched;
                continue;
            }
            try {
                slice->folders[i] = stageFile(paths, slice->keys[i], slice->makers[i], slice->staged[i], *batch);
            } catch (...) {
                slice->failures[i] = std::current_exception();
            }
            // The maker may hold a whole document.
            slice->makers[i] = nullptr;
        }
        // Let go before the loop hears of the end: a batch dropped meanwhile removes its staged files
        // there, not later on this thread.
        slice.reset();
        batch.reset();
    });
    co_await staging;
}

// Flushes the data of the batch's staged files in one step, then renames each into place; updates
// the failure of each.
void commitSlices(const DirectoryPaths& paths, StagedBatch& batch, const std::vector<std::shared_ptr<StagedSlice>>& slices)
{
    std::vector<StagedWrite*> pending;
    std::vector<std::exception_ptr*> failureOf;
    for (const auto& slice : slices) {
        for (std::size_t i = 0; i < slice->staged.size(); ++i) {
            if (!slice->failures[i] && !slice->staged[i].temporary.empty()) {
                pending.push_back(&slice->staged[i]);
                failureOf.push_back(&slice->failures[i]);
            }
        }
    }
    if (pending.empty())
        return;
    std::vector<std::exception_ptr> flushed = flushStagedWrites(pending, *batch.watch);
    for (std::size_t j = 0; j < pending.size(); ++j) {
        try {
            if (flushed[j])
                std::rethrow_exception(flushed[j]);
            paths.injected("sync", pending[j]->path);
            commitStagedWrite(*pending[j]);
        } catch (...) {
            discardStagedWrite(*pending[j]);
            *failureOf[j] = std::current_exception();
        }
    }
}

// Flushes each folder once; answers the failure of each.
std::vector<std::exception_ptr> flushFolders(const DirectoryPaths& paths, const std::vector<std::string>& folders)
{
    std::vector<std::exception_ptr> failures;
    for (const auto& folder : folders) {
        try {
            flushFolder(paths, folder);
            failures.emplace_back();
        } catch (...) {
            failures.push_back(std::current_exception());
        }
    }
    return failures;
}

void removeStoredKey(const DirectoryPaths& paths, const std::string& key)
{
    std::string path = paths.resolve(key, "delete");
    paths.injected("delete", path);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return;
        throw StateError(systemError("Cannot delete", path, errno));
    }
    if (S_ISDIR(st.st_mode))
        return;
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        throw StateError(systemError("Cannot delete", path, errno));
}

// The folder below the root that holds every key with the prefix: the prefix up to its last '/',
// when each of its parts is a plain name and a real folder (not a link); the root itself for a
// prefix without a folder. Empty when no key can have the prefix (a part that is missing, a file or
// a link, which the walk from the root would not enter either).
std::optional<fs::path> listingFolder(const fs::path& root, const std::string& prefix)
{
    auto slash = prefix.rfind('/');
    if (slash == std::string::npos)
        return root;
    fs::path folder = root;
    std::size_t start = 0;
    while (start < slash) {
        auto end = prefix.find('/', start);
        std::string part = prefix.substr(start, end - start);
        // Keys are relative paths of plain names: "", "." and ".." name no key's folder.
        if (part.empty() || part == "." || part == "..")
            return std::nullopt;
        folder /= part;
        struct stat st {};
        if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return std::nullopt;
        start = end + 1;
    }
    return folder;
}

// Walks only the folder the prefix names, so that listing one folder does not walk the others.
std::vector<std::string> listFiles(const std::string& root, const std::string& prefix)
{
    struct stat st {};
    if (lstat(root.c_str(), &st) != 0 && errno == ENOENT)
        return {};
    fs::path rootPath(root);
    auto folder = listingFolder(rootPath, prefix);
    if (!folder)
        return {};
    std::vector<std::string> keys;
    for (auto it = fs::recursive_directory_iterator(*folder); it != fs::recursive_directory_iterator(); ++it) {
        // Directories and links are not keys; links are not followed. The entry's type comes from the
        // listing itself, without a stat per file where the file system gives it.
        if (it->is_symlink() || !it->is_regular_file())
            continue;
        if (isTemporaryName(it->path().filename().string()))
            continue;
        std::string key = it->path().lexically_relative(rootPath).generic_string();
        if (key.compare(0, prefix.size(), prefix) == 0)
            keys.push_back(std::move(key));
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The sweep of one folder below the root: the folder is opened without following a link, its
// temporaries are removed relative to it, and each entry is looked at with lstat semantics.
CVFolderSweep sweepFolder(const DirectoryPaths& paths, const std::string& folder)
{
    CVFolderSweep sweep;
    std::string path = paths.lexicalPath(folder, "list");
    std::string prefix = folder.empty() ? std::string() : folder + "/";
    // Every part of the folder's path below the root is checked: a link anywhere is refused.
    fs::path walked = paths.rootPath();
    struct stat st {};
    if (lstat(walked.c_str(), &st) != 0)
        return sweep;
    for (const auto& part : fs::path(path).lexically_relative(paths.rootPath())) {
        if (part == ".")
            break;
        walked /= part;
        if (lstat(walked.c_str(), &st) != 0)
            return sweep;
        if (S_ISLNK(st.st_mode)) {
            sweep.refused.emplace_back(walked.lexically_relative(paths.rootPath()).generic_string(), "a symbolic link is not followed");
            return sweep;
        }
        if (!S_ISDIR(st.st_mode))
            return sweep;
    }
    int dirFd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return sweep;
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return sweep;
    }
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        if (fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(info.st_mode)) {
            sweep.refused.emplace_back(prefix + name, "a symbolic link is not followed");
        } else if (S_ISREG(info.st_mode)) {
            if (isTemporaryName(name) && unlinkat(dirFd, name.c_str(), 0) == 0)
                sweep.removedTemporaries.push_back(prefix + name);
        } else if (!S_ISDIR(info.st_mode)) {
            sweep.refused.emplace_back(prefix + name, "not a regular file");
        }
    }
    closedir(dir);
    std::sort(sweep.removedTemporaries.begin(), sweep.removedTemporaries.end());
    std::sort(sweep.refused.begin(), sweep.refused.end());
    return sweep;
}

struct StorageGlobals {
    std::optional<std::string> appId;
    std::shared_ptr<CVFileStorage> storage;
};

StorageGlobals& globals()
{
    static StorageGlobals state;
    return state;
}

std::shared_ptr<CVFileStorageBackend> memoryFallback()
{
    static auto fallback = std::make_shared<CVMemoryStorageBackend>();
    return fallback;
}

} // namespace

CVFileStorageException::CVFileStorageException(std::string backend, std::string operation, std::string key, int status)
    : Error("CVFileStorageException", operation + " \"" + key + "\" (HTTP " + std::to_string(status) + ")")
    , m_backend(std::move(backend))
    , m_operation(std::move(operation))
    , m_key(std::move(key))
    , m_status(status)
{
}

std::string CVFileStorageException::text() const
{
    return "CVFileStorageException[" + m_backend + "] " + m_operation + " \"" + m_key + "\" (HTTP " + std::to_string(m_status) + ")";
}

std::string defaultAppName(std::optional<std::string> executablePath)
{
    std::string path;
    if (executablePath) {
        path = *executablePath;
    } else {
        std::error_code error;
        path = fs::read_symlink("/proc/self/exe", error).string();
    }
    std::string name = fs::path(path).filename().stem().string();
    return name.empty() ? "corvane_app" : name;
}

std::optional<std::string> appDataDirectory(std::optional<std::string> appName)
{
    std::string name = appName && !appName->empty() ? *appName : defaultAppName();
    // A relative base is not one (the base directory specification ignores it), HOME included.
    std::optional<std::string> base = absoluteBaseDirectory(envValue("XDG_DATA_HOME"));
    if (!base) {
        auto home = absoluteBaseDirectory(envValue("HOME"));
        if (!home)
            return std::nullopt;
        base = joinPath(joinPath(*home, ".local"), "share");
    }
    return joinPath(*base, name);
}

std::string documentStorageKey(std::string_view folder, std::string_view id, std::string_view extension)
{
    if (!isUpperUuid(id))
        throw ArgumentError("must be an upper-case UUID", "id", std::string(id));
    return std::string(folder) + "/" + std::string(id) + std::string(extension);
}

CVDirectoryStorageBackend::CVDirectoryStorageBackend(std::string root, std::size_t maxReadBytes, FailureInjector inject)
    : m_root(std::move(root))
    , m_maxReadBytes(maxReadBytes)
    , m_inject(std::move(inject))
{
}

std::string CVDirectoryStorageBackend::resolveStorageKey(const std::string& key, const std::string& operation) const
{
    return DirectoryPaths { m_root, m_maxReadBytes, m_inject }.resolve(key, operation);
}

// Reads, writes and deletes run on a worker; the existence check and the walk run on the loop.
Task<bool> CVDirectoryStorageBackend::exists(std::string key)
{
    DirectoryPaths paths { m_root, m_maxReadBytes, m_inject };
    return settled<bool>([paths, key] { return isRegularFile(paths.resolve(key, "exists")); });
}

Task<Bytes> CVDirectoryStorageBackend::get(std::string key)
{
    DirectoryPaths paths { m_root, m_maxReadBytes, m_inject };
    return runOnWorker([paths, key] { return getFile(paths, key); });
}

namespace {

// Reads slice number `slice` (kStoredFilesPerSlice consecutive keys) into files, one after the other
// on the calling thread, checking each folder once; each file read goes to onRead when given, and
// what either throws is that file's failure.
void readSlice(const DirectoryPaths& paths, const std::vector<std::string>& keys, std::vector<CVReadFile>& files, std::size_t slice,
    const CVFolderReadHook& onRead)
{
    std::set<std::string> checked;
    std::size_t end = std::min(keys.size(), (slice + 1) * kStoredFilesPerSlice);
    for (std::size_t i = slice * kStoredFilesPerSlice; i < end; ++i) {
        try {
            files[i].bytes = getFile(paths, keys[i], &checked);
            if (onRead)
                onRead(i, keys[i], files[i].bytes);
        } catch (...) {
            files[i].failure = std::current_exception();
        }
    }
}

} // namespace

Task<std::vector<CVReadFile>> CVDirectoryStorageBackend::getAll(std::vector<std::string> keys, CVReadHook onRead)
{
    DirectoryPaths paths { m_root, m_maxReadBytes, m_inject };
    auto shared = std::make_shared<const std::vector<std::string>>(std::move(keys));
    auto read = std::make_shared<std::vector<CVReadFile>>(shared->size());
    std::size_t slices = (shared->size() + kStoredFilesPerSlice - 1) / kStoredFilesPerSlice;
    // Each slice reads its files one after the other on a worker, checking each folder once. All of
    // them are queued at once: the workers go from one to the next while the loop is busy.
    Task<std::vector<std::exception_ptr>> reading = settleEachBounded(slices, slices, [paths, shared, read, onRead](std::size_t slice) {
        return runOnWorker([paths, shared, read, onRead, slice] {
            CVFolderReadHook hook;
            if (onRead)
                hook = [&onRead](std::size_t index, const std::string&, Bytes& bytes) { onRead(index, bytes); };
            readSlice(paths, *shared, *read, slice, hook);
        });
    });
    co_await reading;
    co_return std::move(*read);
}

Task<void> CVDirectoryStorageBackend::put(std::string key, Bytes bytes)
{
    DirectoryPaths paths { m_root, m_maxReadBytes, m_inject };
    return runOnWorker([paths, key, bytes = std::move(bytes)] { putFile(paths, key, bytes); });
}

Task<void> CVDirectoryStorageBackend::remove(std::string key)
{
    DirectoryPaths paths { m_root, m_maxReadBytes, m_inject };
    return runOnWorker([paths, key] { removeStoredKey(paths, key); });
}

namespace {

// Waits for the staging of every slice, then flushes and renames on a worker: the data of all files
// at once, then each file into place, then each folder written to once (a failure to flush a folder
// is the failure of every file written there).
Task<std::vector<std::exception_ptr>> finishStagedBatch(DirectoryPaths paths, std::shared_ptr<StagedBatch> batch,
    std::vector<std::shared_ptr<StagedSlice>> slices, std::vector<Task<void>> staging)
{
    for (auto& slice : staging)
        co_await slice;
    if (slices.empty())
        co_return std::vector<std::exception_ptr> {};
    Task<std::vector<std::exception_ptr>> committing = runOnWorker([paths, batch, slices = std::move(slices)] {
        commitSlices(paths, *batch, slices);
        std::vector<std::string> written;
        for (const auto& slice : slices) {
            for (std::size_t i = 0; i < slice->failures.size(); ++i) {
                if (!slice->failures[i] && std::find(written.begin(), written.end(), slice->folders[i]) == written.end())
                    written.push_back(slice->folders[i]);
            }
        }
        std::vector<std::exception_ptr> unsynced = flushFolders(paths, written);
        std::vector<std::exception_ptr> failures;
        for (const auto& slice : slices) {
            for (std::size_t i = 0; i < slice->failures.size(); ++i) {
                if (slice->failures[i]) {
                    failures.push_back(slice->failures[i]);
                    continue;
                }
                auto folder = std::find(written.begin(), written.end(), slice->folders[i]);
                failures.push_back(unsynced[static_cast<std::size_t>(folder - written.begin())]);
            }
        }
        return failures;
    });
    co_return co_await committing;
}

class DirectoryBatchWrite final : public CVBatchWrite {
public:
    explicit DirectoryBatchWrite(DirectoryPaths paths)
        : m_paths(std::move(paths))
        , m_batch(std::make_shared<StagedBatch>(m_paths.root))
    {
    }

    void add(std::string key, std::function<Bytes()> bytes) override
    {
        if (!m_pending)
            m_pending = std::make_shared<StagedSlice>();
        m_pending->keys.push_back(std::move(key));
        m_pending->makers.push_back(std::move(bytes));
        if (m_pending->keys.size() >= kStoredFilesPerStagedSlice)
            stagePending();
    }

    Task<std::vector<std::exception_ptr>> finish() override
    {
        stagePending();
        return finishStagedBatch(m_paths, m_batch, std::move(m_slices), std::move(m_staging));
    }

private:
    void stagePending()
    {
        if (!m_pending)
            return;
        std::size_t count = m_pending->keys.size();
        m_pending->staged.resize(count);
        m_pending->folders.resize(count);
        m_pending->failures.resize(count);
        m_slices.push_back(m_pending);
        m_staging.push_back(stageSlice(m_paths, m_batch, std::move(m_pending)));
        m_pending.reset();
    }

    DirectoryPaths m_paths;
    std::shared_ptr<StagedBatch> m_batch;
    std::shared_ptr<StagedSlice> m_pending;
    std::vector<std::shared_ptr<StagedSlice>> m_slices;
    std::vector<Task<void>> m_staging;
};

// The default batch write: the files are made at finish and put with the backend's putAll.
class CollectedBatchWrite final : public CVBatchWrite {
public:
    explicit CollectedBatchWrite(CVFileStorageBackend* backend) : m_backend(backend) { }

    void add(std::string key, std::function<Bytes()> bytes) override
    {
        m_keys.push_back(std::move(key));
        m_makers.push_back(std::move(bytes));
    }

    Task<std::vector<std::exception_ptr>> finish() override
    {
        return putCollected(m_backend, std::move(m_keys), std::move(m_makers));
    }

private:
    static Task<std::vector<std::exception_ptr>> putCollected(CVFileStorageBackend* backend, std::vector<std::string> keys,
        std::vector<std::function<Bytes()>> makers)
    {
        std::vector<std::exception_ptr> failures(keys.size());
        std::vector<CVStoredFile> files;
        std::vector<std::size_t> fileOf;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            try {
                files.push_back(CVStoredFile { std::move(keys[i]), makers[i]() });
                fileOf.push_back(i);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
        Task<std::vector<std::exception_ptr>> putting = backend->putAll(std::move(files));
        std::vector<std::exception_ptr> put = co_await putting;
        for (std::size_t f = 0; f < fileOf.size() && f < put.size(); ++f)
            failures[fileOf[f]] = put[f];
        co_return failures;
    }

    CVFileStorageBackend* m_backend;
    std::vector<std::string> m_keys;
    std::vector<std::function<Bytes()>> m_makers;
};

} // namespace

Task<std::vector<std::exception_ptr>> CVDirectoryStorageBackend::putAll(std::vector<CVStoredFile> files)
{
    auto batch = beginPutAll();
    auto shared = std::make_shared<std::vector<CVStoredFile>>(std::move(files));
    for (std::size_t i = 0; i < shared->size(); ++i)
        batch->add((*shared)[i].key, [shared, i] { return std::move((*shared)[i].bytes); });
    return batch->finish();
}

std::shared_ptr<CVBatchWrite> CVDirectoryStorageBackend::beginPutAll()
{
    return std::make_shared<DirectoryBatchWrite>(DirectoryPaths { m_root, m_maxReadBytes, m_inject });
}

std::shared_ptr<CVBatchWrite> CVFileStorageBackend::beginPutAll()
{
    return std::make_shared<CollectedBatchWrite>(this);
}

Task<std::vector<std::string>> CVDirectoryStorageBackend::list(std::string prefix)
{
    std::string root = m_root;
    return settled<std::vector<std::string>>([root, prefix] { return listFiles(root, prefix); });
}

Task<CVFolderSweep> CVDirectoryStorageBackend::sweep(std::string folder)
{
    DirectoryPaths paths { m_root, m_maxReadBytes, m_inject };
    return runOnWorker([paths, folder] { return sweepFolder(paths, folder); });
}

Task<CVFolderRead> CVDirectoryStorageBackend::getFolder(std::string folder, std::string suffix, CVFolderReadHook onRead)
{
    DirectoryPaths paths { m_root, m_maxReadBytes, m_inject };
    return runOnWorker([paths, folder, suffix, onRead] {
        CVFolderRead read;
        try {
            read.sweep = sweepFolder(paths, folder);
        } catch (...) {
            read.sweepFailure = std::current_exception();
        }
        read.keys = listFiles(paths.root, folder.empty() ? std::string() : folder + "/");
        std::erase_if(read.keys, [&](const std::string& key) { return !key.ends_with(suffix); });
        read.files.resize(read.keys.size());
        std::size_t slices = (read.keys.size() + kStoredFilesPerSlice - 1) / kStoredFilesPerSlice;
        runPartsOnQuickLane(slices, [&](std::size_t slice) { readSlice(paths, read.keys, read.files, slice, onRead); });
        return read;
    });
}

Task<CVFolderSweep> CVFileStorageBackend::sweep(std::string) { co_return CVFolderSweep {}; }

Task<CVFolderRead> CVFileStorageBackend::getFolder(std::string folder, std::string suffix, CVFolderReadHook onRead)
{
    CVFolderRead read;
    try {
        Task<CVFolderSweep> sweeping = sweep(folder);
        read.sweep = co_await sweeping;
    } catch (...) {
        read.sweepFailure = std::current_exception();
    }
    Task<std::vector<std::string>> listing = list(folder.empty() ? std::string() : folder + "/");
    read.keys = co_await listing;
    std::erase_if(read.keys, [&](const std::string& key) { return !key.ends_with(suffix); });
    CVReadHook hook;
    if (onRead)
        hook = [onRead = std::move(onRead), keys = std::make_shared<const std::vector<std::string>>(read.keys)](std::size_t index, Bytes& bytes) {
            onRead(index, (*keys)[index], bytes);
        };
    Task<std::vector<CVReadFile>> reading = getAll(read.keys, std::move(hook));
    read.files = co_await reading;
    co_return read;
}

Task<std::vector<CVReadFile>> CVFileStorageBackend::getAll(std::vector<std::string> keys, CVReadHook onRead)
{
    auto shared = std::make_shared<const std::vector<std::string>>(std::move(keys));
    auto read = std::make_shared<std::vector<CVReadFile>>(shared->size());
    Task<std::vector<std::exception_ptr>> reading = settleEachBounded(shared->size(), kStoredFileWritesInFlight,
        [this, shared, read, onRead](std::size_t index) { return getInto(get((*shared)[index]), read, index, onRead); });
    std::vector<std::exception_ptr> failures = co_await reading;
    for (std::size_t i = 0; i < failures.size(); ++i)
        (*read)[i].failure = failures[i];
    co_return std::move(*read);
}

Task<std::vector<std::exception_ptr>> CVFileStorageBackend::putAll(std::vector<CVStoredFile> files)
{
    auto shared = std::make_shared<std::vector<CVStoredFile>>(std::move(files));
    Task<std::vector<std::exception_ptr>> writing = settleEachBounded(shared->size(), kStoredFileWritesInFlight,
        [this, shared](std::size_t index) { return put((*shared)[index].key, std::move((*shared)[index].bytes)); });
    co_return co_await writing;
}

Task<bool> CVMemoryStorageBackend::exists(std::string key)
{
    return settled<bool>([this, key] { return m_files.count(key) > 0; });
}

Task<Bytes> CVMemoryStorageBackend::get(std::string key)
{
    return settled<Bytes>([this, key] {
        auto found = m_files.find(key);
        if (found == m_files.end())
            throw CVFileStorageException("memory", "get", key, 404);
        return found->second;
    });
}

Task<void> CVMemoryStorageBackend::put(std::string key, Bytes bytes)
{
    return settledVoid([this, key, bytes = std::move(bytes)] { m_files[key] = bytes; });
}

Task<void> CVMemoryStorageBackend::remove(std::string key)
{
    return settledVoid([this, key] { m_files.erase(key); });
}

Task<std::vector<std::string>> CVMemoryStorageBackend::list(std::string prefix)
{
    return settled<std::vector<std::string>>([this, prefix] {
        std::vector<std::string> keys;
        for (const auto& [key, bytes] : m_files)
            if (key.compare(0, prefix.size(), prefix) == 0)
                keys.push_back(key);
        return keys;
    });
}

CVFileStorage::CVFileStorage(std::shared_ptr<CVFileStorageBackend> backend) : m_backend(std::move(backend)) { }

std::shared_ptr<CVFileStorageBackend> CVFileStorage::target() const { return m_backend ? m_backend : memoryFallback(); }

Task<bool> CVFileStorage::exists(std::string key) { return target()->exists(std::move(key)); }
Task<Bytes> CVFileStorage::read(std::string key) { return target()->get(std::move(key)); }
Task<std::vector<CVReadFile>> CVFileStorage::readAll(std::vector<std::string> keys, CVReadHook onRead)
{
    auto backend = target();
    Task<std::vector<CVReadFile>> reading = backend->getAll(std::move(keys), std::move(onRead));
    co_return co_await reading;
}
Task<void> CVFileStorage::write(std::string key, Bytes bytes) { return target()->put(std::move(key), std::move(bytes)); }
Task<std::vector<std::exception_ptr>> CVFileStorage::writeAll(std::vector<CVStoredFile> files)
{
    auto backend = target();
    Task<std::vector<std::exception_ptr>> writing = backend->putAll(std::move(files));
    co_return co_await writing;
}
std::shared_ptr<CVBatchWrite> CVFileStorage::beginWriteAll() { return target()->beginPutAll(); }
Task<void> CVFileStorage::remove(std::string key) { return target()->remove(std::move(key)); }
Task<std::vector<std::string>> CVFileStorage::list(std::string prefix) { return target()->list(std::move(prefix)); }
Task<CVFolderSweep> CVFileStorage::sweep(std::string folder)
{
    auto backend = target();
    Task<CVFolderSweep> sweeping = backend->sweep(std::move(folder));
    co_return co_await sweeping;
}

Task<CVFolderRead> CVFileStorage::readFolder(std::string folder, std::string suffix, CVFolderReadHook onRead)
{
    auto backend = target();
    Task<CVFolderRead> reading = backend->getFolder(std::move(folder), std::move(suffix), std::move(onRead));
    co_return co_await reading;
}

Task<void> writeStoredFile(std::shared_ptr<CVFileStorage> storage, std::string key, Bytes bytes)
{
    Task<void> writing = storage->write(std::move(key), std::move(bytes));
    co_await writing;
}

Task<void> deleteStoredFile(std::shared_ptr<CVFileStorage> storage, std::string key)
{
    Task<void> deleting = storage->remove(std::move(key));
    co_await deleting;
}

std::shared_ptr<CVFileStorage> fileStorage()
{
    auto& state = globals();
    if (state.storage)
        return state.storage;
    auto directory = appDataDirectory(state.appId);
    if (!directory)
        throw StateError("CV.Platform.fileStorage has no application directory on this device: the operating system did not say where "
                         "this app may write.");
    state.storage = std::make_shared<CVFileStorage>(std::make_shared<CVDirectoryStorageBackend>(*directory));
    return state.storage;
}

void setFileStorageAppId(std::optional<std::string> appId)
{
    auto& state = globals();
    state.appId = std::move(appId);
    state.storage.reset();
}

std::optional<std::string> fileStorageAppId() { return globals().appId; }

} // namespace cv
