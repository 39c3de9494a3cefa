/*
 * Keeps the record of a run's network changes on disk, along with the file helpers it rests on. A
 * StateFile claims its lock first and then writes an empty record; after that record, update and
 * drop change the list in memory and rewrite the whole document through a temporary file, so a
 * reader finds the old version or the new one, not half of one. The lock lasts as long as the
 * descriptor is open, so the kernel frees it even when the process crashes.
 */
#include "standins/tunnel-helper/src/StateFile.h"

#include "standins/tunnel-helper/src/Tools.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrine::helper {

namespace {

std::string systemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

} // namespace

void prepareStateDirectory(const std::string& directory)
{
    // An existing entry is no error yet; the checks below decide whether it can be used.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        throw StateFileError(systemError("Cannot create " + directory));
    struct stat info {};
    // lstat does not follow links, so a link put in the directory's place fails the type check
    // even if it leads to a proper directory.
    if (::lstat(directory.c_str(), &info) != 0)
        throw StateFileError(systemError("Cannot inspect " + directory));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        throw StateFileError(directory + " is not a directory of ours");
    if ((info.st_mode & 07777) != 0700 && ::chmod(directory.c_str(), 0700) != 0)
        throw StateFileError(systemError("Cannot secure " + directory));
}

std::string currentNetworkNamespace()
{
    char buffer[64] = {};
    // readlink adds no terminator, so the string is built from the returned length. An unreadable
    // link gives an empty string.
    ssize_t n = ::readlink("/proc/self/ns/net", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
}

void writeFileAtomically(const std::string& path, const std::string& content)
{
    // A sibling path keeps the rename within one directory. A leftover from an earlier crash has
    // to go first, or O_EXCL would refuse to create the file.
    std::string temporary = path + ".tmp";
    ::unlink(temporary.c_str());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw StateFileError(systemError("Cannot write " + temporary));
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns zero counts as a failure; otherwise the loop could spin without
        // progress.
        ok = n > 0;
        if (ok)
            done += std::size_t(n);
    }
    // The flush comes before the rename, so that after a power loss the final name does not lead
    // to content that never reached the disk.
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // The message is built before the unlink, which may set errno itself.
        std::string message = systemError("Cannot write " + path);
        ::unlink(temporary.c_str());
        throw StateFileError(message);
    }
}

bool writeFileInPlace(const std::string& path, const std::string& content)
{
    // Opening without O_CREAT keeps the existing file, its mode and any link or mount that leads
    // to it. Only when nothing is found is a new one created.
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // The umask may have narrowed the mode given to open, so it is set again explicitly.
        if (fd >= 0 && ::fchmod(fd, 0644) != 0) {
            ::close(fd);
            return false;
        }
    }
    if (fd < 0)
        return false;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += std::size_t(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxSize)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the type can only be
    // checked once the file is open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || std::size_t(info.st_size) > maxSize) {
        ::close(fd);
        return std::nullopt;
    }
    std::string content;
    char buffer[4096];
    // The file may grow after fstat, so the size is watched here too. Reading stops once the limit
    // is passed, and the result is then rejected as a whole.
    while (content.size() <= maxSize) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        content.append(buffer, std::size_t(n));
    }
    ::close(fd);
    if (content.size() > maxSize)
        return std::nullopt;
    return content;
}

StateFile::StateFile(const std::string& directory, const std::string& interfaceName)
    : m_directory(directory)
    , m_name(interfaceName)
    , m_startTime(processStartTime(::getpid()).value_or(""))
{
    prepareStateDirectory(directory);
    std::string lockPath = directory + "/" + interfaceName + ".lock";
    m_lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_lockFd < 0)
        throw StateFileError(systemError("Cannot create " + lockPath));
    // LOCK_NB makes a name that another live run holds fail at once instead of waiting for that
    // run to end.
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
        throw StateFileError(lockPath + " is held by another run");
    }
    // No destructor runs for an object whose constructor throws, so the lock file and descriptor
    // are given up by hand.
    try {
        write();
    } catch (...) {
        ::unlink(lockPath.c_str());
        ::close(m_lockFd);
        m_lockFd = -1;
        throw;
    }
}

StateFile::~StateFile()
{
    // Closing frees the lock but leaves the files in place: unless remove() was called, the record
    // stays for a later cleanup.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

int StateFile::record(StateJson change)
{
    // Ids are not reused. If writing id 3 fails, the next change gets 4.
    int id = m_nextId++;
    change["id"] = id;
    m_changes.push_back(std::move(change));
    try {
        write();
    } catch (...) {
        // The entry is taken back so that the list matches the file again; the caller learns from
        // the exception that the change is not on record.
        m_changes.pop_back();
        throw;
    }
    return id;
}

void StateFile::update(int id, StateJson change)
{
    // The id is set anew because the replacement takes the place of the whole entry. An unknown id
    // leaves the list as it is.
    change["id"] = id;
    for (auto& existing : m_changes) {
        if (existing["id"] == id)
            existing = change;
    }
    write();
}

void StateFile::drop(int id)
{
    std::erase_if(m_changes, [id](const StateJson& change) { return change["id"] == id; });
    write();
}

void StateFile::remove()
{
    std::string base = m_directory + "/" + m_name;
    ::unlink((base + ".json").c_str());
    ::unlink((base + ".lock").c_str());
    // From here on write() does nothing, so a late record or drop cannot bring the deleted file
    // back.
    m_removed = true;
}

void StateFile::write()
{
    if (m_removed)
        return;
    // The pid is stored with the process start time, which tells this helper from a later process
    // that got the same pid.
    StateJson document = {
        { "version", 1 },
        { "interface", m_name },
        { "helperPid", long(::getpid()) },
        { "helperStartTime", m_startTime },
        { "netns", currentNetworkNamespace() },
        { "changes", m_changes },
    };
    writeFileAtomically(m_directory + "/" + m_name + ".json", document.dump(2) + "\n");
}

bool pathExists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace kestrine::helper
