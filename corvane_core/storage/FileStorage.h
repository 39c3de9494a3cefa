#pragma once
// CV.Platform.fileStorage: byte files under relative keys ("preferences.json",
// "profiles/<ID>.json") below the application data directory. Keys never reach outside it.

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

// The storage's refusal: status 403 for a key that leaves the root (or holds NUL), 404 for no file.
// Text form: CVFileStorageException[local] get "preferences.json" (HTTP 404).
class CVFileStorageException : public Error {
public:
    CVFileStorageException(std::string backend, std::string operation, std::string key, int status);
    const std::string& backend() const { return m_backend; }
    const std::string& operation() const { return m_operation; }
    const std::string& key() const { return m_key; }
    int status() const { return m_status; }
    std::string text() const override;

private:
    std::string m_backend;
    std::string m_operation;
    std::string m_key;
    int m_status;
};

// The executable's file name without its extension, or "corvane_app" when that is empty. Without a
// path, the running executable's (/proc/self/exe).
std::string defaultAppName(std::optional<std::string> executablePath = std::nullopt);

// $XDG_DATA_HOME (absolute), else $HOME/.local/share, joined with the application name (the default
// name when none or empty). Values are trimmed; empty and "/" count as unset. None without a base.
std::optional<std::string> appDataDirectory(std::optional<std::string> appName = std::nullopt);

// The key of a document named by an id: folder + "/" + id + extension. Only upper-case UUID-shaped
// ids become file names; anything else is an ArgumentError naming the id.
std::string documentStorageKey(std::string_view folder, std::string_view id, std::string_view extension = ".json");

// Reads of stored files and picked files are refused above this size, before reading.
inline constexpr std::size_t kMaxStoredFileBytes = 32u * 1024 * 1024;

// Batch writes keep this many files in flight.
inline constexpr std::size_t kStoredFileWritesInFlight = 8;

// Batch writes hand at least this many consecutive files to one worker call (up to
// kStoredFileWritesInFlight calls at once).
inline constexpr std::size_t kStoredFilesPerSlice = 64;

// A batch write handed its files one at a time stages them this many at a time.
inline constexpr std::size_t kStoredFilesPerStagedSlice = 32;

// One file of a batch write.
struct CVStoredFile {
    std::string key;
    Bytes bytes;
};

// One file of a batch read: its bytes, or the failure its get would have had.
struct CVReadFile {
    Bytes bytes;
    std::exception_ptr failure;
};

// What a sweep of one folder found besides its keys.
struct CVFolderSweep {
    // The keys of the stale temporary files of writes cut short ("<name>.tmp-<12 hex>", regular
    // files only), removed.
    std::vector<std::string> removedTemporaries;
    // The entries a listing passes over, each with why: symbolic links (the folder itself among them,
    // with the folder's key) and what is neither a file nor a folder. Nothing is removed.
    std::vector<std::pair<std::string, std::string>> refused;
};

// A batch write whose files are handed over one at a time: the backend may write each to its
// temporary file (on a worker) while the caller makes the next. Nothing shows under a key before
// finish, which makes them all durable and in place as putAll does; a batch dropped without finish
// leaves no file behind.
class CVBatchWrite {
public:
    virtual ~CVBatchWrite() = default;
    // Hands over one file. bytes runs where the file is written, so a document can be serialised
    // off the loop; what it throws is that file's failure.
    virtual void add(std::string key, std::function<Bytes()> bytes) = 0;
    // The failure of each file (null when written), in the order handed over. Called once.
    virtual Task<std::vector<std::exception_ptr>> finish() = 0;
};

// What a read of one folder found: its sweep (or why the sweep failed; the read goes on without it),
// the keys of the files read (ascending) and each one's bytes or failure, in the keys' order.
struct CVFolderRead {
    CVFolderSweep sweep;
    std::exception_ptr sweepFailure;
    std::vector<std::string> keys;
    std::vector<CVReadFile> files;
};

