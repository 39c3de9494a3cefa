/*
 * Creates directories, replaces files atomically and reads files with a size limit. A replacement
 * is staged in a temporary file beside its target, optionally flushed, then committed by a rename;
 * a staged write that is not committed has to be discarded. For a batch, a FlushWatch is opened
 * before staging, the staged files are flushed together, and each is then committed. Failures
 * reach the caller mostly as a StateError built from errno, so messages are made before cleanup
 * calls can change it.
 */
#include "corvane_core/support/Files.h"

#include "corvane_core/support/Environment.h"

#include "corvane_core/support/Bytes.h"
#include "corvane_core/support/Errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace cv {

namespace {

// Both switches work once: the next commit clears the first, and the next batch flush with a file
// on the watched file system clears the second.
bool g_failNextRename = false;
std::atomic<bool> g_failNextFileSystemFlush = false;

// Reads errno, so call it before anything else that may set errno, such as close.
std::string systemError(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

} // namespace

namespace {

// Creates the missing directories of the path, each with the mode; an existing one is left as it
// is (a parent may be a link to a directory). created tells whether the last one is new.
void makeDirectories(const std::string& path, unsigned mode, bool& created)
{
    created = false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            throw StateError("Not a directory: " + path);
        return;
    }
    // The recursion climbs to the nearest existing folder and creates on the way back: if only
    // "/a" exists, "/a/b/c" makes "/a/b" first. The root has no parent to create.
    auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        bool parentCreated = false;
        makeDirectories(path.substr(0, slash), mode, parentCreated);
    }
    if (mkdir(path.c_str(), mode) != 0) {
        // Something else may have created the path since the stat; it then keeps its mode, and
        // created stays false.
        if (errno != EEXIST)
            throw StateError(systemError("Cannot create directory", path));
        return;
    }
    created = true;
    // The mode is set on the folder just made, never through a link put in its place.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw StateError(systemError("Cannot open directory", path));
    // mkdir takes the umask off the mode, so the full mode is set here.
    int result = fchmod(fd, mode);
    close(fd);
    if (result != 0)
        throw StateError(systemError("Cannot set the mode of", path));
}

} // namespace

void ensureDirectory(const std::string& path, unsigned mode, bool forceMode)
{
    if (path.empty())
        throw StateError("No directory path given.");
    std::string target = path;
    // A trailing slash would make lstat follow a link, and the link check below would then see the
    // directory behind it.
    while (target.size() > 1 && target.back() == '/')
        target.pop_back();
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT)
            throw StateError(systemError("Cannot read", target));
        auto slash = target.find_last_of('/');
        if (slash != std::string::npos && slash > 0) {
            bool parentCreated = false;
            makeDirectories(target.substr(0, slash), mode, parentCreated);
        }
        // EEXIST is let through because the open below refuses a link or a plain file that has
        // appeared at the path meanwhile.
        if (mkdir(target.c_str(), mode) != 0 && errno != EEXIST)
            throw StateError(systemError("Cannot create directory", target));
        // A new folder gets its exact mode whatever the umask was; one that was already there is
        // changed only when the caller asked for it.
        forceMode = true;
    } else if (S_ISLNK(st.st_mode)) {
        throw StateError("Refusing a symbolic link as a directory: " + target);
    } else if (!S_ISDIR(st.st_mode)) {
        throw StateError("Not a directory: " + target);
    }
    if (!forceMode)
        return;
    int fd = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            throw StateError("Refusing a symbolic link as a directory: " + target);
        throw StateError(systemError("Cannot open directory", target));
    }
    int result = fchmod(fd, mode);
    close(fd);
    if (result != 0)
        throw StateError(systemError("Cannot set the mode of", target));
}

void failNextAtomicRenameForTesting() { g_failNextRename = true; }

void failNextFileSystemFlushForTesting() { g_failNextFileSystemFlush = true; }

