#pragma once
// Owner-only files written atomically, and capped reads.

#include "corvane_core/support/Value.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

// Creates the directory and its missing parents, each new one with the mode (set with the system
// call; an existing last directory gets it only if forceMode). A symbolic link as the last component
// is refused. Throws StateError naming the path on failure.
void ensureDirectory(const std::string& path, unsigned mode = 0700, bool forceMode = false);

// Writes bytes to a sibling temporary file opened O_CREAT|O_EXCL|O_NOFOLLOW with the mode, fsyncs it,
// fchmods it and renames it over the path. Any failing step removes the temporary file and throws a
// StateError; the old file stays whole.
void writeFileAtomically(const std::string& path, const std::string& bytes, unsigned mode = 0600);
// The same write without the flush: readers see the old file or the new one whole, but after a
// power loss it may be empty. For snapshots that the next write replaces anyway (the runtime
// directory does not outlive the session), where a flush on every change would cost the caller a
// wait on the disk.
void replaceFileAtomically(const std::string& path, const std::string& bytes, unsigned mode = 0600);

// The same write in steps, so that a batch of files is made durable at once: open a flush watch,
// stage each file (the temporary file holds the bytes and the mode, not yet flushed; its descriptor
// may be closed while it waits), flush them all, then commit each. A staged file never shows under
// its path before it is flushed and committed.
struct StagedWrite {
    std::string path;
    std::string temporary;
    int fd = -1;
    // The file system the temporary file is on.
    std::uint64_t device = 0;
};
StagedWrite stageAtomicWrite(const std::string& path, std::string_view bytes, unsigned mode = 0600);
// Closes the descriptor of a staged file, so that a large batch holds no descriptor per file. A
// failure removes the temporary file and throws a StateError naming the path.
void closeStagedWrite(StagedWrite& staged);

// A descriptor on the nearest existing folder of a path, opened before a batch is staged: one flush
// of its file system then reports every write-back failure there since the watch was opened.
class FlushWatch {
public:
    // Throws StateError when no folder of the path can be opened.
    explicit FlushWatch(const std::string& path);
    ~FlushWatch();
    FlushWatch(const FlushWatch&) = delete;
    FlushWatch& operator=(const FlushWatch&) = delete;

    int fd() const { return m_fd; }
    std::uint64_t device() const { return m_device; }

private:
    int m_fd = -1;
    std::uint64_t m_device = 0;
};

// Flushes the data of every staged file: the files on the watch's file system with one syncfs,
// the others and all of them when that reports a failure with an fsync each (through the file's
// descriptor, or its temporary file opened again), so a failure lands on the file that has it.
// Answers the failure of each in order (null when its data is on disk).
std::vector<std::exception_ptr> flushStagedWrites(const std::vector<StagedWrite*>& staged, const FlushWatch& watch);
// Closes a flushed staged file and renames it over its path. Any failure removes the temporary
// file and throws a StateError naming the path; the old file stays whole.
void commitStagedWrite(StagedWrite& staged);
// Closes and removes the temporary file of a staged write that will not be committed.
void discardStagedWrite(StagedWrite& staged) noexcept;

// The per-user private runtime directory: XDG_RUNTIME_DIR when it is a real directory (not a symlink)
// owned by the user with no group or other access, else <XDG cache home>/kestrine/run (created 0700 and
// checked the same way); never the shared temporary directory. None when neither qualifies.
std::optional<std::string> privateRuntimeDirectory();

// What the runtime-directory checks read of a path (lstat: a symlink is reported as one).
struct PathStatus {
    bool isDirectory = false;
    bool isSymlink = false;
    unsigned owner = 0;
    unsigned mode = 0;
};
// Replaces the lstat behind the checks (tests); an empty function restores it.
void setPathStatusReaderForTesting(std::function<std::optional<PathStatus>(const std::string&)> reader);

// Failure injection for tests: the next atomic write fails at its rename.
void failNextAtomicRenameForTesting();
// Failure injection for tests: the next file-system flush of flushStagedWrites reports EIO.
void failNextFileSystemFlushForTesting();

// Whether a read follows a symbolic link in the last component. The program's own files (keys,
// tokens, profiles) are read with refuse; only a file the user named follows links.
enum class FileLinks { refuse, follow };

// Reads a regular file of at most maxBytes; none when there is no file. Larger files, non-regular
// files, refused links and read errors throw StateError.
std::optional<std::string> readFileCapped(const std::string& path, std::size_t maxBytes, FileLinks links = FileLinks::refuse);

bool fileExists(const std::string& path);

// Flushes the directory's entries (the renames of atomic writes into it) to disk. Throws
// StateError naming the path on failure.
void syncDirectory(const std::string& path);

} // namespace cv