// Called on the thread that read a file of a batch with its index and bytes (which it may take),
// before that thread reads on; what it throws becomes the file's failure.
using CVReadHook = std::function<void(std::size_t index, Bytes& bytes)>;
// A folder read's CVReadHook, also handed the file's key.
using CVFolderReadHook = std::function<void(std::size_t index, const std::string& key, Bytes& bytes)>;

class CVFileStorageBackend {
public:
    virtual ~CVFileStorageBackend() = default;
    virtual Task<bool> exists(std::string key) = 0;
    virtual Task<Bytes> get(std::string key) = 0;
    virtual Task<void> put(std::string key, Bytes bytes) = 0;
    virtual Task<void> remove(std::string key) = 0;
    // Keys starting with the prefix, ascending.
    virtual Task<std::vector<std::string>> list(std::string prefix) = 0;
    // Reads every file, kStoredFileWritesInFlight at a time, and answers each one's bytes or failure
    // in order, each file's bytes first handed to onRead when given (here on the loop, as each read
    // ends). One failure does not stop the others.
    virtual Task<std::vector<CVReadFile>> getAll(std::vector<std::string> keys, CVReadHook onRead);
    // Creates or replaces every file, kStoredFileWritesInFlight at a time, and answers the failure of
    // each (null when it was written) in order. One failure does not stop the others.
    virtual Task<std::vector<std::exception_ptr>> putAll(std::vector<CVStoredFile> files);
    // A batch write handed its files one at a time; by default they are made and put with putAll
    // at finish.
    virtual std::shared_ptr<CVBatchWrite> beginPutAll();
    // Removes the stale temporary files directly in the folder (a key prefix without its trailing
    // '/', "" for the root) and reports what its listing refuses. Meant for the start, before any
    // write of this run: a write under way would lose its temporary file. Nothing by default.
    virtual Task<CVFolderSweep> sweep(std::string folder);
    // Sweeps the folder (as sweep), lists the keys below it (folder + "/") whose names end with the
    // suffix and reads them (as getAll); a failed listing fails the whole. By default the three
    // calls one after the other.
    virtual Task<CVFolderRead> getFolder(std::string folder, std::string suffix, CVFolderReadHook onRead);
};

// Files under a root directory: directories 0700 and files 0600 from their creation, every write
// through a sibling temporary file that is flushed and renamed into place.
class CVDirectoryStorageBackend : public CVFileStorageBackend {
public:
    // Tests make the file system refuse: called with the operation ("get", "put", "delete") and the
    // path before the file is touched, and with "flush" and the folder before a write flushes it; a
    // non-zero errno fails the operation with that error.
    using FailureInjector = std::function<int(const std::string& operation, const std::string& path)>;

    explicit CVDirectoryStorageBackend(std::string root, std::size_t maxReadBytes = kMaxStoredFileBytes, FailureInjector inject = {});

    const std::string& root() const { return m_root; }
    // The path of a key below the root (the root itself for the empty key), or the 403 exception.
    std::string resolveStorageKey(const std::string& key, const std::string& operation) const;