// The temporary file lies in the target's folder, so the later rename stays within one file
// system, and O_EXCL makes a name clash fail instead of overwriting a file. On success the
// descriptor is still open, and the caller must commit or discard the result.
StagedWrite stageAtomicWrite(const std::string& path, std::string_view bytes, unsigned mode)
{
    StagedWrite staged { path, path + ".tmp-" + hexEncode(identifierRandomBytes(6)), -1, 0 };
    staged.fd = open(staged.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (staged.fd < 0)
        throw StateError(systemError("Cannot create", staged.temporary));
    auto fail = [&](const std::string& what) {
        std::string message = systemError(what, path);
        discardStagedWrite(staged);
        throw StateError(message);
    };
    std::size_t written = 0;
    // write may take fewer bytes than offered: if 4 of 10 are written, the next call starts at
    // offset 4 with 6 left. An interrupted call is repeated.
    while (written < bytes.size()) {
        ssize_t n = ::write(staged.fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("Cannot write");
        }
        written += static_cast<std::size_t>(n);
    }
    // The umask may have taken bits of the mode away; the mode is then set on the open file.
    struct stat st {};
    if (fstat(staged.fd, &st) != 0)
        fail("Cannot write");
    // The mask drops the file type bits. With umask 022 a mode of 0666 arrives as 0644 and is
    // corrected, while 0600 needs no second call.
    if ((st.st_mode & 07777) != mode && fchmod(staged.fd, mode) != 0)
        fail("Cannot set the mode of");
    // flushStagedWrites compares this device with the watch's to see which files one syncfs
    // covers.
    staged.device = static_cast<std::uint64_t>(st.st_dev);
    return staged;
}

// May be called again, as a closed write has fd -1. The field is cleared before close because
// Linux releases the descriptor even when close reports an error, and discardStagedWrite must not
// close that number a second time.
void closeStagedWrite(StagedWrite& staged)
{
    if (staged.fd < 0)
        return;
    int fd = staged.fd;
    staged.fd = -1;
    if (close(fd) != 0) {
        std::string message = systemError("Cannot close", staged.path);
        discardStagedWrite(staged);
        throw StateError(message);
    }
}

// Does nothing harmful when repeated or called after a commit, since both fields are then cleared.
// errno is restored so that a caller can still report the first failure.
void discardStagedWrite(StagedWrite& staged) noexcept
{
    int saved = errno;
    if (staged.fd >= 0)
        close(staged.fd);
    staged.fd = -1;
    if (!staged.temporary.empty())
        unlink(staged.temporary.c_str());
    staged.temporary.clear();
    errno = saved;
}

FlushWatch::FlushWatch(const std::string& path)
{
    // The folder itself may not exist yet; what is created below its nearest existing folder lands
    // on that folder's file system.
    std::string folder = path.empty() ? "." : path;
    // Climbs one folder at a time: "/a/b/c" with only "/a" present opens "/a", and a relative
    // "x/y" ends at ".". Errors other than a missing folder or a non-directory stop the climb, as
    // does reaching "/" or ".".
    for (;;) {
        m_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd >= 0 || (errno != ENOENT && errno != ENOTDIR))
            break;
        auto slash = folder.find_last_of('/');
        std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
        if (parent == folder)
            break;
        folder = std::move(parent);
    }
    struct stat st {};
    if (m_fd < 0 || fstat(m_fd, &st) != 0) {
        std::string message = systemError("Cannot open", folder);
        // The destructor does not run when a constructor throws, so the descriptor is closed here.
        if (m_fd >= 0)
            close(m_fd);
        throw StateError(message);
    }
    m_device = static_cast<std::uint64_t>(st.st_dev);
}

FlushWatch::~FlushWatch()
{
    if (m_fd >= 0)
        close(m_fd);
}