    Task<bool> exists(std::string key) override;
    Task<Bytes> get(std::string key) override;
    Task<void> put(std::string key, Bytes bytes) override;
    Task<void> remove(std::string key) override;
    Task<std::vector<std::string>> list(std::string prefix) override;
    // Consecutive files read together on a worker, kStoredFilesPerSlice a call, every call queued at
    // once so that the loop is not waited for between them; each folder is checked once per call, and
    // onRead runs on the worker right after each file's read.
    Task<std::vector<CVReadFile>> getAll(std::vector<std::string> keys, CVReadHook onRead) override;
    // Each file is written, flushed and renamed as put does, but the data of all of them is flushed
    // at once before the renames; each folder written to is flushed once at the end, and a failure
    // to flush it is the failure of every file written there.
    Task<std::vector<std::exception_ptr>> putAll(std::vector<CVStoredFile> files) override;
    // The putAll above with the files handed over one at a time: every kStoredFilesPerStagedSlice
    // files are made and staged together on a worker as soon as they are there, so the staging runs
    // while the caller makes the next files; finish stages the rest, then flushes and renames.
    std::shared_ptr<CVBatchWrite> beginPutAll() override;
    // On a worker; links are never followed, neither the folder's nor its entries'.
    Task<CVFolderSweep> sweep(std::string folder) override;
    // All of it in one worker call that spreads the reads over the quick lane, so that no turn of
    // the loop is waited for between the sweep, the listing and the reads.
    Task<CVFolderRead> getFolder(std::string folder, std::string suffix, CVFolderReadHook onRead) override;

private:
    std::string m_root;
    std::size_t m_maxReadBytes;
    FailureInjector m_inject;
};

// Keys in memory; the fallback of a storage without a backend.
class CVMemoryStorageBackend : public CVFileStorageBackend {
public:
    Task<bool> exists(std::string key) override;
    Task<Bytes> get(std::string key) override;
    Task<void> put(std::string key, Bytes bytes) override;
    Task<void> remove(std::string key) override;
    Task<std::vector<std::string>> list(std::string prefix) override;

private:
    std::map<std::string, Bytes> m_files;
};

struct CVPickedFile;

// The facade over one backend; without one it uses the process's in-memory fallback.
class CVFileStorage {
public:
    explicit CVFileStorage(std::shared_ptr<CVFileStorageBackend> backend = nullptr);

    const std::shared_ptr<CVFileStorageBackend>& backend() const { return m_backend; }

    Task<bool> exists(std::string key);
    // A missing file fails with status 404.
    Task<Bytes> read(std::string key);
    // Every file's bytes or failure (a missing one 404), in order; onRead as the backend's getAll.
    Task<std::vector<CVReadFile>> readAll(std::vector<std::string> keys, CVReadHook onRead = {});
    // Creates or replaces the file.
    Task<void> write(std::string key, Bytes bytes);
    // Creates or replaces every file; the failure of each (null when written), in order.
    Task<std::vector<std::exception_ptr>> writeAll(std::vector<CVStoredFile> files);
    // writeAll with the files handed over one at a time (the backend's beginPutAll).
    std::shared_ptr<CVBatchWrite> beginWriteAll();
    // A missing file is not an error.
    Task<void> remove(std::string key);
    Task<std::vector<std::string>> list(std::string prefix = "");
    // The backend's sweep of one folder.
    Task<CVFolderSweep> sweep(std::string folder);
    // The backend's sweep, listing and read of one folder (getFolder).
    Task<CVFolderRead> readFolder(std::string folder, std::string suffix, CVFolderReadHook onRead = {});

    // The platform's file picker ("media.pick"): type "any", "image", "video" or "audio". Without a
    // picker binding an UnsupportedError.
    static Task<std::vector<CVPickedFile>> pick(std::string type = "any", bool multiple = false);

private:
    std::shared_ptr<CVFileStorageBackend> target() const;
    std::shared_ptr<CVFileStorageBackend> m_backend;
};

Task<void> writeStoredFile(std::shared_ptr<CVFileStorage> storage, std::string key, Bytes bytes);
Task<void> deleteStoredFile(std::shared_ptr<CVFileStorage> storage, std::string key);

// CV.Platform.fileStorage: the process's storage, built on first use with the directory backend at
// appDataDirectory(application id) and then kept. Without a data directory a StateError, and nothing
// is kept, so a later use tries again.
std::shared_ptr<CVFileStorage> fileStorage();

// The application id (none until the boot sets it). Setting it drops the process's storage, so the
// next fileStorage() builds one for the new id; a use before it gets the default application name.
void setFileStorageAppId(std::optional<std::string> appId);
std::optional<std::string> fileStorageAppId();

} // namespace cv