namespace {

// fsync of one staged file, through its descriptor or its temporary file opened again (a write-back
// failure not yet reported to anyone is reported to a descriptor opened after it).
bool flushOneStagedWrite(const StagedWrite& staged)
{
    if (staged.fd >= 0)
        return fsync(staged.fd) == 0;
    int fd = open(staged.temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool flushed = fsync(fd) == 0;
    int saved = errno;
    close(fd);
    errno = saved;
    return flushed;
}

} // namespace

// The result has one slot per staged write in the same order, null where the flush succeeded. A
// failure discards nothing; the caller still owns the staged files. Open the watch before staging,
// or a write-back failure from before it was opened may go unseen by syncfs.
std::vector<std::exception_ptr> flushStagedWrites(const std::vector<StagedWrite*>& staged, const FlushWatch& watch)
{
    bool onWatched = false;
    for (const StagedWrite* one : staged)
        onWatched = onWatched || one->device == watch.device();
    // syncfs writes back and flushes the whole file system, and reports a write-back failure seen on
    // it since the watch was opened.
    bool wholeSynced = false;
    if (onWatched) {
        // exchange reads and clears the test switch in one step, and a set switch skips syncfs.
        // Either way of failing leads to an fsync of each file below, so that an error is tied to
        // its own path.
        wholeSynced = !g_failNextFileSystemFlush.exchange(false) && syncfs(watch.fd()) == 0;
    }
    std::vector<std::exception_ptr> failures(staged.size());
    for (std::size_t i = 0; i < staged.size(); ++i) {
        if (wholeSynced && staged[i]->device == watch.device())
            continue;
        if (!flushOneStagedWrite(*staged[i]))
            failures[i] = std::make_exception_ptr(StateError(systemError("Cannot flush", staged[i]->path)));
    }
    return failures;
}

// Closes the file and renames it over the target, so a reader opening the path gets either the old
// file or the new one. It flushes nothing itself; data that must survive a crash has to be flushed
// before this call. On failure the temporary file is removed.
void commitStagedWrite(StagedWrite& staged)
{
    auto fail = [&](const std::string& what) {
        std::string message = systemError(what, staged.path);
        discardStagedWrite(staged);
        throw StateError(message);
    };
    closeStagedWrite(staged);
    if (g_failNextRename) {
        g_failNextRename = false;
        errno = EIO;
        fail("Cannot replace");
    }
    if (rename(staged.temporary.c_str(), staged.path.c_str()) != 0)
        fail("Cannot replace");
    // The temporary name no longer exists; clearing it keeps a later discard from unlinking
    // anything.
    staged.temporary.clear();
}

void writeFileAtomically(const std::string& path, const std::string& bytes, unsigned mode)
{
    StagedWrite staged = stageAtomicWrite(path, bytes, mode);
    // The flush comes before the rename so that after a crash the path does not name a file whose
    // contents never reached the disk.
    if (fsync(staged.fd) != 0) {
        std::string message = systemError("Cannot flush", path);
        discardStagedWrite(staged);
        throw StateError(message);
    }
    commitStagedWrite(staged);
}

// Skips the fsync: readers still see a whole old or new file, but a crash soon afterwards may lose
// the new contents.
void replaceFileAtomically(const std::string& path, const std::string& bytes, unsigned mode)
{
    StagedWrite staged = stageAtomicWrite(path, bytes, mode);
    commitStagedWrite(staged);
}

std::optional<std::string> readFileCapped(const std::string& path, std::size_t maxBytes, FileLinks links)
{
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer; the regular file check then
    // refuses it.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == FileLinks::refuse ? O_NOFOLLOW : 0);
    int fd = open(path.c_str(), flags);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        if (errno == ELOOP && links == FileLinks::refuse)
            throw StateError("Refusing a symbolic link: " + path);
        throw StateError(systemError("Cannot open", path));
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        throw StateError("Not a regular file: " + path);
    }
    if (static_cast<std::size_t>(st.st_size) > maxBytes) {
        close(fd);
        throw StateError("File too large: " + path);
    }
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::string message = systemError("Cannot read", path);
            close(fd);
            throw StateError(message);
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
        // The file may have grown since fstat, so the limit is checked again while reading. With
        // maxBytes 10, ten bytes pass and eleven fail.
        if (out.size() > maxBytes) {
            close(fd);
            throw StateError("File too large: " + path);
        }
    }
    close(fd);
    return out;
}

// stat follows links, so a link with no target counts as absent; a directory counts as existing.
bool fileExists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// A rename is a change to the folder, so flushing the folder is what makes the new name last
// through a crash.
void syncDirectory(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw StateError(systemError("Cannot open", path));
    if (fsync(fd) != 0) {
        std::string message = systemError("Cannot flush", path);
        close(fd);
        throw StateError(message);
    }
    close(fd);
}

namespace {

// As a local static, the reader is built on first use, whatever the order in which other globals
// are set up. While it is empty, readPathStatus asks the file system.
std::function<std::optional<PathStatus>(const std::string&)>& pathStatusReader()
{
    static std::function<std::optional<PathStatus>(const std::string&)> reader;
    return reader;
}

std::optional<PathStatus> readPathStatus(const std::string& path)
{
    if (auto& reader = pathStatusReader())
        return reader(path);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return PathStatus { S_ISDIR(st.st_mode), S_ISLNK(st.st_mode), static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777) };
}

bool isPrivateDirectory(const std::string& path)
{
    auto status = readPathStatus(path);
    // No group or other bits may be set: 0700 passes, 0750 does not. lstat reports a link as
    // itself, so a link to a private folder is refused too.
    return status && status->isDirectory && !status->isSymlink && status->owner == static_cast<unsigned>(geteuid())
        && (status->mode & 077) == 0;
}

} // namespace

void setPathStatusReaderForTesting(std::function<std::optional<PathStatus>(const std::string&)> reader)
{
    pathStatusReader() = std::move(reader);
}

std::optional<std::string> privateRuntimeDirectory()
{
    if (auto runtime = xdgRuntimeDir(); runtime && isPrivateDirectory(*runtime))
        return runtime;
    auto cache = xdgCacheHome();
    if (!cache)
        return std::nullopt;
    std::string fallback = joinPath(joinPath(*cache, "kestrine"), "run");
    try {
        ensureDirectory(fallback, 0700);
    } catch (const StateError&) {
        return std::nullopt;
    }
    // ensureDirectory does not look at the owner, so the fallback has to pass the same check as
    // the runtime directory.
    if (!isPrivateDirectory(fallback))
        return std::nullopt;
    return fallback;
}

} // namespace cv
